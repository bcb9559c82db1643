/*
 * Checks how a received line becomes a keyword and argument and how that pair is then read:
 * SplitLine cuts the line, RewriteLoaderVersion reshapes the loader's version request,
 * IsBadFlashCrc recognises one exact report, and LinkEntryNumber picks the handler entry for a
 * keyword.
 */
#include "protocol/LinkMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace stb {
namespace {

using namespace std::string_literals;

// Only the first colon splits, and every byte, NUL included, is kept; the argument is cut to 300
// bytes, but the keyword, as the 1000-byte row shows, is never cut.
TEST(LinkMessage, SplitLineAtTheFirstColon) {
  const struct {
    std::string line;
    LinkMessage expected;
  } cases[] = {
      {"REQUEST_BLOCK", {"REQUEST_BLOCK", ""}},
      {"1024DOWN_ERR:0012", {"1024DOWN_ERR", "0012"}},
      {"TargetInfo:a:b", {"TargetInfo", "a:b"}},
      {":x", {"", "x"}},
      {"ACK:", {"ACK", ""}},
      {"", {"", ""}},
      {"BAD CRC : Flash image !!", {"BAD CRC ", " Flash image !!"}},
      {"A\0B:\0\t"s, {"A\0B"s, "\0\t"s}},
      {"K:" + std::string(300, 'a'), {"K", std::string(300, 'a')}},
      {"K:" + std::string(300, 'a') + "b", {"K", std::string(300, 'a')}},
      {"K:" + std::string(400, 'z'), {"K", std::string(300, 'z')}},
      {std::string(1000, 'k'), {std::string(1000, 'k'), ""}},
  };
  for (const auto& c : cases) {
    // Only the first 40 bytes go into the trace so the long rows stay readable.
    SCOPED_TRACE(c.line.substr(0, 40));
    EXPECT_EQ(SplitLine(c.line), c.expected);
  }
}

// A keyword holding REQUEST_V, other than exactly REQUEST_VERSION, is split nine characters from
// its start and at most three following characters become the argument, replacing any the line
// had: REQUEST_V21745 gives 217, and xREQUEST_V217 gives xREQUEST_ and V21. Lowercase v is no
// match.
TEST(LinkMessage, LoaderVersionRewrite) {
  const struct {
    LinkMessage in;
    LinkMessage out;
  } cases[] = {
      {{"REQUEST_V217", ""}, {"REQUEST_V", "217"}},
      {{"REQUEST_V2", ""}, {"REQUEST_V", "2"}},
      {{"REQUEST_V21745", ""}, {"REQUEST_V", "217"}},
      {{"REQUEST_V", ""}, {"REQUEST_V", ""}},
      {{"REQUEST_V217", "argument"}, {"REQUEST_V", "217"}},  // the line's own argument goes
      {{"REQUEST_VERSION", "1,2"}, {"REQUEST_VERSION", "1,2"}},
      {{"REQUEST_VERSIONS", "1"}, {"REQUEST_V", "ERS"}},
      {{"xREQUEST_V217", ""}, {"xREQUEST_", "V21"}},
      {{"REQUEST_v217", ""}, {"REQUEST_v217", ""}},
      {{"REQUEST_MODE", "a"}, {"REQUEST_MODE", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.keyword);
    EXPECT_EQ(RewriteLoaderVersion(c.in), c.out);
  }
}

// Both parts must match exactly, the keyword's trailing space and the double "!!" included; the
// unsplit line does not count.
TEST(LinkMessage, BadFlashCrcIsTheWholeLine) {
  EXPECT_TRUE(IsBadFlashCrc({"BAD CRC ", " Flash image !!"}));
  EXPECT_FALSE(IsBadFlashCrc({"BAD CRC", " Flash image !!"}));
  EXPECT_FALSE(IsBadFlashCrc({"BAD CRC ", " Flash image !"}));
  EXPECT_FALSE(IsBadFlashCrc({"BAD CRC : Flash image !!", ""}));
}

// Entries are numbered from 1 and 0 means no handler; ACK and ack reach different entries, and the
// BAD CRC keyword reaches its entry only with its exact argument.
TEST(LinkMessage, EveryKeywordReachesItsEntry) {
  const struct {
    LinkMessage message;
    int entry;
  } cases[] = {
      {{"FLASH_WRITE_ERROR", "x"}, 1},
      {{"TargetInfo", "x"}, 2},
      {{"5518 DVB-T STB Boot-Loader SW\t Version 2.0.2(new)", ""}, 3},
      {{"REQUEST_MODE", ""}, 4},
      {{"REQUEST_V", "217"}, 5},
      {{"BL_FLASH_INFO", ""}, 6},
      {{"FLASH_INFO", ""}, 7},
      {{"BL_FLASH_END", ""}, 8},
      {{"REQUEST_VERSION", "a,b"}, 9},
      {{"ACK", ""}, 10},
      {{"REQUEST_BLOCK", ""}, 11},
      {{"REQUEST_START_BLOCK", ""}, 12},
      {{"REQDATA_START_BLOCK", ""}, 13},
      {{"REQDATA_BLOCK", ""}, 14},
      {{"ack", ""}, 15},
      {{"REQUEST_DOWNLOAD", ""}, 16},
      {{"REQUEST_1024DOWN", ""}, 17},
      {{"1024DOWN_ERR", "0012"}, 18},
      {{"1024DOWN_SUCCESS", ""}, 19},
      {{"REQUEST_TOTALCRC", ""}, 20},
      {{"DOWN_SUCCESS", ""}, 21},
      {{"RAMCRC_SUCCESS", ""}, 22},
      {{"SEND_DECODE_SIZE", "12"}, 23},
      {{"FLASHCRC_SUCCESS", ""}, 24},
      {{"BAD CRC ", " Flash image !!"}, 25},
      {{"FLASH_WRITE", ""}, 26},
      {{"4096FLASH_WRITE", ""}, 27},
      {{"UPGRADE_SUCCESS", ""}, 28},
      {{"RESPONSE_DOWNLOAD_FAIL", ""}, 29},
      {{"NO_ACKNOWLEDGE with PC.", ""}, 30},
      // Whole-keyword, case-sensitive equality only.
      {{"Ack", ""}, 0},
      {{"aCK", ""}, 0},
      {{"ACK ", ""}, 0},
      {{"", ""}, 0},
      {{"REQUEST", ""}, 0},
      {{"REQUEST_BLOCKS", ""}, 0},
      {{"BAD CRC ", ""}, 0},
      {{"5518 DVB-T STB Boot-Loader SW  Version 2.0.2(new)", ""}, 0},
      {{"NO_ACKNOWLEDGE with PC", ""}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.keyword);
    EXPECT_EQ(LinkEntryNumber(c.message), c.entry);
  }
}

}  // namespace
}  // namespace stb
