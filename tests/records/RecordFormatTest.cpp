/*
 * Checks the pure formatting pieces: SHA-256 whole and in pieces, the UTC time and cause names in
 * job records, CSV, JSON and summary export, the transcript line the tool writes and the simulator
 * parses, the replay matcher comparing the tool's bytes with a recording, and replay option
 * parsing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "main/JobRecord.h"
#include "main/Sha256.h"
#include "records/RecordColumns.h"
#include "records/RecordsTool.h"
#include "serial/LineTranscript.h"
#include "sim/Replay.h"
#include "sim/Transcript.h"

namespace stb {
namespace {

// ---- SHA-256 ----

struct HashCase {
  std::string input;
  const char* digest;
};

TEST(Sha256, KnownDigestsAcrossBlockBoundaries) {
  // 55 bytes is the longest input whose padding still fits one 64-byte block, so 56 forces a
  // second block; 64 fills a block exactly and 1000 spans many.
  const std::vector<HashCase> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sha256Hex(c.input), c.digest) << c.input.size() << " bytes";
    // The same bytes in uneven pieces.
    Sha256 pieces;
    // Pieces of 7 bytes never line up with the 64-byte block, so Update must carry partial blocks
    // between calls.
    for (std::size_t at = 0; at < c.input.size(); at += 7)
      pieces.Update(c.input.data() + at, std::min<std::size_t>(7, c.input.size() - at));
    EXPECT_EQ(pieces.HexDigest(), c.digest) << c.input.size() << " bytes in pieces";
  }
}

// ---- record texts ----

TEST(JobRecordText, UtcTimeWithMilliseconds) {
  const std::chrono::system_clock::time_point t{std::chrono::milliseconds(1781300090123)};
  // Milliseconds always take three digits and the zone is written as Z; the clock's zero point
  // gives .000.
  EXPECT_EQ(FormatUtcMillis(t), "2026-06-12T21:34:50.123Z");
  EXPECT_EQ(FormatUtcMillis(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
}

TEST(JobRecordText, EveryCauseNameReadsBack) {
  for (JobCause cause :
       {JobCause::Success, JobCause::Refused, JobCause::DownloadFailed, JobCause::FlashCrcError,
        JobCause::FlashWriteError, JobCause::BoxGaveUp, JobCause::FileError, JobCause::DeviceLost,
        JobCause::OperatorAbort, JobCause::ProgramEnded}) {
    // Each cause's name reads back to the same cause; a name with no cause gives an empty result.
    EXPECT_EQ(JobCauseFromName(JobCauseName(cause)), cause) << JobCauseName(cause);
  }
  EXPECT_FALSE(JobCauseFromName("failure"));
  EXPECT_FALSE(JobCauseFromName(""));
}

TEST(RecordExport, CsvFieldsQuotedOnlyWhereTheyMustBe) {
  // A field is quoted only when it holds a comma, quote, line feed or carriage return, and each
  // inner quote is doubled, so a lone quote becomes four.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain text", "plain text"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"\"", "\"\"\"\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(records::CsvField(in), out) << in;
}

TEST(RecordExport, CsvLineHasOneFieldPerHeaderNameAndCrLf) {
  JobRecord r;
  r.id = 7;
  // -1 stands for an unknown size and exports as an empty field.
  r.file_size = -1;  // unknown: empty
  r.blocks_sent = 12;
  r.end_text = "FLASH_WRITE_ERROR0x00010000";
  const std::string header = records::CsvHeader();
  const std::string line = records::CsvLine(r);
  ASSERT_EQ(header.substr(header.size() - 2), "\r\n");
  ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
  // Equal comma counts mean one field per header name, which holds only because no field here
  // contains a comma.
  EXPECT_EQ(std::count(header.begin(), header.end(), ','),
            std::count(line.begin(), line.end(), ','));
  EXPECT_EQ(header.rfind("id,started_at,ended_at,duration_ms,", 0), 0u) << header;
  EXPECT_EQ(line.rfind("7,", 0), 0u) << line;
  EXPECT_NE(line.find(",12,"), std::string::npos) << line;
}

TEST(RecordExport, JsonStringsEscapeEveryByteThatNeedsIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"QV-9000", "\"QV-9000\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"\x7f\xff", "\"\\u007f\\u00ff\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(records::JsonString(in), out);
}

TEST(RecordExport, JsonLineGivesUnknownNumbersAsNull) {
  JobRecord r;
  r.id = 3;
  r.file_size = -1;
  r.duration_ms = 1500;
  const std::string line = records::JsonLine(r);
  // An unset started_at is an empty string, while the unknown file_size of -1 becomes null.
  EXPECT_EQ(line.rfind("{\"id\":3,\"started_at\":\"\",", 0), 0u) << line;
  EXPECT_NE(line.find("\"file_size\":null"), std::string::npos) << line;
  EXPECT_NE(line.find("\"duration_ms\":1500"), std::string::npos) << line;
  EXPECT_EQ(line.back(), '\n');
}

TEST(RecordSummary, CountsCausesMedianAndDays) {
  auto record = [](const char* started, const char* result, const char* cause, int ms) {
    JobRecord r;
    r.started_at = started;
    r.result = result;
    r.cause = cause;
    r.duration_ms = ms;
    return r;
  };
  const std::vector<JobRecord> records = {
      record("2026-12-12T10:00:00.000Z", "success", "success", 4000),
      record("2026-12-12T11:00:00.000Z", "failure", "refused", 1000),
      record("2026-12-11T09:00:00.000Z", "failure", "device-lost", 2500),
      record("2026-12-11T09:30:00.000Z", "failure", "refused", 3000),
  };
  // Causes are counted only for failures and listed by name in alphabetical order; the median of
  // 1000, 2500, 3000 and 4000 ms is the mean of the middle two, 2750 ms.
  EXPECT_EQ(records::Summary(records),
            "jobs: 4\n"
            "successes: 1\n"
            "failures: 3\n"
            "  device-lost: 1\n"
            "  refused: 2\n"
            "median duration: 2.750s\n"
            "by day:\n"
            "  2026-12-12  jobs 2  successes 1  failures 1\n"
            "  2026-12-11  jobs 2  successes 0  failures 2\n");
  // With no records the median shows as ? and no cause or day lines follow.
  EXPECT_EQ(records::Summary({}),
            "jobs: 0\nsuccesses: 0\nfailures: 0\nmedian duration: ?\nby day:\n");
}

// ---- transcripts ----

TEST(LineTranscript, EntriesInTheBoxsFormat) {
  // Microseconds are written as seconds with six decimals, then the bytes in hex, then after # a
  // text view where non-printable bytes show as dots.
  EXPECT_EQ(TranscriptLine(56, LineDirection::ToolToBox, "\x07"), "0.000056 T 07  # .\n");
  EXPECT_EQ(TranscriptLine(3106151, LineDirection::BoxToTool, "ACK\n"),
            "3.106151 B 41434b0a  # ACK.\n");
  const std::string block(100, 'x');
  std::string hex;
  for (int i = 0; i < 100; ++i) hex += "78";
  // The text view stops after 64 bytes and adds "...", while the hex keeps all 100.
  EXPECT_EQ(TranscriptLine(1, LineDirection::ToolToBox, block),
            "0.000001 T " + hex + "  # " + std::string(64, 'x') + "...\n");
}

TEST(LineTranscript, TheBoxAndTheToolWriteAndReadOneFormat) {
  using sim::TranscriptEntry;
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  const std::vector<TranscriptEntry> entries = {
      {0.000056, TranscriptEntry::Direction::ToolToBox, "\x07"},
      {1.5, TranscriptEntry::Direction::BoxToTool, "REQUEST_V217\n"},
      {12.000001, TranscriptEntry::Direction::ToolToBox, bytes},
  };
  // The tool's writer takes whole microseconds and the simulator seconds as a double; both must
  // give the same text, and parsing must return all 256 byte values intact.
  const std::string tool = TranscriptLine(56, LineDirection::ToolToBox, "\x07") +
                           TranscriptLine(1500000, LineDirection::BoxToTool, "REQUEST_V217\n") +
                           TranscriptLine(12000001, LineDirection::ToolToBox, bytes);
  EXPECT_EQ(tool, sim::FormatTranscript(entries));
  const auto parsed = sim::ParseTranscript(tool);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_EQ(parsed->at(2).bytes, bytes);
  EXPECT_EQ(parsed->at(1).direction, TranscriptEntry::Direction::BoxToTool);
}

// ---- replay matching ----

struct MatchCase {
  const char* name;
  std::string expected;
  std::string got;
  bool same;
  std::size_t offset;  // recorded bytes matched at the end
  bool complete;
};

TEST(ReplayMatcher, PollsAreLooseEverythingElseExact) {
  // 0x1f, the poll byte here, is loose: extra polls are accepted, recorded ones may be skipped,
  // and trailing ones still count as complete. A poll before the recording's first byte is taken
  // without moving the offset, and a 0x1f between two other recorded bytes is matched like any
  // byte.
  const std::vector<MatchCase> cases = {
      {"exact",
       "\x07\x1f"
       "UPZIP",
       "\x07\x1f"
       "UPZIP",
       true, 7, true},
      {"more polls",
       "\x07\x1f"
       "ack",
       "\x07\x1f\x1f\x1f"
       "ack",
       true, 5, true},
      {"fewer polls",
       "\x07\x1f\x1f\x1f"
       "ack",
       "\x07"
       "ack",
       true, 7, true},
      {"polls not yet sent", "\x07\x1f\x1f", "\x07", true, 1, true},
      {"different byte",
       "\x07"
       "ack",
       "\x07"
       "acx",
       false, 3, false},
      {"missing reset", "\x07\x1f", "\x1f", true, 0, false},
      {"more than recorded", "ack", "ackX", false, 3, true},
      {"poll inside a block",
       std::string("a\x1f"
                   "b"),
       std::string("a\x1f"
                   "b"),
       true, 3, true},
  };
  for (const auto& c : cases) {
    sim::ToolByteMatcher m(c.expected);
    bool same = true;
    for (char byte : c.got) {
      if (!m.Take(byte)) {
        same = false;
        break;
      }
    }
    EXPECT_EQ(same, c.same) << c.name;
    EXPECT_EQ(m.Offset(), c.offset) << c.name;
    EXPECT_EQ(m.Complete(), c.complete) << c.name;
  }
}

TEST(ReplayOptions, ParsedOnlyWhenAReplayIsAskedFor) {
  struct Case {
    std::vector<std::string> args;
    bool replay;
    std::string error;  // start of the error, empty when none
    double speed;
  };
  // Options come back only when --replay is given; the speed must parse as a number above zero,
  // and options outside the replay ones are refused.
  const std::vector<Case> cases = {
      {{}, false, "", 1},
      {{"--profile=default"}, false, "", 1},
      {{"--replay=t.txt"}, true, "", 1},
      {{"--replay", "t.txt", "--replay-speed", "2.5"}, true, "", 2.5},
      {{"--replay=t.txt", "--replay-speed=0"}, true, "--replay-speed needs", 1},
      {{"--replay=t.txt", "--replay-speed=fast"}, true, "--replay-speed needs", 1},
      {{"--replay"}, true, "--replay needs", 1},
      {{"--replay-speed=2"}, false, "--replay-speed needs --replay", 2},
      {{"--replay=t.txt", "--bad-crc"}, true, "--replay takes no other option", 1},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto options = sim::ParseReplayOptions(c.args, error);
    const std::string where = c.args.empty() ? "(none)" : c.args[0];
    // A prefix check: an empty expected error matches any message, so the next lines check that
    // none was given.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << where << ": " << error;
    if (c.error.empty()) {
      EXPECT_TRUE(error.empty()) << where;
      EXPECT_EQ(options.has_value(), c.replay) << where;
      if (options) {
        EXPECT_EQ(options->file, "t.txt");
        EXPECT_DOUBLE_EQ(options->speed, c.speed);
      }
    }
  }
}

}  // namespace
}  // namespace stb
