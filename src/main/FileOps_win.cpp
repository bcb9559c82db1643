#include "main/FileOps.h"
#include "main/SettingsStore.h"
#include "serial/ScWideText.h"

#include <fcntl.h>
#include <io.h>
#include <shlobj.h>
#include <windows.h>

#include <cerrno>

namespace stb {

namespace {

// The C library's error codes for the system's, as far as the tool tells
// them apart; anything else is an input/output error.
int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

}  // namespace

std::FILE* OpenFileForReading(const std::string& path) {
  // Not inherited: the C library's handles are not passed on by default.
  return ::_wfopen(ScWiden(path).c_str(), L"rb");
}

std::FILE* CreateNewFile(const std::string& path, int& error) {
  // Shared for deleting: an unfinished file is removed while still open,
  // as on POSIX, and goes when its last handle closes.
  const HANDLE handle =
      CreateFileW(ScWiden(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = ErrnoOf(GetLastError());
    return nullptr;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    error = EMFILE;
    CloseHandle(handle);
    RemoveFile(path);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, "wb");
  if (!file) {
    error = errno;
    ::_close(fd);
    RemoveFile(path);
  }
  return file;
}

int FlushToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) return errno;
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  if (!FlushFileBuffers(handle)) return ErrnoOf(GetLastError());
  return 0;
}

int PutFileInPlace(const std::string& from, const std::string& to) {
  // Write-through: the call returns once the new name is on the disk.
  if (!MoveFileExW(ScWiden(from).c_str(), ScWiden(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return ErrnoOf(GetLastError());
  }
  return 0;
}

void RemoveFile(const std::string& path) {
  DeleteFileW(ScWiden(path).c_str());
}

std::size_t LastPathSeparator(const std::string& path) {
  return path.find_last_of("/\\");
}

int ChangeDirectory(const std::string& dir) {
  return SetCurrentDirectoryW(ScWiden(dir).c_str()) ? 0 : ErrnoOf(GetLastError());
}

std::string DefaultSettingsPath() {
  // %APPDATA%: the roaming profile folder of the user.
  std::string base = ".";
  if (const wchar_t* env = _wgetenv(L"APPDATA"); env != nullptr && env[0] != L'\0') {
    base = ScNarrow(env);
  } else {
    PWSTR folder = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder)))
      base = ScNarrow(folder);
    CoTaskMemFree(folder);
  }
  return base + "\\stbupgrade\\settings.ini";
}

std::string DefaultSettingsPathHelp() {
  return "%APPDATA%\\stbupgrade\\settings.ini";
}

}  // namespace stb
