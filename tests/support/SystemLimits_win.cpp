#include <windows.h>

#include <cstdlib>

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

}  // namespace stb::test
