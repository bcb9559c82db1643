#pragma once

#include <optional>
#include <string>
#include <vector>

namespace stb {

// The port list: "COM1" to "COM10" at indexes 0 to 9, then the serial
// devices present on this machine (USB adapters and the like).
std::vector<std::string> PortListEntries();

// Serial devices present besides the on-board ports, sorted.
std::vector<std::string> PresentSerialDevices();

// A device the system refuses for lack of permission: its path and the
// group that owns it, so that the operator can be told which group to join.
struct PortPermissionProblem {
  std::string path;
  std::string group;
};
std::optional<PortPermissionProblem> PermissionProblem(const std::string& device_name);

}  // namespace stb
