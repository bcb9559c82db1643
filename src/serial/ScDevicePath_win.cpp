/*
 * Turns a device name and a port number into a Windows device path.
 */
#include "serial/ScUtils.h"

namespace stb {

namespace {
constexpr const char* kDeviceNamespace = "\\\\.\\";  // \\.\ : names of devices, not files
}

std::string ScDevicePath(const std::string& device_name, int port_num) {
  std::string name = ScFormat(device_name, {std::to_string(port_num)});
  // A name that already starts with two backslashes is taken as a full path.
  if (name.rfind("\\\\", 0) == 0) return name;
  return kDeviceNamespace + name;
}

}  // namespace stb
