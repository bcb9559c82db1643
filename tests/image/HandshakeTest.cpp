/*
 * Drives the main frame's handshake handlers directly, one message at a time, with the image
 * fields preset in the fixture instead of loaded from a file. OnRequestV and OnLoaderBanner set
 * the loader version, and OnFlashInfo reads the size class and chip id out of RxBuffer.
 * OnBlFlashEnd and OnRequestMode pick the mode token, and OnRequestVersion checks the reported
 * model and versions before acknowledging or failing. Results are read back from the view's labels
 * and console and from the serial bytes, each taken once so a test can check one step after
 * another.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Rig.h"

namespace stb {
namespace {

using test::Rig;
using Lines = std::vector<std::string>;

class HandshakeTest : public ::testing::Test {
 protected:
  // Presets a code image with fixed model, versions and start block 64. CurrentBlock starts at 99
  // so tests can see whether a handler moves it back to the start block.
  HandshakeTest() {
    // The poll timer is running so tests can see a handler stop it, read back as interval 0.
    rig->Timer1->SetInterval(kPollIntervalMs);
    rig->image.ImageType = "CODE";
    rig->image.ModelName = "NV-4030K";
    rig->image.HardwareVersion = {0x24, 0x15, 0xC0};
    rig->image.SoftwareVersion = {0x01, 0x02, 0x03};
    rig->image.ImageDataSize = 786432;
    rig->image.StartBlock = 64;
    rig->image.CurrentBlock = 99;
  }
  // Stands in for a received record: RxBuffer is filled with 0xEE and the size class and chip
  // bytes go at offsets 4 to 6, the positions FlashRecord uses after its four-byte lead. The empty
  // argument shows OnFlashInfo reads them from the buffer.
  void FlashReport(std::uint8_t size_class, std::uint8_t chip_high, std::uint8_t chip_low) {
    rig->rx.RxBuffer.fill(0xEE);
    rig->rx.RxBuffer[4] = size_class;
    rig->rx.RxBuffer[5] = chip_high;
    rig->rx.RxBuffer[6] = chip_low;
    rig->OnFlashInfo("");
  }
  std::string Label3() { return rig.view.labels[Label::Label3]; }
  std::string Logo() { return rig.view.labels[Label::lblLogoName]; }

  Rig rig;
};

TEST_F(HandshakeTest, RequestVShowsVersionAndFrontPanel) {
  // Bit 8 (0x100) of the version word: the front panel has its own
  // controller.
  rig->OnRequestV("117");
  // The version text is read as hexadecimal, so 117 becomes 0x117, which has bit 8 set.
  EXPECT_EQ(rig->box.LoaderVersion, 0x117);
  EXPECT_EQ(Label3(), "L 117, u-C[1]");
  EXPECT_EQ(rig.view.TakeConsole(), (Lines{"-. Target loader version :L 117",
                                           "-----------> Front :: MICOM used (connector: 11pin)"}));
  // The first version request stops the poll, beeps once and shows the connected logo; nothing is
  // written to the box yet.
  EXPECT_EQ(rig.window.LastTimerInterval(), 0);
  EXPECT_EQ(rig.view.beeps, 1);
  EXPECT_EQ(Logo(), "Connected !");
  EXPECT_TRUE(rig.serial.written.empty());

  // 0x217 has bit 8 clear, so the label shows u-C[0] and the console the 14-pin front line.
  rig->OnRequestV("217");
  EXPECT_EQ(rig->box.LoaderVersion, 0x217);
  EXPECT_EQ(Label3(), "L 217, u-C[0]");
  EXPECT_EQ(rig.view.TakeConsole(),
            (Lines{"-. Target loader version :L 217",
                   "-----------> Front :: 74HC164 used (connector: 14pin)"}));

  rig->OnRequestV("016");
  EXPECT_EQ(Label3(), "L 016, u-C[0]");
  EXPECT_EQ(rig.view.TakeConsole(),
            (Lines{"-. Target loader version :L 016",
                   "-----------> Front :: 74HC164 used (connector: 14pin)"}));

  // Text that is not valid hexadecimal leaves the version at 0: the label keeps the raw text but
  // the console prints L 000.
  rig->OnRequestV("2x");
  EXPECT_EQ(rig->box.LoaderVersion, 0);
  EXPECT_EQ(Label3(), "L 2x, u-C[0]");
  EXPECT_EQ(rig.view.TakeConsole()[0], "-. Target loader version :L 000");
}

TEST_F(HandshakeTest, ConnectedLogoOnlyInFactoryAndQuiv) {
  // Only two of the four editions tried get the connected logo, and the match is case sensitive,
  // so the mixed-case spelling of one of them does not.
  for (const char* edition : {"FACTORY", "QUIV", "VORTAQ", "Quiv"}) {
    Rig other(EditionConfig{edition, true});
    other->OnRequestV("217");
    other->OnRequestMode("");
    const bool shown = std::string(edition) == "FACTORY" || std::string(edition) == "QUIV";
    EXPECT_EQ(other.view.labels[Label::lblLogoName] == "Connected !", shown) << edition;
  }
}

TEST_F(HandshakeTest, OldLoaderAfterBannerAndWithout) {
  // The banner alone sets version 0x202 and logs nothing; the report waits for REQUEST_MODE.
  rig->OnLoaderBanner("");
  EXPECT_EQ(rig->box.LoaderVersion, 0x202);
  EXPECT_TRUE(rig.view.TakeConsole().empty());
  // FlashKind is planted as 4 to show OnRequestMode resets it to 0 for an old loader, and moves
  // CurrentBlock back to start block 64.
  rig->box.FlashKind = 4;
  rig->OnRequestMode("");
  EXPECT_EQ(Label3(), "L 202, u-C[0], FLS[1M]");
  EXPECT_EQ(rig.view.TakeConsole(), (Lines{"-. Target loader version : 2.02", "Target 1M Flash."}));
  EXPECT_EQ(rig->box.FlashKind, 0);
  EXPECT_EQ(rig->image.CurrentBlock, 64);
  EXPECT_EQ(rig.window.LastTimerInterval(), 0);
  EXPECT_EQ(rig.serial.TakeWritten(), "PC___");

  // With a LOADER image the old-loader path overwrites the 0x217 set here with 0x106, whose bit 8
  // gives u-C[1], and answers BL___.
  rig->box.LoaderVersion = 0x217;
  rig->image.ImageType = "LOADER";
  rig->OnRequestMode("");
  EXPECT_EQ(rig->box.LoaderVersion, 0x106);
  EXPECT_EQ(Label3(), "L 106, u-C[1], FLS[1M]");
  EXPECT_EQ(rig.view.TakeConsole(), (Lines{"-. Target loader version : 1.06", "Target 1M Flash."}));
  EXPECT_EQ(rig.serial.TakeWritten(), "BL___");

  // Supervisor level turns a ZCODE image's answer into SUPER; database upload mode then overrides
  // that with QDATA.
  rig->levels.SupervisorLevel = true;
  rig->image.ImageType = "ZCODE";
  rig->OnRequestMode("");
  EXPECT_EQ(rig.serial.TakeWritten(), "SUPER");
  rig->rx.OperationMode = OperationMode::DbToPc;
  rig->OnRequestMode("");
  EXPECT_EQ(rig.serial.TakeWritten(), "QDATA");
}

TEST_F(HandshakeTest, OldLoaderWarnsAboutA2MImage) {
  // An image of 1048576 bytes on an old loader's 1M flash gives a twelve-line warning and sets
  // FlashSizeWarning, but PC___ is still written.
  rig->image.ImageDataSize = 1048576;
  rig->OnRequestMode("");
  const Lines lines = rig.view.TakeConsole();
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[5], ">> Target : 1M byte FLASH. ");
  EXPECT_TRUE(rig->checks.FlashSizeWarning);
  EXPECT_EQ(rig.serial.TakeWritten(), "PC___");
}

TEST_F(HandshakeTest, FlashReportSizeClassAndChip) {
  // The size class picks the flash kind and label tail: 0x21 is 2M (kind 1), 0x11 is 1M (kind 0)
  // and 0x41 is 4M (kind 4). The unknown 0x31 gets a default 1M line and no tail, and jig images
  // with 0x21 keep kind 0.
  const struct {
    std::uint8_t size_class;
    const char* type;
    const char* label_tail;
    std::uint8_t kind;
    const char* line;
  } sizes[] = {
      {0x21, "JCODE", " , FLS[2M]", 0, "-----------> Target is JIG"},
      {0x21, "JLOADER", " , FLS[2M]", 0, "-----------> Target is JIG"},
      {0x21, "CODE", " , FLS[2M]", 1, "-----------> Target 2M Flash."},
      {0x11, "CODE", " , FLS[1M]", 0, "-----------> Target 1M Flash."},
      {0x41, "CODE", " , FLS[4M]", 4, "-----------> Target 4M Flash."},
      {0x31, "CODE", "", 0, "-----------> Target Default 1M Flash."},
  };
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.line);
    // OnRequestV runs for each row so the label starts from its base text before the flash report
    // appends its tail.
    rig->OnRequestV("117");
    rig.view.TakeConsole();
    rig->image.ImageType = s.type;
    rig->image.CurrentBlock = 99;
    FlashReport(s.size_class, 0x27, 0x82);
    EXPECT_EQ(Label3(), std::string("L 117, u-C[1]") + s.label_tail);
    EXPECT_EQ(rig->box.FlashKind, s.kind);
    // CurrentBlock goes back to start block 64 except for kind 4, which leaves it at 99.
    EXPECT_EQ(rig->image.CurrentBlock, s.kind == 4 ? 99 : 64);
    EXPECT_EQ(rig.view.TakeConsole(), (Lines{s.line, "-----------> Target SST FLASH-2M."}));
  }

  // The chip id is the high byte then the low one, e.g. 0x22 and 0xC4 give 0x22C4. Pairs outside
  // the known list, including the swapped 0x82 and 0x27, store 0 and print the unknown line.
  const struct {
    std::uint8_t high, low;
    std::int32_t id;
    const char* line;
  } chips[] = {
      {0x27, 0x82, 0x2782, "-----------> Target SST FLASH-2M."},
      {0x27, 0x81, 0x2781, "-----------> Target SST FLASH-1M."},
      {0x22, 0xC4, 0x22C4, "-----------> Target AMD/ST FLASH(TOP)."},
      {0x22, 0x49, 0x2249, "-----------> Target AMD/ST FLASH(BOTTOM)."},
      {0x00, 0x16, 0x16, "-----------> Target ST/INTEL 4M FLASH."},
      {0x01, 0x16, 0, "-----------> Target UNKOWN FLASH INFO."},
      {0x82, 0x27, 0, "-----------> Target UNKOWN FLASH INFO."},
  };
  for (const auto& c : chips) {
    SCOPED_TRACE(c.line);
    // A stale id is planted first so each row proves the handler overwrites it, including with 0.
    rig->box.FlashChipId = 0x1234;
    FlashReport(0x11, c.high, c.low);
    EXPECT_EQ(rig->box.FlashChipId, c.id);
    EXPECT_EQ(rig.view.TakeConsole(), (Lines{"-----------> Target 1M Flash.", c.line}));
  }
}

TEST_F(HandshakeTest, BlFlashInfoStartsTheCapture) {
  // A nonzero count is planted to show BL_FLASH_INFO restarts it at 0 as it switches on capture.
  rig->rx.FlashInfoCount = 7;
  rig->OnBlFlashInfo("");
  EXPECT_TRUE(rig->rx.FlashInfoCapture);
  EXPECT_EQ(rig->rx.FlashInfoCount, 0);
}

TEST_F(HandshakeTest, FlashEndSendsTheModeToken) {
  // A LOADER image on loader 0x16 with chip 0x2781 only logs the family name and sends nothing,
  // yet the poll is still stopped.
  rig->box.LoaderVersion = 0x16;
  rig->box.FlashChipId = 0x2781;
  rig->image.ImageType = "LOADER";
  rig->OnBlFlashEnd("");
  EXPECT_EQ(rig.view.TakeConsole(), Lines{"LOADER "});
  EXPECT_EQ(rig.serial.TakeWritten(), "");
  EXPECT_EQ(rig.window.LastTimerInterval(), 0);

  rig->box.LoaderVersion = 0x217;
  rig->box.FlashChipId = 0x2782;
  rig->image.ImageType = "LOADER256K";
  rig->OnBlFlashEnd("");
  EXPECT_EQ(rig.serial.TakeWritten(), "BL256");
  rig->box.FlashChipId = 0x22C4;
  rig->OnBlFlashEnd("");
  EXPECT_EQ(rig.serial.TakeWritten(), "");

  // The same loader answers UPZIP for a ZCODE image; a 0x29x loader turns that into zpSPR.
  rig->image.ImageType = "ZCODE";
  rig->OnBlFlashEnd("");
  EXPECT_EQ(rig.serial.TakeWritten(), "UPZIP");
  rig->box.LoaderVersion = 0x295;
  rig->OnBlFlashEnd("");
  EXPECT_EQ(rig.serial.TakeWritten(), "zpSPR");

  // In DbToStb mode the answer is PC___, and unlike the LOADER case nothing is logged.
  rig->rx.OperationMode = OperationMode::DbToStb;
  rig->OnBlFlashEnd("");
  EXPECT_EQ(rig.serial.TakeWritten(), "PC___");
  EXPECT_TRUE(rig.view.TakeConsole().empty());
}

TEST_F(HandshakeTest, FlashEndWarnsAboutFlashSize) {
  // A kind-1 box with an image of 524288 bytes gets a ten-line size warning, but the token is
  // still sent.
  rig->box.FlashKind = 1;
  rig->image.ImageDataSize = 524288;
  rig->OnBlFlashEnd("");
  EXPECT_EQ(rig.view.TakeConsole().size(), 10u);
  EXPECT_EQ(rig.serial.TakeWritten(), "PC___");
}

// Each version report opens with three console lines, this rule, the target summary and the rule
// again, which is why the tests below skip the first three.
const Lines kRule = {"//=================================================="};

TEST_F(HandshakeTest, AcceptedBoxIsReportedAndAcknowledged) {
  rig->OnRequestV("117");
  FlashReport(0x11, 0x27, 0x81);
  rig.view.TakeConsole();
  // Field 4 is the model, fields 5 to 7 the software version and 8 to 10 the hardware version,
  // read as hexadecimal; the summary adds them to the label's loader and flash parts.
  rig->OnRequestVersion("51,55,49,NV-4030K,01,02,03,24,15,C0");
  EXPECT_EQ(rig->box.BoxModel, "NV-4030K");
  EXPECT_EQ(rig->box.BoxHardwareVersion, (std::array<std::int32_t, 3>{0x24, 0x15, 0xC0}));
  EXPECT_EQ(rig->box.BoxSoftwareVersion, (std::array<std::int32_t, 3>{1, 2, 3}));
  const std::string target = "L 117, u-C[1] , FLS[1M], NV-4030K, H/W(24.15.C0), S/W(01.02.03)";
  EXPECT_EQ(Label3(), target);
  EXPECT_EQ(rig.view.TakeConsole(),
            (Lines{kRule[0], "// Target: " + target, kRule[0], "-. STB Model   : NV-4030K",
                   "-. STB H/W Ver : 24.15.C0", "-. STB S/W Ver : 01.02.03"}));
  EXPECT_EQ(rig.serial.TakeWritten(), "ack");
}

TEST_F(HandshakeTest, ReportShowsTheImageModelAndANewerBoxSoftwareNotice) {
  rig->image.ModelName = "NV-4030KZ";
  rig->OnRequestVersion("1,2,3,HM-80050FEN,01,02,0a,24,15,c0");
  const Lines lines = rig.view.TakeConsole();
  EXPECT_EQ(lines,
            (Lines{kRule[0], "// Target: ???, HM-80050FEN, H/W(24.15.C0), S/W(01.02.0A)", kRule[0],
                   "GRUP !", "01.02.0A: Software Version is High", "-. STB Model   : NV-4030KZ",
                   "-. STB H/W Ver : 24.15.C0", "-. STB S/W Ver : 01.02.0A"}));
  EXPECT_EQ(rig.serial.TakeWritten(), "ack");
}

TEST_F(HandshakeTest, RefusedBoxFailsAtNormalLevel) {
  // A model mismatch at normal level logs the mismatch and failure lines after the summary and
  // writes nothing.
  rig->OnRequestVersion("1,2,3,AB-4100,01,02,03,24,15,C0");
  const Lines lines = rig.view.TakeConsole();
  EXPECT_EQ(Lines(lines.begin() + 3, lines.end()),
            (Lines{"Target Model Mismatch : AB-4100", "Upgrade Fail"}));
  EXPECT_EQ(rig.serial.TakeWritten(), "");
}

TEST_F(HandshakeTest, RefusedBoxGoesOnAtAnOperatorLevel) {
  // At engineer level a hardware mismatch is explained, then the details are shown and ack is
  // still written.
  rig->levels.EngineerLevel = true;
  rig->OnRequestVersion("1,2,3,NV-4030K,01,02,03,10,15,C0");
  const Lines lines = rig.view.TakeConsole();
  EXPECT_EQ(
      Lines(lines.begin() + 3, lines.end()),
      (Lines{"Hardware Version Mismatch", " Your DVB-S/T/C is not same !",
             " You got 5518-B parallel, cannot upgrade 5518-D serial.", "-. STB Model   : NV-4030K",
             "-. STB H/W Ver : 10.15.C0", "-. STB S/W Ver : 01.02.03"}));
  EXPECT_EQ(rig.serial.TakeWritten(), "ack");
}

TEST_F(HandshakeTest, BlankBoxIsLetThroughWithoutHardwareCheck) {
  // A report of lower-case ff bytes is taken as a blank box: two lines, the second quoting the
  // report, and then ack.
  const std::string report = "ff,ff,ff,NV-4030K,ff,ff,ff,ff,ff,ff";
  rig->OnRequestVersion(report);
  const Lines lines = rig.view.TakeConsole();
  EXPECT_EQ(Lines(lines.begin() + 3, lines.end()),
            (Lines{"The set-set-box eeprom/flash is blank!", "The eeprom data:" + report}));
  EXPECT_EQ(rig.serial.TakeWritten(), "ack");

  // The model check decides before the blank test.
  rig->OnRequestVersion("ff,ff,ff,OTHER,ff,ff,ff,ff,ff,ff");
  EXPECT_EQ(rig.view.TakeConsole().back(), "Upgrade Fail");
  EXPECT_EQ(rig.serial.TakeWritten(), "");

  // Upper-case FF is a version, not a blank: the hardware check runs.
  rig->OnRequestVersion("FF,00,00,NV-4030K,01,02,03,10,15,C0");
  EXPECT_EQ(rig.view.TakeConsole().back(), "Upgrade Fail");
  EXPECT_EQ(rig.serial.TakeWritten(), "");
}

TEST_F(HandshakeTest, DatabaseImageSkipsEveryCheck) {
  // A DATABASE image skips the model, blank and hardware checks, so even a foreign report is
  // acknowledged; the model line still shows the image's model.
  rig->image.ImageType = "DATABASE";
  rig->OnRequestVersion("ff,ff,ff,OTHER,ff,ff,ff,ff,ff,ff");
  const Lines lines = rig.view.TakeConsole();
  EXPECT_EQ(Lines(lines.begin() + 3, lines.end()),
            (Lines{"-. STB Model   : NV-4030K", "-. STB H/W Ver : FF.FF.FF",
                   "-. STB S/W Ver : FF.FF.FF"}));
  EXPECT_EQ(rig.serial.TakeWritten(), "ack");
}

// CheckVerdict is worked out afresh for each report: neither a refusal nor an override acceptance
// carries into the next box.
TEST_F(HandshakeTest, VerdictOfThePreviousBoxDoesNotCarryOver) {
  rig->OnRequestVersion("1,2,3,NV-4030K,01,02,03,10,15,C0");
  ASSERT_EQ(rig->checks.CheckVerdict, CheckVerdict::Refuse);
  rig.serial.TakeWritten();
  rig->OnRequestVersion("1,2,3,NV-4030K,01,02,03,24,15,C0");
  EXPECT_EQ(rig.serial.TakeWritten(), "ack");

  rig->checks.HardwareCheckOverride = true;
  rig->OnRequestVersion("1,2,3,NV-4030K,01,02,03,10,15,C0");
  ASSERT_EQ(rig->checks.CheckVerdict, CheckVerdict::Accept);
  // Clearing the override must bring the refusal back for the same report.
  rig->checks.HardwareCheckOverride = false;
  rig.view.TakeConsole();
  rig->OnRequestVersion("1,2,3,NV-4030K,01,02,03,10,15,C0");
  EXPECT_EQ(rig.view.TakeConsole().back(), "Upgrade Fail");
}

TEST_F(HandshakeTest, HardwareOverrideSkipsTheSoftwareNotice) {
  // With the override on, the software notice is skipped too: box software 09.02.03 is above the
  // image's, yet only the six summary and detail lines appear.
  rig->checks.HardwareCheckOverride = true;
  rig->OnRequestVersion("1,2,3,NV-4030K,09,02,03,10,15,C0");
  const Lines lines = rig.view.TakeConsole();
  EXPECT_EQ(lines.size(), 6u);
  EXPECT_EQ(rig.serial.TakeWritten(), "ack");
}

TEST_F(HandshakeTest, TargetInfoIsLogged) {
  // Target info text is echoed with a :> prefix and nothing else.
  rig->OnTargetInfo(" box says: hello");
  EXPECT_EQ(rig.view.TakeConsole(), Lines{":> box says: hello"});
}

}  // namespace
}  // namespace stb
