/*
 * Tests how ScDevicePath turns configured port names into Windows device paths, and when
 * ScComNumber finds a COM number.
 */
#include <gtest/gtest.h>

#include "serial/ScUtils.h"

namespace stb {
namespace {

TEST(ScDevicePathWindows, PortNamesOpenInTheDeviceNamespace) {
  struct Case {
    const char* name;
    int port;
    const char* path;
  } cases[] = {
      {"COM1", 0, "\\\\.\\COM1"},
      {"COM%d", 3, "\\\\.\\COM3"},
      {"COM10", 0, "\\\\.\\COM10"},  // only reachable through \\.\ at all
      {"com12", 0, "\\\\.\\com12"},
      {"CNCA0", 0, "\\\\.\\CNCA0"},
      {"\\\\.\\COM7", 0, "\\\\.\\COM7"},
      {"\\\\.\\Z:\\dev\\pts\\4", 0, "\\\\.\\Z:\\dev\\pts\\4"},
      {"\\\\server\\pipe\\x", 0, "\\\\server\\pipe\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScDevicePath(c.name, c.port), c.path) << c.name;
}

TEST(ScDevicePathWindows, ComNumbers) {
  EXPECT_EQ(ScComNumber("COM1"), 1);
  EXPECT_EQ(ScComNumber("com256"), 256);
  EXPECT_EQ(ScComNumber("COM"), 0);
  EXPECT_EQ(ScComNumber("COM1a"), 0);
  // Only COM followed by nothing but digits yields a number; anything else, including a prefixed
  // path, gives 0.
  EXPECT_EQ(ScComNumber("\\\\.\\COM3"), 0);
}

}  // namespace
}  // namespace stb
