#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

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
  for (const auto& entry : fs::directory_iterator("/dev", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0) {
      found.push_back(entry.path().string());
    }
  }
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
  problem.group_can_read_write = (st.st_mode & S_IRGRP) != 0 && (st.st_mode & S_IWGRP) != 0;
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(path, ec);
  problem.kernel_name = (ec ? std::filesystem::path(path) : resolved).filename().string();
  return problem;
}

std::optional<PortPermissionProblem> PermissionProblem(const std::string& device_name) {
  const std::string path = ScDevicePath(device_name, 0);
  if (::access(path.c_str(), R_OK | W_OK) == 0 || errno != EACCES) return std::nullopt;
  if (auto problem = DeviceOwnership(path)) return problem;
  return PortPermissionProblem{path, "", false, std::filesystem::path(path).filename().string()};
}

}  // namespace stb
