#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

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
  // Between two runs the box waits for the next run's poll, however late
  // that run starts: a box that gave up in between would greet it with its
  // notice and end that run.
  sim::BoxSim& box = socket.Plug(PatientProfile());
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
    const auto status = cli.Wait();
    std::string jobs;
    for (const auto& job : box.Jobs()) jobs += job.Summary() + "\n";
    ASSERT_EQ(status, 0) << cli.out.Text() << cli.err.Text() << jobs;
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

// Names given relative to the directory the program was started in keep
// meaning the files there, although start-up and File Open make the image's
// directory current: the settings file, the image on the command line, the
// port and the file opened on standard input.
TEST_F(Session, RelativeNamesMeanFilesWhereTheProgramStarted) {
  namespace fs = std::filesystem;
  const fs::path work = dir.path() / "work";
  fs::create_directories(work / "conf");
  fs::create_directories(work / "images");
  const std::string first = Payload(4096, 51);
  const std::string second = Payload(6000, 52);
  WriteImage((work / "images/first.bin").string(), ImageSpec{}, first);
  WriteImage((work / "images/second.bin").string(), ImageSpec{}, second);
  fs::create_symlink(socket.Device(), work / "box-tty");
  sim::BoxSim& box = socket.Plug(FastProfile());
  fs::current_path(work);

  CliRunner cli({"--settings", "conf/settings.ini", "images/first.bin"});
  ASSERT_TRUE(cli.out.WaitFor("File open O.K.!")) << cli.out.Text();
  cli.Send("port ./box-tty");
  const auto first_end = cli.out.WaitFor("Upgrade End");
  ASSERT_TRUE(first_end) << cli.out.Text() << cli.err.Text();
  ASSERT_TRUE(box.WaitForJobs(1, kDeadline));
  EXPECT_EQ(Diff(AsString(box.FlashBlocks(64, 4)), PaddedBlocks(first)), "");

  cli.Send("open images/second.bin");
  const auto opened = cli.out.WaitFor("File open O.K.!", *first_end);
  ASSERT_TRUE(opened) << cli.out.Text();
  cli.Send("port ./box-tty");
  ASSERT_TRUE(cli.out.WaitFor("Upgrade End", *opened)) << cli.out.Text() << cli.err.Text();
  ASSERT_TRUE(box.WaitForJobs(2, kDeadline));
  EXPECT_EQ(Diff(AsString(box.FlashBlocks(64, 8)), PaddedBlocks(second)), "");

  cli.Send("exit");
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0) << cli.err.Text();
  const std::string settings = (work / "conf/settings.ini").string();
  EXPECT_EQ(ReadSetting(settings, "FileName"), (work / "images/second.bin").string());
  EXPECT_EQ(ReadSetting(settings, "ComPort"), (work / "box-tty").string());
  EXPECT_FALSE(cli.out.Contains(" File open error, please open file first!")) << cli.out.Text();
}

// A relative name stored by an older run is taken from the directory the
// program starts in, and stored again as a full path.
TEST_F(Session, StoredRelativeFileNameIsResolvedAtStartAndStoredInFull) {
  namespace fs = std::filesystem;
  fs::create_directories(dir.path() / "images");
  WriteImage(dir / "images/box.bin", ImageSpec{}, Payload(4096, 53));
  WriteSettings(Settings(), "images/box.bin", socket.Device(), "0");
  socket.Plug(FastProfile());
  fs::current_path(dir.path());
  CliRunner cli({"--settings", Settings(), "--once"});
  cli.CloseInput();
  ASSERT_EQ(cli.Wait(), 0) << cli.out.Text() << cli.err.Text();
  EXPECT_EQ(ReadSetting(Settings(), "FileName"), dir / "images/box.bin");
}

// A port that does not open says why, besides the open error itself.
TEST_F(Session, PortThatIsHeldOrMissingSaysWhyOnStandardError) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string held = ::ttyname(slave);
  // Held as the tool itself holds a port it has open.
  ASSERT_EQ(::flock(slave, LOCK_EX | LOCK_NB), 0);
  std::string self_name;
  std::getline(std::ifstream("/proc/self/comm"), self_name);
  const std::string missing = dir / "ttyNOTHERE";
  WriteImage(Image(), ImageSpec{}, Payload(4096, 54));
  const struct {
    std::string port;
    std::string line;
  } cases[] = {
      {held, "stbupgrade-cli: " + held + " is in use by PID " + std::to_string(::getpid()) + " (" +
                 self_name + ")"},
      {missing, "stbupgrade-cli: " + missing + ": no such device; ports present: COM1, COM2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    CliRunner cli({"--settings", Settings(), "--port", c.port, "--once", Image()});
    cli.CloseInput();
    EXPECT_EQ(cli.Wait(), 1);
    EXPECT_TRUE(cli.out.Contains(c.port + " Disconnected !")) << cli.out.Text();
    EXPECT_TRUE(cli.err.Contains("Serial Port Open Error")) << cli.err.Text();
    const auto lines = cli.err.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(c.line, 0) == 0;
    })) << cli.err.Text();
  }
  ::close(slave);
  ::close(master);
}

// The port box shows the port in use, also when it was given for one run;
// such a port is not remembered.
TEST_F(Session, SimulatedBoxPortIsTheOneSelectedInThePortBox) {
  WriteImage(Image(), ImageSpec{}, Payload(4096, 55));
  CliRunner cli({"--settings", Settings(), "--simulate", "--trace", "--once", Image()});
  cli.CloseInput();
  ASSERT_EQ(cli.Wait(), 0) << cli.out.Text();
  std::string selected, off;
  for (const auto& line : cli.out.Lines()) {
    if (line.rfind("#port ", 0) == 0) selected = line.substr(6);
    const auto at = line.find(" Off !!!");
    if (at != std::string::npos) off = line.substr(0, at);
  }
  ASSERT_FALSE(off.empty()) << cli.out.Text();
  EXPECT_EQ(selected, off);
  EXPECT_EQ(ReadSetting(Settings(), "ComPort"), "COM1");
  EXPECT_EQ(ReadSetting(Settings(), "PortIndex"), "0");
}

// ---- the built program ----

int ExitCode(const std::optional<int>& status) {
  if (!status) return -1;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

TEST_F(Session, BuiltProgramExitStatusesAgainstItsSimulatedBox) {
  WriteImage(Image(), ImageSpec{}, Payload(4096, 4));
  ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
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
      // A named pipe is refused at once, not waited on for a writer.
      {{"--once", dir / "pipe.bin"}, 1, " File open error, please open file first!"},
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

// The README's main command, twice in a row from the directory it is
// written for: the second run starts from the settings the first stored.
TEST_F(Session, MainCommandWithRelativeNamesSucceedsTwiceInARow) {
  namespace fs = std::filesystem;
  const fs::path root = dir.path() / "checkout";
  const std::string image = "build/default/share/stbupgrade/demo.bin";
  const std::string settings = "build/default/demo-settings.ini";
  fs::create_directories((root / image).parent_path());
  fs::copy_file(std::string(STB_BIN_DIR) + "/../share/stbupgrade/demo.bin", root / image);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ChildProcess child({CliBinary(), "--settings", settings, "--simulate", "--once", image},
                       root.string());
    child.CloseInput();
    EXPECT_EQ(ExitCode(child.Wait()), 0) << child.out.Text() << child.err.Text();
    EXPECT_TRUE(child.out.Contains("Upgrade End")) << child.out.Text();
    EXPECT_EQ(ReadSetting((root / settings).string(), "FileName"), (root / image).string());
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
