/*
 * Checks the advice given when a serial device refuses the user. PermissionAdvice turns a
 * PortPermissionProblem into one or two lines of text, DeviceOwnership reads a file's group, group
 * access and resolved name, and PermissionProblem reports a file this process may not open. The
 * last two run on real files in a temporary directory, so their results follow the process's own
 * effective user and group.
 */
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "main/PortList.h"

namespace stb {
namespace {

// The rule file named in the udev advice; the expected texts are built around it so both change
// together.
constexpr const char* kUdevRule = "/etc/udev/rules.d/70-stbupgrade.rules";

TEST(PermissionAdvice, GroupOnlyWhenItGrantsReadWriteAndIsNotRoot) {
  struct Case {
    PortPermissionProblem problem;
    std::vector<std::string> advice;
  };
  // Advice for a device that no usable group may open: a rule line with the device's kernel name,
  // group dialout and mode 0660, then the user joins dialout.
  const std::string rule_dialout = std::string(
                                       "a udev rule opens it to the group dialout: the line "
                                       "SUBSYSTEM==\"tty\", KERNEL==\"ttyUSB0\", "
                                       "GROUP=\"dialout\", MODE=\"0660\" in ") +
                                   kUdevRule +
                                   ", then replug the device (or reboot), sudo usermod -aG "
                                   "dialout \"$USER\" and log in again";
  // One line when the group may read and write and is not root; otherwise two, and the rule keeps
  // the device's own group unless that group is root or unknown, where dialout is used. KERNEL==
  // takes kernel_name, not the path, so a by-id link still names ttyUSB3.
  const Case cases[] = {
      // crw-rw---- root:dialout, the usual serial device
      {{"/dev/ttyUSB0", "dialout", true, "ttyUSB0"},
       {"no permission to use /dev/ttyUSB0; join the group that owns it (sudo usermod -aG dialout "
        "\"$USER\"), then log in again"}},
      {{"/dev/ttyUSB0", "uucp", true, "ttyUSB0"},
       {"no permission to use /dev/ttyUSB0; join the group that owns it (sudo usermod -aG uucp "
        "\"$USER\"), then log in again"}},
      // crw------- root:root
      {{"/dev/ttyUSB0", "root", false, "ttyUSB0"},
       {"no permission to use /dev/ttyUSB0: the device allows only its owner", rule_dialout}},
      // crw-rw---- root:root: the group is root's, which no one should join
      {{"/dev/ttyUSB0", "root", true, "ttyUSB0"},
       {"no permission to use /dev/ttyUSB0: the device allows only its owner and the group root",
        rule_dialout}},
      // crw-r----- root:dialout: the group may only read
      {{"/dev/ttyUSB0", "dialout", false, "ttyUSB0"},
       {"no permission to use /dev/ttyUSB0: the device allows only its owner", rule_dialout}},
      // ownership unknown
      {{"/dev/ttyUSB0", "", false, "ttyUSB0"},
       {"no permission to use /dev/ttyUSB0: the device allows only its owner", rule_dialout}},
      // a group of its own without write access keeps that group in the rule
      {{"/dev/serial/by-id/usb-FTDI-if00", "plugdev", false, "ttyUSB3"},
       {"no permission to use /dev/serial/by-id/usb-FTDI-if00: the device allows only its owner",
        std::string("a udev rule opens it to the group plugdev: the line SUBSYSTEM==\"tty\", "
                    "KERNEL==\"ttyUSB3\", GROUP=\"plugdev\", MODE=\"0660\" in ") +
            kUdevRule +
            ", then replug the device (or reboot), sudo usermod -aG plugdev \"$USER\" and log in "
            "again"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PermissionAdvice(c.problem), c.advice) << c.problem.group << " " << c.problem.path;
  }
}

// The ownership lookup on real files in a temporary directory: the group's
// name, whether it may read and write, and the name a link resolves to.
TEST(PermissionAdvice, OwnershipOfRealFiles) {
  test::TempDir dir;
  const std::string node = dir / "ttyFAKE0";
  std::ofstream(node).put('x');
  const struct group* own = ::getgrgid(::getegid());
  ASSERT_NE(own, nullptr);

  struct Case {
    mode_t mode;
    bool group_rw;
  };
  // Group access needs both bits: 0660 and 0060 count, as the owner's bits play no part, while
  // 0640 gives read only and 0620 write only.
  for (const Case c : {Case{0660, true}, Case{0600, false}, Case{0640, false}, Case{0620, false},
                       Case{0060, true}}) {
    ASSERT_EQ(::chmod(node.c_str(), c.mode), 0);
    const auto found = DeviceOwnership(node);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->path, node);
    // The new file is expected to carry this process's effective group.
    EXPECT_EQ(found->group, own->gr_name);
    EXPECT_EQ(found->group_can_read_write, c.group_rw) << std::oct << c.mode;
    EXPECT_EQ(found->kernel_name, "ttyFAKE0");
  }

  const std::string link = dir / "usb-Adapter-if00-port0";
  // Through a link, path stays as given while kernel_name is the name of the file the link points
  // to.
  std::filesystem::create_symlink(node, link);
  const auto linked = DeviceOwnership(link);
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->path, link);
  EXPECT_EQ(linked->kernel_name, "ttyFAKE0");

  // A file that does not exist gives no ownership at all rather than an empty one.
  EXPECT_FALSE(DeviceOwnership(dir / "missing").has_value());
}

// Refusal itself needs a user the file does not admit: not root.
TEST(PermissionAdvice, RefusedDeviceIsReportedWithItsOwnership) {
  // Root passes the mode bits, so no refusal could be produced.
  if (::geteuid() == 0) GTEST_SKIP() << "root is refused nothing";
  test::TempDir dir;
  const std::string node = dir / "ttyFAKE1";
  std::ofstream(node).put('x');
  // Mode 0000 refuses even the owner, so a problem is reported with no group access; after 0600
  // the owner is admitted and nothing is reported.
  ASSERT_EQ(::chmod(node.c_str(), 0000), 0);
  const auto problem = PermissionProblem(node);
  ASSERT_TRUE(problem.has_value());
  EXPECT_FALSE(problem->group_can_read_write);
  ASSERT_EQ(::chmod(node.c_str(), 0600), 0);
  EXPECT_FALSE(PermissionProblem(node).has_value());
}

}  // namespace
}  // namespace stb
