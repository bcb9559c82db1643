/*
 * Runs the stbupgrade-boxsim program as a child process with its standard output on a pipe. The
 * first line it prints is the pseudo-terminal a ScriptedTool attaches to, and the later lines are
 * job summaries and violations. The tests check that output, the exit status (0 after successful
 * jobs, 1 after a violation or a failed job, 2 for a bad option, with nothing printed) and the
 * flash and transcript files the program writes. Child kills and reaps any process that Wait has
 * not already collected.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ScriptedTool.h"
#include "sim/Transcript.h"

// The test's environment is passed on to the spawned program.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using stb::sim::testing::Drive;
using stb::sim::testing::Pattern;
using stb::sim::testing::Script;
using stb::sim::testing::ScriptedTool;

// STB_BIN_DIR comes from the build, and the test cannot run without the binary there.
const std::string kProgram = std::string(STB_BIN_DIR) + "/stbupgrade-boxsim";

// The program with its standard output on a pipe.
struct Child {
  // Spawn failures are recorded through EXPECT, and the object is still built, with pid left at -1
  // in that case.
  explicit Child(std::vector<std::string> args) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes standard output, and the copy of the read end is
    // closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), kProgram);
    std::vector<char*> argv;
    // argv points into the strings in args, which live until the constructor returns and so
    // outlast posix_spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Because the write end was closed in this process just above, fgets meets end of file once
    // the child exits instead of waiting forever.
    stdout_ = ::fdopen(out[0], "r");
  }
  // Wait sets pid to -1, so only a child that has not been waited for is killed and reaped here.
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (stdout_) ::fclose(stdout_);
  }
  // Returns an empty string at end of file. A line longer than the buffer comes back in pieces.
  std::string Line() {
    char buffer[1024];
    if (!std::fgets(buffer, sizeof buffer, stdout_)) return {};
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  // Gives the exit code, or -1 when the child ended by a signal.
  int Wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid = -1;
  FILE* stdout_ = nullptr;
};

TEST(BoxSimProgram, HelpAndBadOptions) {
  {
    Child c({"--help"});
    // The usage text is expected on the first line, with status 0.
    EXPECT_EQ(c.Line().rfind("Usage: stbupgrade-boxsim", 0), 0u);
    EXPECT_EQ(c.Wait(), 0);
  }
  for (const char* bad : {"--flash=3", "--profile=nope", "--frobnicate", "--hw=1.2", "--jobs",
                          "--blank=yes", "stray"}) {
    Child c({bad});
    // A bad option prints nothing on standard output and exits with 2.
    EXPECT_EQ(c.Line(), "") << bad;
    EXPECT_EQ(c.Wait(), 2) << bad;
  }
}

TEST(BoxSimProgram, PlaysABoxOnItsPtyAndEndsAfterTheJobs) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("boxsim-program-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string flash_file = (dir / "flash.bin").string();
  const std::string transcript_file = (dir / "session.txt").string();
  Child c({"--profile=old-loader", "--model=QV-1", "--boot-window=50", "--jobs=1",
           "--flash-out=" + flash_file, "--transcript=" + transcript_file});
  // The program announces its pseudo-terminal first, and the tool must open that path before
  // driving it.
  const std::string device = c.Line();
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  ScriptedTool tool(device);
  ASSERT_TRUE(tool.ok());
  Script s;
  s.token = "PC___";
  s.start = 8;
  s.payload = Pattern(4 * 1024, 1);
  auto run = Drive(tool, s);
  ASSERT_GE(run.lines.size(), 3u);
  // The old loader prints a banner line first, so REQUEST_MODE comes second.
  EXPECT_EQ(run.lines[1], "REQUEST_MODE");
  EXPECT_EQ(run.lines[2], "REQUEST_VERSION:01,00,00,QV-1,02,21,00,10,45,08");
  EXPECT_EQ(run.lines.back(), "UPGRADE_SUCCESS");
  const std::string summary = c.Line();
  // Four blocks starting at 8 make the range 0008-0011.
  EXPECT_EQ(summary.rfind("job 1: image download (PC___), blocks 0008-0011 (4)", 0), 0u) << summary;
  EXPECT_NE(summary.find(", resets 1: success"), std::string::npos) << summary;
  EXPECT_EQ(c.Line(), "reset bytes seen: 1");
  EXPECT_EQ(c.Wait(), 0);

  // The flash file is the whole 1 MB flash with the blocks at their numbers.
  std::ifstream flash(flash_file, std::ios::binary);
  const std::string contents{std::istreambuf_iterator<char>(flash), {}};
  ASSERT_EQ(contents.size(), 1024u * 1024);
  EXPECT_EQ(contents.substr(8 * 1024, 4 * 1024), s.payload);
  EXPECT_EQ(contents.substr(0, 1024), std::string(1024, '\xff'));
  std::ifstream transcript(transcript_file);
  std::stringstream text;
  text << transcript.rdbuf();
  auto entries = stb::sim::ParseTranscript(text.str());
  ASSERT_TRUE(entries);
  EXPECT_GT(entries->size(), 10u);
  std::filesystem::remove_all(dir);
}

// A job with a violation, or one that failed, makes the exit status 1; every
// violation is printed with the offset of its byte.
TEST(BoxSimProgram, ViolationsAndFailedJobsMakeTheStatusOne) {
  {
    Child c({"--boot-window=50", "--timeout=1000", "--jobs=1"});
    ScriptedTool tool(c.Line());
    ASSERT_TRUE(tool.ok());
    Script s;
    s.token = "PC___";
    // Five 1 KB blocks make a count of 5.
    s.payload = Pattern(5 * 1024, 2);  // a count the tool never sends
    Drive(tool, s);
    const std::string summary = c.Line();
    EXPECT_NE(summary.find(": completed with violations [1 violation(s)]"), std::string::npos)
        << summary;
    // Reset, poll, token and "ack" come before the count.
    EXPECT_EQ(c.Line(), "  violation: byte 10: block count 5 is not a multiple of 4");
    EXPECT_EQ(c.Line(), "reset bytes seen: 1");
    EXPECT_EQ(c.Wait(), 1);
  }
  {
    // The dropped line ends the program by itself, a failed job.
    Child c({"--drop-at=65"});
    ScriptedTool tool(c.Line());
    Script s;
    s.token = "PC___";
    s.payload = Pattern(4 * 1024, 3);
    Drive(tool, s);
    EXPECT_NE(c.Line().find(": link dropped at block 0065"), std::string::npos);
    EXPECT_EQ(c.Wait(), 1);
  }
  {
    // An image the box cannot expect is a bad option.
    const auto file = std::filesystem::temp_directory_path() /
                      ("boxsim-expect-" + std::to_string(::getpid()) + ".bin");
    // The file exists but holds no image, so the option is rejected before any device is
    // announced.
    std::ofstream(file) << "not an image";
    Child c({"--expect-image=" + file.string()});
    EXPECT_EQ(c.Line(), "");
    EXPECT_EQ(c.Wait(), 2);
    std::filesystem::remove(file);
  }
}

TEST(BoxSimProgram, EndsOnSigterm) {
  // Reading the device line first makes sure the program has started before the signal is sent.
  Child c({});
  ASSERT_FALSE(c.Line().empty());
  ::kill(c.pid, SIGTERM);
  EXPECT_EQ(c.Wait(), 0);
}

}  // namespace
