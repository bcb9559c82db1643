#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "main/RegularFile.h"

namespace stb {

OpenedFile OpenRegularFile(const std::string& path) {
  OpenedFile opened;
  // Non-blocking, so that opening a FIFO returns at once; the kind of file
  // is then judged on the open descriptor, not on a name that may change.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    opened.error = std::strerror(errno);
    return opened;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    opened.error = std::strerror(errno);
    ::close(fd);
    return opened;
  }
  if (!S_ISREG(st.st_mode)) {
    opened.error = kNotRegularFile;
    ::close(fd);
    return opened;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    opened.error = std::strerror(errno);
    ::close(fd);
    return opened;
  }
  opened.file = ::fdopen(fd, "rb");
  if (!opened.file) {
    opened.error = std::strerror(errno);
    ::close(fd);
  }
  return opened;
}

}  // namespace stb
