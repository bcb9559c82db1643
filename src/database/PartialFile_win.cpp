#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "database/PartialFile.h"
#include "serial/ScWideText.h"

namespace stb {

namespace {

// The handle of a running upload shares no writing, so a file that can be
// opened for deleting with nothing shared has no writer: it was left by a
// process that has ended, and goes.
bool RemoveIfNobodyWrites(const std::wstring& wide) {
  const HANDLE handle = CreateFileW(wide.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

HANDLE CreateShared(const std::wstring& wide) {
  // Shared for deleting: an unfinished file is removed while still open.
  return CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::FILE* CreateLockedFile(const std::string& path) {
  const std::wstring wide = ScWiden(path);
  HANDLE handle = CreateShared(wide);
  DWORD error = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (error == ERROR_FILE_EXISTS && RemoveIfNobodyWrites(wide)) {
    handle = CreateShared(wide);
    error = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    errno = (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) ? EEXIST
            : error == ERROR_ACCESS_DENIED                                ? EACCES
            : error == ERROR_PATH_NOT_FOUND                               ? ENOENT
                                                                          : EIO;
    return nullptr;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    DeleteFileW(wide.c_str());
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, "wb");
  if (!file) {
    const int error = errno;
    ::_close(fd);
    DeleteFileW(wide.c_str());
    errno = error;
  }
  return file;
}

}  // namespace stb
