/*
 * Unit tests for the image checks that decide whether an upgrade may go on: the model check, the
 * hardware-version check, the flash-size check and the software-version notice. Each test builds a
 * Rig, sets fields of the box, image, levels and checks state that it exposes through rig->, and
 * calls one check. It then compares the resulting CheckVerdict or flag with the expected one, and
 * the console lines taken from rig.view with the expected lines. The model and hardware checks run
 * as parameterised tables whose case names become the test names, so a new case is one more row.
 * Expected console text is kept verbatim because the tests compare it line for line.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Rig.h"

namespace stb {
namespace {

using test::Rig;
using Lines = std::vector<std::string>;

// Each mismatch line in these tests is this prefix followed by the box's model, never the image's.
// For example, image AB-3100 against box AB-4100 prints "Target Model Mismatch : AB-4100".
const std::string kMismatch = "Target Model Mismatch : ";

// One row of the model table: the edition given to the Rig, the two models in the order CheckModel
// takes them (image first, then box), whether the engineer level is on, and the verdict, override
// flag and console lines expected afterwards.
struct ModelCase {
  const char* name;
  const char* edition;
  const char* image_model;
  const char* box_model;
  bool engineer;
  CheckVerdict verdict;
  bool override_set;
  Lines lines;
};

class CheckModelTest : public ::testing::TestWithParam<ModelCase> {};

// No verdict is set before the call, so the same_model row's Continue is the Rig's starting value,
// left in place because agreeing models write no verdict (see
// AgreeingModelsLeaveAnEarlierVerdict).
TEST_P(CheckModelTest, VerdictLinesAndOverride) {
  const ModelCase& c = GetParam();
  Rig rig(EditionConfig{c.edition, true});
  rig->levels.EngineerLevel = c.engineer;
  rig->CheckModel(c.image_model, c.box_model);
  EXPECT_EQ(rig->checks.CheckVerdict, c.verdict);
  EXPECT_EQ(rig->checks.ModelCheckOverride, c.override_set);
  EXPECT_EQ(rig.view.TakeConsole(), c.lines);
}

// The special pair and the 3/5 digit swap pass only with ModelCheckOverride set, and the pair
// passes in one direction only; digits 3 against 4 are refused. Without a dash the first character
// plays the digit's part, and in the eleven-after-dash row the models differ in their last two
// characters yet still pass as a 3/5 swap. Brand aliases hold only in their own edition and group,
// NV-4030KZ against HM-80050FEN passes with just "GRUP !", the family rule is case sensitive, and
// the engineer level turns a refusal into Continue without setting the override.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckModelTest,
    ::testing::Values(
        ModelCase{
            "same_model", "QUIV", "NV-4030K", "NV-4030K", false, CheckVerdict::Continue, false, {}},
        ModelCase{"special_pair",
                  "QUIV",
                  "PEK 3100",
                  "Vortaq R-KEM",
                  false,
                  CheckVerdict::Continue,
                  true,
                  {kMismatch + "Vortaq R-KEM"}},
        ModelCase{"special_pair_other_way_round",
                  "QUIV",
                  "Vortaq R-KEM",
                  "PEK 3100",
                  false,
                  CheckVerdict::Refuse,
                  false,
                  {kMismatch + "PEK 3100"}},
        ModelCase{"digit_3_against_5",
                  "QUIV",
                  "AB-3100",
                  "AB-5100",
                  false,
                  CheckVerdict::Continue,
                  true,
                  {kMismatch + "AB-5100"}},
        ModelCase{"digit_5_against_3",
                  "QUIV",
                  "AB-5100",
                  "AB-3100",
                  false,
                  CheckVerdict::Continue,
                  true,
                  {kMismatch + "AB-3100"}},
        ModelCase{"digit_3_against_4",
                  "QUIV",
                  "AB-3100",
                  "AB-4100",
                  false,
                  CheckVerdict::Refuse,
                  false,
                  {kMismatch + "AB-4100"}},
        ModelCase{"no_dash_first_character",
                  "QUIV",
                  "3100X",
                  "5100X",
                  false,
                  CheckVerdict::Continue,
                  true,
                  {kMismatch + "5100X"}},
        ModelCase{"digit_rule_compares_eleven_after_dash",
                  "QUIV",
                  "AB-3123456789012",
                  "AB-5123456789099",
                  false,
                  CheckVerdict::Continue,
                  true,
                  {kMismatch + "AB-5123456789099"}},
        ModelCase{"brand_alias_tridelmore",
                  "TRIDELMORE",
                  "FTA",
                  "KEL-4100",
                  false,
                  CheckVerdict::Continue,
                  false,
                  {}},
        ModelCase{
            "brand_alias_elbu", "ELBU", "PVR", "V8-RUV", false, CheckVerdict::Continue, false, {}},
        ModelCase{"brand_alias_not_in_quiv",
                  "QUIV",
                  "FTA",
                  "KEL-4100",
                  false,
                  CheckVerdict::Refuse,
                  false,
                  {kMismatch + "KEL-4100"}},
        ModelCase{"brand_alias_wrong_group",
                  "TRIDELMORE",
                  "FTA",
                  "T-WD",
                  false,
                  CheckVerdict::Refuse,
                  false,
                  {kMismatch + "T-WD"}},
        ModelCase{"family_with_z",
                  "QUIV",
                  "NV-4030KZ",
                  "HM-80050FEN",
                  false,
                  CheckVerdict::Continue,
                  false,
                  {"GRUP !"}},
        ModelCase{"family_image_outside_box",
                  "QUIV",
                  "NV-4030K",
                  "NV-4030",
                  false,
                  CheckVerdict::Refuse,
                  false,
                  {kMismatch + "NV-4030"}},
        ModelCase{"family_case_sensitive",
                  "QUIV",
                  "NV-4030K",
                  "nv-4040k",
                  false,
                  CheckVerdict::Refuse,
                  false,
                  {kMismatch + "nv-4040k"}},
        ModelCase{"engineer_spares_refusal",
                  "QUIV",
                  "AB-3100",
                  "AB-4100",
                  true,
                  CheckVerdict::Continue,
                  false,
                  {kMismatch + "AB-4100"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With equal models CheckModel writes no verdict, so the Accept set beforehand is still there
// after the call.
TEST(CheckModel, AgreeingModelsLeaveAnEarlierVerdict) {
  Rig rig;
  rig->checks.CheckVerdict = CheckVerdict::Accept;
  rig->CheckModel("X1", "X1");
  EXPECT_EQ(rig->checks.CheckVerdict, CheckVerdict::Accept);
}

// The models differ before the dash; with the supervisor level set the verdict is Continue, yet
// the mismatch line naming the box's model is printed all the same.
TEST(CheckModel, SupervisorSparesRefusal) {
  Rig rig;
  rig->levels.SupervisorLevel = true;
  rig->CheckModel("AB-3100", "CD-3100");
  EXPECT_EQ(rig->checks.CheckVerdict, CheckVerdict::Continue);
  EXPECT_EQ(rig.view.TakeConsole(), Lines{kMismatch + "CD-3100"});
}

// The warning blocks that follow the mismatch line when a hardware difference is let through; when
// both apply, the backend block comes first, as the backend_lower_and_sdram_more row expects.
const Lines kBackendWarning = {"==================== WARNING ======================",
                               "__New software BACKEND control is not same.",
                               "__Anyway, STB will working !!!",
                               "==================== WARNING ======================"};
// Printed in the sdram_box_more row; the reverse row, sdram_box_less, prints a single different
// line instead and is refused.
const Lines kSdramWarning = {"==================== WARNING ======================",
                             "__You got 16M SDRAM, but 8M SDRAM S/W is upgrading.",
                             "__Anyway, STB will working !!!",
                             "==================== WARNING ======================"};

// Concatenates the blocks in the order given, so Join({{kMismatchLine}, kBackendWarning}) yields
// five lines: the mismatch line, then the four warning lines.
Lines Join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One row of the hardware table: the three version bytes of box and image, the box's flash kind,
// the image's data size, the override and engineer flags, and the expected verdict and console
// lines. ImageType is set to CODE for every row.
struct HardwareCase {
  const char* name;
  std::array<std::int32_t, 3> box;
  std::array<std::int32_t, 3> image;
  std::uint8_t flash_kind;
  std::int32_t data_size;
  bool override_hw;
  bool engineer;
  CheckVerdict verdict;
  Lines lines;
};

class CheckHardwareTest : public ::testing::TestWithParam<HardwareCase> {};

TEST_P(CheckHardwareTest, VerdictAndLines) {
  const HardwareCase& c = GetParam();
  Rig rig;
  rig->box.BoxHardwareVersion = c.box;
  rig->image.HardwareVersion = c.image;
  rig->box.FlashKind = c.flash_kind;
  rig->image.ImageDataSize = c.data_size;
  rig->image.ImageType = "CODE";
  rig->checks.HardwareCheckOverride = c.override_hw;
  rig->levels.EngineerLevel = c.engineer;
  // The starting verdict is always one the row does not expect: Refuse for rows expecting Continue
  // or Accept, Accept for rows expecting Refuse. A CheckHardware path that left the verdict alone
  // therefore fails its row instead of passing by accident.
  rig->checks.CheckVerdict = CheckVerdict::Refuse;  // every path must set it
  if (c.verdict == CheckVerdict::Refuse) rig->checks.CheckVerdict = CheckVerdict::Accept;
  rig->CheckHardware();
  EXPECT_EQ(rig->checks.CheckVerdict, c.verdict);
  EXPECT_EQ(rig.view.TakeConsole(), c.lines);
}

const std::string kMismatchLine = "Hardware Version Mismatch";
// Printed when the box's first version byte is 1 or 2 in these rows, against an image byte of 0x24
// or a matching small byte.
const std::string kOld = "The set-set-box version indication is old!";

// An old indication with an image size that CheckFlashSize does not warn about skips the
// comparison and accepts, while the engineer level prints kOld and compares anyway. A set override
// accepts with no output. Differences only in the low three bits of the third byte print the
// mismatch line and continue. Bit 3 of that byte alone (0xC8 against 0xC0), or bit 1 of the first
// byte alone (0x26 against 0x24), refuses. The box-lower backend and box-more SDRAM rows continue
// with warnings, and their reverses refuse.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckHardwareTest,
    ::testing::Values(
        HardwareCase{"equal",
                     {0x24, 0x15, 0xC0},
                     {0x24, 0x15, 0xC0},
                     0,
                     786432,
                     false,
                     false,
                     CheckVerdict::Continue,
                     {}},
        HardwareCase{"old_indication_full_1m_image",
                     {2, 0x99, 0x99},
                     {0x24, 0x15, 0xC0},
                     0,
                     786432,
                     false,
                     false,
                     CheckVerdict::Accept,
                     {kOld, "Start to upgrade without comparing!",
                      "==================================", ""}},
        HardwareCase{"old_indication_full_2m_image",
                     {1, 0, 0},
                     {0x24, 0x15, 0xC0},
                     1,
                     1048576,
                     false,
                     false,
                     CheckVerdict::Accept,
                     {kOld, "Start to upgrade without comparing!",
                      "==================================", ""}},
        HardwareCase{"old_indication_engineer_compares",
                     {2, 0x15, 0xC0},
                     {2, 0x15, 0xC0},
                     0,
                     524288,
                     false,
                     true,
                     CheckVerdict::Continue,
                     {kOld}},
        HardwareCase{"override_accepts_silently",
                     {0x24, 0x15, 0xC0},
                     {0x10, 0x00, 0x00},
                     0,
                     786432,
                     true,
                     false,
                     CheckVerdict::Accept,
                     {}},
        HardwareCase{"sdram_box_more",
                     {0x21, 0x15, 0xC0},
                     {0x20, 0x15, 0xC0},
                     0,
                     786432,
                     false,
                     false,
                     CheckVerdict::Continue,
                     Join({{kMismatchLine}, kSdramWarning})},
        HardwareCase{"sdram_box_less",
                     {0x20, 0x15, 0xC0},
                     {0x21, 0x15, 0xC0},
                     0,
                     786432,
                     false,
                     false,
                     CheckVerdict::Refuse,
                     {kMismatchLine, "__You got 8M SDRAM, you cannot upgrade 16M S/W."}},
        HardwareCase{"backend_box_lower",
                     {0x24, 0x15, 0x40},
                     {0x24, 0x15, 0x80},
                     0,
                     786432,
                     false,
                     false,
                     CheckVerdict::Continue,
                     Join({{kMismatchLine}, kBackendWarning})},
        HardwareCase{"backend_box_higher",
                     {0x24, 0x15, 0xC0},
                     {0x24, 0x15, 0x80},
                     0,
                     786432,
                     false,
                     false,
                     CheckVerdict::Refuse,
                     {kMismatchLine, "__New software BACKEND control is not same.",
                      "__You should not upgrade !"}},
        HardwareCase{"backend_lower_and_sdram_more",
                     {0x25, 0x15, 0x00},
                     {0x24, 0x15, 0x40},
                     0,
                     786432,
                     false,
                     false,
                     CheckVerdict::Continue,
                     Join({{kMismatchLine}, kBackendWarning, kSdramWarning})},
        HardwareCase{"uncompared_third_byte_bits",
                     {0x24, 0x15, 0xC7},
                     {0x24, 0x15, 0xC0},
                     0,
                     786432,
                     false,
                     false,
                     CheckVerdict::Continue,
                     {kMismatchLine}},
        HardwareCase{"third_byte_bit3_alone",
                     {0x24, 0x15, 0xC8},
                     {0x24, 0x15, 0xC0},
                     0,
                     786432,
                     false,
                     false,
                     CheckVerdict::Refuse,
                     {kMismatchLine}},
        HardwareCase{"hard_mismatch_details",
                     {0x24, 0x15, 0xC0},
                     {0x10, 0x56, 0xC0},
                     0,
                     786432,
                     false,
                     false,
                     CheckVerdict::Refuse,
                     {kMismatchLine, " Your DVB-S/T/C is not same !", " MICOM Type mismatch !",
                      " CI/CAS Type mismatch !", " HDD Type mismatch !",
                      " You got 5518-D serial, cannot upgrade 5518-B parallel."}},
        HardwareCase{"hard_mismatch_parallel_box_tuner",
                     {0x20, 0x25, 0xC0},
                     {0x24, 0x15, 0xC0},
                     0,
                     786432,
                     false,
                     false,
                     CheckVerdict::Refuse,
                     {kMismatchLine, " TUNER Type mismatch !",
                      " You got 5518-B parallel, cannot upgrade 5518-D serial."}},
        HardwareCase{"bit1_of_first_byte_alone",
                     {0x26, 0x15, 0xC0},
                     {0x24, 0x15, 0xC0},
                     0,
                     786432,
                     false,
                     false,
                     CheckVerdict::Refuse,
                     {kMismatchLine}}),
    [](const auto& info) { return std::string(info.param.name); });

// The block CheckFlashSize prints for flash kind 0 when it flags a CODE image's size.
const Lines kWarning1M = {">> ========================================== ",
                          ">> !!!!!!!!!!!!! W A R N I N G !!!!!!!!!!!!!! ",
                          ">> ========================================== ",
                          ">> Target : 1M byte FLASH. ",
                          ">> You are trying to upgrade S/W for 2M FLASH.",
                          ">> Please use S/W for 1M FLASH and newest PC upgrade tool !!!",
                          ">> If not, your \"SET-TOP-BOX\" will be crashed.",
                          ">> ========================================== ",
                          ">> !!!!!!!!!!!!! W A R N I N G !!!!!!!!!!!!!! ",
                          ">> ========================================== "};

// Differs from kWarning1M in the target and size lines and in a comma in the advice line, so the
// two blocks cannot stand in for each other.
const Lines kWarning2M = {">> ========================================== ",
                          ">> !!!!!!!!!!!!! W A R N I N G !!!!!!!!!!!!!! ",
                          ">> ========================================== ",
                          ">> Target : 2M byte FLASH. ",
                          ">> You are trying to upgrade S/W for 1M FLASH.",
                          ">> Please use S/W for 2M FLASH, and newest PC upgrade tool !!!",
                          ">> If not, your \"SET-TOP-BOX\" will be crashed.",
                          ">> ========================================== ",
                          ">> !!!!!!!!!!!!! W A R N I N G !!!!!!!!!!!!!! ",
                          ">> ========================================== "};

// Each row sets the flash kind, image type, size and supervisor level; a null lines pointer means
// the check must print nothing and leave FlashSizeWarning false.
TEST(CheckFlashSize, WarnsForSoftwareOfTheOtherFlashSize) {
  const struct {
    std::uint8_t kind;
    const char* type;
    std::int32_t size;
    bool supervisor;
    const Lines* lines;  // nullptr: no warning
  } cases[] = {
      {0, "CODE", 1048576, false, &kWarning1M}, {0, "CODE", 984064, false, &kWarning1M},
      {0, "CODE", 524288, false, &kWarning1M},  {0, "CODE", 786432, false, nullptr},
      {0, "CODE", 983040, false, nullptr},      {0, "ZCODE", 1048576, false, nullptr},
      {0, "CODE", 1048576, true, nullptr},      {1, "CODE", 524288, false, &kWarning2M},
      {1, "CODE", 982016, false, &kWarning2M},  {1, "CODE", 1048576, false, nullptr},
      {1, "CODE", 1572864, false, nullptr},     {1, "CODE", 983040, false, nullptr},
      {1, "CODE", 1836032, false, &kWarning2M}, {1, "DATABASE", 4096, false, nullptr},
      {4, "CODE", 1024, false, nullptr},        {4, "CODE", 1048576, false, nullptr},
  };
  // The rows bracket the sizes: for kind 0, 983040 is quiet and 984064 warns; for kind 1, 982016
  // warns and 983040 is quiet, so 983040 passes on both kinds. ZCODE and DATABASE images, the
  // supervisor level and kind 4 all stay silent in these rows.
  for (const auto& c : cases) {
    // The rows have no names, so kind, type and size label any failure.
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.type + " " + std::to_string(c.size));
    Rig rig;
    rig->box.FlashKind = c.kind;
    rig->image.ImageType = c.type;
    rig->image.ImageDataSize = c.size;
    rig->levels.SupervisorLevel = c.supervisor;
    // Set to true beforehand so that a check which merely leaves the flag alone fails the rows
    // expecting no warning.
    rig->checks.FlashSizeWarning = true;
    rig->CheckFlashSize();
    EXPECT_EQ(rig->checks.FlashSizeWarning, c.lines != nullptr);
    EXPECT_EQ(rig.view.TakeConsole(), c.lines ? *c.lines : Lines{});
  }
}

// The versions agree, yet the old indication leads to the 1M flash warning after kOld for kind 0
// with 1048576 bytes, and then to a refusal. The table's 786432-byte old-indication row accepts
// instead.
TEST(CheckHardware, OldIndicationWithWrongSizeIsRefusedAfterTheWarning) {
  Rig rig;
  rig->box.BoxHardwareVersion = {1, 0x15, 0xC0};
  rig->image.HardwareVersion = {1, 0x15, 0xC0};
  rig->box.FlashKind = 0;
  rig->image.ImageType = "CODE";
  rig->image.ImageDataSize = 1048576;
  rig->CheckHardware();
  EXPECT_EQ(rig->checks.CheckVerdict, CheckVerdict::Refuse);
  EXPECT_EQ(rig.view.TakeConsole(), Join({{kOld}, kWarning1M}));
}

// The notice shows the box's bytes as two-digit uppercase hex joined by dots: box {1, 2, 0x0A}
// against image {1, 2, 3} prints 01.02.0A. The verdict keeps the Continue it had.
TEST(CompareSoftwareVersion, NoticeOnlyWhenTheBoxIsNewer) {
  Rig rig;
  rig->checks.CheckVerdict = CheckVerdict::Continue;
  rig->image.SoftwareVersion = {1, 2, 3};
  rig->box.BoxSoftwareVersion = {1, 2, 0x0A};
  rig->CompareSoftwareVersion();
  EXPECT_EQ(rig.view.TakeConsole(), Lines{"01.02.0A: Software Version is High"});
  EXPECT_EQ(rig->checks.CheckVerdict, CheckVerdict::Continue);

  // {0, 0xFF, 0xFF} counts as older because the first byte decides before the larger later ones,
  // and equal versions print nothing too. The final check relies on the earlier TakeConsole having
  // emptied the console.
  rig->box.BoxSoftwareVersion = {0, 0xFF, 0xFF};
  rig->CompareSoftwareVersion();
  rig->box.BoxSoftwareVersion = {1, 2, 3};
  rig->CompareSoftwareVersion();
  EXPECT_TRUE(rig.view.TakeConsole().empty());
}

}  // namespace
}  // namespace stb
