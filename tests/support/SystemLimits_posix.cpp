/*
 * POSIX side of the test helpers: counting descriptors through /proc, an RLIMIT_FSIZE soft limit
 * with SIGXFSZ ignored, a umask swap, an flock held on a file, named pipes, and a watchdog that
 * runs an action on another thread. Each guard saves the old setting in its constructor and puts
 * it back in its destructor.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <future>

#include "Fifo.h"
#include "SystemLimits.h"
#include "TempDir.h"

namespace stb::test {

int OpenDescriptorCount() {
  int count = 0;
  // The listing includes the . and .. entries and the descriptor opendir holds itself; without
  // /proc the count stays 0.
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

FileSizeLimit::FileSizeLimit(long bytes) {
  rlimit limit{};
  // If the limit cannot be read, nothing is changed and Active() stays false.
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  saved_ = limit.rlim_cur;
  // A write beyond the limit fails with EFBIG instead of ending the process.
  saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
    // Only the soft limit was lowered, so raising it back to the saved value needs no privilege.
    limit.rlim_cur = static_cast<rlim_t>(saved_);
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::signal(SIGXFSZ, saved_handler_);
}

CreationMask::CreationMask(unsigned mask) : active_(true), saved_(::umask(mask)) {}

CreationMask::~CreationMask() {
  ::umask(saved_);
}

void SetEnvironment(const char* name, const char* value) {
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

HeldFileLock::HeldFileLock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A failed open leaves held_ at -1; LOCK_NB makes a lock already taken elsewhere fail at once
  // instead of being waited for.
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  held_ = fd;
}

HeldFileLock::~HeldFileLock() {
  if (held_ >= 0) ::close(static_cast<int>(held_));
}

bool MakeFifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

bool ReturnsWithoutAWriter(const std::string& fifo, const std::function<void()>& action,
                           std::chrono::seconds deadline) {
  auto done = std::async(std::launch::async, action);
  if (done.wait_for(deadline) == std::future_status::ready) {
    // get rethrows whatever the action threw.
    done.get();
    return true;
  }
  // Opened without blocking so that the helper cannot hang itself; an exception the late action
  // throws stays in the future and is not rethrown.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  done.wait();
  if (writer >= 0) ::close(writer);
  return false;
}

}  // namespace stb::test
