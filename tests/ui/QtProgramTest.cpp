/*
 * Tests the GUI program's command line. RunProgram builds a main-style argument vector with the
 * program name in front, runs RunGuiProgram with string streams for output and error, and returns
 * the status with both texts. Help and version must succeed with status 0. Each malformed argument
 * set must exit with 2, give its reason and a hint to --help on the error stream, and print
 * nothing on standard output. ParseGuiOptions is also called directly, for joined and separate
 * values, "--" and a bare --simulate.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ui/qt/QtApp.h"

namespace stb::qt {
namespace {

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// The arguments are taken by value so the name can be put first and each a.data() gives a writable
// char* into strings that live until RunGuiProgram returns; argv ends with a null pointer, as
// main's does, while argc counts only the strings.
ProgramRun RunProgram(std::vector<std::string> args) {
  args.insert(args.begin(), "stbupgrade");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::ostringstream out, err;
  ProgramRun run;
  run.status = RunGuiProgram(static_cast<int>(args.size()), argv.data(), EditionConfig{}, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

TEST(QtProgram, HelpAndVersionPrintAndSucceed) {
  const ProgramRun help = RunProgram({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: stbupgrade [OPTIONS] [FILE]"), std::string::npos);
  EXPECT_NE(help.out.find("--simulate[=PROFILE]"), std::string::npos);
  const ProgramRun version = RunProgram({"--version"});
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(version.out.rfind("stbupgrade ", 0), 0u);
  EXPECT_NE(version.out.find("(edition QUIV)"), std::string::npos);
}

TEST(QtProgram, BadOptionsExitWithTwoAndSayWhy) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--port"}, "--port needs a device name"},
      {{"--settings="}, "--settings needs a file path"},
      {{"--simulate=nosuchbox"}, "unknown simulated box 'nosuchbox'"},
      {{"--port", "COM2", "--simulate"}, "cannot be used together"},
      {{"a.bin", "b.bin"}, "more than one file given"},
      {{"--screenshot"}, "--screenshot needs a file path"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = RunProgram(c.args);
    EXPECT_EQ(run.status, 2) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Try 'stbupgrade --help'."), std::string::npos);
    EXPECT_TRUE(run.out.empty());
  }
}

TEST(QtProgram, OptionsAreRead) {
  GuiOptions o;
  ASSERT_FALSE(
      ParseGuiOptions({"--settings", "s.ini", "--port=/dev/ttyUSB0", "--", "-odd.bin"}, o));
  EXPECT_EQ(o.settings, "s.ini");
  EXPECT_EQ(o.port, "/dev/ttyUSB0");
  EXPECT_EQ(o.file, "-odd.bin");
  GuiOptions s;
  // A bare --simulate takes no value from the next argument: "x.bin" stays the file and the
  // profile becomes "default".
  ASSERT_FALSE(ParseGuiOptions({"--simulate", "x.bin"}, s));
  EXPECT_EQ(s.simulate, "default");
  EXPECT_EQ(s.file, "x.bin");
}

}  // namespace
}  // namespace stb::qt
