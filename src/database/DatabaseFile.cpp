/*
 * Builds the file name and header text of a saved database upload from plain values, without
 * touching any file.
 */
#include "database/DatabaseFile.h"

#include <cstdio>

namespace stb {

std::string DatabaseFileNameFor(const std::string& image_file_name) {
  if (image_file_name.empty()) return kDefaultDbFileName;
  const std::size_t slash = image_file_name.rfind('/');
  const std::size_t file_start = slash == std::string::npos ? 0 : slash + 1;
  const std::string directory = image_file_name.substr(0, file_start);
  std::string stem = image_file_name.substr(file_start);
  // The stem ends at its first dot and loses blanks (any byte up to space) at both ends, so
  // "/data/ fw v2.bin" gives "/data/fw v2.qdf"; a name without a slash stays in the current
  // directory.
  stem = stem.substr(0, stem.find('.'));
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!stem.empty() && blank(stem.back())) stem.pop_back();
  std::size_t first = 0;
  while (first < stem.size() && blank(stem[first])) ++first;
  return directory + stem.substr(first) + kDbFileExtension;
}

std::string DatabaseHeader(const std::array<std::int32_t, 3>& lead_triple,
                           const std::array<std::int32_t, 3>& hardware_version,
                           const std::array<std::int32_t, 3>& software_version,
                           std::int32_t start_block, const std::string& model_name) {
  std::string header = "QUIV";
  char text[32];
  for (const auto* triple : {&lead_triple, &hardware_version, &software_version}) {
    for (std::int32_t value : *triple) {
      // Each value keeps only its low byte, written as two upper-case hex digits, so 0x1A3 gives
      // "A3" and -1 gives "FF".
      std::snprintf(text, sizeof text, "%2.2X", static_cast<unsigned>(value) & 0xFFu);
      header += text;
    }
  }
  std::snprintf(text, sizeof text, "%10.10d", start_block);
  header += text;
  header += 'S';
  header += model_name;
  header += 'x';
  return header;
}

}  // namespace stb
