/*
 * Tests how the controller reacts to port choices, the connect button, opening files and poll
 * timer ticks, using the harness's recording fakes. Each test starts from a controller on which
 * FormCreate has already run with no command-line file. Port changes open the selected device and
 * start or stop the poll timer. Opening a file that loads opens a closed port but leaves the timer
 * as it was.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "ControllerHarness.h"

namespace stb {
namespace {

using test::ControllerHarness;

// SetUp runs FormCreate first and then drains the console and the message list it filled, so each
// test's expectations count only output from the test's own actions.
struct PortControl : ::testing::Test {
  void SetUp() override {
    h.frm->FormCreate("");
    h.view.TakeConsole();
    h.window.messages.clear();
  }
  ControllerHarness h;
};

// Index 2 is the third list entry, COM3. A successful open sets the poll interval to 100 and hides
// the connect button.
TEST_F(PortControl, PortChangeOpensTheChosenDeviceAndStartsThePoll) {
  h.view.SetPortIndex(2);
  h.frm->cbPortChange();
  EXPECT_TRUE(h.serial.IsOpen());
  EXPECT_EQ(h.serial.DeviceName(), "COM3");
  EXPECT_EQ(h.view.TakeConsole(), std::vector<std::string>{"COM3 Connected !"});
  EXPECT_EQ(h.frm->Timer1->Interval(), 100);
  EXPECT_FALSE(h.view.connect_visible);
  EXPECT_EQ(h.view.connect_caption, "Connected");
}

// With no index set, the selection is COM1. Choosing it again closes the device exactly once
// before reopening it, and each change logs its own connected line.
TEST_F(PortControl, ChoosingTheOpenPortAgainReopensIt) {
  h.frm->cbPortChange();
  h.frm->cbPortChange();
  EXPECT_EQ(h.serial.close_calls, 1);
  EXPECT_TRUE(h.serial.IsOpen());
  EXPECT_EQ(h.view.TakeConsole(), (std::vector<std::string>{"COM1 Connected !", "COM1 Connected !"}));
}

// The first change opens COM1, so the failure at index 8 (COM9) has a running poll to stop. An
// interval of 0 means the timer is off, and the failure hook still receives a non-empty reason.
TEST_F(PortControl, PortThatCannotOpenIsReportedAndThePollStops) {
  h.frm->cbPortChange();
  h.serial.fail_open = true;
  std::string reason;
  h.frm->OnPortOpenFailed = [&](const std::string&, const std::string& why) { reason = why; };
  h.view.SetPortIndex(8);
  h.frm->cbPortChange();
  EXPECT_FALSE(h.serial.IsOpen());
  EXPECT_EQ(h.view.TakeConsole(), (std::vector<std::string>{"COM1 Connected !", "COM9 Disconnected !"}));
  EXPECT_EQ(h.window.messages, std::vector<std::string>{"This Port is not Available !!"});
  EXPECT_EQ(h.frm->Timer1->Interval(), 0);
  EXPECT_TRUE(h.view.connect_visible);
  EXPECT_EQ(h.view.connect_caption, "Disconnected");
  EXPECT_FALSE(reason.empty());
}

TEST_F(PortControl, ConnectButtonDoesNothingWhileOpen) {
  h.frm->cbPortChange();
  h.view.TakeConsole();
  h.serial.TakeWritten();
  h.frm->bbConnectClick();
  EXPECT_TRUE(h.view.TakeConsole().empty());
  EXPECT_EQ(h.serial.TakeWritten(), "");
}

// While the port is closed, the button runs the reset, whose first console line is the same
// upgrade-mode banner that FormCreate prints on a first run.
TEST_F(PortControl, ConnectButtonResetsWhileClosed) {
  h.frm->bbConnectClick();
  EXPECT_EQ(h.view.TakeConsole().front(), "[ Upgrade mode. ]");
}

// A file that fails to load neither opens a closed port nor closes an open one.
TEST_F(PortControl, FileThatDoesNotLoadLeavesThePortAsItWas) {
  h.frm->Open1Click(h.dir / "missing.bin");
  EXPECT_FALSE(h.serial.IsOpen());
  h.frm->cbPortChange();
  h.frm->Open1Click(h.dir / "missing.bin");
  EXPECT_TRUE(h.serial.IsOpen());
}

TEST_F(PortControl, FileOpenMakesTheChosenDirectoryCurrent) {
  std::filesystem::create_directory(h.dir / "imgs");
  test::WriteLoadableImage(h.dir / "imgs/a.bin");
  h.frm->Open1Click(h.dir / "imgs/a.bin");
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(h.dir / "imgs"));
  EXPECT_EQ(h.frm->image.ImageFileName, h.dir / "imgs/a.bin");
  EXPECT_EQ(h.view.EditText(EditBox::edFileName), h.dir / "imgs/a.bin");
}

// After the failed change the poll interval is 0. Once the file loads, the port is open but the
// interval is still 0, so loading opens the port without restarting the timer.
TEST_F(PortControl, FileThatLoadsOpensAClosedPortButLeavesThePollAsItWas) {
  h.serial.fail_open = true;
  h.frm->cbPortChange();
  ASSERT_EQ(h.frm->Timer1->Interval(), 0);
  h.serial.fail_open = false;
  h.window.messages.clear();
  h.view.TakeConsole();

  test::WriteLoadableImage(h.dir / "a.bin");
  h.frm->Open1Click(h.dir / "a.bin");
  EXPECT_TRUE(h.serial.IsOpen());
  EXPECT_FALSE(h.view.connect_visible);
  EXPECT_EQ(h.frm->Timer1->Interval(), 0);
  EXPECT_TRUE(h.window.messages.empty());
}

// When the file loads but the port will not open, the message is the open-error text, not the
// not-available text that a port change shows.
TEST_F(PortControl, FileThatLoadsButPortThatFailsIsReportedAsOpenError) {
  test::WriteLoadableImage(h.dir / "a.bin");
  h.serial.fail_open = true;
  h.frm->Open1Click(h.dir / "a.bin");
  EXPECT_EQ(h.window.messages, std::vector<std::string>{"Serial Port Open Error"});
  EXPECT_EQ(h.view.console.back(), "COM1 Disconnected !");
  EXPECT_EQ(h.view.connect_caption, "Disconnected");
}

// An empty path is handled as a cancelled dialog: the current directory and the console stay
// untouched.
TEST_F(PortControl, CancelledDialogChangesNothing) {
  const auto before = std::filesystem::current_path();
  h.frm->Open1Click("");
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_TRUE(h.view.TakeConsole().empty());
}

// The written buffer is drained first to drop whatever opening the port wrote. Each tick then
// writes one byte, so two ticks leave two copies of it.
TEST_F(PortControl, PollTickSendsOneAttentionByte) {
  h.frm->cbPortChange();
  h.serial.TakeWritten();
  h.window.TickTimers();
  h.window.TickTimers();
  EXPECT_EQ(h.serial.TakeWritten(), "\x1F\x1F");
}

}  // namespace
}  // namespace stb
