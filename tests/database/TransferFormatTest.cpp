/*
 * Unit tests for the transfer-format helpers. They cover the modulo-256 byte sum, four-digit block
 * numbers, half-even rounding and the progress percentage built on it, and the byte-count label.
 * They also cover the 28-byte scramble record, how it is composed and added into a block, the
 * database file name taken from the image name, and the database header layout.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "database/DatabaseFile.h"
#include "protocol/TransferFormat.h"

namespace stb {
namespace {

// Copies each character of the string into a byte vector, for helpers that take byte data.
std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

TEST(ByteSum, IsTheSumModulo256) {
  // 1024 zeros with one 0x05 sum to 0x05. For 1024 × 0xFF = 261120 = 1020 × 256, the sum wraps to
  // 0. For 3 × 0x90 = 0x1B0, it keeps 0xB0. An empty block sums to 0.
  std::vector<std::uint8_t> block(1024, 0);
  block[517] = 0x05;
  EXPECT_EQ(ByteSum(block), 0x05);
  EXPECT_EQ(ByteSum(std::vector<std::uint8_t>(1024, 0xFF)), 0x00);
  EXPECT_EQ(ByteSum(std::vector<std::uint8_t>(3, 0x90)), 0xB0);
  EXPECT_EQ(ByteSum({}), 0);
}

TEST(FourDigits, PadsToFourAndKeepsLongerNumbersWhole) {
  // Zero-pads to at least four digits and never cuts longer numbers. A negative value keeps its
  // sign in front of the padded digits, as -5 gives "-0005".
  const struct {
    long long value;
    const char* text;
  } cases[] = {{0, "0000"},      {4, "0004"},        {64, "0064"},
               {768, "0768"},    {1024, "1024"},     {9999, "9999"},
               {10000, "10000"}, {123456, "123456"}, {2147483647, "2147483647"},
               {-5, "-0005"}};
  for (const auto& c : cases) EXPECT_EQ(FourDigits(c.value), c.text) << c.value;
}

TEST(RoundHalfEven, RoundsHalvesToTheEvenNeighbour) {
  // Only exact halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, while 2.49 and
  // 0.4999999 round down and 2.51 rounds up. Negative halves follow the same rule, so -1.5 gives
  // -2.
  const struct {
    double value;
    long long rounded;
  } cases[] = {{0.0, 0},     {0.5, 0},   {1.5, 2},   {2.5, 2},       {3.5, 4},
               {12.5, 12},   {37.5, 38}, {2.49, 2},  {2.51, 3},      {99.5, 100},
               {100.5, 100}, {-0.5, 0},  {-1.5, -2}, {1024.0, 1024}, {0.4999999, 0}};
  for (const auto& c : cases) EXPECT_EQ(RoundHalfEven(c.value), c.rounded) << c.value;
}

TEST(PercentOf, RoundsToEvenClampsAndRefusesNoWhole) {
  // Results are clamped into 0..100, so 9/4 gives 100 and -3/4 gives 0. A zero or negative whole
  // has no percentage and yields nullopt. For 2044/2048 = 99.8 the result is 100, and 12/2048 ≈
  // 0.59 gives 1.
  EXPECT_EQ(PercentOf(0, 4), 0);
  EXPECT_EQ(PercentOf(3, 4), 75);
  EXPECT_EQ(PercentOf(1, 8), 12);  // 12.5
  EXPECT_EQ(PercentOf(3, 8), 38);  // 37.5
  EXPECT_EQ(PercentOf(2044, 2048), 100);
  EXPECT_EQ(PercentOf(12, 2048), 1);
  EXPECT_EQ(PercentOf(9, 4), 100);
  EXPECT_EQ(PercentOf(-3, 4), 0);
  EXPECT_EQ(PercentOf(4, 0), std::nullopt);
  EXPECT_EQ(PercentOf(4, -8), std::nullopt);
}

// Exact halves whose quotient binary floating point cannot hold land on
// either side of the half when computed as part / whole * 100.
TEST(PercentOf, ExactHalvesRoundToEvenWhereADoubleMisses) {
  // Most cases are exact halves. The last three are ordinary roundings: 5.7 gives 6, 33.3 gives 33
  // and 66.7 gives 67.
  const struct {
    long long part, whole;
    int percent;
  } cases[] = {
      {23, 40, 58},     // 57.5
      {109, 200, 54},   // 54.5
      {7, 40, 18},      // 17.5
      {29, 40, 72},     // 72.5
      {1, 200, 0},      // 0.5
      {3, 200, 2},      // 1.5
      {199, 200, 100},  // 99.5
      {197, 200, 98},   // 98.5
      {57, 1000, 6},    // 5.7
      {1, 3, 33},      {2, 3, 67},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PercentOf(c.part, c.whole), c.percent) << c.part << " / " << c.whole;
  }
}

// Every step of every transfer up to 600 blocks against the nearest whole
// percentage found by comparing distances, ties to the even one.
TEST(PercentOf, MatchesTheNearestWholePercentageForEveryStep) {
  // The reference uses integers only: k is best when |100·part − k·whole| is smallest. A tie can
  // only fall between neighbouring k, and an even k replaces an odd best. At most 100·600 = 60000,
  // so nothing overflows. ASSERT stops at the first miss of the 180900 steps.
  for (long long whole = 1; whole <= 600; ++whole) {
    for (long long part = 0; part <= whole; ++part) {
      int best = 0;
      for (int k = 1; k <= 100; ++k) {
        const long long d_best = std::llabs(100 * part - best * whole);
        const long long d_k = std::llabs(100 * part - k * whole);
        if (d_k < d_best || (d_k == d_best && k % 2 == 0)) best = k;
      }
      ASSERT_EQ(PercentOf(part, whole), best) << part << " / " << whole;
    }
  }
}

TEST(ByteCountLabel, ShowsConfirmedAndTotalBytes) {
  // The arguments are block counts, shown as bytes: 12345 × 1024 = 12641280.
  EXPECT_EQ(ByteCountLabel(1, 4), "(1024 / 4096)");
  EXPECT_EQ(ByteCountLabel(0, 0), "(0 / 0)");
  EXPECT_EQ(ByteCountLabel(12345, 12345), "(12641280 / 12641280)");
}

TEST(ScrambleRecord, TenByteSignatureAndEightCharacterModelKeepTenHeaderBytes) {
  // Signature (10) plus model (8) is 18 bytes, so only 10 of the 21 header bytes after the
  // signature fit. These are header bytes 10..19.
  std::string header = "TDMTDMTDM1";
  header += "0A0B0C112233445566778899";  // 21 bytes follow the signature, and more
  ScrambleRecord work{};
  ComposeScrambleRecord(work, "TDMTDMTDM1", "STB-7000", Bytes(header));
  const std::string expected = "TDMTDMTDM1STB-7000" + header.substr(10, 10);
  EXPECT_EQ(std::string(work.begin(), work.end()), expected);
}

TEST(ScrambleRecord, ShorterCompositionKeepsWhatTheWorkAreaHeld) {
  // The composition writes 4 + 2 + 21 = 27 bytes and never clears the rest. Byte 27 therefore
  // stays as the work area held it: zero, then the 0x5A set between calls.
  ScrambleRecord work{};
  std::string header = "QUIV" + std::string(40, 'h');
  ComposeScrambleRecord(work, "QUIV", "QV", Bytes(header));  // 4 + 2 + 21 = 27 bytes
  EXPECT_EQ(work[26], 'h');
  EXPECT_EQ(work[27], 0);

  ComposeScrambleRecord(work, "QUIV", "QV-9000", Bytes(header));  // fills all 28
  EXPECT_EQ(work[27], 'h');
  work[27] = 0x5A;
  ComposeScrambleRecord(work, "QUIV", "QV", Bytes(header));
  EXPECT_EQ(work[27], 0x5A);
  EXPECT_EQ(std::string(work.begin(), work.begin() + 6), "QUIVQV");
}

TEST(ScrambleRecord, HeaderShorterThanTheRecordReadsAsZero) {
  // After the signature "QUIV" the header holds only "ab". The rest of the 21 header bytes,
  // indexes 7..25, read as zero, while byte 26 lies past the composition and keeps 0xEE.
  ScrambleRecord work{};
  work.fill(0xEE);
  ComposeScrambleRecord(work, "QUIV", "M", Bytes("QUIVab"));
  EXPECT_EQ(std::string(work.begin(), work.begin() + 7), "QUIVMab");
  for (int i = 7; i < 26; ++i) EXPECT_EQ(work[i], 0) << i;
  EXPECT_EQ(work[26], 0xEE);
}

TEST(ScrambleRecord, IsAddedModulo256) {
  // Each byte is added modulo 256: 0xF0 + 0x20 = 0x110 keeps 0x10. Zero record bytes leave the
  // block byte as it was.
  std::array<std::uint8_t, 28> block{};
  block.fill(0xF0);
  ScrambleRecord record{};
  record[0] = 0x20;
  record[27] = 0x01;
  AddScrambleRecord(block, record);
  EXPECT_EQ(block[0], 0x10);
  EXPECT_EQ(block[1], 0xF0);
  EXPECT_EQ(block[27], 0xF1);
}

TEST(DatabaseFileName, FollowsTheLoadedFile) {
  // An empty image name gives a fixed temporary name. Everything from the first dot of the file
  // name is replaced by ".qdf", so "a.b.bin" becomes "a.qdf", and a dot in a directory does not
  // count. Spaces around the name are dropped, and a name without an extension gets ".qdf"
  // appended.
  const struct {
    const char* image;
    const char* db;
  } cases[] = {
      {"", "~temp_db.qdf"},           {"/sw/box_v3.bin", "/sw/box_v3.qdf"},
      {"/sw/a.b.bin", "/sw/a.qdf"},   {"/sw/noext", "/sw/noext.qdf"},
      {"box.bin", "box.qdf"},         {"/sw/ box .bin", "/sw/box.qdf"},
      {"/v1.2/box", "/v1.2/box.qdf"}, {"/sw/box.qdf", "/sw/box.qdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(DatabaseFileNameFor(c.image), c.db) << c.image;
}

TEST(DatabaseHeader, IsTheQdbaseLayout) {
  // Layout: "QUIV", three two-digit hex version triples, the start block in ten digits, "S", the
  // model, then "x". With an empty model that is 4 + 6 + 6 + 6 + 10 + 1 + 1 = 34 bytes, and the
  // block field starts at offset 22.
  const std::string header =
      DatabaseHeader({1, 0, 0}, {0x10, 0x45, 0xAB}, {2, 0x28, 0}, 768, "QV-9000");
  EXPECT_EQ(header,
            "QUIV010000"
            "1045AB"
            "022800"
            "0000000768"
            "S"
            "QV-9000"
            "x");

  const std::string bare = DatabaseHeader({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 1024, "");
  EXPECT_EQ(bare.size(), 34u);
  EXPECT_EQ(bare.substr(22), "0000001024Sx");
}

}  // namespace
}  // namespace stb
