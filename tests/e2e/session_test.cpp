#include <sys/wait.h>

#include <csignal>

#include <gtest/gtest.h>

#include "E2eHarness.h"

// The program's session around the jobs: start-up with and without stored
// settings, the port, the settings written at exit, the trace lines, and the
// built program's exit statuses and signals.

namespace stb::e2e {
namespace {

class Session : public BoxTest {};

TEST_F(Session, FirstStartCreatesTheStoreAndOpensNoPort) {
  CliRunner cli({"--settings", Settings()});
  ASSERT_TRUE(cli.out.WaitFor(" File open error, please open file first!"));
  // Written at once on the first start, before any exit.
  EXPECT_EQ(ReadSetting(Settings(), "FileName"), "");
  EXPECT_EQ(ReadSetting(Settings(), "ComPort"), "COM1");
  EXPECT_EQ(ReadSetting(Settings(), "PortIndex"), "0");
  SettingsStore store(Settings());
  store.Load();
  EXPECT_TRUE(store.HasKey("HKEY_CURRENT_USER\\SOFTWAREUPGRADE"));

  cli.Send("exit");
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0);
  EXPECT_EQ(cli.out.Lines(),
            (std::vector<std::string>{"[ Upgrade mode. ]", "\"\"",
                                      " File open error, please open file first!"}))
      << "no port is tried without a file";
  EXPECT_EQ(ReadSetting(Settings(), "FileName"), "");
  EXPECT_EQ(ReadSetting(Settings(), "ComPort"), "COM1");
  EXPECT_EQ(ReadSetting(Settings(), "PortIndex"), "0");
}

TEST_F(Session, StoredPortThatDoesNotExistThenAPortChangeAndTheSettingsAtExit) {
  const std::string payload = Payload(5 * 1024, 31);
  WriteImage(Image(), ImageSpec{}, payload);
  const std::string missing = dir / "ttyGONE";
  WriteSettings(Settings(), Image(), missing, "3");
  sim::BoxSim& box = socket.Plug(FastProfile());

  CliRunner cli({"--settings", Settings()});
  ASSERT_TRUE(cli.out.WaitFor(missing + " Disconnected !")) << cli.out.Text();
  ASSERT_TRUE(cli.err.WaitFor("Serial Port Open Error"));

  cli.Send("port " + socket.Device());
  const auto connected = cli.out.WaitFor(socket.Device() + " Connected !");
  ASSERT_TRUE(connected) << cli.out.Text();
  ASSERT_TRUE(cli.out.WaitFor("Upgrade End", *connected)) << cli.out.Text();
  ASSERT_TRUE(box.WaitForJobs(1, kDeadline));
  EXPECT_EQ(Diff(AsString(box.FlashBlocks(64, 8)), PaddedBlocks(payload)), "");

  cli.Send("exit");
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0);
  EXPECT_EQ(ReadSetting(Settings(), "FileName"), Image());
  EXPECT_EQ(ReadSetting(Settings(), "ComPort"), socket.Device());
  EXPECT_GE(std::stoi(ReadSetting(Settings(), "PortIndex").value_or("-1")), 10)
      << "a device path comes after COM1 to COM10";
}

// A device path has no fixed place in the port list (the adapters present
// change it), so it must survive a restart by its name.
TEST_F(Session, PortChosenByDevicePathIsRememberedAcrossRestarts) {
  const std::string payload = Payload(4096, 41);
  WriteImage(Image(), ImageSpec{}, payload);
  // The box waits for the next run however long the last one takes to end
  // (settings and records written) on a busy machine.
  sim::BoxProfile patient = FastProfile();
  patient.boot_window_ms = 10000;
  sim::BoxSim& box = socket.Plug(patient);
  {
    CliRunner first({"--settings", Settings(), Image()});
    first.Send("port " + socket.Device());
    ASSERT_TRUE(first.out.WaitFor("Upgrade End")) << first.out.Text();
    first.Send("exit");
    first.CloseInput();
    ASSERT_EQ(first.Wait(), 0);
  }
  ASSERT_EQ(ReadSetting(Settings(), "ComPort"), socket.Device());
  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    CliRunner cli({"--settings", Settings(), "--once"});
    cli.CloseInput();
    ASSERT_EQ(cli.Wait(), 0) << cli.out.Text() << cli.err.Text();
    EXPECT_EQ(ReadSetting(Settings(), "ComPort"), socket.Device());
    EXPECT_EQ(ReadSetting(Settings(), "FileName"), Image());
  }
  ASSERT_TRUE(box.WaitForJobs(3, kDeadline));
  for (const auto& job : box.Jobs()) EXPECT_TRUE(job.success) << job.Report();
}

TEST_F(Session, CommandLineFileWinsOverTheStoredOneAndIsRemembered) {
  const std::string stored = dir / "stored.bin";
  const std::string given = dir / "given.bin";
  WriteImage(stored, ImageSpec{}, Payload(4096, 1));
  const std::string payload = Payload(6000, 2);
  WriteImage(given, ImageSpec{}, payload);
  WriteSettings(Settings(), stored, socket.Device(), "0");
  sim::BoxSim& box = socket.Plug(FastProfile());

  CliRunner cli({"--settings", Settings(), "--once", given});
  cli.CloseInput();
  ASSERT_EQ(cli.Wait(), 0) << cli.out.Text();
  ASSERT_TRUE(box.WaitForJobs(1, kDeadline));
  EXPECT_EQ(Diff(AsString(box.FlashBlocks(64, 8)), PaddedBlocks(payload)), "");
  EXPECT_EQ(ReadSetting(Settings(), "FileName"), given);
  EXPECT_EQ(ReadSetting(Settings(), "ComPort"), socket.Device()) << "the stored port was used";
}

// With --trace every window update is a '#' line between the console lines,
// which stay exactly those of a run without it.
TEST_F(Session, TraceAddsHashLinesAndLeavesTheConsoleAlone) {
  WriteImage(Image(), ImageSpec{}, Payload(6000, 3));
  std::vector<std::string> plain_lines, traced_lines;
  for (bool trace : {false, true}) {
    socket.Plug(FastProfile());
    std::vector<std::string> args = {"--settings",    Settings(), "--port",
                                     socket.Device(), "--once",   Image()};
    if (trace) args.insert(args.begin(), "--trace");
    CliRunner cli(args);
    cli.CloseInput();
    ASSERT_EQ(cli.Wait(), 0) << cli.out.Text();
    (trace ? traced_lines : plain_lines) = cli.out.Lines();
  }
  std::vector<std::string> console;
  std::vector<std::string> hash;
  for (const auto& line : traced_lines) {
    (line.rfind('#', 0) == 0 ? hash : console).push_back(line);
  }
  EXPECT_EQ(console, plain_lines);
  for (const auto& line : plain_lines) EXPECT_NE(line.rfind('#', 0), 0u) << line;
  for (const char* expected :
       {"#progress pb1 100", "#progress pb2 100", "#controls disabled", "#controls enabled",
        "#connect shown Disconnected", "#beep", "#edit edType CODE"}) {
    EXPECT_NE(std::find(hash.begin(), hash.end(), expected), hash.end()) << expected;
  }
}

// ---- the built program ----

int ExitCode(const std::optional<int>& status) {
  if (!status) return -1;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

TEST_F(Session, BuiltProgramExitStatusesAgainstItsSimulatedBox) {
  WriteImage(Image(), ImageSpec{}, Payload(4096, 4));
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string line;  // on standard output, or on standard error for status 2
  };
  const Case cases[] = {
      {{"--simulate", "--once", Image()}, 0, "Upgrade End"},
      {{"--simulate=wrong-model", "--once", Image()}, 1, "Upgrade Fail"},
      {{"--simulate=bad-flash-crc", "--once", Image()}, 1, "STB normal start."},
      {{"--once", dir / "missing.bin"}, 1, " File open error, please open file first!"},
      {{"--no-such-option"}, 2, "stbupgrade-cli: unknown option '--no-such-option'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {CliBinary(), "--settings", Settings()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ChildProcess child(args);
    child.CloseInput();
    EXPECT_EQ(ExitCode(child.Wait()), c.status) << c.options.front() << "\n" << child.out.Text();
    EXPECT_TRUE((c.status == 2 ? child.err : child.out).Contains(c.line))
        << c.line << "\n"
        << child.out.Text() << child.err.Text();
    EXPECT_EQ(child.err.Text().find("simulated box: violation"), std::string::npos)
        << child.err.Text();
  }
}

TEST_F(Session, SigtermRunsTheCloseSequenceAndExitsWithZero) {
  WriteImage(Image(), ImageSpec{}, Payload(4096, 5));
  ChildProcess child({CliBinary(), "--settings", Settings(), "--simulate", Image()});
  ASSERT_TRUE(child.out.WaitFor("Upgrade End")) << child.out.Text() << child.err.Text();
  ASSERT_EQ(ReadSetting(Settings(), "FileName"), "") << "a first start stores no file";
  child.Signal(SIGTERM);
  EXPECT_EQ(ExitCode(child.Wait()), 0);
  EXPECT_EQ(ReadSetting(Settings(), "FileName"), Image()) << "the settings were written at close";
  EXPECT_EQ(child.err.Text().find("simulated box: violation"), std::string::npos)
      << child.err.Text();
}

TEST_F(Session, SigtermWhileWaitingForTheBoxWithInputStillOpen) {
  WriteImage(Image(), ImageSpec{}, Payload(4096, 6));
  sim::BoxSim& silent = socket.Plug(FastProfile(), /*start=*/false);
  (void)silent;
  ChildProcess child({CliBinary(), "--settings", Settings(), "--port", socket.Device(), Image()});
  ASSERT_TRUE(child.out.WaitFor("File open O.K.!")) << child.err.Text();
  child.Signal(SIGTERM);
  EXPECT_EQ(ExitCode(child.Wait()), 0) << child.err.Text();
  EXPECT_EQ(ReadSetting(Settings(), "ComPort"), "COM1")
      << "a port given on the command line is not stored";
}

}  // namespace
}  // namespace stb::e2e
