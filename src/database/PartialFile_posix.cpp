#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "database/PartialFile.h"

namespace stb {

namespace {

int CreateAndLock(const std::string& path, int mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  // Nobody else knows the new file yet, so the lock is always granted.
  ::flock(fd, LOCK_EX | LOCK_NB);
  return fd;
}

// True when the file at `path` is held by no one and was removed.
bool RemoveIfAbandoned(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;  // gone meanwhile: the name is free
  bool removed = false;
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::stat(path.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
      named.st_dev == held.st_dev) {
    // Still the file that was found unlocked, not one created since.
    removed = ::unlink(path.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

}  // namespace

std::FILE* CreateLockedFile(const std::string& path) {
  constexpr mode_t kNewFileMode = 0666;  // narrowed by the user's umask
  int fd = CreateAndLock(path, kNewFileMode);
  if (fd < 0 && errno == EEXIST) {
    if (!RemoveIfAbandoned(path)) {
      errno = EEXIST;
      return nullptr;
    }
    fd = CreateAndLock(path, kNewFileMode);
  }
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = error;
  }
  return file;
}

}  // namespace stb
