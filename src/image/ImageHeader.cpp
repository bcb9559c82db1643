/*
 * Reads and writes the text header in front of a converted image's payload. ParseConvertedHeader
 * takes the zero-padded first bytes of the file. It reads the fixed fields from the text before
 * the first NUL, then scans the raw bytes for the terminator to size the tail and to find the
 * format mark and keyword. EncodeImageHeader writes the same layout from ImageHeaderFields. The
 * helpers convert type letters, hex and decimal digits and the keyword's byte shift, and none
 * keeps state.
 */
#include "image/ImageHeader.h"

#include <cstdio>
#include <limits>

namespace stb {

namespace {

struct TypeEntry {
  char letter;
  const char* name;
};

// Letters are case-sensitive, so 'L' and 'l' name different types. Lookups scan linearly and take
// the first match.
constexpr TypeEntry kTypeTable[] = {
    {'C', "CODE"},       {'D', "DATABASE"},      {'S', "QDBASE"},        {'A', "OVSKY"},
    {'L', "LOADER"},     {'l', "LOADER128K"},    {'T', "S-LOADER"},      {'t', "S-LOADER128K"},
    {'m', "LOADER256K"}, {'M', "NA_LOADER128K"}, {'n', "NA_LOADER256K"}, {'N', "NA_DATABASE"},
    {'Z', "ZCODE"},      {'J', "JCODE"},         {'B', "JLOADER"},
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters of the header text from `offset`, at most `length` of them.
std::string TextField(const std::string& text, std::size_t offset, std::size_t length) {
  // An offset past the end gives empty text, and substr clips the length at the end, so a short
  // header yields shorter fields.
  if (offset >= text.size()) return {};
  return text.substr(offset, length);
}

VersionBytes ReadTriple(const std::string& text, std::size_t offset) {
  VersionBytes out{};
  // Each value is two hex digits, and a missing or non-hex pair reads as 0. Example: "01A2FF"
  // gives {1, 162, 255}.
  for (std::size_t i = 0; i < 3; ++i) out[i] = ReadHexNumber(TextField(text, offset + 2 * i, 2));
  return out;
}

// Positions past the buffer read as 0, like the zero padding.
std::uint8_t ByteAt(const std::vector<std::uint8_t>& buffer, std::size_t index) {
  return index < buffer.size() ? buffer[index] : 0;
}

}  // namespace

std::string ImageTypeName(std::string_view letter) {
  if (letter.size() == 1) {
    for (const auto& entry : kTypeTable)
      if (entry.letter == letter[0]) return entry.name;
  }
  return "NONE";
}

std::optional<char> ImageTypeLetter(std::string_view name) {
  for (const auto& entry : kTypeTable)
    if (name == entry.name) return entry.letter;
  return std::nullopt;
}

std::int32_t ReadHexNumber(std::string_view digits) {
  // Eight digits reach 0xFFFFFFFF. The cast to 32 bits then wraps (defined since C++20), so
  // "FFFFFFFF" gives -1.
  if (digits.empty() || digits.size() > 8) return 0;
  std::uint32_t value = 0;
  for (char c : digits) {
    const int d = HexDigit(c);
    if (d < 0) return 0;
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ReadDecimalBlockNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && text[i] == '+') ++i;
  // Blanks or a lone '+' with no digits after them give no number. Trailing blanks fail as
  // non-digits.
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so the 64-bit value never exceeds 2147483647·10 + 9 and cannot
    // overflow.
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::string InvalidIntegerMessage(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  // Appended in order: a literal put in front of a string trips a false
  // -Wrestrict in the optimised standard library.
  std::string message(1, '\'');
  message += text;
  // The rest is parsed with the same rules, so "-5" and "- 5" count as negative. A lone "-" is
  // reported as not an integer.
  if (i + 1 < text.size() && text[i] == '-' &&
      ReadDecimalBlockNumber(text.substr(i + 1)).has_value()) {
    // A number all the same, so saying it is none would mislead.
    message += "' is not a valid start block: it is negative";
  } else {
    message += "' is not a valid integer value";
  }
  return message;
}

std::string FormatVersion(const VersionBytes& version) {
  char out[48];
  // At least two uppercase hex digits per value: {1, 2, 3} gives "01.02.03". Values above 0xFF
  // print more digits.
  std::snprintf(out, sizeof out, "%2.2X.%2.2X.%2.2X", static_cast<unsigned>(version[0]),
                static_cast<unsigned>(version[1]), static_cast<unsigned>(version[2]));
  return out;
}

std::string EncodeKeyword(std::string_view keyword) {
  std::string out;
  for (std::size_t j = 0; j < keyword.size(); ++j)
    out.push_back(static_cast<char>((static_cast<std::uint8_t>(keyword[j]) + 136 + j) & 0xFF));
  return out;
}

std::string DecodeKeyword(const std::uint8_t* stored, std::size_t max_bytes) {
  std::string out;
  for (std::size_t j = 0; j < max_bytes && stored[j] != 0; ++j)
    out.push_back(static_cast<char>((stored[j] + 120 + 256 - (j & 0xFF)) & 0xFF));
  return out;
}

ParsedImageHeader ParseConvertedHeader(const std::vector<std::uint8_t>& buffer,
                                       std::size_t signature_length) {
  const std::size_t s = signature_length;
  // The text ends at the first NUL. Fields placed after it come out empty or 0.
  std::string text;
  for (std::uint8_t b : buffer) {
    if (b == 0) break;
    text.push_back(static_cast<char>(b));
  }

  ParsedImageHeader h;
  h.LeadTriple = ReadTriple(text, s + kLeadOffset);
  h.HardwareVersion = ReadTriple(text, s + kHardwareOffset);
  h.SoftwareVersion = ReadTriple(text, s + kSoftwareOffset);
  h.StartBlockText = TextField(text, s + kStartBlockOffset, kStartBlockDigits);
  h.StartBlock = ReadDecimalBlockNumber(h.StartBlockText);
  h.TypeLetter = TextField(text, s + kTypeLetterOffset, 1);

  // The tail's first byte is never the terminator: a model name has at least
  // one character.
  int m = kMaxTailLength + 1;
  // The scan starts at tail position 1 because a model name takes at least position 0. M is the
  // terminator's distance from the tail start, or 101 when positions 1..100 hold none.
  for (int i = 1; i <= kMaxTailLength; ++i) {
    if (ByteAt(buffer, s + kTailOffset + i) == static_cast<std::uint8_t>(kHeaderTerminator)) {
      m = i;
      break;
    }
  }
  h.TailLength = m;
  // In the new format the NUL after the name ends the text, so only the name is taken. In the old
  // format the M characters before the terminator are the name.
  h.ModelName = TextField(text, s + kTailOffset, static_cast<std::size_t>(m));
  h.NewFormat = ByteAt(buffer, s + kTailOffset + m - 1) == kNewFormatMark;

  if (h.NewFormat) {
    const int l = static_cast<int>(h.ModelName.size());
    // Layout: name (l bytes), NUL, keyword, NUL, mark, terminator. Example: name "AB" with a
    // 3-byte keyword gives M = 8. Reading starts at tail + 3 with want = 5, and DecodeKeyword
    // stops at the NUL after 3 bytes.
    if (m - l - 2 >= 0) {
      const std::size_t start = s + kTailOffset + 1 + static_cast<std::size_t>(l);
      const std::size_t want = static_cast<std::size_t>(m - l - 1);
      const std::size_t avail = start < buffer.size() ? buffer.size() - start : 0;
      if (avail > 0) h.Keyword = DecodeKeyword(buffer.data() + start, want < avail ? want : avail);
    }
  }
  // One past the terminator. Example: S = 0 and M = 8 put the terminator at 37 and the payload at
  // 38.
  h.DataOffset = static_cast<std::int64_t>(s + kTailOffset + 1) + m;
  return h;
}

std::string EncodeImageHeader(const ImageHeaderFields& f) {
  std::string out = f.Signature;
  char digits[64];
  for (const VersionBytes* v : {&f.LeadTriple, &f.HardwareVersion, &f.SoftwareVersion}) {
    // Each value is masked to its low byte, so a triple is always six uppercase hex digits.
    std::snprintf(digits, sizeof digits, "%2.2X%2.2X%2.2X", static_cast<unsigned>((*v)[0] & 0xFF),
                  static_cast<unsigned>((*v)[1] & 0xFF), static_cast<unsigned>((*v)[2] & 0xFF));
    out += digits;
  }
  // A non-negative 32-bit value has at most ten digits, so with a non-negative block this field is
  // always ten characters, as the parser's fixed offsets expect.
  std::snprintf(digits, sizeof digits, "%10.10d", static_cast<int>(f.StartBlock));
  out += digits;
  out.push_back(f.TypeLetter);
  out += f.ModelName;
  // Adds NUL, encoded keyword, NUL and the mark. The parser recognises the new format by the mark
  // just before the terminator.
  if (f.Keyword) {
    out.push_back('\0');
    out += EncodeKeyword(*f.Keyword);
    out.push_back('\0');
    out.push_back(static_cast<char>(kNewFormatMark));
  }
  out.push_back(kHeaderTerminator);
  return out;
}

}  // namespace stb
