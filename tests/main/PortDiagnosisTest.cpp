/*
 * Checks the text FailedPortAdvice gives for a port that would not open: a missing device lists
 * the ports present, a busy one names the processes holding it, and a port neither missing nor
 * busy gets no advice.
 */
#include <gtest/gtest.h>

#include "main/PortDiagnosis.h"

namespace stb {
namespace {

TEST(FailedPortAdvice, SaysWhoHoldsTheDeviceOrWhichPortsArePresent) {
  const std::vector<std::string> present = {"COM1", "COM2", "/dev/ttyUSB0"};
  const struct {
    // Each facts value gives the path, whether the device is missing, whether it is busy, the
    // holders as PID and name, and the ports present.
    FailedPortFacts facts;
    std::optional<std::string> advice;
  } cases[] = {
      {{"/dev/ttyUSB1", true, false, {}, present},
       "/dev/ttyUSB1: no such device; ports present: COM1, COM2, /dev/ttyUSB0"},
      {{"/dev/ttyUSB1", true, false, {}, {}}, "/dev/ttyUSB1: no such device; ports present: none"},
      {{"/dev/pts/3", false, true, {{1234, "minicom"}}, {}},
       "/dev/pts/3 is in use by PID 1234 (minicom)"},
      {{"/dev/pts/3", false, true, {{1234, "minicom"}, {77, "screen"}}, {}},
       "/dev/pts/3 is in use by PID 1234 (minicom), PID 77 (screen)"},
      {{"/dev/ttyS0", false, true, {}, {}}, "/dev/ttyS0 is in use by another program"},
      {{"/dev/ttyS0", false, false, {}, {}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FailedPortAdvice(c.facts), c.advice) << c.facts.path;
}

}  // namespace
}  // namespace stb
