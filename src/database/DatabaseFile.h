#pragma once

// The pure pieces of a database upload: the saved file's name and header.

#include <array>
#include <cstdint>
#include <string>

namespace stb {

inline constexpr int kReceivedBlockSize = 1025;  // 1024 data bytes and their check byte
inline constexpr const char* kDefaultDbFileName = "~temp_db.qdf";
inline constexpr const char* kDbFileExtension = ".qdf";

// The file a database upload is saved in: beside the loaded file, named
// after its file part cut before the first "." and trimmed of blanks, with
// ".qdf"; "~temp_db.qdf" in the current directory when no file is loaded.
std::string DatabaseFileNameFor(const std::string& image_file_name);

// The header of a saved database file: "QUIV", the lead triple and both
// versions as 18 upper-case hex digits, the start block as ten digits, the
// type letter "S", the model name and its end mark "x".
std::string DatabaseHeader(const std::array<std::int32_t, 3>& lead_triple,
                           const std::array<std::int32_t, 3>& hardware_version,
                           const std::array<std::int32_t, 3>& software_version,
                           std::int32_t start_block, const std::string& model_name);

}  // namespace stb
