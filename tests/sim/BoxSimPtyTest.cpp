/*
 * Runs an in-process BoxSim on a fresh pseudo-terminal and drives it with a ScriptedTool, using
 * Drive and a Script for the usual tool side of a session. The tests cover the handshake of each
 * loader profile, downloads placed by block number, the tool's and the box's faults, time-outs,
 * the database upload, and the transcript with its replay. Bench opens the pty, attaches the tool
 * and only then starts the box, with a 100 ms boot window. Results come from the lines the tool
 * saw, from the box's flash contents and from the JobResult records that the box keeps.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "ScriptedTool.h"
#include "sim/BoxSim.h"

namespace stb::sim {
namespace {

using namespace std::chrono_literals;
using testing::Drive;
using testing::Pattern;
using testing::Script;
using testing::ScriptedTool;

// A box on a fresh pseudo-terminal and a scripted tool on its slave end.
struct Bench {
  // The order matters: the tool has to be on the slave end before Start lets the box begin talking
  // on the line.
  explicit Bench(BoxProfile profile, int max_jobs = 0) : box(Prepare(std::move(profile))) {
    path = box.OpenPty();
    tool = std::make_unique<ScriptedTool>(path);
    box.Start(max_jobs);
  }
  // Every profile gets a 100 ms boot window, which keeps the waits short.
  static BoxProfile Prepare(BoxProfile p) {
    p.boot_window_ms = 100;
    return p;
  }
  // Waits up to 10 s for the first job and returns an empty JobResult if none came, so the checks
  // fail instead of indexing an empty list.
  JobResult FirstJob() {
    EXPECT_TRUE(box.WaitForJobs(1, 10s));
    auto jobs = box.Jobs();
    return jobs.empty() ? JobResult{} : jobs.front();
  }
  BoxSim box;
  std::string path;
  std::unique_ptr<ScriptedTool> tool;
};

// The name must be one ProfileByName knows, because the result is dereferenced without a check.
BoxProfile Named(const char* name) {
  return *ProfileByName(name);
}

// Turns flash bytes into a string so they can be compared with the string payloads.
std::string Bytes(const std::vector<std::uint8_t>& v) {
  return {v.begin(), v.end()};
}

// ---- handshake of every loader kind ----

struct HandshakeCase {
  const char* profile;
  std::vector<std::string> before_token;  // lines up to the mode token
  std::string version_report;
};

// Makes gtest print only the profile name for a failing parameter.
void PrintTo(const HandshakeCase& c, std::ostream* os) {
  *os << c.profile;
}

class Handshake : public ::testing::TestWithParam<HandshakeCase> {};

// The "NONE" token asks for no job. The box identifies itself, acknowledges and then ends the
// session, which leaves a failed job and exactly one reset.
TEST_P(Handshake, IdentifiesThenEndsAJoblessSession) {
  const auto& c = GetParam();
  Bench b(Named(c.profile));
  Script s;
  s.token = "NONE";
  auto run = Drive(*b.tool, s);
  ASSERT_TRUE(run.ended);
  ASSERT_GE(run.lines.size(), c.before_token.size() + 3);
  for (std::size_t i = 0; i < c.before_token.size(); ++i)
    EXPECT_EQ(run.lines[i], c.before_token[i]);
  const std::size_t n = c.before_token.size();
  EXPECT_EQ(run.lines[n], "REQUEST_VERSION:" + c.version_report);
  EXPECT_EQ(run.lines[n + 1], "ACK");
  EXPECT_EQ(run.lines[n + 2], "NO_ACKNOWLEDGE with PC.");
  const auto job = b.FirstJob();
  EXPECT_EQ(job.token, "NONE");
  EXPECT_FALSE(job.success);
  EXPECT_EQ(b.box.ResetsSeen(), 1);
  // Only the newer loaders send a flash report, and it is 33 bytes long.
  if (!b.box.Profile().old_loader) {
    ASSERT_EQ(run.flash_report.size(), 33u);
    EXPECT_EQ(run.flash_report, FlashReport(b.box.Profile()));
  }
}

// gtest allows only letters, digits and underscores in parameter names, so each dash in the
// profile name is replaced.
INSTANTIATE_TEST_SUITE_P(
    Loaders, Handshake,
    ::testing::Values(
        HandshakeCase{"default",
                      {"REQUEST_V217", "BL_FLASH_INFO", "BL_FLASH_END"},
                      "01,00,00,QV-9000,02,21,00,10,45,08"},
        HandshakeCase{"old-loader",
                      {"5518 DVB-T STB Boot-Loader SW\t Version 2.0.2(new)", "REQUEST_MODE"},
                      "01,00,00,QV-9000,02,21,00,10,45,08"},
        HandshakeCase{"old-loader-106", {"REQUEST_MODE"}, "01,00,00,QV-9000,02,21,00,10,45,08"},
        HandshakeCase{"loader-016",
                      {"REQUEST_V016", "BL_FLASH_INFO", "BL_FLASH_END"},
                      "01,00,00,QV-9000,02,21,00,10,45,08"},
        HandshakeCase{"blank",
                      {"REQUEST_V217", "BL_FLASH_INFO", "BL_FLASH_END"},
                      "ff,ff,ff,ff,ff,ff,ff,ff,ff,ff"},
        HandshakeCase{"crlf",
                      {"REQUEST_V217", "BL_FLASH_INFO", "BL_FLASH_END"},
                      "01,00,00,QV-9000,02,21,00,10,45,08"}),
    [](const auto& info) {
      std::string name = info.param.profile;
      for (auto& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

TEST(BoxSimPty, CrlfProfileEndsLinesWithCarriageReturn) {
  Bench b(Named("crlf"));
  // The tool's attention byte makes the box send its first line, which must end in CR LF: 12
  // characters plus 2 make the 14 bytes read.
  b.tool->Send("\x1f");
  EXPECT_EQ(b.tool->Raw(14), std::string("REQUEST_V217\r\n"));
}

// ---- the download jobs ----

TEST(BoxSimPty, ZcodeUpgradeLandsInFlashWithDecodeAndFlashSteps) {
  // The default script sends 128 one-KB blocks from block 64, filling blocks 64 to 191. Decoding
  // them yields 256 blocks, which are flashed four per step, so "4096FLASH_WRITE" appears 64
  // times.
  Bench b(Named("default"));
  Script s;
  s.payload = Pattern(128 * 1024, 1);
  auto run = Drive(*b.tool, s);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.lines.back(), "UPGRADE_SUCCESS");
  const std::vector<std::string> tail = {"REQUEST_TOTALCRC", "DOWN_SUCCESS", "RAMCRC_SUCCESS",
                                         "SEND_DECODE_SIZE:256", "FLASH_WRITE"};
  // Finds the total-CRC request and requires the five closing lines to follow in that order.
  auto at = std::find(run.lines.begin(), run.lines.end(), "REQUEST_TOTALCRC");
  ASSERT_NE(at, run.lines.end());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), at));
  EXPECT_EQ(run.Count("4096FLASH_WRITE"), 64);  // 256 decoded blocks, 4 a step
  EXPECT_EQ(run.Count("1024DOWN_ERR:0064"), 0);
  EXPECT_TRUE(run.Has("REQUEST_1024DOWN:0064"));
  EXPECT_TRUE(run.Has("1024DOWN_SUCCESS:0191"));
  EXPECT_EQ(run.block_sends, 128);
  EXPECT_EQ(Bytes(b.box.FlashBlocks(64, 128)), s.payload);
  // The block just before the image stays unwritten.
  EXPECT_EQ(b.box.FlashBlocks(63, 1), std::vector<std::uint8_t>(1024, 0xFF));

  const auto job = b.FirstJob();
  EXPECT_TRUE(job.success);
  EXPECT_EQ(job.kind, "ZCODE image download");
  EXPECT_EQ(job.start_block, 64);
  EXPECT_EQ(job.block_count, 128);
  EXPECT_EQ(job.decoded_blocks, 256);
  EXPECT_EQ(job.tool_total, job.own_total);
  EXPECT_TRUE(job.violations.empty());
  // The rebooted loader gets no attention and starts the software.
  EXPECT_EQ(b.tool->Line(), "NO_ACKNOWLEDGE with PC.");
}

// The reqdata profile adds REQDATA_BLOCK and REQDATA_START_BLOCK to the handshake. The whole
// session is compared line by line, with blocks 16 to 19 each requested and then confirmed.
TEST(BoxSimPty, RequestOrderOfADownload) {
  Bench b(Named("reqdata"));
  Script s;
  s.token = "PC___";
  s.start = 16;
  s.payload = Pattern(4 * 1024, 2);
  auto run = Drive(*b.tool, s);
  const std::vector<std::string> expected = {"REQUEST_V217",
                                             "BL_FLASH_INFO",
                                             "BL_FLASH_END",
                                             "REQUEST_VERSION:01,00,00,QV-9000,02,21,00,10,45,08",
                                             "ACK",
                                             "REQDATA_BLOCK",
                                             "REQDATA_START_BLOCK",
                                             "REQUEST_DOWNLOAD",
                                             "REQUEST_1024DOWN:0016",
                                             "1024DOWN_SUCCESS:0016",
                                             "REQUEST_1024DOWN:0017",
                                             "1024DOWN_SUCCESS:0017",
                                             "REQUEST_1024DOWN:0018",
                                             "1024DOWN_SUCCESS:0018",
                                             "REQUEST_1024DOWN:0019",
                                             "1024DOWN_SUCCESS:0019",
                                             "REQUEST_TOTALCRC",
                                             "DOWN_SUCCESS",
                                             "RAMCRC_SUCCESS",
                                             "FLASH_WRITE",
                                             "4096FLASH_WRITE",
                                             "FLASHCRC_SUCCESS",
                                             "UPGRADE_SUCCESS"};
  EXPECT_EQ(run.lines, expected);
  EXPECT_EQ(b.FirstJob().kind, "image download");
}

// The token selects the job kind. The payload must land at exactly the starting block the script
// names.
TEST(BoxSimPty, DatabaseDownloadAndLoaderDownloadPlaceBlocksByNumber) {
  struct Case {
    const char* profile;
    const char* token;
    int start;
    const char* kind;
  };
  for (const Case& c : {Case{"default", "PC___", 1024, "database download"},
                        Case{"flash-1m", "SUPER", 768, "database download"},
                        Case{"default", "BL___", 0, "loader download"}}) {
    Bench b(Named(c.profile));
    Script s;
    s.token = c.token;
    s.start = c.start;
    s.payload = Pattern(8 * 1024, static_cast<unsigned>(c.start));
    auto run = Drive(*b.tool, s);
    EXPECT_EQ(run.lines.back(), "UPGRADE_SUCCESS") << c.token;
    EXPECT_EQ(Bytes(b.box.FlashBlocks(c.start, 8)), s.payload) << c.token;
    EXPECT_EQ(b.FirstJob().kind, c.kind);
  }
}

// A flash of more than 9999 blocks takes block numbers of five digits; a
// four-digit number (the count here) still ends after its fourth digit.
TEST(BoxSimPty, BigFlashTakesBlockNumbersBeyondFourDigits) {
  // Starting at 30000, the fourth block is 30003, a five-digit number in the request.
  Bench b(Named("big-flash"));
  Script s;
  s.token = "PC___";
  s.start = 30000;
  s.payload = Pattern(4 * 1024, 5);
  auto run = Drive(*b.tool, s);
  EXPECT_EQ(run.lines.back(), "UPGRADE_SUCCESS");
  EXPECT_TRUE(run.Has("REQUEST_1024DOWN:30003"));
  const JobResult job = b.FirstJob();
  EXPECT_EQ(job.start_block, 30000);
  EXPECT_EQ(job.block_count, 4);
  EXPECT_TRUE(job.violations.empty()) << job.Summary();
  EXPECT_EQ(Bytes(b.box.FlashBlocks(30000, 4)), s.payload);
}

// The tool sends a wrong check for block 66 once. The box rejects it, asks for the block a second
// time and counts one retry.
TEST(BoxSimPty, ToolFaultsAreCaught) {
  Bench b(Named("default"));
  Script s;
  s.payload = Pattern(8 * 1024, 3);
  s.bad_check_once = {66};
  auto run = Drive(*b.tool, s);
  EXPECT_EQ(run.Count("1024DOWN_ERR:0066"), 1);
  EXPECT_EQ(run.Count("REQUEST_1024DOWN:0066"), 2);
  EXPECT_EQ(run.lines.back(), "UPGRADE_SUCCESS");
  EXPECT_EQ(Bytes(b.box.FlashBlocks(64, 8)), s.payload);
  EXPECT_EQ(b.FirstJob().retries, 1);
}

// A wrong total fails the whole download before any flash write, so blocks 64 to 67 remain 0xFF.
TEST(BoxSimPty, WrongTotalChecksumFailsTheDownloadAndKeepsTheFlash) {
  Bench b(Named("default"));
  Script s;
  s.payload = Pattern(4 * 1024, 4);
  s.wrong_total = true;
  auto run = Drive(*b.tool, s);
  EXPECT_EQ(run.lines.back(), "RESPONSE_DOWNLOAD_FAIL");
  EXPECT_FALSE(run.Has("DOWN_SUCCESS"));
  EXPECT_EQ(b.tool->Line(), "NO_ACKNOWLEDGE with PC.");
  EXPECT_EQ(b.box.FlashBlocks(64, 4), std::vector<std::uint8_t>(4096, 0xFF));
  const auto job = b.FirstJob();
  EXPECT_FALSE(job.success);
  EXPECT_EQ(job.verdict, "total checksum mismatch");
  EXPECT_NE(job.tool_total, job.own_total);
}

// ---- the box's own faults ----

TEST(BoxSimPty, CorruptedBlocksAreRejectedAndRequestedAgain) {
  // Blocks 65 and 67 arrive spoilt twice each, so each is rejected twice and sent three times,
  // making 2 + 2 = 4 retries.
  auto p = Named("default");
  p.faults.corrupt_blocks = {65, 67};
  p.faults.corrupt_times = 2;
  Bench b(p);
  Script s;
  s.payload = Pattern(8 * 1024, 5);
  auto run = Drive(*b.tool, s);
  EXPECT_EQ(run.Count("1024DOWN_ERR:0065"), 2);
  EXPECT_EQ(run.Count("1024DOWN_ERR:0067"), 2);
  EXPECT_EQ(run.Count("REQUEST_1024DOWN:0067"), 3);
  EXPECT_EQ(run.lines.back(), "UPGRADE_SUCCESS");
  EXPECT_EQ(Bytes(b.box.FlashBlocks(64, 8)), s.payload);
  EXPECT_EQ(b.FirstJob().retries, 4);
}

TEST(BoxSimPty, RandomCorruptionStillEndsWithTheRightFlash) {
  auto p = Named("flaky");
  p.faults.corrupt_rate = 0.3;
  Bench b(p);
  Script s;
  s.payload = Pattern(32 * 1024, 6);
  auto run = Drive(*b.tool, s);
  EXPECT_EQ(run.lines.back(), "UPGRADE_SUCCESS");
  const auto job = b.FirstJob();
  EXPECT_GT(job.retries, 0);
  // Each retry costs one extra block send on top of the 32 blocks.
  EXPECT_EQ(run.block_sends, 32 + job.retries);
  EXPECT_EQ(Bytes(b.box.FlashBlocks(64, 32)), s.payload);
}

// With two retries allowed, the box rejects the first copy and both retries, which makes three
// errors, then gives up the download.
TEST(BoxSimPty, TooManyBadCopiesMakeTheBoxGiveUp) {
  auto p = Named("default");
  p.faults.corrupt_blocks = {64};
  p.faults.corrupt_times = 100;
  p.max_block_retries = 2;
  Bench b(p);
  Script s;
  s.payload = Pattern(4 * 1024, 7);
  auto run = Drive(*b.tool, s);
  EXPECT_EQ(run.Count("1024DOWN_ERR:0064"), 3);
  EXPECT_EQ(run.lines.back(), "RESPONSE_DOWNLOAD_FAIL");
  EXPECT_EQ(b.tool->Line(), "NO_ACKNOWLEDGE with PC.");
}

// Blocks 64 to 69 are confirmed, which makes 6. The box asks for block 70, then hangs up the line
// without ending the session, so the tool sees a hangup.
TEST(BoxSimPty, LinkDropClosesTheLineAtTheGivenBlock) {
  auto p = Named("default");
  p.faults.drop_at_block = 70;
  Bench b(p);
  Script s;
  s.payload = Pattern(16 * 1024, 8);
  auto run = Drive(*b.tool, s);
  EXPECT_FALSE(run.ended);
  EXPECT_EQ(run.lines.back(), "REQUEST_1024DOWN:0070");
  EXPECT_TRUE(b.tool->WaitHangUp());
  EXPECT_TRUE(b.box.WaitFinished(5s));
  const auto job = b.FirstJob();
  EXPECT_TRUE(job.link_dropped);
  EXPECT_EQ(job.blocks_confirmed, 6);
  // Nothing reaches the flash before the flash write.
  EXPECT_EQ(b.box.FlashBlocks(64, 1), std::vector<std::uint8_t>(1024, 0xFF));
}

// The bad-flash-crc profile reports a bad flash image after writing, with no success lines.
TEST(BoxSimPty, FlashFaults) {
  {
    Bench b(Named("bad-flash-crc"));
    Script s;
    s.payload = Pattern(8 * 1024, 9);
    auto run = Drive(*b.tool, s);
    EXPECT_EQ(run.lines.back(), "BAD CRC : Flash image !!");
    EXPECT_FALSE(run.Has("FLASHCRC_SUCCESS"));
    EXPECT_FALSE(run.Has("UPGRADE_SUCCESS"));
    EXPECT_EQ(b.tool->Line(), "NO_ACKNOWLEDGE with PC.");
    EXPECT_EQ(b.FirstJob().verdict, "flash CRC bad");
  }
  {
    // The error comes on the third write step. The two steps before it cover blocks 64 to 71, so
    // block 72 stays 0xFF.
    auto p = Named("flash-write-error");
    p.faults.flash_error_text = "3";
    Bench b(p);
    Script s;
    s.payload = Pattern(16 * 1024, 10);
    auto run = Drive(*b.tool, s);
    EXPECT_EQ(run.lines.back(), "FLASH_WRITE_ERROR:3");
    EXPECT_EQ(run.Count("4096FLASH_WRITE"), 2);
    EXPECT_EQ(b.tool->Line(), "NO_ACKNOWLEDGE with PC.");
    // The two steps before the failing one are written.
    EXPECT_EQ(Bytes(b.box.FlashBlocks(64, 8)), s.payload.substr(0, 8 * 1024));
    EXPECT_EQ(b.box.FlashBlocks(72, 1), std::vector<std::uint8_t>(1024, 0xFF));
  }
}

// Debug and TargetInfo lines appear mixed into the session. The tool passes over them, and the
// flash still ends up right.
TEST(BoxSimPty, StrayLinesDoNotDisturbAToolThatIgnoresThem) {
  auto p = Named("default");
  p.faults.stray_lines = true;
  Bench b(p);
  Script s;
  s.payload = Pattern(32 * 1024, 11);
  auto run = Drive(*b.tool, s);
  EXPECT_EQ(run.lines.front(), "DBG boot stage 1");
  EXPECT_GE(run.Count("TargetInfo?"), 2);
  EXPECT_EQ(run.lines.back(), "UPGRADE_SUCCESS");
  EXPECT_EQ(Bytes(b.box.FlashBlocks(64, 32)), s.payload);
}

// ---- time-outs and the factory line ----

TEST(BoxSimPty, TimeOutsStartTheSoftwareAndTheNextBoxFollows) {
  // The box waits 500 ms for an answer before giving up.
  auto p = Named("default");
  p.answer_timeout_ms = 500;
  Bench b(p);
  // No mode token: the box gives up.
  b.tool->Send("\x1f");
  std::vector<std::string> lines;
  // Reads until the box's closing line, or until Line has nothing more to give.
  while (auto line = b.tool->Line()) {
    lines.push_back(*line);
    if (*line == "NO_ACKNOWLEDGE with PC.") break;
  }
  EXPECT_EQ(lines.back(), "NO_ACKNOWLEDGE with PC.");
  ASSERT_TRUE(b.box.WaitForJobs(1, 5s));
  EXPECT_EQ(b.box.Jobs()[0].verdict, "time-out waiting for the mode token");

  // A refused box: the tool answers the token but not the version report.
  Script refuse;
  refuse.token = "UPZIP";
  refuse.answer_version = false;
  auto run = Drive(*b.tool, refuse);
  EXPECT_EQ(run.lines.back(), "NO_ACKNOWLEDGE with PC.");
  EXPECT_FALSE(run.Has("ACK"));

  // The next attention starts a full job on the same line.
  Script s;
  s.payload = Pattern(4 * 1024, 12);
  run = Drive(*b.tool, s);
  EXPECT_EQ(run.lines.back(), "UPGRADE_SUCCESS");
  ASSERT_TRUE(b.box.WaitForJobs(3, 5s));
  EXPECT_TRUE(b.box.Jobs()[2].success);
}

TEST(BoxSimPty, EndsAfterTheGivenNumberOfJobs) {
  // The box is allowed one job, so after it the box ends its run on its own.
  Bench b(Named("default"), 1);
  Script s;
  s.payload = Pattern(4 * 1024, 13);
  auto run = Drive(*b.tool, s);
  EXPECT_EQ(run.lines.back(), "UPGRADE_SUCCESS");
  EXPECT_EQ(b.tool->Line(), "NO_ACKNOWLEDGE with PC.");
  EXPECT_TRUE(b.box.WaitFinished(5s));
}

// ---- database upload ----

struct Upload {
  // The database area as the tool received it.
  std::string database;
  std::string eeprom;
  // The lines the box sent up to the "ack" or the end of the session.
  std::vector<std::string> lines;
  // The number of block and EEPROM sends whose check byte did not match.
  int bad_blocks = 0;
};

// The tool's side of the upload: LF-terminated requests, raw 1025-byte blocks.
Upload DriveUpload(ScriptedTool& tool, int first, int count, bool confirm_bad = false) {
  Upload u;
  Script s;
  s.token = "QDATA";
  s.stop_at = {"ack", "NO_ACKNOWLEDGE with PC."};
  auto run = Drive(tool, s);
  u.lines = run.lines;
  // The upload goes on only after the box's "ack". Otherwise the partial result is returned.
  if (run.lines.empty() || run.lines.back() != "ack") return u;
  tool.Send("REQUEST_DOWNLOAD\n");
  // The block number advances only after a confirmation. A bad check sends an error and asks for
  // the same block again.
  for (int block = first; block < first + count;) {
    tool.Send("REQUEST_1024DOWN:" + testing::Digits4(block) + "\n");
    auto raw = tool.Raw(1025);
    if (!raw) return u;
    const std::string data = raw->substr(0, 1024);
    // The 1025th byte must equal the 8-bit sum of the 1024 data bytes, unless confirm_bad makes
    // the tool accept every block.
    if (testing::Sum(data) != static_cast<std::uint8_t>((*raw)[1024]) && !confirm_bad) {
      ++u.bad_blocks;
      tool.Send("1024DOWN_ERR:" + testing::Digits4(block) + "\n");
      continue;
    }
    tool.Send("1024DOWN_SUCCESS:" + testing::Digits4(block) + "\n");
    u.database += data;
    ++block;
  }
  // The total-CRC request, the download confirmation and the EEPROM request go out in one send.
  // The EEPROM block is then read again until its sum matches.
  tool.Send("REQUEST_TOTALCRC\nDOWN_SUCCESS\nREQUEST_E2PROM\n");
  for (;;) {
    auto raw = tool.Raw(1025);
    if (!raw) return u;
    if (testing::Sum(raw->substr(0, 1024)) == static_cast<std::uint8_t>((*raw)[1024])) {
      u.eeprom = raw->substr(0, 1024);
      tool.Send("E2PROMDOWN_SUCCESS\n");
      return u;
    }
    ++u.bad_blocks;
    tool.Send("E2PROMDOWN_ERROR\n");
  }
}

// The default profile serves blocks 1024 to 1279 (256 blocks). The flash-1m profile serves blocks
// 768 to 959 (192 blocks).
TEST(BoxSimPty, DatabaseUploadServesTheAreaAndTheEeprom) {
  struct Case {
    const char* profile;
    int first, count;
  };
  for (const Case& c : {Case{"default", 1024, 256}, Case{"flash-1m", 768, 192}}) {
    auto p = Named(c.profile);
    p.eeprom = std::vector<std::uint8_t>(1024, 0x5A);
    Bench b(p);
    auto u = DriveUpload(*b.tool, c.first, c.count);
    ASSERT_GE(u.lines.size(), 2u);
    // The tool's own "ack" ends the lines, so the box's ACK is the line before it.
    EXPECT_EQ(u.lines[u.lines.size() - 2], "ACK");
    EXPECT_EQ(u.database, Bytes(b.box.FlashBlocks(c.first, c.count))) << c.profile;
    EXPECT_EQ(u.eeprom, std::string(1024, 0x5A));
    const auto job = b.FirstJob();
    EXPECT_TRUE(job.success) << job.Summary();
    EXPECT_EQ(job.kind, "database upload");
    EXPECT_EQ(job.blocks_confirmed, c.count);
    EXPECT_TRUE(job.violations.empty());
  }
}

TEST(BoxSimPty, DatabaseUploadWithGivenContentsAndCorruptedSends) {
  auto p = Named("flash-1m");
  // Each 1 KB block of the database is filled with its own index, so a misplaced block would show.
  p.database = std::vector<std::uint8_t>(192 * 1024, 0);
  for (std::size_t i = 0; i < p.database.size(); ++i)
    p.database[i] = static_cast<std::uint8_t>(i / 1024);
  // Block 770 spoilt twice plus the EEPROM spoilt once make three bad sends and three retries.
  p.faults.corrupt_blocks = {770};
  p.faults.corrupt_times = 2;
  p.faults.corrupt_eeprom_times = 1;
  Bench b(p);
  auto u = DriveUpload(*b.tool, 768, 192);
  EXPECT_EQ(u.bad_blocks, 3);
  EXPECT_EQ(u.database, Bytes(p.database));
  const auto job = b.FirstJob();
  EXPECT_TRUE(job.success) << job.Summary();
  EXPECT_EQ(job.retries, 3);
}

TEST(BoxSimPty, DatabaseUploadRecordsToolViolations) {
  auto p = Named("default");
  p.faults.corrupt_blocks = {1024};
  Bench b(p);
  // A tool that confirms whatever it gets accepts the spoilt block.
  auto u = DriveUpload(*b.tool, 1024, 2, /*confirm_bad=*/true);
  const auto job = b.FirstJob();
  EXPECT_FALSE(job.success);
  ASSERT_FALSE(job.violations.empty());
  // Offsets count every byte the box received: reset, poll, token, "ack",
  // the download request and the first block request come before.
  EXPECT_EQ(job.violations.front(), "byte 49: corrupted block 1024 confirmed");

  // A second box gets a tool that breaks the protocol: a block request before REQUEST_DOWNLOAD, a
  // confirmation of block 1025 after block 1024 was sent, an unknown request, and a request ended
  // by CR LF with a short number.
  Bench c(Named("default"));
  Script s;
  s.token = "QDATA";
  s.stop_at = {"ack"};
  Drive(*c.tool, s);
  c.tool->Send("REQUEST_1024DOWN:1024\n");
  ASSERT_TRUE(c.tool->Raw(1025));
  c.tool->Send("1024DOWN_SUCCESS:1025\nHELLO\nREQUEST_1024DOWN:12\r\nE2PROMDOWN_SUCCESS\n");
  const auto j = c.FirstJob();
  std::vector<std::string> expected = {"byte 10: block requested before REQUEST_DOWNLOAD",
                                       "byte 32: confirmation of block 1025 after sending 1024",
                                       "byte 54: unknown request \"HELLO\""};
  ASSERT_GE(j.violations.size(), 5u) << j.Summary();
  EXPECT_EQ(std::vector<std::string>(j.violations.begin(), j.violations.begin() + 3), expected);
  // The CR-ended request is reported twice at the same offset, once for the carriage return and
  // once for its malformed number.
  EXPECT_EQ(j.violations[3], "byte 60: carriage return in request \"REQUEST_1024DOWN:12\r\"");
  EXPECT_EQ(j.violations[4], "byte 60: malformed block number in \"REQUEST_1024DOWN:12\"");
}

TEST(BoxSimPty, MissingAckFromTheBox) {
  auto p = Named("default");
  // The box leaves out its "ack" and waits 500 ms for the tool.
  p.faults.omit_ack = true;
  p.answer_timeout_ms = 500;
  Bench b(p);
  Script s;
  s.token = "QDATA";
  auto run = Drive(*b.tool, s);
  // Without the box's "ack" the tool never asks; the box times out.
  EXPECT_FALSE(run.Has("ACK"));
  EXPECT_FALSE(run.Has("ack"));
  EXPECT_EQ(run.lines.back(), "NO_ACKNOWLEDGE with PC.");
  EXPECT_EQ(b.FirstJob().verdict, "time-out waiting for the tool's request");
}

// ---- transcript and replay ----

// Under pacing every entry carries the line time of its last byte: no entry
// ends before the one before it plus its own bytes' line time, so a block
// is never stamped before its request and its own 1025 bytes are through.
TEST(BoxSimPty, PacedTranscriptStampsAreLineTimes) {
  // The slow-line profile paces the box. With the transcript on, the box records each piece of
  // traffic with a time stamp.
  auto p = Named("slow-line");
  p.transcript = true;
  Bench b(p, 1);
  Script s;
  s.token = "PC___";
  s.payload = Pattern(4 * 1024, 15);
  auto run = Drive(*b.tool, s);
  ASSERT_EQ(run.lines.back(), "UPGRADE_SUCCESS");
  ASSERT_TRUE(b.box.WaitForJobs(1, 10s));
  const auto entries = b.box.Transcript();
  // A byte is counted as 10 bit times at the profile's baud rate.
  const double byte_time = 10.0 / p.baud;
  int blocks = 0;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // The 1e-6 slack allows for floating-point rounding in the stamps.
    EXPECT_GE(e.seconds + 1e-6,
              entries[i - 1].seconds + static_cast<double>(e.bytes.size()) * byte_time)
        << "entry " << i << " of " << e.bytes.size() << " bytes";
    // Counts the entries of exactly 1025 bytes, which are whole blocks read in one piece.
    blocks += e.bytes.size() == 1025;
  }
  EXPECT_GE(blocks, 1);  // blocks read in one piece are among them
  const JobResult job = b.FirstJob();
  EXPECT_TRUE(job.success) << job.Report();
  // The box's figures of the job: every byte's line time, and one reaction
  // per answer (token, "ack", two numbers, four blocks, the total).
  EXPECT_EQ(job.reactions.size(), 9u);
  // The four blocks alone take more line time than 4 * 1025 byte times.
  EXPECT_GT(job.wire_seconds, 4 * 1025 * byte_time);
  EXPECT_GE(job.wall_seconds, job.wire_seconds);
}

TEST(BoxSimPty, TranscriptReplaysToTheSameBoxBytes) {
  auto p = Named("default");
  p.transcript = true;
  // Block 66 is always spoilt and other blocks are spoilt at random, so the transcript holds
  // retries. The replay must still reproduce them.
  p.faults.corrupt_blocks = {66};
  p.faults.corrupt_rate = 0.1;
  Bench b(p, 1);
  Script s;
  s.payload = Pattern(16 * 1024, 14);
  auto run = Drive(*b.tool, s);
  ASSERT_EQ(run.lines.back(), "UPGRADE_SUCCESS");
  ASSERT_TRUE(b.box.WaitFinished(5s));

  const auto dir =
      std::filesystem::temp_directory_path() / ("boxsim-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = (dir / "session.txt").string();
  // The saved file is parsed back before the replay, so the replay works from the saved text, not
  // from the box's memory.
  ASSERT_TRUE(b.box.SaveTranscript(file));
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  auto entries = ParseTranscript(text.str());
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(entries);
  ASSERT_FALSE(entries->empty());
  EXPECT_EQ(entries->front().direction, TranscriptEntry::Direction::ToolToBox);

  auto profile = b.box.Profile();
  // The replay box gets the same 100 ms boot window as the bench.
  profile.boot_window_ms = 100;
  auto replay = Replay(profile, *entries);
  EXPECT_TRUE(replay.same) << replay.detail;
  EXPECT_NE(replay.expected.find("UPGRADE_SUCCESS"), std::string::npos);

  // A different tool byte (in the first block) changes the box's answer.
  bool requested = false;
  // Finds the first tool-to-box entry after a box-to-tool entry that asks for a block, which holds
  // the start of the first block. Its first byte is then changed.
  for (auto& e : *entries) {
    if (e.direction == TranscriptEntry::Direction::BoxToTool) {
      requested = requested || e.bytes.find("REQUEST_1024DOWN:") != std::string::npos;
    } else if (requested) {
      e.bytes[0] = static_cast<char>(e.bytes[0] + 1);
      break;
    }
  }
  // The 2 s argument limits how long the changed replay may run.
  replay = Replay(profile, *entries, 2s);
  EXPECT_FALSE(replay.same);
}

}  // namespace
}  // namespace stb::sim
