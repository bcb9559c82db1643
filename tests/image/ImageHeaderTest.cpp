/*
 * Checks the header helpers one level at a time: the type-letter table and its inverse, the hex
 * and ten-digit decimal field readers with their refusal messages, the position-dependent keyword
 * encoding, and ParseConvertedHeader, which splits a converted image header into fixed fields, a
 * variable tail and the payload offset. The parameterised cases pin how the tail ends: at a
 * lowercase x found after its first character, after a new-format mark, or at a 101-character cap.
 * EncodeImageHeader is checked by feeding its output back through the parser. A seeded random run
 * then asserts bounds that must hold for any bytes after the signature.
 */
#include "image/ImageHeader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace stb {
namespace {

// Pads or truncates the text to kImageReadSize zero-filled bytes, so the parser always gets a
// buffer of the size it reads, and a short header is followed by NUL bytes.
std::vector<std::uint8_t> Buffer(const std::string& bytes) {
  std::vector<std::uint8_t> out(kImageReadSize, 0);
  for (std::size_t i = 0; i < bytes.size() && i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(bytes[i]);
  return out;
}

// Letters are matched exactly: lowercase c and z, an empty string and an unlisted letter all give
// NONE, while l, t, m and n are types distinct from their uppercase forms.
TEST(ImageTypeName, MapsEveryLetterCaseSensitively) {
  const struct {
    const char* letter;
    const char* name;
  } cases[] = {
      {"C", "CODE"},       {"D", "DATABASE"},      {"S", "QDBASE"},        {"A", "OVSKY"},
      {"L", "LOADER"},     {"l", "LOADER128K"},    {"T", "S-LOADER"},      {"t", "S-LOADER128K"},
      {"m", "LOADER256K"}, {"M", "NA_LOADER128K"}, {"n", "NA_LOADER256K"}, {"N", "NA_DATABASE"},
      {"Z", "ZCODE"},      {"J", "JCODE"},         {"B", "JLOADER"},       {"c", "NONE"},
      {"z", "NONE"},       {"", "NONE"},           {"x", "NONE"},
  };
  for (const auto& c : cases) EXPECT_EQ(ImageTypeName(c.letter), c.name) << c.letter;
}

// Walks every non-NUL single-byte letter, so the count of 15 proves the table holds only the
// entries listed in the name test and that each name maps back to its own letter; names match
// case-sensitively, so zcode fails.
TEST(ImageTypeLetter, InvertsTheTypeTable) {
  int named = 0;
  for (int c = 1; c < 256; ++c) {
    const std::string letter(1, static_cast<char>(c));
    const std::string name = ImageTypeName(letter);
    if (name == "NONE") continue;
    ++named;
    EXPECT_EQ(ImageTypeLetter(name), letter[0]) << name;
  }
  EXPECT_EQ(named, 15);
  EXPECT_EQ(ImageTypeLetter("NONE"), std::nullopt);
  EXPECT_EQ(ImageTypeLetter("zcode"), std::nullopt);
  EXPECT_EQ(ImageTypeLetter(""), std::nullopt);
}

// ReadHexNumber gives 0 for anything it cannot read (a non-hex digit, an empty or space-led
// string, nine digits), so a zero result cannot tell a bad field from 00. ReadDecimalBlockNumber
// returns an empty optional instead: leading spaces and a plus sign pass, but trailing or embedded
// spaces, a minus sign and values above 2147483647 do not.
TEST(ImageNumbers, HexPairsAndDecimalBlockNumbers) {
  EXPECT_EQ(ReadHexNumber("0a"), 10);
  EXPECT_EQ(ReadHexNumber("FF"), 255);
  EXPECT_EQ(ReadHexNumber("217"), 0x217);
  EXPECT_EQ(ReadHexNumber("g1"), 0);
  EXPECT_EQ(ReadHexNumber(""), 0);
  EXPECT_EQ(ReadHexNumber(" 1"), 0);
  EXPECT_EQ(ReadHexNumber("123456789"), 0);

  EXPECT_EQ(ReadDecimalBlockNumber("0000001024"), 1024);
  EXPECT_EQ(ReadDecimalBlockNumber("      1024"), 1024);
  EXPECT_EQ(ReadDecimalBlockNumber("+000000004"), 4);
  EXPECT_EQ(ReadDecimalBlockNumber("2147483647"), 2147483647);
  EXPECT_FALSE(ReadDecimalBlockNumber("9999999999"));
  EXPECT_FALSE(ReadDecimalBlockNumber("00000010 4"));
  EXPECT_FALSE(ReadDecimalBlockNumber("1024      "));
  EXPECT_FALSE(ReadDecimalBlockNumber("-000000001"));
  EXPECT_FALSE(ReadDecimalBlockNumber(""));
  EXPECT_FALSE(ReadDecimalBlockNumber("          "));
  // The message quotes the field exactly as it was read, leading zeros included.
  EXPECT_EQ(InvalidIntegerMessage("00000A0001"), "'00000A0001' is not a valid integer value");
}

// A negative start block is a number: the refusal says what is wrong with it.
TEST(ImageHeaderFields, StartBlockRefusalSaysWhy) {
  // Only a minus sign directly before otherwise valid digits, after optional leading spaces, gets
  // the negative wording; a minus anywhere else, a lone minus, repeated minus signs or a non-digit
  // fall back to the generic integer message.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"-000000064", "'-000000064' is not a valid start block: it is negative"},
      {"  -0000064", "'  -0000064' is not a valid start block: it is negative"},
      {"-00000000A", "'-00000000A' is not a valid integer value"},
      {"---------1", "'---------1' is not a valid integer value"},
      {"         -", "'         -' is not a valid integer value"},
      {"0000000-64", "'0000000-64' is not a valid integer value"},
  };
  for (const auto& c : cases) EXPECT_EQ(InvalidIntegerMessage(c.text), c.message) << c.text;

  // Each byte becomes two uppercase hex digits joined by dots, so 1, 10 and 255 give 01.0A.FF.
  EXPECT_EQ(FormatVersion({1, 10, 255}), "01.0A.FF");
}

// EncodeKeyword shifts each byte by an amount tied to its position and DecodeKeyword undoes it;
// the round trip appends a NUL because a stored keyword ends at the first zero byte.
TEST(ImageKeyword, EncodesAndDecodesByPosition) {
  EXPECT_EQ(EncodeKeyword("abc"), "\xE9\xEB\xED");
  for (const char* word : {"lanternox", "a", "", "27019", "rqwtjbzh"}) {
    const std::string stored = EncodeKeyword(word) + std::string(1, '\0');
    EXPECT_EQ(DecodeKeyword(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()),
              word);
  }
  // Reading stops at a NUL and after max_bytes.
  const std::uint8_t stored[] = {0xE9, 0xEB, 0x00, 0xED};
  EXPECT_EQ(DecodeKeyword(stored, 4), "ab");
  EXPECT_EQ(DecodeKeyword(stored, 1), "a");
  // A character whose stored byte would be 0 cuts the keyword there.
  const std::string cut = EncodeKeyword(std::string("a") + static_cast<char>(256 - 137) + "c");
  // Character 119 at position 1 is the value whose stored byte is 0, so decoding this string would
  // give only a.
  EXPECT_EQ(cut[1], '\0');
  // The fifth letter of the model override keyword is stored as 0, so a
  // header can only carry its first four letters.
  EXPECT_EQ(EncodeKeyword(kModelOverrideKeyword)[4], '\0');
}

// Expected parse of one header: signature_length is how many bytes precede the fixed fields, and
// in every case data_offset equals signature_length + 30 + tail_length.
struct HeaderCase {
  const char* name;
  std::string bytes;
  std::size_t signature_length;
  std::string model;
  int tail_length;
  bool new_format;
  std::string keyword;
  std::int64_t data_offset;
};

class ParseConvertedHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ParseConvertedHeaderTest, FindsTailModelKeywordAndPayload) {
  const HeaderCase& c = GetParam();
  const ParsedImageHeader h = ParseConvertedHeader(Buffer(c.bytes), c.signature_length);
  EXPECT_EQ(h.ModelName, c.model);
  EXPECT_EQ(h.TailLength, c.tail_length);
  EXPECT_EQ(h.NewFormat, c.new_format);
  EXPECT_EQ(h.Keyword, c.keyword);
  EXPECT_EQ(h.DataOffset, c.data_offset);
}

// Three hex triples, a ten-digit start block and a type letter make 29 characters; the 30 in each
// data offset counts these plus one byte after the tail, which is why the no-terminator case still
// lands at 4 + 30 + 101 = 135.
const std::string kFixed =
    "010203"
    "0A0B0C"
    "112233"
    "0000001024"
    "C";

// In the new format a 0x01 byte marks the tail: the model ends at the first NUL, the keyword runs
// from there to the next NUL, and the mark itself counts in the tail length. Without the NUL after
// the model, the mark stays inside the model name. Without the second NUL, the mark is decoded as
// the keyword's third character, giving (1 + 120 - 2) & 0xFF. With no x at all, the tail stops at
// 101 characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseConvertedHeaderTest,
    ::testing::Values(HeaderCase{"old_two_char_model", "QUIV" + kFixed + "AB" + "x" + "payload", 4,
                                 "AB", 2, false, "", 36},
                      HeaderCase{"ten_byte_signature", "TDMTDMTDM1" + kFixed + "AB" + "x", 10, "AB",
                                 2, false, "", 42},
                      HeaderCase{"x_first_is_part_of_model", "QUIV" + kFixed + "xyzx", 4, "xyz", 3,
                                 false, "", 37},
                      HeaderCase{"lowercase_x_ends_model_early", "QUIV" + kFixed + "BOxER" + "x", 4,
                                 "BO", 2, false, "", 36},
                      HeaderCase{"new_format",
                                 "QUIV" + kFixed + "M1" + std::string(1, '\0') +
                                     EncodeKeyword("abc") + std::string(1, '\0') + "\x01" + "x",
                                 4, "M1", 8, true, "abc", 42},
                      HeaderCase{"new_format_empty_keyword",
                                 "QUIV" + kFixed + "M1" + std::string(2, '\0') + "\x01" + "x", 4,
                                 "M1", 5, true, "", 39},
                      HeaderCase{"new_format_without_nul_after_model",
                                 "QUIV" + kFixed + "M1" + "\x01" + "x", 4, "M1\x01", 3, true, "",
                                 37},
                      HeaderCase{"new_format_without_second_nul_decodes_mark",
                                 "QUIV" + kFixed + "M1" + std::string(1, '\0') +
                                     EncodeKeyword("ab") + "\x01" + "x",
                                 4, "M1", 6, true,
                                 std::string("ab") + static_cast<char>((1 + 120 - 2) & 0xFF), 40},
                      HeaderCase{"no_terminator", "QUIV" + kFixed + std::string(120, 'A'), 4,
                                 std::string(101, 'A'), 101, false, "", 135}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixed fields are read from fixed offsets after the signature: three hex triples, the start block
// text and one type letter.
TEST(ParseConvertedHeader, ReadsFixedFieldsAndStopsAtNul) {
  const ParsedImageHeader h = ParseConvertedHeader(Buffer("QUIV" + kFixed + "AB" + "x"), 4);
  EXPECT_EQ(h.LeadTriple, (VersionBytes{1, 2, 3}));
  EXPECT_EQ(h.HardwareVersion, (VersionBytes{10, 11, 12}));
  EXPECT_EQ(h.SoftwareVersion, (VersionBytes{0x11, 0x22, 0x33}));
  EXPECT_EQ(h.StartBlock, 1024);
  EXPECT_EQ(h.TypeLetter, "C");

  // A NUL inside the software version empties what follows it.
  std::string cut = "QUIV" + kFixed + "AB" + "x";
  // Offset 4 + 13 is the second digit of the software version's first pair, so that pair reads as
  // just 1 and every field after the NUL comes back empty or zero.
  cut[4 + 13] = '\0';
  const ParsedImageHeader c = ParseConvertedHeader(Buffer(cut), 4);
  EXPECT_EQ(c.SoftwareVersion, (VersionBytes{1, 0, 0}));
  EXPECT_EQ(c.StartBlockText, "");
  EXPECT_FALSE(c.StartBlock);
  EXPECT_EQ(c.TypeLetter, "");
  EXPECT_EQ(c.ModelName, "");
}

// The encoder zero-pads the start block to ten digits and writes hex pairs in uppercase. Because a
// keyword is set, the parser reports the new format. A DataOffset equal to the encoded length
// shows the encoder stops exactly where a payload would begin.
TEST(EncodeImageHeader, RoundTripsThroughTheParser) {
  ImageHeaderFields f;
  f.Signature = "QUIV";
  f.LeadTriple = {0xA1, 0, 0x7F};
  f.HardwareVersion = {0x24, 0x15, 0xC0};
  f.SoftwareVersion = {1, 2, 3};
  f.StartBlock = 64;
  f.TypeLetter = 'Z';
  f.ModelName = "NV-4030K";
  f.Keyword = "lanternox";
  const std::string bytes = EncodeImageHeader(f);
  EXPECT_EQ(bytes.substr(0, 37), "QUIVA1007F2415C00102030000000064ZNV-4");
  const ParsedImageHeader h = ParseConvertedHeader(Buffer(bytes), 4);
  EXPECT_EQ(h.LeadTriple, f.LeadTriple);
  EXPECT_EQ(h.HardwareVersion, f.HardwareVersion);
  EXPECT_EQ(h.StartBlock, 64);
  EXPECT_EQ(h.TypeLetter, "Z");
  EXPECT_EQ(h.ModelName, "NV-4030K");
  EXPECT_TRUE(h.NewFormat);
  EXPECT_EQ(h.Keyword, "lanternox");
  EXPECT_EQ(h.DataOffset, static_cast<std::int64_t>(bytes.size()));
}

}  // namespace
}  // namespace stb

namespace stb {
namespace {

// Any bytes after the signature parse without reading outside the buffer,
// and the results stay within the header's limits.
TEST(ParseConvertedHeader, ArbitraryBytesStayWithinLimits) {
  // A fixed seed makes every run draw the same bytes, so a failing round can be replayed.
  std::mt19937 random(12345);
  // The explicit length keeps the embedded NUL, which construction from a plain C string would
  // stop at; the alphabet is weighted towards the bytes that end or mark a tail.
  const std::string alphabet("x\x01\x00 0A9fZ\xFF", 10);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> buffer(kImageReadSize, 0);
    // Odd rounds use a four-byte signature length and even rounds a ten-byte one.
    const std::size_t s = round % 2 ? 4 : 10;
    const std::size_t length = random() % 200;
    // Two rounds in three draw from the alphabet and the third from all byte values.
    for (std::size_t i = 0; i < length && i < buffer.size(); ++i)
      buffer[i] = static_cast<std::uint8_t>(round % 3 ? alphabet[random() % alphabet.size()]
                                                      : random() % 256);
    const ParsedImageHeader h = ParseConvertedHeader(buffer, s);
    ASSERT_GE(h.TailLength, 1);
    ASSERT_LE(h.TailLength, kMaxTailLength + 1);
    // Ties every result to the layout: signature, the 30 fixed bytes, then the tail.
    ASSERT_EQ(h.DataOffset, static_cast<std::int64_t>(s + 30) + h.TailLength);
    ASSERT_LE(h.ModelName.size(), static_cast<std::size_t>(h.TailLength));
    ASSERT_LE(h.Keyword.size(), static_cast<std::size_t>(h.TailLength));
    ASSERT_LE(h.TypeLetter.size(), 1u);
    ASSERT_LE(h.StartBlockText.size(), kStartBlockDigits);
  }
}

}  // namespace
}  // namespace stb
