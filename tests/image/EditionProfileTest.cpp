/*
 * Checks that ApplyEditionProfile turns an edition name into its full set of settings: caption,
 * image signature and its length, scramble mode, logo text and look, settings key, icon state,
 * supervisor code and operator levels. A table of EditionCase rows drives one parameterised test.
 * Each row builds a TMainFrm over recording view, window and serial fakes, applies the profile and
 * compares everything it writes. A second test checks which editions share a generated supervisor
 * code, and how the caption reads when the build is not a normal-user one.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Rig.h"

namespace stb {
namespace {

using test::ManualWindow;
using test::RecordingSerial;
using test::RecordingView;

// One row of expectations per edition; code_length and code_chars do not pin the generated code's
// value, only its length and the characters it may contain.
struct EditionCase {
  const char* edition;
  const char* caption_prefix;
  const char* signature;
  int scramble;
  const char* logo_text;
  const char* settings_key;
  const char* logo_caption;  // nullptr: the label keeps its caption
  const char* logo_look;
  bool icon_cleared;
  std::size_t code_length;  // 5: kept from start-up
  const char* code_chars;
};

constexpr const char* kDefaultKey = "\\SOFTWARE\\BRELLOWAY\\SOFTWAREUPGRADE_QZIP";
constexpr const char* kTridelKey = "\\SOFTWARE\\TridelMore\\Upgrade";
constexpr const char* kGreenLook = "#logo shown 0,128,0 255,255,255";
// Alphabets for the code check: a code taken from digits fails against kLower and letters fail
// against kDigits.
constexpr const char* kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr const char* kDigits = "0123456789";

class EditionProfileTest : public ::testing::TestWithParam<EditionCase> {};

TEST_P(EditionProfileTest, AppliesItsRow) {
  const EditionCase& c = GetParam();
  RecordingView view;
  ManualWindow window;
  RecordingSerial serial;
  // The second EditionConfig field is true here, the normal-user build; SharedCodesAndJigCaption
  // passes false to get the jig caption instead.
  TMainFrm frm(view, window, serial, EditionConfig{c.edition, true});
  // Seeded so rows whose code_length is 5 can show the profile kept it: 12345 is five characters,
  // all in kDigits.
  frm.codes.SupervisorCode = "12345";  // as start-up leaves it
  frm.ApplyEditionProfile();

  // The caption is the row's prefix, then fixed version text, then the normal-user suffix; each
  // prefix ends in a space so the parts join cleanly.
  EXPECT_EQ(view.caption, std::string(c.caption_prefix) + "(V2.28) 09-JAN-2004:  normal user");
  EXPECT_EQ(frm.edition.ImageSignature, c.signature);
  // The stored length must follow the signature text, e.g. 10 for a ten-character signature and 4
  // for a four-character one.
  EXPECT_EQ(frm.edition.ImageSignatureLength, static_cast<int>(std::string(c.signature).size()));
  EXPECT_EQ(frm.edition.ScrambleMode, c.scramble);
  EXPECT_EQ(frm.edition.LogoText, c.logo_text);
  EXPECT_EQ(frm.edition.SettingsKeyPath, c.settings_key);
  EXPECT_TRUE(frm.edition.DetailedHardwareCheck);
  EXPECT_TRUE(frm.edition.NormalUserBuild);
  // A null logo_caption means the profile never set the label, so the recording view must hold no
  // entry for it rather than an empty one; count avoids creating one.
  if (c.logo_caption)
    EXPECT_EQ(view.labels[Label::lblLogoName], c.logo_caption);
  else
    EXPECT_EQ(view.labels.count(Label::lblLogoName), 0u);
  // Logo visibility and colours are checked through the view's trace, which records them as text
  // lines; only presence is checked, not order.
  EXPECT_NE(std::find(view.trace.begin(), view.trace.end(), c.logo_look), view.trace.end());
  // Comparing the bool catches both a missing and an unexpected icon clear.
  EXPECT_EQ(std::find(view.trace.begin(), view.trace.end(), "#icon cleared") != view.trace.end(),
            c.icon_cleared);

  const std::string& code = frm.codes.SupervisorCode;
  // Length and alphabet together bound the code, e.g. a row with 8 and kLower accepts any eight
  // lower-case letters.
  EXPECT_EQ(code.size(), c.code_length);
  EXPECT_EQ(code.find_first_not_of(c.code_chars), std::string::npos) << code;
  // SupervisorCodeEnd sits one past the code length, e.g. 9 for an eight-character code.
  EXPECT_EQ(frm.codes.SupervisorCodeEnd, static_cast<int>(code.size()) + 1);
  EXPECT_EQ(frm.codes.EditionSupervisorCode, code);

  // Only the factory row expects both operator levels raised; every other row expects both off.
  const bool factory = std::string(c.edition) == "FACTORY";
  EXPECT_EQ(frm.levels.EngineerLevel, factory);
  EXPECT_EQ(frm.levels.SupervisorLevel, factory);
  // Applying a profile must write nothing to the console.
  EXPECT_TRUE(view.console.empty());
}

// The last row differs from the one before only in letter case and expects identical results. The
// name generator reuses the edition string, so the two spellings still give distinct test names.
INSTANTIATE_TEST_SUITE_P(
    Editions, EditionProfileTest,
    ::testing::Values(
        EditionCase{"TRIDELMORE", "TRIDEL MORE UPGRADE ", "TDMTDMTDM1", 1, "TRIDELMORE", kTridelKey,
                    nullptr, "#logo hidden 128,128,128 255,255,255", false, 8, kLower},
        EditionCase{"ELBU", "ELBU UPGRADE ", "TDMTDMTDM1", 1, "ELBU", kTridelKey, "ELBU",
                    kGreenLook, true, 8, kLower},
        EditionCase{"FROSTINA", "FROSTINA UPGRADE ", "TDMTDMTDM1", 1, "FROSTINA", kTridelKey,
                    "FROSTINA", kGreenLook, true, 8, kLower},
        EditionCase{"OVRIM", "UPGRADE ", "BNBNBNBNBN", 0, "Clarity in Motion", kDefaultKey,
                    "Clarity in Motion", kGreenLook, true, 5, kDigits},
        EditionCase{"MORIVANE", "MORIVANE UPGRADE ", "QUIV", 0, "MORIVANE", kDefaultKey, "MORIVANE",
                    kGreenLook, true, 6, kLower},
        EditionCase{"VORTAQ", "VORTAQ UPGRADE ", "QUIV", 0, "VORTAQ",
                    "\\SOFTWARE\\Vortaq\\VortaqUpgrade", "VORTAQ", kGreenLook, false, 8, kDigits},
        EditionCase{"FACTORY", "FACTORY UPGRADE ", "QUIV", 0, "FACTORY ONLY", kDefaultKey,
                    "FACTORY ONLY", kGreenLook, true, 5, kDigits},
        EditionCase{"QUIV", "UPGRADE TOOL ", "QUIV", 0, "Steady and Sturdy", kDefaultKey, nullptr,
                    "#logo shown 128,128,128 255,255,255", true, 8, kDigits},
        EditionCase{"Quiv", "UPGRADE TOOL ", "QUIV", 0, "Steady and Sturdy", kDefaultKey, nullptr,
                    "#logo shown 128,128,128 255,255,255", true, 8, kDigits}),
    [](const auto& info) { return std::string(info.param.edition); });

// Editions grouped in the table by settings key and signature are expected to share one code
// within each group, while the groups' codes differ.
TEST(EditionProfile, SharedCodesAndJigCaption) {
  // code_of builds a fresh frame for one edition, applies its profile, copies the caption out when
  // asked and returns the supervisor code; the frame is gone on return.
  auto code_of = [](const char* edition, bool normal, std::string* caption = nullptr) {
    RecordingView view;
    ManualWindow window;
    RecordingSerial serial;
    TMainFrm frm(view, window, serial, EditionConfig{edition, normal});
    frm.ApplyEditionProfile();
    if (caption) *caption = view.caption;
    return frm.codes.SupervisorCode;
  };
  EXPECT_EQ(code_of("ELBU", true), code_of("TRIDELMORE", true));
  EXPECT_EQ(code_of("FROSTINA", true), code_of("TRIDELMORE", true));
  EXPECT_EQ(code_of("QUIV", true), code_of("VORTAQ", true));
  EXPECT_NE(code_of("QUIV", true), code_of("TRIDELMORE", true));
  std::string caption;
  // Passing false for the normal-user flag swaps the caption's user suffix for the jig marker.
  code_of("QUIV", false, &caption);
  EXPECT_EQ(caption, "UPGRADE TOOL (V2.28) 09-JAN-2004:(JIG)");
}

}  // namespace
}  // namespace stb
