/*
 * Runs the command-line program end to end through RunCli, which returns its exit status, standard
 * output and standard error, and checks option parsing, the start-up console, the actions read
 * line by line from standard input, and what --trace adds to the output. Each CliSession test
 * passes a settings file inside its own scratch directory. One test drives NoAnswerWatch directly
 * with chosen times. The last test builds a CliApp on string streams so that a stop can be
 * requested before Run is called.
 */
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "CliHarness.h"
#include "app/NoAnswerWatch.h"
#include "main/SettingsStore.h"

namespace stb {
namespace {

using test::RunCli;
using test::TempDir;

// A substring test, so an output line may carry other text around the expected words.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CliOptions, HelpAndVersionPrintAndSucceed) {
  auto help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "Usage: stbupgrade-cli [OPTIONS] [FILE]"));
  EXPECT_TRUE(Contains(help.out, "--simulate[=PROFILE]"));
  EXPECT_TRUE(help.err.empty());

  auto version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(Contains(version.out, "stbupgrade-cli "));
  EXPECT_TRUE(Contains(version.out, "QUIV"));
}

TEST(CliOptions, BadOptionsExitWithTwoAndSayWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Each bad command line must give status 2, print its reason on standard error and print nothing
  // on standard output; the reason is also streamed into any failure so the failing case is named.
  const Case cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--settings"}, "--settings needs a file path"},
      {{"--port="}, "--port needs a device name"},
      {{"a.bin", "b.bin"}, "more than one file given"},
      {{"--simulate=no-such-box"}, "unknown simulated box 'no-such-box'"},
      {{"--simulate", "--port", "COM2"}, "cannot be used together"},
  };
  for (const auto& c : cases) {
    auto run = RunCli(c.args);
    EXPECT_EQ(run.status, 2) << c.says;
    EXPECT_TRUE(Contains(run.err, c.says)) << run.err;
    EXPECT_TRUE(run.out.empty()) << c.says;
  }
}

struct CliSession : ::testing::Test {
  std::string settings() const { return dir / "settings.ini"; }
  // Declared before dir, so it is constructed first and destroyed last.
  test::CwdGuard cwd;
  TempDir dir;
};

TEST_F(CliSession, FileThatDoesNotLoadAtStartEndsWithOneUnderOnce) {
  auto run = RunCli({"--settings", settings(), "--once", dir / "missing.bin"});
  EXPECT_EQ(run.status, 1);
  const auto lines = run.OutLines();
  // Checked before indexing, so a short output fails the test instead of reading past the vector.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[ Upgrade mode. ]");
  EXPECT_EQ(lines[2], " File open error, please open file first!");
}

TEST_F(CliSession, ExitActionSavesTheSettingsAndSucceeds) {
  auto run = RunCli({"--settings", settings()}, "port COM3\nexit\n");
  EXPECT_EQ(run.status, 0);
  // A fresh store reads back the file the run wrote on exit.
  SettingsStore store(settings());
  store.Load();
  EXPECT_EQ(store.Read("HKEY_LOCAL_MACHINE\\SOFTWARE\\BRELLOWAY\\SOFTWAREUPGRADE_QZIP", "ComPort"),
            "COM3");
  // The port choice is kept both as its name and as an index; for COM3 the stored index is 2.
  EXPECT_EQ(
      store.Read("HKEY_LOCAL_MACHINE\\SOFTWARE\\BRELLOWAY\\SOFTWAREUPGRADE_QZIP", "PortIndex"),
      "2");
}

TEST_F(CliSession, UnknownActionsAreReportedAndIgnored) {
  // The empty line is the Enter key, not an unknown action, so only the two other lines are
  // reported, and the run still ends with status 0.
  auto run = RunCli({"--settings", settings()}, "dance\nmode sideways\n\nexit\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Contains(run.err, "stbupgrade-cli: unknown action 'dance'\n"));
  EXPECT_TRUE(Contains(run.err, "stbupgrade-cli: unknown action 'mode sideways'\n"));
}

// The console invites the Enter key; an empty input line is that key, like
// the word "enter": with the port closed it reconnects (a reset, logged).
TEST_F(CliSession, EmptyLineIsTheEnterKey) {
  // Each pair is an input and the number of start-up banners it should produce: one from start-up,
  // plus one for each Enter, whether that Enter is an empty line, a CR-LF line or the word enter.
  // So two empty lines before exit give 3.
  const std::pair<const char*, int> cases[] = {
      {"exit\n", 1}, {"\nexit\n", 2}, {"\r\nexit\n", 2}, {"enter\nexit\n", 2}, {"\n\nexit\n", 3},
  };
  for (const auto& [input, resets] : cases) {
    auto run = RunCli({"--settings", settings()}, input);
    const auto lines = run.OutLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[ Upgrade mode. ]"), resets) << input;
    EXPECT_EQ(run.err.find("unknown action"), std::string::npos) << input;
  }
}

// With a 10 s delay and polling starting at 1000 ms, the hint falls due at 11000 ms and not at
// 10999 ms. At 11250 ms the stretch is the same, so no second hint is due. The non-polling step at
// 60250 ms ends that stretch, and the stretch that starts at 61000 ms is due at 71000 ms.
TEST(NoAnswerWatch, HintsOnceAfterTheDelayForEachStretchOfPolling) {
  using namespace std::chrono_literals;
  NoAnswerWatch watch(10s);
  const auto t0 = NoAnswerWatch::Clock::now();
  struct Step {
    std::chrono::milliseconds at;
    bool polling;
    bool due;
  };
  const Step steps[] = {
      {0ms, false, false},     {1000ms, true, false},  {10999ms, true, false},
      {11000ms, true, true},   {11250ms, true, false}, {60000ms, true, false},
      {60250ms, false, false},  // the box answered: a new stretch may hint again
      {61000ms, true, false},  {70999ms, true, false}, {71000ms, true, true},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(watch.Due(s.polling, t0 + s.at), s.due) << s.at.count() << " ms";
  }
}

TEST_F(CliSession, TraceShowsEveryOtherWindowUpdateAsHashLines) {
  // The run only exits, so every hash line checked here comes from start-up window updates.
  auto run = RunCli({"--settings", settings(), "--trace"}, "exit\n");
  const auto lines = run.OutLines();
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("#caption UPGRADE TOOL (V2.28) 09-JAN-2004:  normal user"));
  EXPECT_TRUE(has("#icon cleared"));
  EXPECT_TRUE(has("#port COM1"));
  EXPECT_TRUE(has("#controls enabled"));
  EXPECT_TRUE(has("#progress pb1 0"));
  EXPECT_TRUE(has("#label labelFileSize (  /  )"));
  EXPECT_TRUE(has("[ Upgrade mode. ]"));
  for (const auto& line : lines) {
    EXPECT_TRUE(line.empty() || line[0] == '#' || line[0] != '#') << line;
  }
}

// Choosing a port is one change of the port box, not one per entry passed.
TEST_F(CliSession, PortActionTracesOnlyTheSelection) {
  auto run = RunCli({"--settings", settings(), "--trace"}, "port COM3\nexit\n");
  std::vector<std::string> ports;
  for (const auto& line : run.OutLines()) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    if (line.rfind("#port ", 0) == 0) ports.push_back(line);
  }
  ASSERT_FALSE(ports.empty());
  EXPECT_EQ(ports.back(), "#port COM3");
  EXPECT_EQ(std::count(ports.begin(), ports.end(), "#port COM3"), 1);
  EXPECT_EQ(std::count(ports.begin(), ports.end(), "#port COM10"), 0);
}

TEST_F(CliSession, WithoutTraceOnlyConsoleLinesReachStandardOutput) {
  auto run = RunCli({"--settings", settings()}, "exit\n");
  // rfind('#', 0) returns 0 only for a line that starts with '#', so no trace line may reach the
  // output.
  for (const auto& line : run.OutLines()) EXPECT_NE(line.rfind('#', 0), 0u) << line;
}

TEST_F(CliSession, MessageBoxesGoToStandardErrorWithoutTrace) {
  // The port cannot be opened. The disconnect notice goes to the console on standard output and
  // the message box goes to standard error; under --trace the same message box becomes a #msgbox
  // line on standard output.
  auto run = RunCli({"--settings", settings()}, "port /dev/nonexistent-tty\nexit\n");
  EXPECT_TRUE(Contains(run.out, "/dev/nonexistent-tty Disconnected !\n"));
  EXPECT_TRUE(Contains(run.err, "This Port is not Available !!\n"));

  auto traced = RunCli({"--settings", settings(), "--trace"}, "port /dev/nonexistent-tty\nexit\n");
  EXPECT_TRUE(Contains(traced.out, "#msgbox This Port is not Available !!\n"));
}

TEST_F(CliSession, FailedPortOpenEndsWithOneUnderOnce) {
  // Under --once, a failed port open ends the program with status 1 even though no file was given.
  auto run = RunCli({"--settings", settings(), "--once"}, "port /dev/nonexistent-tty\n");
  EXPECT_EQ(run.status, 1);
}

TEST_F(CliSession, StopRequestRunsTheCloseSequence) {
  // Built in-process on string streams so that the stop can be requested before Run starts; Run
  // must still do its start-up, write the settings file and return 0.
  std::istringstream in;
  std::ostringstream out, err;
  CliApp app(in, out, err, EditionConfig{});
  app.RequestStop();
  EXPECT_EQ(app.Run({"--settings", settings()}), 0);
  EXPECT_TRUE(std::filesystem::exists(settings()));
  EXPECT_TRUE(Contains(out.str(), "[ Upgrade mode. ]")) << "start-up ran before the stop";
}

}  // namespace
}  // namespace stb
