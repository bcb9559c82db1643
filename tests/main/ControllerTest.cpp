/*
 * Drives TMainFrm through recording doubles for the view, window and serial port. The tests check
 * console lines, the view trace, port writes and state after resets, mode selections, port opening
 * and typed access codes. Make builds a controller for an edition and installs this test's own
 * codes, so results do not depend on the codes the build makes. Console() drains the console but
 * drops the two lines a reset prints when no file is loaded. Keys go through FormKeyPress one at a
 * time.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Fakes.h"
#include "main/AccessCodes.h"
#include "main/MainFrm.h"

namespace stb {
namespace {

using Lines = std::vector<std::string>;

// Printed instead of any level when a normal-user build completes a code.
constexpr char kNotice[] = "(~O^) : This tool help you keep your Set from crashing !";

// The empty quoted file name and the open-error line that a reset prints without a loaded file;
// Console() filters both.
constexpr char kNoFileName[] = "\"\"";
constexpr char kNoFileLine[] = " File open error, please open file first!";

// Codes of this test only.
constexpr char kSupervisor[] = "50123";
constexpr char kEngineer[] = "mnbvc";
constexpr char kDbRx[] = "qwertyu";

class ControllerTest : public ::testing::Test {
 protected:
  void Make(const std::string& edition, bool normal_user) {
    frm.reset();  // the old controller unhooks the channel when it goes
    frm = std::make_unique<TMainFrm>(view, window, serial, EditionConfig{edition, normal_user});
    // Replaces whatever codes the controller started with, so typed keys give the same result in
    // every test.
    frm->SetSupervisorCode(kSupervisor);
    frm->SetEngineerCode(kEngineer);
    frm->SetDbRxCode(kDbRx);
    frm->rx.OperationMode = OperationMode::Upgrade;  // as start-up's reset leaves it
  }
  void SetUp() override { Make("QUIV", false); }

  // Feeds each character as a separate key press, '\r' included.
  void Type(const std::string& keys) {
    for (char k : keys) frm->FormKeyPress(k);
  }
  // Console lines of the controller itself: these tests reset without a file,
  // and the loader's report of the missing file is tested with the loader.
  Lines Console() {
    Lines lines;
    for (auto& line : view.TakeConsole()) {
      if (line != kNoFileName && line != kNoFileLine) lines.push_back(std::move(line));
    }
    return lines;
  }

  test::RecordingView view;
  test::ManualWindow window;
  test::RecordingSerial serial;
  std::unique_ptr<TMainFrm> frm;
};

// Every field starts zero: until the first reset no mode is in force, so
// selecting Upgrade (after a start-up that skipped its reset) runs in full.
TEST_F(ControllerTest, UpgradeSelectorRunsWhenNoResetHasRunYet) {
  // Built without Make, so no reset has run. OperationMode is still zero, which is not Upgrade, so
  // the Upgrade selector runs.
  frm.reset();
  frm = std::make_unique<TMainFrm>(view, window, serial, EditionConfig{"QUIV", false});
  EXPECT_EQ(static_cast<int>(frm->rx.OperationMode), 0);
  frm->rdUpgradeClick();
  // Two lines: the reset's, then the selector's own.
  EXPECT_EQ(Console(), (Lines{"[ Upgrade mode. ]", "[ Upgrade mode. ]"}));
  EXPECT_EQ(frm->rx.OperationMode, OperationMode::Upgrade);
}

// Each field is first set away from its reset value, so every cleared field shows the reset
// reached it.
TEST_F(ControllerTest, ResetRunsItsStepsInOrder) {
  frm->rx.OperationMode = OperationMode::DbToStb;
  frm->rx.RawReceive = true;
  frm->rx.FlashInfoCapture = true;
  frm->rx.LineBuffer = "REQUEST_BL";
  frm->transfer.TotalChecksum = 0x5A;
  frm->transfer.BlocksSent = 12;
  frm->levels.EngineerLevel = true;
  frm->levels.SupervisorLevel = true;
  frm->Timer1->SetInterval(0);

  frm->ResetController();

  // Trace order: controls, both progress bars, the size label, the console colour, then the file
  // name box.
  EXPECT_EQ(view.trace,
            (Lines{"#controls enabled", "#progress pb1 0", "#progress pb2 0",
                   "#label labelFileSize (  /  )", "#color Memo2 255,0,0", "#edit edFileName "}));
  // Granted levels are reported after the mode line, Engineer before Supervisor.
  EXPECT_EQ(Console(), (Lines{"[ Upgrade mode. ]", "Engineer Mode", "Supervisor Mode"}));
  EXPECT_EQ(frm->rx.OperationMode, OperationMode::Upgrade);
  EXPECT_FALSE(frm->rx.RawReceive);
  EXPECT_FALSE(frm->rx.FlashInfoCapture);
  EXPECT_TRUE(frm->rx.LineBuffer.empty());
  EXPECT_EQ(frm->transfer.TotalChecksum, 0);
  EXPECT_EQ(frm->transfer.BlocksSent, 0);
  EXPECT_EQ(frm->Timer1->Interval(), kPollIntervalMs);
  // Levels only ever switch on.
  EXPECT_TRUE(frm->levels.EngineerLevel);
  EXPECT_TRUE(frm->levels.SupervisorLevel);
}

// Port closed: no byte is written and no open is attempted.
TEST_F(ControllerTest, ResetSendsTheResetByteLastAndOnlyWhileOpen) {
  frm->ResetController();
  EXPECT_EQ(serial.written, "");
  EXPECT_EQ(serial.open_calls, 0);  // no file loaded: the port is left alone
  EXPECT_TRUE(window.messages.empty());

  serial.open = true;
  frm->ResetController();
  // Port open: the single reset byte 0x07 is written, and still no open call is made.
  EXPECT_EQ(serial.TakeWritten(), std::string(1, '\x07'));
  EXPECT_EQ(serial.open_calls, 0);
}

TEST_F(ControllerTest, OpeningThePortShowsConnectedAndTheLogo) {
  const struct {
    const char* edition;
    bool logo;
  } cases[] = {{"QUIV", true}, {"FACTORY", true}, {"OTHER", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edition);
    Make(c.edition, true);
    frm->edition.LogoText = "Steady and Sturdy";
    serial.open = false;
    view.trace.clear();
    // The interval is set before opening, so the test shows that a successful open leaves polling
    // running.
    frm->Timer1->SetInterval(kPollIntervalMs);

    frm->OpenPortAfterLoad();

    EXPECT_TRUE(serial.open);
    Lines expected{"#connect hidden Connected"};
    if (c.logo) {
      expected.push_back("#label lblLogoName Steady and Sturdy");
      expected.push_back("#logo shown 128,128,128 255,255,255");
    }
    EXPECT_EQ(view.trace, expected);
    EXPECT_EQ(frm->Timer1->Interval(), kPollIntervalMs);
    EXPECT_TRUE(window.messages.empty());
  }
  // Already open: nothing to do.
  const int opens = serial.open_calls;
  view.trace.clear();
  frm->OpenPortAfterLoad();
  EXPECT_EQ(serial.open_calls, opens);
  EXPECT_TRUE(view.trace.empty());
}

// A failed open stops polling, names the device on the console, shows a message box and the
// disconnected mark, and leaves the mode alone with nothing written.
TEST_F(ControllerTest, FailedOpenStopsPollingAndSaysSo) {
  serial.fail_open = true;
  serial.device_name = "COM3";
  frm->rx.OperationMode = OperationMode::DbToStb;
  frm->Timer1->SetInterval(kPollIntervalMs);

  frm->OpenPortAfterLoad();

  EXPECT_FALSE(serial.open);
  EXPECT_EQ(frm->Timer1->Interval(), 0);
  EXPECT_EQ(Console(), Lines{"COM3 Disconnected !"});
  EXPECT_EQ(window.messages, Lines{"Serial Port Open Error"});
  EXPECT_EQ(view.trace, Lines{"#connect shown Disconnected"});
  EXPECT_EQ(frm->rx.OperationMode, OperationMode::DbToStb);
  EXPECT_EQ(serial.written, "");
}

// Clears only the transfer fields; the mode, raw routing and image start block survive.
TEST_F(ControllerTest, ClearTransferStateKeepsModeAndRouting) {
  frm->rx.OperationMode = OperationMode::DbToPc;
  frm->rx.RawReceive = true;
  frm->rx.FlashInfoCapture = true;
  frm->rx.LineBuffer = "partial";
  frm->transfer.TotalChecksum = 7;
  frm->transfer.BlocksSent = 3;
  frm->image.StartBlock = 1024;

  frm->ClearTransferState();

  EXPECT_EQ(view.trace, Lines{"#controls enabled"});
  EXPECT_TRUE(Console().empty());
  EXPECT_EQ(frm->rx.OperationMode, OperationMode::DbToPc);
  EXPECT_TRUE(frm->rx.RawReceive);
  EXPECT_FALSE(frm->rx.FlashInfoCapture);
  EXPECT_TRUE(frm->rx.LineBuffer.empty());
  EXPECT_EQ(frm->transfer.TotalChecksum, 0);
  EXPECT_EQ(frm->transfer.BlocksSent, 0);
  EXPECT_EQ(frm->image.StartBlock, 1024);
  EXPECT_EQ(serial.written, "");
}

struct ModeCase {
  const char* name;
  void (TMainFrm::*select)();
  OperationMode from;
  OperationMode to;
  Lines labels;   // the selector's own label steps, in order
  Lines console;  // reset's line, then the selector's
};

// Each selector starts from a different mode, so a change really happens. The selector must set
// its labels before the reset runs.
TEST_F(ControllerTest, ModeSelectorsRunTheirSteps) {
  const ModeCase cases[] = {
      {"upgrade",
       &TMainFrm::rdUpgradeClick,
       OperationMode::DbToStb,
       OperationMode::Upgrade,
       {"#label lableDownLoad Download", "#label lableFlashWrite Flash Write"},
       {"[ Upgrade mode. ]", "[ Upgrade mode. ]"}},
      {"db to pc",
       &TMainFrm::rdDbtoPCClick,
       OperationMode::Upgrade,
       OperationMode::DbToPc,
       {"#label lableDownLoad DB upload", "#label lableFlashWrite "},
       {"[ Upgrade mode. ]", "[ DB upload mode. STB--->PC ]"}},
      {"db to stb",
       &TMainFrm::rdDBtoSTBClick,
       OperationMode::DbToPc,
       OperationMode::DbToStb,
       {"#label lableDownLoad DB Download", "#label lableFlashWrite Flash Write"},
       {"[ Upgrade mode. ]", "[ DB download mode. PC--->STB ]"}},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Make("QUIV", false);
    view.trace.clear();
    // Drains the console lines from construction so that only the selector's lines are compared.
    Console();
    frm->rx.OperationMode = c.from;
    frm->rx.RawReceive = true;
    frm->Timer1->SetInterval(0);

    (frm.get()->*c.select)();

    EXPECT_EQ(frm->rx.OperationMode, c.to);
    EXPECT_FALSE(frm->rx.RawReceive);
    EXPECT_EQ(Console(), c.console);
    ASSERT_GE(view.trace.size(), 3u);
    EXPECT_EQ(Lines(view.trace.begin(), view.trace.begin() + 2), c.labels);
    EXPECT_EQ(view.trace[2], "#controls enabled");  // the reset follows the labels
    EXPECT_EQ(frm->Timer1->Interval(), kPollIntervalMs);
  }
}

// When the selected mode is already in force, a click changes no state, view, console or port.
TEST_F(ControllerTest, SelectingTheModeInForceDoesNothing) {
  const struct {
    void (TMainFrm::*select)();
    OperationMode mode;
  } cases[] = {{&TMainFrm::rdUpgradeClick, OperationMode::Upgrade},
               {&TMainFrm::rdDbtoPCClick, OperationMode::DbToPc},
               {&TMainFrm::rdDBtoSTBClick, OperationMode::DbToStb}};
  serial.open = true;
  for (const auto& c : cases) {
    frm->rx.OperationMode = c.mode;
    frm->rx.RawReceive = true;
    frm->rx.LineBuffer = "keep";
    (frm.get()->*c.select)();
    EXPECT_EQ(frm->rx.OperationMode, c.mode);
    EXPECT_TRUE(frm->rx.RawReceive);
    EXPECT_EQ(frm->rx.LineBuffer, "keep");
  }
  EXPECT_TRUE(view.trace.empty());
  EXPECT_TRUE(view.console.empty());
  EXPECT_EQ(serial.written, "");
}

// Selecting DB upload on flash kind 0 takes that kind's area: start 768, 192 blocks.
TEST_F(ControllerTest, DbUploadSelectionTakesTheAreaOfTheFlash) {
  frm->box.FlashKind = 0;
  frm->rdDbtoPCClick();
  EXPECT_EQ(frm->image.StartBlock, 768);
  EXPECT_EQ(frm->image.BlockCount, 192);
  EXPECT_EQ(frm->image.CurrentBlock, 768);
}

TEST_F(ControllerTest, SelectDatabaseAreaByFlashKind) {
  const struct {
    std::uint8_t kind;
    std::int32_t start, count, current;
  } cases[] = {{0, 768, 192, 768}, {1, 1024, 256, 1024}, {2, 1024, 256, 1024},
               {4, 11, 22, 33},    {3, 11, 22, 33},      {255, 11, 22, 33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    frm->image.StartBlock = 11;
    frm->image.BlockCount = 22;
    frm->image.CurrentBlock = 33;
    frm->box.FlashKind = c.kind;
    frm->SelectDatabaseArea();
    EXPECT_EQ(frm->image.StartBlock, c.start);
    EXPECT_EQ(frm->image.BlockCount, c.count);
    EXPECT_EQ(frm->image.CurrentBlock, c.current);
  }
}

// With the port open, Enter is ignored.
TEST_F(ControllerTest, EnterResetsOnlyWhileThePortIsClosed) {
  frm->rx.OperationMode = OperationMode::DbToPc;
  serial.open = true;
  frm->FormKeyPress('\r');
  EXPECT_EQ(frm->rx.OperationMode, OperationMode::DbToPc);
  EXPECT_TRUE(view.console.empty());
  EXPECT_EQ(serial.written, "");

  serial.open = false;
  frm->FormKeyPress('\n');  // only carriage return counts
  EXPECT_TRUE(view.console.empty());
  // With the port closed, Enter runs a reset back to Upgrade.
  frm->FormKeyPress('\r');
  EXPECT_EQ(frm->rx.OperationMode, OperationMode::Upgrade);
  EXPECT_EQ(Console(), Lines{"[ Upgrade mode. ]"});
}

// Each completion grants the level and prints again; a stray key in between prints nothing.
TEST_F(ControllerTest, SupervisorCodeGrantsTheLevelOncePerCompletion) {
  Type(kSupervisor);
  EXPECT_TRUE(frm->levels.SupervisorLevel);
  EXPECT_EQ(Console(), Lines{"Supervisor Mode"});
  Type("x");
  EXPECT_TRUE(Console().empty());
  Type(kSupervisor);
  // Matching restarts after a completion, so typing the code twice completes it twice.
  Type(kSupervisor);
  EXPECT_EQ(Console(), (Lines{"Supervisor Mode", "Supervisor Mode"}));
}

TEST_F(ControllerTest, CodeCompletesAfterAWrongKey) {
  // The wrong key sends matching back to the start, and the full code then completes.
  Type("501x");
  EXPECT_TRUE(Console().empty());
  Type(kSupervisor);
  EXPECT_EQ(Console(), Lines{"Supervisor Mode"});
  // A wrong key equal to the first character restarts at the second one.
  Type("5015");
  Type("0123");
  EXPECT_EQ(Console(), Lines{"Supervisor Mode"});
  // Likewise "mnbv" followed by "m" resumes the engineer code at position 2.
  Type("mnbv");
  Type("m");
  Type("nbvc");
  EXPECT_EQ(Console(), Lines{"Engineer Mode"});
}

TEST_F(ControllerTest, CodesAreCaseSensitive) {
  // Upper-case keys match neither lower-case code.
  Type("MNBVC");
  Type("QWERTYU");
  EXPECT_TRUE(view.console.empty());
  EXPECT_FALSE(frm->levels.EngineerLevel);
}

TEST_F(ControllerTest, EngineerCodeGrantsALevelThatEveryResetReports) {
  // The engineer code grants only its own level, and every later reset reports it.
  Type(kEngineer);
  EXPECT_TRUE(frm->levels.EngineerLevel);
  EXPECT_FALSE(frm->levels.SupervisorLevel);
  EXPECT_EQ(Console(), Lines{"Engineer Mode"});
  frm->ResetController();
  EXPECT_EQ(Console(), (Lines{"[ Upgrade mode. ]", "Engineer Mode"}));
}

// The DbRx code enters DB upload as the selector would, and sets flash kind 1, so the area is
// 1024/256 even though the kind was 0.
TEST_F(ControllerTest, DbRxCodeEntersDatabaseUpload) {
  frm->rx.RawReceive = true;
  frm->box.FlashKind = 0;
  Type(kDbRx);
  // The code's own line, then the reset's line, then the selector's line.
  EXPECT_EQ(Console(), (Lines{"DB RX Mode", "[ Upgrade mode. ]", "[ DB upload mode. STB--->PC ]"}));
  EXPECT_EQ(frm->rx.OperationMode, OperationMode::DbToPc);
  EXPECT_FALSE(frm->rx.RawReceive);
  EXPECT_EQ(frm->image.StartBlock, 1024);
  EXPECT_EQ(frm->image.BlockCount, 256);
  EXPECT_EQ(frm->image.CurrentBlock, 1024);
  EXPECT_EQ(frm->box.FlashKind, 1);
  EXPECT_EQ(frm->image.ImageType, "DATABASE");
  EXPECT_EQ(frm->Timer1->Interval(), kPollIntervalMs);
  ASSERT_GE(view.trace.size(), 2u);
  EXPECT_EQ(view.trace[0], "#label lableDownLoad DB upload");
  EXPECT_EQ(view.trace[1], "#label lableFlashWrite ");
}

// A normal-user build prints only the notice for each code: no level, no mode change, no view
// trace.
TEST_F(ControllerTest, NormalUserBuildOnlyPrintsTheNotice) {
  Make("QUIV", true);
  for (const char* code : {kSupervisor, kEngineer, kDbRx}) {
    SCOPED_TRACE(code);
    Type(code);
    EXPECT_EQ(Console(), Lines{kNotice});
  }
  EXPECT_FALSE(frm->levels.SupervisorLevel);
  EXPECT_FALSE(frm->levels.EngineerLevel);
  EXPECT_EQ(frm->rx.OperationMode, OperationMode::Upgrade);
  EXPECT_TRUE(view.trace.empty());
}

// FACTORY and OTHER ignore the engineer and DbRx codes silently; the supervisor code still grants
// its level unless the build is normal-user.
TEST_F(ControllerTest, OtherEditionsHonourOnlyTheSupervisorCode) {
  for (const char* edition : {"FACTORY", "OTHER"}) {
    for (bool normal : {false, true}) {
      SCOPED_TRACE(std::string(edition) + (normal ? " normal" : ""));
      Make(edition, normal);
      Console();
      Type(kEngineer);
      Type(kDbRx);
      EXPECT_TRUE(Console().empty());
      EXPECT_FALSE(frm->levels.EngineerLevel);
      EXPECT_EQ(frm->rx.OperationMode, OperationMode::Upgrade);
      Type(kSupervisor);
      EXPECT_EQ(Console(), Lines{normal ? kNotice : "Supervisor Mode"});
      EXPECT_EQ(frm->levels.SupervisorLevel, !normal);
    }
  }
}

TEST_F(ControllerTest, UnsetCodesNeverComplete) {
  frm.reset();
  // No codes are set on this controller, so no typed input completes a level.
  frm = std::make_unique<TMainFrm>(view, window, serial, EditionConfig{"QUIV", false});
  Type("abc5\r");  // Enter while closed still reconnects
  EXPECT_EQ(Console(), Lines{"[ Upgrade mode. ]"});
  EXPECT_FALSE(frm->levels.SupervisorLevel);
  EXPECT_FALSE(frm->levels.EngineerLevel);
}

// Each end is the code length plus 1: "123" ends at 4, the five-letter engineer code at 6, the
// seven-letter DbRx code at 8.
TEST_F(ControllerTest, SettingACodeRecomputesItsEnd) {
  frm->SetSupervisorCode("123");
  EXPECT_EQ(frm->codes.SupervisorCodeEnd, 4);
  frm->SetEngineerCode(EngineerCodeText());
  EXPECT_EQ(frm->codes.EngineerCodeEnd, 6);
  frm->SetDbRxCode(DbRxCodeText());
  EXPECT_EQ(frm->codes.DbRxCodeEnd, 8);
  // Half-typed input of an old code does not carry over to the new one.
  Type(std::string(kSupervisor).substr(0, 2));
  frm->SetSupervisorCode(StartupSupervisorCode());
  Type(StartupSupervisorCode());
  EXPECT_EQ(Console(), Lines{"Supervisor Mode"});
}

}  // namespace
}  // namespace stb
