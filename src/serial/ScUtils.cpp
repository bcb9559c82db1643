/*
 * Fills message patterns from string arguments, reads the port number out of a COMn name, and maps
 * each rate-table member to its bit rate.
 */
#include "serial/ScUtils.h"

#include <cctype>

namespace stb {

std::string ScFormat(const std::string& pattern, const std::vector<std::string>& args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // A '%' as the last character has no partner, so it falls through and is copied as it is.
    if (c == '%' && i + 1 < pattern.size()) {
      char k = pattern[i + 1];
      if (k == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (k == 'd' || k == 's') {
        // A placeholder with no argument left becomes empty, but it still uses up its turn.
        if (next < args.size()) out += args[next];
        ++next;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

long ScComNumber(const std::string& name) {
  // Names shorter than four characters or longer than thirteen give 0, so "COM" alone gives 0.
  if (name.size() < 4 || name.size() > 13) return 0;
  if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
      std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(name[2])) != 'M')
    return 0;
  long n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    // Example: "com12" gives 1 after the first digit, then 12.
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

std::uint32_t ScBaudrateValue(TScBaudrate rate, std::uint32_t user_rate) {
  switch (rate) {
    case brUser:
      return user_rate;
    case br110:
      return 110;
    case br300:
      return 300;
    case br600:
      return 600;
    case br1200:
      return 1200;
    case br2400:
      return 2400;
    case br4800:
      return 4800;
    case br9600:
      return 9600;
    case br14400:
      return 14400;
    case br19200:
      return 19200;
    case br38400:
      return 38400;
    case br56000:
      return 56000;
    case br57600:
      return 57600;
    case br115200:
      return 115200;
    case br128000:
      return 128000;
    case br256000:
      return 256000;
  }
  // Reached only for a value outside the enumeration.
  return 0;
}

}  // namespace stb
