#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "serial/ScTypes.h"

namespace stb {

// Fills a message pattern: each "%d" or "%s" takes the next argument in turn,
// "%%" is a percent sign; any other '%' stays as it is. Arguments left over
// are ignored, so a pattern without placeholders is returned unchanged.
std::string ScFormat(const std::string& pattern, const std::vector<std::string>& args);

// n of a name "COMn" (any case) with n a positive decimal number; 0 for any
// other name.
long ScComNumber(const std::string& name);

// The device a port name stands for: the name is a pattern whose "%d" takes
// the port number. On Linux "COMn" names /dev/ttyS(n-1), a name beginning
// with '/' is a path used as it is and any other name is looked up under
// /dev. On Windows every name is looked up under \\.\ (so that COM10 and
// above open), and a name beginning with \\ is a path used as it is.
std::string ScDevicePath(const std::string& device_name, int port_num);

// Bit rate of a table member (bit/s); brUser gives user_rate.
std::uint32_t ScBaudrateValue(TScBaudrate rate, std::uint32_t user_rate);

// A millisecond counter that wraps around at 2^32.
using TScTickSource = std::function<std::uint32_t()>;

// A time limit on a wrapping millisecond counter.
struct Deadline {
  std::uint32_t start = 0;     // counter value at the start
  std::uint32_t duration = 0;  // ms

  std::uint32_t Elapsed(std::uint32_t now) const { return now - start; }
  bool Expired(std::uint32_t now) const { return Elapsed(now) > duration; }
  // Milliseconds left before the deadline expires (0 once it has).
  std::uint32_t Remaining(std::uint32_t now) const {
    return Expired(now) ? 0 : duration - Elapsed(now);
  }
};

}  // namespace stb
