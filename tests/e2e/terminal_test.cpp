// The headless program as an operator meets it in a terminal: the live
// progress line on a terminal's standard error, the hint when nothing
// answers, and the warning when a stop cuts a job off.

#include <regex>

#include "E2eHarness.h"
#include "app/NoAnswerWatch.h"

namespace stb {
namespace {

using namespace std::chrono_literals;
using e2e::BoxSocket;
using e2e::CliRunner;
using e2e::FastProfile;
using e2e::ImageSpec;
using e2e::kDeadline;
using e2e::Payload;
using e2e::WriteImage;

// A pseudo-terminal pair; the test keeps the master side.
struct Terminal {
  Terminal() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty");
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    path = ::ttyname(slave);
  }
  ~Terminal() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  int master = -1;
  int slave = -1;
  std::string path;
};

// The lines a terminal shows after the bytes: carriage return goes to the
// first column, ESC [ K erases to the end of the line, anything else is
// written over what is there.
std::vector<std::string> ScreenLines(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    std::string& line = lines.back();
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\x1b' && bytes.compare(i, 3, "\x1b[K") == 0) {
      line.resize(std::min(line.size(), column));
      i += 2;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.resize(column, ' ');
        line.push_back(c);
      }
      ++column;
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

TEST(ScreenLines, FollowsCarriageReturnAndErase) {
  EXPECT_EQ(ScreenLines("abc\rx\x1b[K\r\nde\rD\n"), (std::vector<std::string>{"x", "De"}));
  EXPECT_EQ(ScreenLines("[transfer 100%]\rDownLoad\n"),
            (std::vector<std::string>{"DownLoadr 100%]"}))
      << "a line written over the progress line without erasing it keeps its tail";
}

class TerminalSession : public ::testing::Test {
 protected:
  std::string Settings() const { return dir / "settings.ini"; }
  std::string Image() const { return dir / "image.bin"; }
  test::CwdGuard cwd;
  test::TempDir dir;
};

// The built program with both output streams on a terminal, as in a shell:
// no console line is glued to the progress line, and the line shows bytes,
// rate and time left while the image goes out.
TEST_F(TerminalSession, ProgressLineNeverGluesToConsoleLines) {
  constexpr std::size_t kPayloadBytes = 48 * 1024;
  WriteImage(Image(), ImageSpec{}, Payload(kPayloadBytes, 5));
  Terminal terminal;
  const std::string program = e2e::CliBinary();
  const std::string settings = Settings();
  const std::string image = Image();
  std::vector<char*> argv{const_cast<char*>(program.c_str()),
                          const_cast<char*>("--settings"),
                          const_cast<char*>(settings.c_str()),
                          const_cast<char*>("--simulate"),
                          const_cast<char*>("--once"),
                          const_cast<char*>(image.c_str()),
                          nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, terminal.slave, 1);
  posix_spawn_file_actions_adddup2(&actions, terminal.slave, 2);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(terminal.slave);
  terminal.slave = -1;

  // Everything the terminal receives, until the program has closed it.
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{terminal.master, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(terminal.master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once no one holds the terminal open
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  if (std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << bytes;

  const auto lines = ScreenLines(bytes);
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  for (const char* line : {"[ Upgrade mode. ]", "Connect Success", "DownLoad Success",
                           "DownLoad CRC Check OK", "Flash CRC Check OK", "Upgrade End"}) {
    EXPECT_TRUE(has(line)) << line << " is not a line of its own:\n" << bytes;
  }
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("transfer "), std::string::npos) << "left on the screen: " << line;
    EXPECT_EQ(line.find("flash "), std::string::npos) << "left on the screen: " << line;
  }
  const std::regex transfer_line(
      R"(\rtransfer [0-9]+%  [0-9.]+/48\.0 KiB  [0-9.]+ (KiB|MiB)/s  [0-9]+:[0-9]{2} left\x1b\[K)");
  EXPECT_TRUE(std::regex_search(bytes, transfer_line)) << bytes;
}

// A port with nothing on it: after the delay one hint on standard error,
// and the poll goes on without repeating it.
TEST_F(TerminalSession, SilentPortGetsOneHintAndThePollGoesOn) {
  constexpr auto kHintDelay = 300ms;
  constexpr int kPollsAfterHint = 10;  // a whole second of polling at 100 ms
  WriteImage(Image(), ImageSpec{}, Payload(4 * 1024, 6));
  Terminal port;
  CliRunner cli({"--settings", Settings(), "--port", port.path, Image()}, EditionConfig{},
                [&](CliApp& app) { app.SetNoAnswerHintDelay(kHintDelay); });
  const std::string hint = NoAnswerHint(port.path);
  EXPECT_EQ(hint, "no answer from the box on " + port.path +
                      " yet: is it powered on and in its boot-loader?");
  ASSERT_TRUE(cli.err.WaitFor(hint)) << cli.err.Text();

  int polls = 0;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (polls < kPollsAfterHint && std::chrono::steady_clock::now() < deadline) {
    pollfd p{port.master, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(port.master, buffer, sizeof buffer);
    for (ssize_t i = 0; i < n; ++i) polls += buffer[i] == 0x1F;
  }
  EXPECT_GE(polls, kPollsAfterHint);
  EXPECT_EQ(cli.err.Count(hint), 1) << cli.err.Text();
  cli.Send("exit");
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0);
}

// SIGINT or SIGTERM in the middle of an upgrade: one warning naming the
// job, then the close sequence as always.
TEST_F(TerminalSession, StopDuringAJobWarnsOnceNamingTheJob) {
  WriteImage(Image(), ImageSpec{}, Payload(256 * 1024, 7));
  BoxSocket socket(dir / "ttyBOX");
  socket.Plug(FastProfile("slow-line"));  // paced: the job lasts many seconds
  CliRunner cli({"--settings", Settings(), "--port", socket.Device(), Image()});
  ASSERT_TRUE(cli.out.WaitFor("Connect Success")) << cli.out.Text();
  cli.Stop();
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0);
  const std::string warning =
      "stbupgrade-cli: stopped during the firmware upgrade: the box is left without working "
      "firmware";
  EXPECT_EQ(cli.err.Count(warning), 1) << cli.err.Text();
  EXPECT_FALSE(cli.out.Contains("Upgrade End"));
  EXPECT_TRUE(std::filesystem::exists(Settings())) << "the close sequence ran";
}

TEST_F(TerminalSession, StopWithoutAJobDoesNotWarn) {
  CliRunner cli({"--settings", Settings()});
  ASSERT_TRUE(cli.out.WaitFor("[ Upgrade mode. ]"));
  cli.Stop();
  cli.CloseInput();
  EXPECT_EQ(cli.Wait(), 0);
  EXPECT_EQ(cli.err.Text().find("stopped during"), std::string::npos) << cli.err.Text();
}

}  // namespace
}  // namespace stb
