// The simulated box as the judge of a tool: a small faulty tool (the scripted
// stand-in with one fault each) must fail its job with the named violation,
// and the same tool without the fault must pass.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "ScriptedTool.h"
#include "sim/BoxSim.h"

namespace stb::sim {
namespace {

using namespace std::chrono_literals;
using testing::Digits4;
using testing::Drive;
using testing::Pattern;
using testing::Script;
using testing::ScriptedTool;
using testing::Sum;
using Twist = std::function<std::optional<std::string>(const std::string&, const std::string&)>;

// kStart must equal the start block written in ImageFile's header, and kBlocks is a multiple of 4,
// which the box requires of the block count.
constexpr int kStart = 64;
constexpr int kBlocks = 8;

// A converted image of the default edition: signature, versions, start
// block, type letter, model name and its terminator, then the payload.
std::string ImageFile(const std::string& payload, char type = 'C') {
  // The start block field "0000000064" must agree with kStart, and the "x" ends the model name.
  return std::string("QUIV") + "010000" + "104508" + "022100" + "0000000064" + type + "QV-9000" +
         "x" + payload;
}

// Built once on first use, so every case sends the same 8 KB pattern from seed 21.
const std::string& Payload() {
  static const std::string payload = Pattern(kBlocks * 1024, 21);
  return payload;
}

// Answers one line of the box with other bytes; every other line as due.
Twist On(const std::string& line, std::string bytes) {
  // The right answer is ignored; returning nullopt for any other line lets Drive send its own
  // answer.
  return [line, bytes](const std::string& l, const std::string&) -> std::optional<std::string> {
    if (l == line) return bytes;
    return std::nullopt;
  };
}

// Appends bytes to the right answer of one line.
Twist After(const std::string& line, std::string bytes) {
  // Unlike On, this keeps the right answer and adds the extra bytes after it, so the box receives
  // a correct reply followed by surplus.
  return
      [line, bytes](const std::string& l, const std::string& answer) -> std::optional<std::string> {
        if (l == line) return answer + bytes;
        return std::nullopt;
      };
}

// One block as Drive sends it: the 1024 payload bytes followed by their one-byte sum, for twists
// that send blocks out of turn.
std::string Block(int index) {
  const std::string data = Payload().substr(static_cast<std::size_t>(index) * 1024, 1024);
  return data + static_cast<char>(Sum(data));
}

struct DownloadCase {
  const char* name;
  std::function<void(BoxProfile&, Script&)> fault;  // nothing: the tool without a fault
  const char* violation;                            // part of the expected violation
};

// Lets gtest name a failing case by its name instead of printing the struct's bytes.
void PrintTo(const DownloadCase& c, std::ostream* os) {
  *os << c.name;
}

class StrictDownload : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(StrictDownload, FailsTheJobWithTheNamedViolation) {
  const auto& c = GetParam();
  BoxProfile profile = *ProfileByName("default");
  // These two limits are set on every download case; the old-loader case replaces the profile and
  // so sets them again.
  profile.answer_timeout_ms = 1000;
  profile.boot_window_ms = 100;
  // A third argument of 0 asks for no scramble record, so the plain payload is what the box
  // expects.
  profile.expect = ExpectTransfer(ImageFile(Payload()), "QUIV", 0);
  ASSERT_TRUE(profile.expect);
  Script script;
  script.token = "PC___";
  script.start = kStart;
  script.payload = Payload();
  // The fault runs before the box is built, so changes to the profile take effect and changes to
  // the script shape what Drive sends.
  if (c.fault) c.fault(profile, script);

  BoxSim box(profile);
  ScriptedTool tool(box.OpenPty());
  box.Start(1);
  // Drive stops at a stop line or after 3 s with no line; its result is not used, since the
  // verdict comes from the box.
  Drive(tool, script, 3s);
  ASSERT_TRUE(box.WaitFinished(10s));
  ASSERT_EQ(box.Jobs().size(), 1u);
  const JobResult job = box.Jobs().front();
  std::string all;
  for (const auto& v : box.Violations()) all += v + "\n";
  // Without a fault the job must succeed with no violations and exactly one reset, the 0x07 in
  // Drive's default opening.
  if (!c.violation) {
    EXPECT_TRUE(job.success) << job.Report();
    EXPECT_EQ(all, "");
    EXPECT_EQ(job.resets, 1);
    return;
  }
  EXPECT_FALSE(job.success) << job.Report();
  EXPECT_NE(all.find(c.violation), std::string::npos) << "expected \"" << c.violation << "\" in\n"
                                                      << all;
  // Each violation names the offending byte.
  for (const auto& v : job.violations) EXPECT_EQ(v.rfind("byte ", 0), 0u) << v;
}

// The lambda at the end turns each case's name into the test name's suffix.
INSTANTIATE_TEST_SUITE_P(
    Faults, StrictDownload,
    ::testing::Values(
        DownloadCase{"no_fault", nullptr, nullptr},
        DownloadCase{"byte_before_the_token",
                     [](BoxProfile&, Script& s) { s.twist = On("BL_FLASH_END", "XPC___"); },
                     "expected a mode token, got \"XPC__\""},
        DownloadCase{"line_feed_after_the_token",
                     [](BoxProfile&, Script& s) { s.twist = On("BL_FLASH_END", "PC___\n"); },
                     "before the box asked for \"ack\""},
        DownloadCase{"byte_before_ack",
                     [](BoxProfile&, Script& s) {
                       // The key is the full version line, which must match VersionReport of the
                       // default profile exactly for the twist to fire.
                       s.twist = On("REQUEST_VERSION:01,00,00,QV-9000,02,21,00,10,45,08", "xack");
                     },
                     "expected \"ack\", got \"xac\""},
        DownloadCase{"polls_in_a_burst_before_the_token",
                     [](BoxProfile&, Script& s) {
                       // Twenty-five polls with no gap between them, so they break the poll period
                       // before the token arrives.
                       s.twist = On("BL_FLASH_END", std::string(25, '\x1f') + "PC___");
                     },
                     "a 100 ms period allows it no earlier than"},
        DownloadCase{"polls_and_resets_before_ack",
                     [](BoxProfile&, Script& s) {
                       // Twelve pairs of poll and reset sent while the box is waiting for "ack".
                       std::string strays;
                       for (int i = 0; i < 12; ++i) strays += "\x1f\x07";
                       s.twist =
                           On("REQUEST_VERSION:01,00,00,QV-9000,02,21,00,10,45,08", strays + "ack");
                     },
                     "poll byte 0x1F while the box was not waiting for attention"},
        DownloadCase{"polls_before_the_block_count",
                     [](BoxProfile&, Script& s) {
                       s.twist = On("REQUEST_BLOCK", std::string(25, '\x1f') + Digits4(kBlocks));
                     },
                     "poll byte 0x1F while the box was not waiting for attention"},
        DownloadCase{"every_block_at_the_first_request",
                     [](BoxProfile&, Script& s) {
                       // All eight blocks go out on the first request, and an empty answer for
                       // each later request makes Drive send nothing, since it skips empty
                       // answers.
                       s.twist = [](const std::string& l,
                                    const std::string&) -> std::optional<std::string> {
                         if (l == "REQUEST_1024DOWN:" + Digits4(kStart)) {
                           std::string all;
                           for (int i = 0; i < kBlocks; ++i) all += Block(i);
                           return all;
                         }
                         if (l.rfind("REQUEST_1024DOWN:", 0) == 0) return std::string();
                         return std::nullopt;
                       };
                     },
                     // The first block that had arrived before its request.
                     " before the box asked for block 00"},
        DownloadCase{"two_byte_total",
                     [](BoxProfile&, Script& s) {
                       // The correct total sent twice, so the second byte is surplus.
                       const char total = static_cast<char>(Sum(Payload()));
                       s.twist = On("REQUEST_TOTALCRC", std::string(2, total));
                     },
                     "after the total checksum, where the box expects nothing"},
        DownloadCase{"junk_after_the_total",
                     [](BoxProfile&, Script& s) { s.twist = After("REQUEST_TOTALCRC", "OK\n"); },
                     "after the total checksum, where the box expects nothing"},
        DownloadCase{"byte_during_the_flash_phase",
                     [](BoxProfile& p, Script& s) {
                       // Long enough a flash write for the tool's byte to arrive in it.
                       p.flash_step_ms = 1000;
                       // The poll byte is sent when the box reports "FLASH_WRITE", and the longer
                       // flash step keeps the box inside that phase while the byte arrives.
                       s.twist = On("FLASH_WRITE", "\x1f");
                     },
                     "during the flash phase, where the box expects nothing"},
        DownloadCase{"next_block_sent_for_the_due_one",
                     [](BoxProfile&, Script& s) {
                       // When the box asks for block 0066, the tool sends payload index 3, which
                       // is the image's block 0067.
                       s.twist = On("REQUEST_1024DOWN:" + Digits4(kStart + 2), Block(3));
                     },
                     "(it is the image's block 0067)"},
        DownloadCase{"block_count_not_a_multiple_of_four",
                     [](BoxProfile&, Script& s) { s.payload = Payload().substr(0, 5 * 1024); },
                     "block count 5 is not a multiple of 4"},
        DownloadCase{"loader_token_the_rules_never_choose",
                     [](BoxProfile& p, Script& s) {
                       // With no expected image, the box has no blocks to compare; "BL___" is
                       // refused for loader 0x217 with chip 0x2782, as the JudgeTokens cases show.
                       p.expect.reset();
                       s.token = "BL___";
                     },
                     "mode token \"BL___\" is one the tool never chooses for loader 217 with chip "
                     "2782"},
        DownloadCase{"zcode_token_to_an_old_loader",
                     [](BoxProfile& p, Script& s) {
                       // The whole profile is replaced, so the limits set earlier are lost and
                       // must be set again.
                       p = *ProfileByName("old-loader");
                       p.answer_timeout_ms = 1000;
                       p.boot_window_ms = 100;
                       s.token = "UPZIP";
                     },
                     "mode token \"UPZIP\" is one the tool never chooses for the old loader"},
        DownloadCase{"no_reset_byte",
                     [](BoxProfile& p, Script& s) {
                       // The box now demands a reset byte, and the opening sends only the poll.
                       p.require_reset = true;
                       s.opening = "\x1f";
                     },
                     "no reset byte (0x07) before the attention byte"},
        DownloadCase{"garbage_before_the_poll",
                     [](BoxProfile&, Script& s) { s.opening = "hello\x07\x1f"; },
                     "0x68 while the box waited for attention"},
        DownloadCase{"polls_faster_than_the_period",
                     [](BoxProfile& p, Script& s) {
                       // Five polls sent back to back: the stall allowance lets three arrive
                       // together, and the fourth at the same instant is the fault, index 3 in
                       // CheckPollTimes, reported as poll 4.
                       p.attention_polls = 5;
                       s.opening = "\x07\x1f\x1f\x1f\x1f\x1f";
                     },
                     "poll 4 came"}),
    [](const auto& info) { return std::string(info.param.name); });

// The scramble record: a tool that leaves it out is told so; one that adds
// it to the last block passes.
TEST(StrictBox, ScrambleRecordIsChecked) {
  // The unscrambled pass must fail and the scrambled pass must succeed against the same expected
  // image.
  for (bool scrambled : {false, true}) {
    BoxProfile profile = *ProfileByName("default");
    profile.answer_timeout_ms = 1000;
    profile.boot_window_ms = 100;
    // A third argument of 1 asks for the record; for type C with eight full blocks it lands in the
    // last block, index 7, which is image block 64 + 7 = 0071, at byte 1024 - 28 = 996.
    profile.expect = ExpectTransfer(ImageFile(Payload()), "QUIV", 1);
    ASSERT_TRUE(profile.expect);
    ASSERT_EQ(profile.expect->scrambled_block, kBlocks - 1);
    Script script;
    script.token = "PC___";
    script.start = kStart;
    // The scrambled pass sends the expected transfer itself, with the record already added in.
    script.payload = scrambled ? profile.expect->blocks : Payload();
    BoxSim box(profile);
    ScriptedTool tool(box.OpenPty());
    box.Start(1);
    Drive(tool, script, 3s);
    ASSERT_TRUE(box.WaitFinished(10s));
    const JobResult job = box.Jobs().at(0);
    if (scrambled) {
      EXPECT_TRUE(job.success) << job.Report();
    } else {
      // Leaving the record out must cause exactly one violation and no others.
      ASSERT_EQ(job.violations.size(), 1u) << job.Report();
      EXPECT_NE(job.violations[0].find("block 0071 lacks the scramble record at its byte 996"),
                std::string::npos)
          << job.violations[0];
    }
  }
}

// Polls at the tool's period pass even when the box listens to several.
TEST(StrictBox, PollsAtTheirPeriodPass) {
  BoxProfile profile = *ProfileByName("default");
  // Three polls: a stalled box may read the first ones together, which
  // the period check allows for up to this count.
  profile.attention_polls = 3;
  // With a reset required, the test sends 0x07 itself before the polls.
  profile.require_reset = true;
  BoxSim box(profile);
  ScriptedTool tool(box.OpenPty());
  box.Start(1);
  // The fake tool's own poll timer: absolute ticks 100 ms apart.
  const auto first = std::chrono::steady_clock::now();
  tool.Send("\x07");
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_until(first + i * 100ms);
    tool.Send("\x1f");
  }
  Script script;
  script.token = "PC___";
  script.start = kStart;
  script.payload = Payload();
  // The opening is only the third poll, because the reset and the first two polls were already
  // sent.
  script.opening = "\x1f";
  std::this_thread::sleep_until(first + 200ms);
  const auto run = Drive(tool, script);
  // The last line must be the success line, so the whole download ran to the end.
  EXPECT_EQ(run.lines.back(), "UPGRADE_SUCCESS");
  ASSERT_TRUE(box.WaitForJobs(1, 10s));
  EXPECT_TRUE(box.Jobs().at(0).success) << box.Jobs().at(0).Report();
}

// ---- the database upload: the tool asks, the box answers ----

struct UploadCase {
  const char* name;
  bool ask_twice;       // the first block asked for again without a rejection
  const char* closing;  // the tool's lines after the last block
  const char* violation;
};

void PrintTo(const UploadCase& c, std::ostream* os) {
  *os << c.name;
}

class StrictUpload : public ::testing::TestWithParam<UploadCase> {};

TEST_P(StrictUpload, FailsTheJobWithTheNamedViolation) {
  const auto& c = GetParam();
  // With the 1 MB flash class, the area spans blocks 768 to 959.
  BoxProfile profile = *ProfileByName("flash-1m");
  profile.answer_timeout_ms = 1000;
  profile.boot_window_ms = 100;
  const BlockRange area = DatabaseArea(profile.flash_class);
  BoxSim box(profile);
  ScriptedTool tool(box.OpenPty());
  box.Start(1);
  Script script;
  script.token = "QDATA";
  // Drive stops at "ack", and the test then runs the upload by hand, taking the tool's side of the
  // requests.
  script.stop_at = {"ack", "NO_ACKNOWLEDGE with PC."};
  const auto run = Drive(tool, script);
  ASSERT_EQ(run.lines.back(), "ack");
  // Each block request must be answered with 1025 bytes, the block and its check byte, before the
  // tool confirms it.
  tool.Send("REQUEST_DOWNLOAD\n");
  for (int block = area.first; block < area.first + area.count; ++block) {
    const std::string number = Digits4(block);
    tool.Send("REQUEST_1024DOWN:" + number + "\n");
    ASSERT_TRUE(tool.Raw(1025));
    // Only the first block of the area is asked for twice, with no "1024DOWN_ERR" between the
    // requests.
    if (c.ask_twice && block == area.first) {
      tool.Send("REQUEST_1024DOWN:" + number + "\n");
      ASSERT_TRUE(tool.Raw(1025));
    }
    tool.Send("1024DOWN_SUCCESS:" + number + "\n");
  }
  // After the closing lines the test still requires another 1025 bytes from the box before it
  // sends the final success line.
  tool.Send(c.closing);
  ASSERT_TRUE(tool.Raw(1025));
  tool.Send("E2PROMDOWN_SUCCESS\n");
  ASSERT_TRUE(box.WaitFinished(10s));
  const JobResult job = box.Jobs().at(0);
  std::string all;
  for (const auto& v : box.Violations()) all += v + "\n";
  if (!c.violation) {
    EXPECT_TRUE(job.success) << job.Report();
    EXPECT_EQ(all, "");
    return;
  }
  EXPECT_FALSE(job.success) << job.Report();
  EXPECT_NE(all.find(c.violation), std::string::npos) << all;
}

// The fault-free order is REQUEST_TOTALCRC, DOWN_SUCCESS, then REQUEST_E2PROM; the faulty cases
// leave out the first two or move them after the last.
INSTANTIATE_TEST_SUITE_P(
    Faults, StrictUpload,
    ::testing::Values(UploadCase{"no_fault", false,
                                 "REQUEST_TOTALCRC\nDOWN_SUCCESS\nREQUEST_E2PROM\n", nullptr},
                      UploadCase{"closing_requests_left_out", false, "REQUEST_E2PROM\n",
                                 "\"REQUEST_E2PROM\" where \"REQUEST_TOTALCRC\" was due"},
                      UploadCase{"closing_requests_after_the_eeprom", false,
                                 "REQUEST_E2PROM\nREQUEST_TOTALCRC\nDOWN_SUCCESS\n",
                                 "\"REQUEST_TOTALCRC\" where \"REQUEST_E2PROM\" was due"},
                      UploadCase{"block_asked_again_without_a_rejection", true,
                                 "REQUEST_TOTALCRC\nDOWN_SUCCESS\nREQUEST_E2PROM\n",
                                 "block 0768 asked for again without \"1024DOWN_ERR\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace stb::sim
