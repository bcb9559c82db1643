#include <windows.h>

#include <io.h>

#include <cerrno>
#include <cstring>

#include "main/FileOps.h"
#include "main/RegularFile.h"

namespace stb {

OpenedFile OpenRegularFile(const std::string& path) {
  OpenedFile opened;
  opened.file = OpenFileForReading(path);
  if (!opened.file) {
    opened.error = std::strerror(errno);
    return opened;
  }
  // Judged on the open handle: a pipe or a device is no file on disk.
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(opened.file)));
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    std::fclose(opened.file);
    opened.file = nullptr;
    opened.error = kNotRegularFile;
  }
  return opened;
}

}  // namespace stb
