#pragma once

// Process-wide conditions some tests set up: a file-size limit standing in
// for a full disk, a file-creation mask, and the count of open descriptors.
// Where the system has no such thing, Active() is false and the test skips.

#include <string>

namespace stb::test {

// Open descriptors (POSIX) or handles (Windows) of this process.
int OpenDescriptorCount();

// Writes beyond bytes fail while it lives, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Active() const { return active_; }

 private:
  bool active_ = false;
  unsigned long long saved_ = 0;
  void (*saved_handler_)(int) = nullptr;
};

// The file-creation mask (permission bits) while it lives.
class CreationMask {
 public:
  explicit CreationMask(unsigned mask);
  ~CreationMask();
  CreationMask(const CreationMask&) = delete;
  CreationMask& operator=(const CreationMask&) = delete;
  bool Active() const { return active_; }

 private:
  bool active_ = false;
  unsigned saved_ = 0;
};

// Holds `path` open and locked as a running upload holds its temporary
// file (an advisory lock on POSIX, a handle that shares no writing on
// Windows); Active() is false when the file could not be held.
class HeldFileLock {
 public:
  explicit HeldFileLock(const std::string& path);
  ~HeldFileLock();
  HeldFileLock(const HeldFileLock&) = delete;
  HeldFileLock& operator=(const HeldFileLock&) = delete;
  bool Active() const { return held_ != -1; }

 private:
  long long held_ = -1;  // descriptor, or handle on Windows
};

}  // namespace stb::test
