/*
 * Tests the simulated box's pure helpers by direct calls with fixed inputs, with no
 * pseudo-terminal or thread: profile lookup by name, the identity text and the 33-byte flash
 * report each profile yields, block checksums, four-digit block numbers, database areas, the
 * mapping from mode tokens to job kinds, and the transcript text round trip.
 */
#include <gtest/gtest.h>

#include <set>

#include "sim/BoxProfile.h"
#include "sim/Transcript.h"

namespace stb::sim {
namespace {

// Every listed name must resolve to a profile carrying that same name and appear only once, and
// "default" must come first.
TEST(SimProfiles, EveryNameResolvesToItself) {
  const auto names = ProfileNames();
  EXPECT_EQ(names.front(), "default");
  std::set<std::string> seen;
  for (const auto& name : names) {
    auto profile = ProfileByName(name);
    ASSERT_TRUE(profile) << name;
    EXPECT_EQ(profile->name, name);
    EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
  }
  // An unknown name yields an empty result rather than a fallback profile.
  EXPECT_FALSE(ProfileByName("no-such-box"));
}

TEST(SimProfiles, DefaultBoxMatchesTheDemoImage) {
  const auto p = *ProfileByName("default");
  EXPECT_FALSE(p.old_loader);
  EXPECT_EQ(p.flash_class, 0x21);
  EXPECT_EQ(p.model, "QV-9000");
  // The report is ten comma-separated fields, with the model name as the fourth.
  EXPECT_EQ(VersionReport(p), "01,00,00,QV-9000,02,21,00,10,45,08");
  // LoaderVersionText prints three hex digits with leading zeros, so 0x217 gives "217" and 0x16
  // gives "016".
  EXPECT_EQ(LoaderVersionText(p.loader_version), "217");
  // Release 0x17 and not 0x29x: a ZCODE image goes with the normal token.
  EXPECT_NE(p.loader_version & 0xFF0, 0x290);
}

TEST(SimProfiles, IdentityAndFlashReportBytes) {
  auto blank = *ProfileByName("blank");
  // The blank profile reports "ff" in all ten fields, the model field included.
  EXPECT_EQ(VersionReport(blank), "ff,ff,ff,ff,ff,ff,ff,ff,ff,ff");
  EXPECT_EQ(VersionReport(*ProfileByName("wrong-model")), "01,00,00,QV-7000,02,21,00,10,45,08");
  EXPECT_EQ(LoaderVersionText(0x16), "016");
  EXPECT_EQ(LoaderVersionText(0x295), "295");

  struct Case {
    const char* profile;
    unsigned char size, chip_hi, chip_lo;
  };
  // Report byte 4 is the size class and bytes 5 and 6 the chip code, high byte first; for example,
  // "amd-flash" gives 0x22, 0xC4.
  for (const Case& c : {Case{"default", 0x21, 0x27, 0x82}, Case{"flash-1m", 0x11, 0x27, 0x81},
                        Case{"flash-4m", 0x41, 0x00, 0x16}, Case{"amd-flash", 0x21, 0x22, 0xC4}}) {
    const std::string report = FlashReport(*ProfileByName(c.profile));
    ASSERT_EQ(report.size(), 33u);
    EXPECT_EQ(static_cast<unsigned char>(report[4]), c.size) << c.profile;
    EXPECT_EQ(static_cast<unsigned char>(report[5]), c.chip_hi) << c.profile;
    EXPECT_EQ(static_cast<unsigned char>(report[6]), c.chip_lo) << c.profile;
    // Line ends inside the raw report keep a line-framing reader honest.
    EXPECT_NE(report.find('\n'), std::string::npos);
  }
}

// BlockSum keeps only the low byte of the sum: 1024 bytes of 0xFF add up to 261120 = 0x3FC00,
// which leaves 0x00.
TEST(SimPureParts, ChecksumsNumbersAndAreas) {
  std::vector<std::uint8_t> block(1024, 0);
  block[100] = 0x05;
  EXPECT_EQ(BlockSum(block.data(), block.size()), 0x05);
  std::fill(block.begin(), block.end(), 0xFF);
  EXPECT_EQ(BlockSum(block.data(), block.size()), 0x00);
  // BlockNumber pads with zeros to four digits; 1024 already has four.
  EXPECT_EQ(BlockNumber(64), "0064");
  EXPECT_EQ(BlockNumber(1024), "1024");
  // The database area depends on the flash class: 1 MB puts 192 blocks from block 768, and 2 MB
  // puts 256 blocks from block 1024.
  EXPECT_EQ(DatabaseArea(kFlash1M).first, 768);
  EXPECT_EQ(DatabaseArea(kFlash1M).count, 192);
  EXPECT_EQ(DatabaseArea(kFlash2M).first, 1024);
  EXPECT_EQ(DatabaseArea(kFlash2M).count, 256);
  EXPECT_EQ(FlashSizeBlocks(0x99), 1024);  // unknown size class counts as 1 MB
}

TEST(SimPureParts, ModeTokensSelectJobs) {
  struct Case {
    const char* token;
    std::optional<JobKind> kind;
  };
  // Tokens match case-sensitively, so "upzip" and the empty string select no job, while "NADAT"
  // counts as a plain download.
  for (const Case& c :
       {Case{"UPZIP", JobKind::ZcodeDownload}, Case{"zpSPR", JobKind::ZcodeDownload},
        Case{"PC___", JobKind::Download}, Case{"SUPER", JobKind::Download},
        Case{"QDATA", JobKind::DatabaseUpload}, Case{"NONE", JobKind::None},
        Case{"BL___", JobKind::LoaderDownload}, Case{"NL256", JobKind::LoaderDownload},
        Case{"NADAT", JobKind::Download}, Case{"XX128", std::nullopt}, Case{"upzip", std::nullopt},
        Case{"", std::nullopt}}) {
    EXPECT_EQ(JobForToken(c.token), c.kind) << c.token;
  }
}

// The round trip must keep all 256 byte values, each direction and each time to within a
// microsecond.
TEST(SimTranscript, FormatsAndParsesEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::vector<TranscriptEntry> entries = {
      {0.0, TranscriptEntry::Direction::ToolToBox, "\x1f"},
      {0.001234, TranscriptEntry::Direction::BoxToTool, "REQUEST_V217\n"},
      {1.5, TranscriptEntry::Direction::ToolToBox, all}};
  const auto parsed = ParseTranscript(FormatTranscript(entries));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 3u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ((*parsed)[i].bytes, entries[i].bytes);
    EXPECT_EQ((*parsed)[i].direction, entries[i].direction);
    EXPECT_NEAR((*parsed)[i].seconds, entries[i].seconds, 1e-6);
  }
  // One malformed line rejects the whole text: an unknown direction letter, a lone hex digit, or
  // characters that are not hex.
  EXPECT_FALSE(ParseTranscript("0.1 X 1f\n"));
  EXPECT_FALSE(ParseTranscript("0.1 T 1\n"));
  EXPECT_FALSE(ParseTranscript("0.1 T zz\n"));
}

}  // namespace
}  // namespace stb::sim
