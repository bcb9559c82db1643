/*
 * Table tests for the handshake helpers, each a plain value-in, value-out check with no rig.
 * ChooseModeToken maps operation mode, image type, loader version, chip id and supervisor flag to
 * the token written to the box, plus an optional console line. ChooseOldLoaderToken is the
 * three-argument choice from mode, image type and level. SplitIdentityFields cuts a version report
 * into ten trimmed fields, and FormatLoaderVersion renders a version word for the label.
 */
#include "protocol/HandshakeRules.h"

#include <gtest/gtest.h>

namespace stb {
namespace {

// One expectation: the five inputs, then the token and optional console text expected back. An
// empty token means nothing is sent.
struct TokenCase {
  std::uint8_t mode;
  const char* type;
  std::int32_t loader;
  std::int32_t chip;
  bool supervisor;
  const char* token;
  const char* console;  // nullptr: no console line
};

TEST(ChooseModeToken, FollowsModeTypeLoaderAndChip) {
  // The groups show the rules. Mode 2 answers QDATA, and mode 3 answers PC___ or, for a
  // supervisor, SUPER, whatever the image; modes 0 and 7 get an empty token. In mode 1 the image
  // type picks a family, and within a loader family the loader version and chip pick the token,
  // e.g. LOADER with loader 0x016 gets LD___ on chip 0x2782 but nothing on 0x2781.
  const TokenCase cases[] = {
      // Database modes ignore the image.
      {2, "CODE", 0x217, 0x2782, false, "QDATA", nullptr},
      {2, "LOADER", 0, 0, true, "QDATA", nullptr},
      {3, "CODE", 0, 0, false, "PC___", nullptr},
      {3, "ZCODE", 0, 0, true, "SUPER", nullptr},
      {0, "CODE", 0, 0, true, "", nullptr},
      {7, "CODE", 0, 0, false, "", nullptr},
      // LOADER: console line even when nothing is sent.
      {1, "LOADER", 0x115, 0, false, "BL___", "LOADER BL___"},
      {1, "LOADER", 0x016, 0x2782, false, "LD___", "LOADER LD___"},
      {1, "LOADER", 0x016, 0x2781, false, "", "LOADER "},
      // LOADER128K
      {1, "LOADER128K", 0x015, 0, false, "BL128", nullptr},
      {1, "LOADER128K", 0x016, 0x22C4, false, "", nullptr},
      {1, "LOADER128K", 0x117, 0x2782, false, "LD128", nullptr},
      {1, "LOADER128K", 0x028, 0x2782, false, "NL128", nullptr},
      {1, "LOADER128K", 0x019, 0x2782, false, "", nullptr},
      // LOADER256K
      {1, "LOADER256K", 0x217, 0x2782, false, "BL256", nullptr},
      {1, "LOADER256K", 0x217, 0x22C4, false, "", nullptr},
      {1, "LOADER256K", 0x517, 0x2782, false, "NL256", nullptr},
      {1, "LOADER256K", 0x117, 0x2782, false, "BL256", nullptr},
      {1, "LOADER256K", 0x018, 0x2782, false, "NL256", nullptr},
      {1, "LOADER256K", 0x038, 0x2782, false, "", nullptr},
      // S-LOADER
      {1, "S-LOADER", 0x015, 0, false, "BL___", nullptr},
      {1, "S-LOADER", 0x016, 0, false, "LD___", nullptr},
      {1, "S-LOADER", 0x017, 0, false, "", nullptr},
      // S-LOADER128K: the chip decides only for releases 24, 40, 56.
      {1, "S-LOADER128K", 0x015, 0, false, "BL128", "S-LOADER128K BL128"},
      {1, "S-LOADER128K", 0x016, 0, false, "LD128", "S-LOADER128K LD128"},
      {1, "S-LOADER128K", 0x017, 0, false, "NL128", "S-LOADER128K NL128"},
      {1, "S-LOADER128K", 0x028, 0x2249, false, "NL128", "S-LOADER128K NL128"},
      {1, "S-LOADER128K", 0x038, 0x2781, false, "", "S-LOADER128K "},
      // NA loaders
      {1, "NA_LOADER128K", 0x014, 0, false, "BL128", "NA_LOADER128K BL128"},
      {1, "NA_LOADER128K", 0x717, 0, false, "NL128", "NA_LOADER128K NL128"},
      {1, "NA_LOADER128K", 0x116, 0, false, "LD128", "NA_LOADER128K LD128"},
      {1, "NA_LOADER128K", 0x117, 0, false, "", "NA_LOADER128K "},
      {1, "NA_LOADER128K", 0x038, 0, false, "NL128", "NA_LOADER128K NL128"},
      {1, "NA_LOADER256K", 0x014, 0, false, "BL256", "NA_LOADER256K BL256"},
      {1, "NA_LOADER256K", 0x817, 0, false, "NL256", "NA_LOADER256K NL256"},
      {1, "NA_LOADER256K", 0x015, 0, false, "LD256", "NA_LOADER256K LD256"},
      {1, "NA_LOADER256K", 0x018, 0, false, "NL256", "NA_LOADER256K NL256"},
      // Fixed tokens, whatever the level.
      {1, "NA_DATABASE", 0, 0, true, "NADAT", nullptr},
      {1, "OVSKY", 0, 0, false, "OVSKY", nullptr},
      {1, "JLOADER", 0, 0, false, "JIGLD", nullptr},
      {1, "JCODE", 0, 0, true, "JIGCD", nullptr},
      // Code and the rest: supervisor or a 0x29x loader.
      {1, "ZCODE", 0x217, 0, false, "UPZIP", nullptr},
      {1, "ZCODE", 0x217, 0, true, "zpSPR", nullptr},
      {1, "ZCODE", 0x295, 0, false, "zpSPR", nullptr},
      {1, "CODE", 0x217, 0, false, "PC___", nullptr},
      {1, "DATABASE", 0x217, 0, false, "PC___", nullptr},
      {1, "CODE", 0x290, 0, false, "SUPER", nullptr},
      {1, "QDBASE", 0x217, 0, true, "SUPER", nullptr},
      {1, "QDBASE", 0x217, 0, false, "NONE", nullptr},
      {1, "NONE", 0, 0, false, "NONE", nullptr},
  };
  // SCOPED_TRACE labels any failure with its inputs; loader and chip print in decimal, so loader
  // 0x217 shows as 535.
  for (const auto& c : cases) {
    ModeTokenInputs in{c.mode, c.type, c.loader, c.chip, c.supervisor};
    const ModeTokenChoice got = ChooseModeToken(in);
    SCOPED_TRACE(std::string(c.type) + " mode " + std::to_string(c.mode) + " loader " +
                 std::to_string(c.loader) + " chip " + std::to_string(c.chip));
    EXPECT_EQ(got.Token, c.token);
    // A console string checks both presence and text; a null one demands that no console line was
    // produced.
    if (c.console) {
      ASSERT_TRUE(got.Console);
      EXPECT_EQ(*got.Console, c.console);
    } else {
      EXPECT_FALSE(got.Console);
    }
  }
}

// A LOADER image gets BL___ in mode 1 at either level, but mode 2 still wins with QDATA. Otherwise
// a supervisor gets SUPER and a normal user PC___, which also covers a LOADER image in mode 3.
TEST(ChooseOldLoaderToken, LoaderImageDatabaseUploadOrLevel) {
  EXPECT_EQ(ChooseOldLoaderToken(1, "LOADER", false), "BL___");
  EXPECT_EQ(ChooseOldLoaderToken(1, "LOADER", true), "BL___");
  EXPECT_EQ(ChooseOldLoaderToken(2, "LOADER", true), "QDATA");
  EXPECT_EQ(ChooseOldLoaderToken(1, "CODE", true), "SUPER");
  EXPECT_EQ(ChooseOldLoaderToken(1, "ZCODE", false), "PC___");
  EXPECT_EQ(ChooseOldLoaderToken(3, "LOADER", false), "PC___");
}

// Fields are trimmed of spaces, tabs and the trailing carriage return. A report with fewer commas
// fills the first fields in order but puts its last piece in the tenth: three parts give 01, 02,
// seven empties, then 03.
TEST(SplitIdentityFields, TenFieldsTrimmedAndShortReports) {
  const auto full = SplitIdentityFields(" 01 ,02,03,\tNV-4030K ,01,02,03, 24,15 ,C0\r");
  const std::array<std::string, 10> want = {"01", "02", "03", "NV-4030K", "01",
                                            "02", "03", "24", "15",       "C0"};
  EXPECT_EQ(full, want);

  const auto short_report = SplitIdentityFields("01,02,03");
  const std::array<std::string, 10> short_want = {"01", "02", "", "", "", "", "", "", "", "03"};
  EXPECT_EQ(short_report, short_want);

  // An empty report yields ten empty fields.
  const auto none = SplitIdentityFields("");
  for (const auto& f : none) EXPECT_EQ(f, "");

  // Commas beyond the ninth stay in F10.
  const auto extra = SplitIdentityFields("1,2,3,4,5,6,7,8,9,10,11");
  EXPECT_EQ(extra[9], "10,11");
}

// The tenth field is capped at 200 characters: 'A' repeated 250 times leaves 200.
TEST(SplitIdentityFields, RestIsCutTo200CharactersAfterEachComma) {
  const std::string long_tail(250, 'A');
  const auto fields = SplitIdentityFields("01," + long_tail);
  EXPECT_EQ(fields[9], std::string(200, 'A'));
}

// The word prints in upper-case hexadecimal, zero-padded to three digits after the L prefix: 0x16
// gives L 016 and 0 gives L 000.
TEST(FormatLoaderVersion, AtLeastThreeUpperCaseDigits) {
  EXPECT_EQ(FormatLoaderVersion(0x217), "L 217");
  EXPECT_EQ(FormatLoaderVersion(0x16), "L 016");
  EXPECT_EQ(FormatLoaderVersion(0xABC), "L ABC");
  EXPECT_EQ(FormatLoaderVersion(0), "L 000");
}

}  // namespace
}  // namespace stb
