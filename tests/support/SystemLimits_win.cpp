#include <windows.h>

#include "SystemLimits.h"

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

}  // namespace stb::test
