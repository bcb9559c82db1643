/*
 * Turns a device name and a port number into a path under /dev.
 */
#include "serial/ScUtils.h"

namespace stb {

std::string ScDevicePath(const std::string& device_name, int port_num) {
  std::string name = ScFormat(device_name, {std::to_string(port_num)});
  if (!name.empty() && name[0] == '/') return name;
  // A number of 1 from ScComNumber gives /dev/ttyS0, because the count starts one lower.
  if (long n = ScComNumber(name); n > 0) return "/dev/ttyS" + std::to_string(n - 1);
  return "/dev/" + name;
}

}  // namespace stb
