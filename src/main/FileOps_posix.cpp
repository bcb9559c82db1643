/*
 * Implements the file operations of FileOps.h with POSIX calls, plus the default settings path.
 * New files are created exclusively and close-on-exec. A rename is made durable by syncing its
 * directory.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "main/FileOps.h"
#include "main/SettingsStore.h"

namespace stb {

namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the user's umask

// For example, "a/b.ini" gives "a", "/b.ini" gives "/" and "b.ini" gives ".".
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The "e" mode flag asks for close-on-exec.
std::FILE* OpenFileForReading(const std::string& path) { return std::fopen(path.c_str(), "rbe"); }

std::FILE* CreateNewFile(const std::string& path, int& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  // If fdopen fails, the descriptor is closed and the new name unlinked, so no empty file is left
  // behind.
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    error = errno;
    ::close(fd);
    ::unlink(path.c_str());
  }
  return file;
}

int FlushToDisk(std::FILE* file) {
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) return errno;
  return 0;
}

int PutFileInPlace(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return errno;
  // Make the new name itself durable; the data already is.
  const int dir = ::open(DirectoryOf(to).c_str(), O_RDONLY | O_CLOEXEC);
  // A directory that cannot be opened or synced is ignored. The rename has already happened, so 0
  // is returned.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

void RemoveFile(const std::string& path) {
  ::unlink(path.c_str());
}

std::size_t LastPathSeparator(const std::string& path) {
  return path.rfind('/');
}

int ChangeDirectory(const std::string& dir) {
  return ::chdir(dir.c_str()) == 0 ? 0 : errno;
}

std::string DefaultSettingsPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // Only an absolute XDG_CONFIG_HOME is used. A relative or empty one falls back to HOME, and a
  // missing HOME falls back to the current directory.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : ".") + "/.config";
  }
  return base + "/stbupgrade/settings.ini";
}

std::string DefaultSettingsPathHelp() {
  return "$XDG_CONFIG_HOME/stbupgrade/settings.ini,\n"
         "                        else ~/.config/stbupgrade/settings.ini";
}

}  // namespace stb
