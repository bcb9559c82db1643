/*
 * Tests the controller's start-up and shutdown against settings files written beforehand.
 * FormCreate reads the store, creates missing keys with defaults, fills the port list, loads a
 * stored or given file and may open a port. FormClose writes the file name and port boxes back.
 * Each test builds its own harness, so its temporary directory and settings path are fresh. The
 * Settings helper writes the machine section in the store's own format.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "ControllerHarness.h"
#include "main/SettingsStore.h"

namespace stb {
namespace {

using test::ControllerHarness;
using test::ReadFile;
using test::WriteFile;

// Builds the machine section with the three values FormCreate reads. The index is written
// verbatim, so tests can store text that is not a number.
std::string Settings(const std::string& file, const std::string& port, const std::string& index) {
  // The store escapes a backslash (Windows paths) by doubling it.
  std::string escaped;
  for (char c : file) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\BRELLOWAY\\SOFTWAREUPGRADE_QZIP]\nFileName=" + escaped +
         "\nComPort=" + port + "\nPortIndex=" + index + "\n";
}

// With no settings file, FormCreate writes the defaults (an empty file name, COM1 and index 0),
// opens no port and runs the reset, whose banner is the first console line.
TEST(StartUp, FirstRunCreatesTheKeysWithDefaultsAndOpensNothing) {
  ControllerHarness h;
  h.frm->FormCreate("");

  SettingsStore store(h.frm->settings.SettingsPath);
  store.Load();
  EXPECT_TRUE(store.HasKey("HKEY_CURRENT_USER\\SOFTWAREUPGRADE"));
  EXPECT_EQ(store.Read(h.MachineSection(), "FileName"), "");
  EXPECT_EQ(store.Read(h.MachineSection(), "ComPort"), "COM1");
  EXPECT_EQ(store.Read(h.MachineSection(), "PortIndex"), "0");
  EXPECT_FALSE(h.serial.IsOpen());
  EXPECT_EQ(h.view.PortText(), "COM1");
  ASSERT_FALSE(h.view.console.empty());
  EXPECT_EQ(h.view.console.front(), "[ Upgrade mode. ]");
  EXPECT_TRUE(h.window.messages.empty());
}

TEST(StartUp, PortListHoldsTheTenComPortsFirst) {
  ControllerHarness h;
  h.frm->FormCreate("");
  ASSERT_GE(h.view.port_items.size(), 10u);
  EXPECT_EQ(h.view.port_items[0], "COM1");
  EXPECT_EQ(h.view.port_items[9], "COM10");
}

// ComPort chooses the device name (COM4), while PortIndex only selects a list entry (index 1,
// COM2), so the two can disagree.
TEST(StartUp, StoredPortAndIndexApplySeparately) {
  ControllerHarness h;
  WriteFile(h.frm->settings.SettingsPath, Settings("", "COM4", "1"));
  h.frm->FormCreate("");
  EXPECT_EQ(h.serial.DeviceName(), "COM4");
  EXPECT_EQ(h.view.PortText(), "COM2");
}

// Index 12 lies past the end of the list, so nothing is selected: the index reads -1 and the text
// is empty.
TEST(StartUp, PortIndexOutsideTheListLeavesNoSelection) {
  ControllerHarness h;
  WriteFile(h.frm->settings.SettingsPath, Settings("", "COM4", "12"));
  h.frm->FormCreate("");
  EXPECT_EQ(h.view.PortIndex(), -1);
  EXPECT_EQ(h.view.PortText(), "");
}

// Each bad value gives exactly one message quoting it, and the reset is skipped. The last value is
// larger than a 32-bit int can hold, and the empty string is also refused.
TEST(StartUp, PortIndexThatIsNotANumberSkipsTheResetAndIsReported) {
  for (const std::string bad : {"x1", "", "1.5", "99999999999"}) {
    ControllerHarness h;
    WriteFile(h.frm->settings.SettingsPath, Settings("", "COM4", bad));
    h.frm->FormCreate("");
    ASSERT_EQ(h.window.messages.size(), 1u) << bad;
    EXPECT_EQ(h.window.messages[0], "'" + bad + "' is not a valid integer value");
    EXPECT_TRUE(h.view.console.empty()) << "no reset, no console line";
  }
}

// The stored directory keeps its trailing separator, while the current path is compared without
// one.
TEST(StartUp, StoredFilesDirectoryBecomesCurrent) {
  ControllerHarness h;
  std::filesystem::create_directory(h.dir / "images");
  const std::string file = h.dir / "images/x.bin";
  test::WriteLoadableImage(file);
  WriteFile(h.frm->settings.SettingsPath, Settings(file, "COM1", "0"));
  h.frm->FormCreate("");
  EXPECT_EQ(h.frm->image.ImageFileName, file);
  EXPECT_EQ(h.frm->image.ImageDirectory, h.dir / "images/");
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(h.dir / "images"));
  EXPECT_EQ(h.view.EditText(EditBox::edFileName), file);
}

// The command-line file replaces the stored one at once, but the store is rewritten only at
// FormClose. Because the given file loads, the stored port COM3 is opened.
TEST(StartUp, CommandLineFileWinsAndIsSavedAtClose) {
  ControllerHarness h;
  const std::string stored = h.dir / "stored.bin";
  const std::string given = h.dir / "given.bin";
  test::WriteLoadableImage(stored);
  test::WriteLoadableImage(given);
  WriteFile(h.frm->settings.SettingsPath, Settings(stored, "COM3", "2"));
  h.frm->FormCreate(given);
  EXPECT_EQ(h.frm->image.ImageFileName, given);
  EXPECT_TRUE(h.serial.IsOpen()) << "the file loads, so the stored port opens";
  EXPECT_EQ(h.serial.DeviceName(), "COM3");

  SettingsStore before(h.frm->settings.SettingsPath);
  before.Load();
  EXPECT_EQ(before.Read(h.MachineSection(), "FileName"), stored) << "not written before close";

  h.frm->FormClose();
  SettingsStore after(h.frm->settings.SettingsPath);
  after.Load();
  EXPECT_EQ(after.Read(h.MachineSection(), "FileName"), given);
  EXPECT_EQ(after.Read(h.MachineSection(), "ComPort"), "COM3");
  EXPECT_EQ(after.Read(h.MachineSection(), "PortIndex"), "2");
}

// A PortOverride set before FormCreate beats ComPort from the store, and a device path that is not
// a COM name is accepted as is.
TEST(StartUp, PortGivenOnTheCommandLineWinsOverTheStore) {
  ControllerHarness h;
  WriteFile(h.frm->settings.SettingsPath, Settings("", "COM3", "2"));
  h.frm->settings.PortOverride = "/dev/pts/77";
  h.frm->FormCreate("");
  EXPECT_EQ(h.serial.DeviceName(), "/dev/pts/77");
}

// Spaces and tabs around the file name are trimmed. ComPort is taken from the selected entry, so
// index 3 gives COM4.
TEST(Shutdown, WritesTheBoxesTextsTrimmed) {
  ControllerHarness h;
  h.frm->FormCreate("");
  h.view.SetEditText(EditBox::edFileName, "  /a/b c.bin \t");
  h.view.SetPortIndex(3);
  h.frm->FormClose();
  SettingsStore store(h.frm->settings.SettingsPath);
  store.Load();
  EXPECT_EQ(store.Read(h.MachineSection(), "FileName"), "/a/b c.bin");
  EXPECT_EQ(store.Read(h.MachineSection(), "ComPort"), "COM4");
  EXPECT_EQ(store.Read(h.MachineSection(), "PortIndex"), "3");
}

// The machine key is deleted from the file after start-up. FormClose reports this once and leaves
// the file byte for byte as it was, instead of recreating the key.
TEST(Shutdown, KeyRemovedSinceStartIsReportedNotCreated) {
  ControllerHarness h;
  h.frm->FormCreate("");
  WriteFile(h.frm->settings.SettingsPath, "[Other]\nx=1\n");
  h.frm->FormClose();
  ASSERT_EQ(h.window.messages.size(), 1u);
  EXPECT_EQ(ReadFile(h.frm->settings.SettingsPath), "[Other]\nx=1\n");
}

// One message comes at start-up and one at close. The directory is still there afterwards, so Save
// never replaced it.
TEST(Shutdown, UnreadableStoreIsReportedAndNeverOverwritten) {
  ControllerHarness h;
  std::filesystem::create_directory(h.frm->settings.SettingsPath);  // a directory cannot be read as a file
  h.frm->FormCreate("");
  EXPECT_EQ(h.window.messages.size(), 1u);
  h.frm->FormClose();
  EXPECT_EQ(h.window.messages.size(), 2u);
  EXPECT_TRUE(std::filesystem::is_directory(h.frm->settings.SettingsPath));
}

// Exit1Click reaches the window only through the CloseWindow hook, which is called exactly once.
TEST(Shutdown, ExitClosesTheWindowThroughTheFrontEnd) {
  ControllerHarness h;
  h.frm->FormCreate("");
  int closed = 0;
  h.frm->CloseWindow = [&] { ++closed; };
  h.frm->Exit1Click();
  EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace stb
