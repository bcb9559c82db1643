/*
 * Builds the port list from ten fixed COM names followed by the USB and ACM devices found under
 * /dev. It also inspects a device that failed to open: its owning group when access is refused,
 * and whether it is missing or held by processes found through /proc. Filesystem errors mostly
 * leave fewer facts rather than stopping the search.
 */
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "main/PortDiagnosis.h"
#include "main/PortList.h"
#include "serial/ScUtils.h"

namespace stb {

namespace {
constexpr int kComPorts = 10;  // COM1..COM10
}

std::vector<std::string> PresentSerialDevices() {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code ec;
  // With the error code, a missing directory yields no entries instead of throwing.
  for (const auto& entry : fs::directory_iterator("/dev", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0) {
      found.push_back(entry.path().string());
    }
  }
  // Kernel names are sorted on their own and the by-id links are appended after them, so one
  // adapter can be listed twice, once under each name.
  std::sort(found.begin(), found.end());
  std::vector<std::string> by_id;
  for (const auto& entry : fs::directory_iterator("/dev/serial/by-id", ec)) {
    by_id.push_back(entry.path().string());
  }
  std::sort(by_id.begin(), by_id.end());
  found.insert(found.end(), by_id.begin(), by_id.end());
  return found;
}

std::vector<std::string> PortListEntries() {
  std::vector<std::string> entries;
  // Indexes 0 to 9 are COM1 to COM10 whatever devices exist.
  for (int i = 1; i <= kComPorts; ++i) entries.push_back("COM" + std::to_string(i));
  const auto present = PresentSerialDevices();
  entries.insert(entries.end(), present.begin(), present.end());
  return entries;
}

std::optional<PortPermissionProblem> DeviceOwnership(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  PortPermissionProblem problem;
  problem.path = path;
  if (const struct group* g = ::getgrgid(st.st_gid)) {
    problem.group = g->gr_name;
  } else {
    problem.group = std::to_string(st.st_gid);
  }
  // Both the read and the write bit are needed: mode 0640 counts as the group being unable to use
  // the device.
  problem.group_can_read_write = (st.st_mode & S_IRGRP) != 0 && (st.st_mode & S_IWGRP) != 0;
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(path, ec);
  // The resolved target names the kernel device, so a by-id link gives its tty name; if resolving
  // fails, the last part of the given path is used.
  problem.kernel_name = (ec ? std::filesystem::path(path) : resolved).filename().string();
  return problem;
}

std::optional<PortPermissionProblem> PermissionProblem(const std::string& device_name) {
  const std::string path = ScDevicePath(device_name, 0);
  // Only EACCES counts as a permission problem; success or any other error, such as a missing
  // device, yields none.
  if (::access(path.c_str(), R_OK | W_OK) == 0 || errno != EACCES) return std::nullopt;
  if (auto problem = DeviceOwnership(path)) return problem;
  // Access was refused but stat failed, so the problem is still reported, with an unknown group.
  return PortPermissionProblem{path, "", false, std::filesystem::path(path).filename().string()};
}

namespace {

// The processes with an open descriptor on `path`. Processes of other users
// cannot be looked into without privileges; they are simply not seen.
std::vector<PortHolder> HoldersOf(const std::string& path) {
  namespace fs = std::filesystem;
  std::vector<PortHolder> holders;
  std::error_code ec;
  // The path is resolved once so that a by-id name can match the descriptor links, which read back
  // as the real device.
  const fs::path target = fs::canonical(path, ec);
  if (ec) return holders;
  for (const auto& process : fs::directory_iterator("/proc", ec)) {
    const std::string pid_text = process.path().filename().string();
    // Only all-digit entries are processes; this also keeps stoi below from seeing non-digits.
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fd_ec;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd.path(), link_ec) != target || link_ec) continue;
      PortHolder holder;
      holder.pid = std::stoi(pid_text);
      std::ifstream comm(process.path() / "comm");
      std::getline(comm, holder.name);
      if (holder.name.empty()) holder.name.push_back('?');  // not = "?": a false -Wrestrict at -O3
      holders.push_back(holder);
      // One matching descriptor is enough, so each process is listed once.
      break;
    }
  }
  return holders;
}

}  // namespace

FailedPortFacts ExamineFailedPort(const std::string& device_name, const std::string& reason) {
  FailedPortFacts facts;
  facts.path = ScDevicePath(device_name, 0);
  struct stat st {};
  // Only a missing path or a non-directory within it marks the device missing; other stat failures
  // go on to the holder search.
  if (::stat(facts.path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    facts.missing = true;
    facts.present = PortListEntries();
    return facts;
  }
  facts.holders = HoldersOf(facts.path);
  // The open error's text containing the EBUSY message also marks it busy, which covers holders
  // this user cannot see.
  facts.busy = !facts.holders.empty() || reason.find(std::strerror(EBUSY)) != std::string::npos;
  return facts;
}

}  // namespace stb
