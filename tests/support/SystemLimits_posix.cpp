#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "SystemLimits.h"
#include "TempDir.h"

namespace stb::test {

int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

FileSizeLimit::FileSizeLimit(long bytes) {
  rlimit limit{};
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

}  // namespace stb::test
