#pragma once

// The converted image file's header: parsing and encoding as pure functions.
//
// Layout after the edition's signature (S bytes): three hex triples (lead,
// hardware, software; six digits each), ten decimal digits of the start
// block, one type letter, the tail (model name, in the new format followed by
// NUL, the encoded keyword, NUL and 0x01) and the terminator "x".

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stb {

inline constexpr std::size_t kImageReadSize = 1024;  // bytes the loader reads from a file's start
inline constexpr int kMaxTailLength = 100;           // positions searched for the terminator
inline constexpr char kHeaderTerminator = 'x';       // ends the tail
inline constexpr std::uint8_t kNewFormatMark =
    0x01;  // byte before the terminator in the new format
inline constexpr std::string_view kQiframeMagic = "QIFRAME";
inline constexpr int kQiframeHeaderSize = 9;  // bytes: the magic and two uninterpreted bytes
inline constexpr int kQiframeStartBlock = 4;
inline constexpr int kQdbaseDataSize = 192;  // bytes a QDBASE image always counts
inline constexpr std::string_view kModelOverrideKeyword = "quietorbit";
inline constexpr std::string_view kHardwareOverrideKeyword = "lanternox";

// Offsets after the signature.
inline constexpr std::size_t kLeadOffset = 0;
inline constexpr std::size_t kHardwareOffset = 6;
inline constexpr std::size_t kSoftwareOffset = 12;
inline constexpr std::size_t kStartBlockOffset = 18;
inline constexpr std::size_t kStartBlockDigits = 10;
inline constexpr std::size_t kTypeLetterOffset = 28;
inline constexpr std::size_t kTailOffset = 29;

using VersionBytes = std::array<std::int32_t, 3>;

// Type name for a type letter (case-sensitive); "NONE" for anything else,
// the empty text included.
std::string ImageTypeName(std::string_view letter);
// The type letter of a type name ("ZCODE" -> 'Z'); empty for an unknown name.
std::optional<char> ImageTypeLetter(std::string_view name);

// Hexadecimal digits (either case) as a number; 0 when empty, not
// hexadecimal, or longer than eight digits.
std::int32_t ReadHexNumber(std::string_view digits);

// A decimal block number: leading blanks, an optional '+', then digits only.
// Empty when the text is anything else or does not fit a non-negative 32-bit
// number.
std::optional<std::int32_t> ReadDecimalBlockNumber(std::string_view text);

// The message shown when the start block field is refused: not a number,
// or a negative one (the box counts blocks from 0).
std::string InvalidIntegerMessage(std::string_view text);

// "%2.2X.%2.2X.%2.2X"
std::string FormatVersion(const VersionBytes& version);

// Keyword character j is stored as (c + 136 + j) mod 256 and read back as
// (stored + 120 - j) mod 256.
std::string EncodeKeyword(std::string_view keyword);
// Decodes up to max_bytes stored bytes, stopping before the first NUL.
std::string DecodeKeyword(const std::uint8_t* stored, std::size_t max_bytes);

// What a converted image's header says, read from the first bytes of the file
// (zero beyond the end of a short file). Fields come from the header text
// (the bytes before the first NUL); the terminator, format byte and keyword
// from the raw bytes.
struct ParsedImageHeader {
  VersionBytes LeadTriple{};
  VersionBytes HardwareVersion{};
  VersionBytes SoftwareVersion{};
  std::string StartBlockText;              // the ten characters as written
  std::optional<std::int32_t> StartBlock;  // empty when not a valid number
  std::string TypeLetter;                  // one character, or empty
  int TailLength = 0;                      // M: 1..100, or 101 without a terminator
  std::string ModelName;
  bool NewFormat = false;
  std::string Keyword;          // decoded; new format only
  std::int64_t DataOffset = 0;  // file offset of the payload
};

// `buffer` holds the first kImageReadSize bytes of the file (zero padded);
// `signature_length` is S.
ParsedImageHeader ParseConvertedHeader(const std::vector<std::uint8_t>& buffer,
                                       std::size_t signature_length);

// The fields a converted image header is written from.
struct ImageHeaderFields {
  std::string Signature;
  VersionBytes LeadTriple{};
  VersionBytes HardwareVersion{};
  VersionBytes SoftwareVersion{};
  std::int32_t StartBlock = 0;
  char TypeLetter = 'C';
  std::string ModelName;
  // Present: new-format tail carrying this keyword; absent: old format.
  std::optional<std::string> Keyword;
};

// The header bytes, terminator included; the payload follows them directly.
std::string EncodeImageHeader(const ImageHeaderFields& fields);

}  // namespace stb
