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

// Who may use a device besides root: the group that owns it and whether
// that group may read and write it; and the device's kernel name (the file
// name the path resolves to), as udev rules match it.
struct PortPermissionProblem {
  std::string path;
  std::string group;
  bool group_can_read_write = false;
  std::string kernel_name;
};
// Ownership of an existing file or device node; none when it cannot be
// looked at.
std::optional<PortPermissionProblem> DeviceOwnership(const std::string& path);
// A device the system refuses for lack of permission, with its ownership.
std::optional<PortPermissionProblem> PermissionProblem(const std::string& device_name);

// What to tell an operator whom the system refuses a device, one line or
// two: joining the device's group helps only when that group may read and
// write it and is not root's; otherwise a udev rule must open the device.
std::vector<std::string> PermissionAdvice(const PortPermissionProblem& problem);

}  // namespace stb
