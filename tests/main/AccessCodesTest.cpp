/*
 * Checks the access-code helpers: the shape of the codes that start-up builds, and
 * AdvanceCodeMatch. That function moves a 1-based position through a code one key at a time and
 * leaves it at the code length plus 1 once the code is fully typed.
 */
#include "main/AccessCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace stb {
namespace {

TEST(AccessCodes, BuiltCodesHaveTheirShape) {
  const std::string supervisor = StartupSupervisorCode();
  EXPECT_EQ(supervisor.size(), 5u);
  EXPECT_TRUE(std::all_of(supervisor.begin(), supervisor.end(),
                          [](unsigned char c) { return std::isdigit(c) != 0; }));
  const std::string engineer = EngineerCodeText();
  EXPECT_EQ(engineer.size(), 5u);
  EXPECT_TRUE(std::all_of(engineer.begin(), engineer.end(),
                          [](unsigned char c) { return std::islower(c) != 0; }));
  EXPECT_EQ(DbRxCodeText(), "kwpfmuv");
}

struct MatchCase {
  const char* name;
  const char* code;
  const char* keys;
  std::int32_t final_pos;
};

// Worked case: for code "aab" and keys "aaab", two a's reach position 3. The third a mismatches b
// and equals the first character, so it restarts at 2. Then b mismatches a and restarts at 1.
TEST(AccessCodes, MatcherFollowsTheKeys) {
  const MatchCase cases[] = {
      {"whole code", "abcde", "abcde", 6},
      {"prefix", "abcde", "abc", 4},
      {"wrong key restarts", "abcde", "abcx", 1},
      {"wrong key equal to first char", "abcde", "aba", 2},
      {"first char repeated", "abcde", "aaaa", 2},
      {"wrong key then code again", "abcde", "abxabcde", 6},
      {"no back-tracking beyond first char", "aab", "aaab", 1},
      {"key after completion restarts", "ab", "abx", 1},
      {"first char after completion", "ab", "aba", 2},
      {"case-sensitive", "abcde", "ABCDE", 1},
      {"digits", "50123", "550123", 6},
      {"empty code stays at start", "", "xyz", 1},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t pos = 1;
    for (const char* k = c.keys; *k; ++k) AdvanceCodeMatch(c.code, pos, *k);
    EXPECT_EQ(pos, c.final_pos);
  }
}

// A position outside the code resets to 1; from position 0, 'a' still matches and moves to 2.
TEST(AccessCodes, PositionOutsideTheCodeOnlyRestarts) {
  std::int32_t pos = 9;  // left over from a longer code
  AdvanceCodeMatch("abc", pos, 'c');
  EXPECT_EQ(pos, 1);
  pos = 0;
  AdvanceCodeMatch("abc", pos, 'a');
  EXPECT_EQ(pos, 2);
}

// An empty code is never complete, even at position 1.
TEST(AccessCodes, EmptyCodeNeverCompletes) {
  EXPECT_FALSE(CodeComplete("", 1, 1));
  EXPECT_TRUE(CodeComplete("ab", 3, 3));
  EXPECT_FALSE(CodeComplete("ab", 2, 3));
}

}  // namespace
}  // namespace stb
