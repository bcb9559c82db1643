#include "main/PortList.h"

namespace stb {

namespace {
// The group serial devices usually belong to on Debian.
constexpr const char* kSerialGroup = "dialout";
constexpr const char* kRootGroup = "root";
constexpr const char* kUdevRulesFile = "/etc/udev/rules.d/70-stbupgrade.rules";
}  // namespace

std::vector<std::string> PermissionAdvice(const PortPermissionProblem& p) {
  const bool usable_group = !p.group.empty() && p.group != kRootGroup;
  if (usable_group && p.group_can_read_write) {
    return {"no permission to use " + p.path + "; join the group that owns it (sudo usermod -aG " +
            p.group + " \"$USER\"), then log in again"};
  }
  // Joining root's group would hand out far more than the device, and a
  // group without read-write access gives nothing.
  const std::string allowed = p.group == kRootGroup && p.group_can_read_write
                                  ? "only its owner and the group root"
                                  : "only its owner";
  const std::string group = usable_group ? p.group : kSerialGroup;
  return {"no permission to use " + p.path + ": the device allows " + allowed,
          "a udev rule opens it to the group " + group +
              ": the line SUBSYSTEM==\"tty\", KERNEL==\"" + p.kernel_name + "\", GROUP=\"" + group +
              "\", MODE=\"0660\" in " + kUdevRulesFile +
              ", then replug the device (or reboot), sudo usermod -aG " + group +
              " \"$USER\" and log in again"};
}

}  // namespace stb
