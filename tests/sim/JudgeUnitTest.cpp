// The pure parts of the box's judgement: which tokens a tool may send to a
// box, the poll period, the blocks an image makes, order statistics and the
// job report.

#include <gtest/gtest.h>

#include <functional>

#include "sim/BoxProfile.h"
#include "sim/BoxSim.h"
#include "sim/Judge.h"

namespace stb::sim {
namespace {

using std::chrono::milliseconds;

TEST(JudgeTokens, WhatTheToolsRulesCanChooseForEachBox) {
  struct Case {
    const char* profile;
    std::function<void(BoxProfile&)> change;
    const char* token;
    bool possible;
  };
  const auto none = [](BoxProfile&) {};
  const auto loader = [](int version) {
    return [version](BoxProfile& p) { p.loader_version = version; };
  };
  const auto chip = [](std::uint16_t code) {
    return [code](BoxProfile& p) { p.chip_code = code; };
  };
  for (const Case& c : {
           // Loader 0x217 (release 23) with the SST 2 MB chip.
           Case{"default", none, "BL___", false},
           Case{"default", none, "LD___", true},
           Case{"default", none, "BL256", true},
           Case{"default", none, "NL256", true},  // a loader image with the NA 256K type
           Case{"default", none, "LD128", true},
           Case{"default", none, "LD256", false},
           Case{"default", none, "UPZIP", true},
           Case{"default", none, "NONE", true},
           Case{"default", none, "zpSPR", true},
           Case{"default", none, "QDATA", true},
           // Another chip takes the newer loader tokens away.
           Case{"default", chip(0x22C4), "LD___", false},
           Case{"default", chip(0x22C4), "BL256", false},
           Case{"default", chip(0x22C4), "NL256", true},
           // Release 22 and release 20.
           Case{"default", loader(0x016), "BL___", false},
           Case{"default", loader(0x016), "LD___", true},
           Case{"default", loader(0x016), "LD256", true},
           Case{"default", loader(0x014), "BL___", true},
           Case{"default", loader(0x014), "BL256", true},
           Case{"default", loader(0x014), "LD128", false},
           // A 0x29x loader gets "zpSPR" and "SUPER", never "UPZIP" or "NONE".
           Case{"loader-295", none, "UPZIP", false},
           Case{"loader-295", none, "NONE", false},
           Case{"loader-295", none, "zpSPR", true},
           // The old loader knows four tokens only.
           Case{"old-loader", none, "UPZIP", false},
           Case{"old-loader", none, "zpSPR", false},
           Case{"old-loader", none, "LD___", false},
           Case{"old-loader", none, "BL___", true},
           Case{"old-loader", none, "PC___", true},
           Case{"old-loader", none, "SUPER", true},
           Case{"old-loader", none, "QDATA", true},
       }) {
    BoxProfile p = *ProfileByName(c.profile);
    c.change(p);
    EXPECT_EQ(TokenPossible(p, c.token), c.possible)
        << c.profile << " loader " << std::hex << p.loader_version << " chip " << p.chip_code
        << " token " << c.token;
  }
}

TEST(JudgePolls, CountAgainstThePeriodWithAStallAllowance) {
  struct Case {
    std::vector<int> ms;  // read times of the polls
    std::optional<std::size_t> fault_at;
  };
  for (const Case& c : {
           Case{{0}, std::nullopt}, Case{{0, 100, 200, 300}, std::nullopt},
           Case{{0, 0, 0}, std::nullopt},           // a stalled box reads three at once
           Case{{0, 300, 300, 300}, std::nullopt},  // a stall later on
           Case{{0, 0, 0, 0}, 3u},                  // a burst
           Case{{0, 10, 20, 30, 40, 50}, 3u},       // polls every 10 ms
           Case{{0, 100, 1200}, 2u},                // a poll a second late
       }) {
    std::vector<std::chrono::nanoseconds> times;
    for (int ms : c.ms) times.push_back(milliseconds(ms));
    const auto fault = CheckPollTimes(times);
    ASSERT_EQ(fault.has_value(), c.fault_at.has_value()) << ::testing::PrintToString(c.ms);
    if (fault) {
      EXPECT_EQ(fault->index, *c.fault_at) << fault->text;
    }
  }
}

std::string Header(char type = 'C', const std::string& model = "QV-9000") {
  return std::string("QUIV") + "010000" + "104508" + "022100" + "0000000064" + type + model + "x";
}

std::string Payload(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + 3);
  return data;
}

TEST(JudgeImage, BlocksArePayloadPaddedToFourBlocks) {
  const std::string payload = Payload(2500);
  const auto t = ExpectTransfer(Header() + payload, "QUIV", 0);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->start_block, 64);
  EXPECT_EQ(t->block_count, 4);
  EXPECT_EQ(t->model, "QV-9000");
  EXPECT_EQ(t->blocks, payload + std::string(4096 - 2500, '\0'));
  EXPECT_EQ(t->scrambled_block, -1);

  // A "QDBASE" file counts 192 bytes of payload, but blocks are read to
  // the end of the file.
  const std::string db = Payload(10000);
  const auto q = ExpectTransfer(Header('S') + db, "QUIV", 0);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->block_count, 4);
  EXPECT_EQ(q->blocks, db.substr(0, 4096));
}

TEST(JudgeImage, ScrambleRecordLandsWhereTheReadPlacedBytes) {
  const std::string header = Header();
  // Signature, model name and the 21 header bytes after the signature, cut at 28.
  const std::string record = std::string("QUIV") + "QV-9000" + header.substr(4, 17);
  ASSERT_EQ(record.size(), 28u);
  EXPECT_EQ(ScrambleRecord("QUIV", "QV-9000", header.substr(4, 21)), record);
  // A short record ends in zeros.
  EXPECT_EQ(ScrambleRecord("QUIV", "A", header.substr(4, 21)),
            std::string("QUIVA") + header.substr(4, 21) + std::string(2, '\0'));

  auto added = [&](std::string bytes, std::size_t from, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      bytes[from + i] = static_cast<char>(static_cast<unsigned char>(bytes[from + i]) +
                                          static_cast<unsigned char>(record[i]));
    return bytes;
  };
  struct Case {
    char type;
    std::size_t payload;
    int block;                // that carries the record
    std::size_t from, count;  // bytes of the transfer that change
  };
  for (const Case& c : {
           Case{'C', 4096, 3, 3 * 1024 + 996, 28},        // last block, full
           Case{'C', 3072 + 1000, 3, 3 * 1024 + 996, 4},  // last block read short
           Case{'C', 2500, 3, 0, 0},                      // last block only padding
           Case{'Z', 4096, 0, 0, 28},                     // compressed: the first block
           Case{'Z', 10, 0, 0, 10},                       // first block read short
       }) {
    const std::string payload = Payload(c.payload);
    const auto t = ExpectTransfer(Header(c.type) + payload, "QUIV", 1);
    ASSERT_TRUE(t);
    std::string plain = payload;
    plain.resize(4096, '\0');
    EXPECT_EQ(t->scrambled_block, c.block) << c.type << c.payload;
    EXPECT_EQ(t->blocks, added(plain, c.from, c.count)) << c.type << " " << c.payload;
    EXPECT_EQ(t->unscrambled, plain.substr(static_cast<std::size_t>(c.block) * 1024, 1024));
  }
}

TEST(JudgeImage, FilesTheBoxCannotExpect) {
  std::string why;
  EXPECT_FALSE(ExpectTransfer("TDMTDMTDM1" + Payload(100), "QUIV", 0, &why));
  EXPECT_EQ(why, "the file does not begin with the signature \"QUIV\"");
  EXPECT_FALSE(ExpectTransfer("QUIV010000104508", "QUIV", 0, &why));
  EXPECT_EQ(why, "the header ends before the type letter");
  EXPECT_FALSE(
      ExpectTransfer(Header().substr(0, 22) + "00000000x4C" + "QV-9000x", "QUIV", 0, &why));
  EXPECT_EQ(why, "the start block \"00000000x4\" is not a decimal number");
}

TEST(JudgeFigures, OrderStatisticsAndTheReport) {
  EXPECT_EQ(Median({}), 0);
  EXPECT_EQ(Median({3, 1, 2}), 2);
  std::vector<double> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back(i);
  EXPECT_EQ(Percentile(hundred, 0.99), 99);
  EXPECT_EQ(Percentile(hundred, 1.0), 100);

  JobResult job;
  job.number = 2;
  job.kind = "image download";
  job.token = "PC___";
  job.resets = 1;
  job.verdict = "completed with violations";
  job.violations = {"byte 7: expected \"ack\", got \"xac\"", "byte 9: two"};
  EXPECT_EQ(job.Report(),
            "job 2: image download (PC___), resets 1: completed with violations [2 violation(s)]\n"
            "  violation: byte 7: expected \"ack\", got \"xac\"\n"
            "  violation: byte 9: two");
  job.wire_seconds = 1.0;
  job.reactions = {0.001, 0.003};
  job.wall_seconds = 1.005;
  EXPECT_NEAR(job.BoxShare(), 0.001, 1e-9);
}

}  // namespace
}  // namespace stb::sim
