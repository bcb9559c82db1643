#include <windows.h>

#include <cstdlib>

#include "Fifo.h"
#include "SystemLimits.h"
#include "TempDir.h"

namespace stb::test {

int OpenDescriptorCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return static_cast<int>(count);
}

// Windows has no per-process file-size limit and no creation mask.
FileSizeLimit::FileSizeLimit(long) {}
FileSizeLimit::~FileSizeLimit() = default;
CreationMask::CreationMask(unsigned) {}
CreationMask::~CreationMask() = default;

void SetEnvironment(const char* name, const char* value) {
  ::_putenv_s(name, value ? value : "");
}

// As a running upload holds its file: writing, and sharing no writing.
HeldFileLock::HeldFileLock(const std::string& path) {
  const std::wstring wide(path.begin(), path.end());
  const HANDLE handle =
      CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) held_ = reinterpret_cast<long long>(handle);
}

HeldFileLock::~HeldFileLock() {
  if (held_ != -1) CloseHandle(reinterpret_cast<HANDLE>(held_));
}

// Windows names pipes in their own namespace, not among files: the tests
// that need a pipe in a directory skip.
bool MakeFifo(const std::string&) {
  return false;
}

bool ReturnsWithoutAWriter(const std::string&, const std::function<void()>& action,
                           std::chrono::seconds) {
  action();
  return true;
}

}  // namespace stb::test
