#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stb {

// SHA-256 over bytes given in pieces; the digest as 64 lower-case hex digits.
class Sha256 {
 public:
  Sha256();
  void Update(const void* data, std::size_t size);
  std::string HexDigest();  // ends the hash

 private:
  void Compress(const std::uint8_t* block);
  std::uint32_t state_[8];
  std::uint8_t buffer_[64];
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
};

std::string Sha256Hex(std::string_view bytes);

// A file's size and SHA-256 as they are now; none when it cannot be read.
struct FileFacts {
  std::int64_t size = 0;
  std::string sha256;
};
std::optional<FileFacts> ReadFileFacts(const std::string& path);

}  // namespace stb
