#pragma once

#include <cstdio>
#include <string>

namespace stb {

// A file opened for reading, or why it was not.
struct OpenedFile {
  std::FILE* file = nullptr;  // owned by the caller
  std::string error;          // empty when opened
};

// Opens `path` for reading in binary mode, only when it is a regular file.
// Never blocks: a named pipe or a device is refused at once ("not a regular
// file") instead of waiting in open for a writer or a carrier.
OpenedFile OpenRegularFile(const std::string& path);

// The text OpenRegularFile gives for anything but a regular file.
inline constexpr const char* kNotRegularFile = "not a regular file";

}  // namespace stb
