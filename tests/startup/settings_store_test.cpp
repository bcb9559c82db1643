/*
 * Tests SettingsStore, which keeps key paths as INI sections holding name=value pairs in a single
 * file. A store is built on a path, filled by Load or Parse, changed with CreateKey and Write, and
 * written out with Save. A second store loaded from the same path checks the round trip. Tests
 * cover escaping, non-ASCII paths, the exact file layout, missing and malformed input, and that a
 * failing Save neither damages the old file nor leaves a temporary file.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "Fifo.h"
#include "SystemLimits.h"
#include "TempDir.h"
#include "main/SettingsStore.h"

namespace stb {
namespace {

using test::FileSizeLimit;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Section used for machine-level values throughout these tests; it is the same text the controller
// harness returns from MachineSection.
const std::string kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\BRELLOWAY\\SOFTWAREUPGRADE_QZIP";

// Leading and trailing spaces, an equals sign, line breaks and backslashes must all come back
// unchanged. The sub directory does not exist beforehand, so Save has to create it. A key created
// with no values, like the current-user one, also survives the round trip.
TEST(SettingsStore, RoundTripsValuesThroughTheFile) {
  TempDir dir;
  SettingsStore store(dir / "sub/settings.ini");
  store.CreateKey(kKey);
  store.CreateKey("HKEY_CURRENT_USER\\SOFTWAREUPGRADE");
  store.Write(kKey, "FileName", " /images/a b=c.bin ");
  store.Write(kKey, "ComPort", "COM4");
  store.Write(kKey, "Odd", "line\nbreak\\back\rslash");
  store.Save();

  SettingsStore again(dir / "sub/settings.ini");
  again.Load();
  EXPECT_TRUE(again.HasKey("HKEY_CURRENT_USER\\SOFTWAREUPGRADE"));
  EXPECT_EQ(again.Read(kKey, "FileName"), " /images/a b=c.bin ");
  EXPECT_EQ(again.Read(kKey, "ComPort"), "COM4");
  EXPECT_EQ(again.Read(kKey, "Odd"), "line\nbreak\\back\rslash");
  EXPECT_EQ(again.Read(kKey, "Missing"), std::nullopt);
  EXPECT_EQ(again.Read("nokey", "FileName"), std::nullopt);
}

// Paths are UTF-8 on every system; Windows must reach the file by its
// UTF-16 name, not through the ANSI code page.
TEST(SettingsStore, PathWithNonAsciiNamesIsTheOneWritten) {
  // The path is built from raw UTF-8 bytes and then checked through a u8string path, so the test
  // passes only if the file sits under exactly those names.
  TempDir dir;
  const std::string folder =
      "Gr\xC3\xBC\xC3\x9F"
      "e";                                                  // "Grüße"
  const std::string name = "\xE8\xA8\xAD\xE5\xAE\x9A.ini";  // two CJK characters
  const std::string path = dir.path().string() + "/" + folder + "/" + name;
  SettingsStore store(path);
  store.CreateKey(kKey);
  store.Write(kKey, "ComPort", "COM7");
  store.Save();

  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  SettingsStore again(path);
  again.Load();
  EXPECT_EQ(again.Read(kKey, "ComPort"), "COM7");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1)
      << "no temporary file left beside it";
}

// Expected layout: the key path in brackets, one name=value line per value, then a blank line
// closing the section.
TEST(SettingsStore, FileHasKeyPathsAsSections) {
  TempDir dir;
  SettingsStore store(dir / "s.ini");
  store.CreateKey(kKey);
  store.Write(kKey, "PortIndex", "0");
  store.Save();
  EXPECT_EQ(ReadFile(dir / "s.ini"), "[" + kKey + "]\nPortIndex=0\n\n");
}

// Load on a missing file does not throw; it just leaves the store without keys.
TEST(SettingsStore, MissingFileIsAnEmptyStore) {
  TempDir dir;
  SettingsStore store(dir / "none.ini");
  EXPECT_NO_THROW(store.Load());
  EXPECT_FALSE(store.HasKey(kKey));
}

// Write does not create the key, so a Write before CreateKey throws.
TEST(SettingsStore, WritingToAnAbsentKeyFails) {
  SettingsStore store("/nonexistent/x.ini");
  EXPECT_THROW(store.Write(kKey, "FileName", "x"), std::runtime_error);
}

// Input covers junk before any section, a line without '=', a CRLF ending, an unclosed '[', an
// empty '[]', an empty value name, a ';' line and text after ']'. Only k=v under A (with the CR
// stripped) and q=1 under B survive, and no empty-named key is created.
TEST(SettingsStore, ParseSkipsMalformedLines) {
  SettingsStore store("unused");
  store.Parse(
      "junk before any section\n[A]\nno equals sign\nk=v\r\n[\n[]\n=empty "
      "name\n;comment\n[B]x\nq=1");
  EXPECT_EQ(store.Read("A", "k"), "v");
  EXPECT_EQ(store.Read("B", "q"), "1");
  EXPECT_FALSE(store.HasKey(""));
}

// The new value is 4096 bytes against a 64-byte limit, so Save fails partway. Afterwards the old
// contents are intact and the directory holds a single entry, so nothing was truncated or left
// behind.
TEST(SettingsStore, FullDiskLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir / "s.ini";
  WriteFile(path, "[K]\nv=old\n");
  SettingsStore store(path);
  store.Load();
  store.Write("K", "v", std::string(4096, 'n'));

  // A file-size limit stands in for a full disk.
  {
    FileSizeLimit limit(64);
    if (!limit.Active()) GTEST_SKIP() << "no file-size limit on this system";
    EXPECT_THROW(store.Save(), std::runtime_error);
  }

  EXPECT_EQ(ReadFile(path), "[K]\nv=old\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The expected text ends in an extra blank line because Save closes each section with one, unlike
// the hand-written original.
TEST(SettingsStore, SaveReplacesTheFileAtomicallyAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir / "s.ini";
  WriteFile(path, "[K]\nv=old\n");
  SettingsStore store(path);
  store.Load();
  store.Write("K", "v", "new");
  store.Save();
  EXPECT_EQ(ReadFile(path), "[K]\nv=new\n\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A directory at the store's path makes Load throw rather than being treated like a missing file.
TEST(SettingsStore, UnreadableFileIsReported) {
  TempDir dir;
  std::filesystem::create_directory(dir / "adir.ini");
  SettingsStore store(dir / "adir.ini");
  EXPECT_THROW(store.Load(), std::runtime_error);
}

// A named pipe in the store's place is refused at once, not waited on.
TEST(SettingsStore, NamedPipeIsRefusedWithoutWaitingForAWriter) {
  // ReturnsWithoutAWriter must succeed, meaning Load came back without anyone opening the pipe for
  // writing. The error names the path and gives the reason.
  TempDir dir;
  const std::string fifo = dir / "settings.ini";
  if (!test::MakeFifo(fifo)) GTEST_SKIP() << "no named pipes here";
  SettingsStore store(fifo);
  std::string error;
  ASSERT_TRUE(test::ReturnsWithoutAWriter(fifo, [&] {
    try {
      store.Load();
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  }));
  EXPECT_EQ(error, "Cannot read settings file " + fifo + ": not a regular file");
}

}  // namespace
}  // namespace stb
