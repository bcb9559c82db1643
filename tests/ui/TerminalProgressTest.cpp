/*
 * Checks the terminal progress renderer in two ways. The text builders (line text, durations, byte
 * count labels) are run against tables of cases. A TerminalProgress writing into a string stream
 * is fed explicit time points, so rate, time left and redraw throttling come out the same on every
 * run. The rig drains the captured output after each step, so each expectation sees only what the
 * latest calls wrote. The last test checks that a GuardedStream runs its guard before text reaches
 * the stream the progress line shares.
 */
#include "ui/TerminalProgress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace stb {
namespace {

using namespace std::chrono_literals;
using Clock = TerminalProgress::Clock;

// The ANSI erase-to-end-of-line sequence. Every drawn line starts with a carriage return and ends
// with this, so a shorter line leaves no characters of a longer one behind.
constexpr const char* kErase = "\x1b[K";

TEST(ProgressLineText, ShowsTheFiguresThatAreKnown) {
  struct Case {
    ProgressFigures figures;
    std::string text;
  };
  // A figure left empty drops its part of the line. In the fourth case the 1048576-byte total
  // picks MiB, so 1047552 bytes show as 1.0. The rate of 11571.2 B/s is below a MiB and shows as
  // 11.3 KiB/s. The 0.09 s left rounds up to 0:01.
  const Case cases[] = {
      {{"transfer", 38, 50381, 131072, 11468.8, 7.0},
       "transfer 38%  49.2/128.0 KiB  11.2 KiB/s  0:07 left"},
      {{"transfer", 0, 0, 131072, std::nullopt, std::nullopt}, "transfer 0%  0.0/128.0 KiB"},
      // The total decides the unit of both counts; the rate has its own.
      {{"transfer", 50, 4194304, 8388608, 2.5 * 1024 * 1024, 1.6},
       "transfer 50%  4.0/8.0 MiB  2.5 MiB/s  0:02 left"},
      {{"transfer", 99, 1047552, 1048576, 11571.2, 0.09},
       "transfer 99%  1.0/1.0 MiB  11.3 KiB/s  0:01 left"},
      {{"flash", 40, std::nullopt, std::nullopt, std::nullopt, 3.0}, "flash 40%  0:03 left"},
      {{"flash", 100, std::nullopt, std::nullopt, std::nullopt, 0.0}, "flash 100%  0:00 left"},
      {{"transfer", 12, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "transfer 12%"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressLineText(c.figures), c.text);
}

TEST(ProgressLineText, DurationsRoundUpToWholeSeconds) {
  // Seconds are rounded up, then split into minutes and seconds, with an hour field only from 3600
  // on. So 59.5 becomes 60 and reads 1:00, 3723 is 1 h 2 min 3 s, and a negative input clamps to
  // 0:00.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0:00"},     {0.2, "0:01"},       {59.0, "0:59"},      {59.5, "1:00"}, {754.0, "12:34"},
      {3599.0, "59:59"}, {3600.0, "1:00:00"}, {3723.0, "1:02:03"}, {-5.0, "0:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(DurationText(seconds), text) << seconds;
}

TEST(ProgressLineText, ByteCountLabelIsReadOnlyWhenWellFormed) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::int64_t, std::int64_t>> count;
  };
  // Only the exact form "(done / total)" is accepted: one space on each side of the slash, and
  // non-negative decimals that fit in 64 bits. A missing parenthesis, a missing space, a sign,
  // trailing text or a 20-digit number each give no value.
  const Case cases[] = {
      {"(1024 / 131072)", std::pair<std::int64_t, std::int64_t>{1024, 131072}},
      {"(0 / 0)", std::pair<std::int64_t, std::int64_t>{0, 0}},
      {"(  /  )", std::nullopt},
      {"", std::nullopt},
      {"(1024 / 131072", std::nullopt},
      {"(1024/131072)", std::nullopt},
      {"(-1 / 5)", std::nullopt},
      {"(1 / 5) ", std::nullopt},
      {"(99999999999999999999 / 5)", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseByteCountLabel(c.text);
    // ASSERT stops the case on a mismatch, so the dereference below never reads an empty optional.
    ASSERT_EQ(parsed.has_value(), c.count.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->done, c.count->first) << c.text;
      EXPECT_EQ(parsed->total, c.count->second) << c.text;
    }
  }
}

// Drives the renderer as the controller does during a download: the
// percentage of confirmed blocks, then the byte count label.
struct ProgressRig : ::testing::Test {
  std::ostringstream terminal;
  TerminalProgress progress{terminal};
  // Fixed starting point. Every call passes t0 plus an offset, so no test depends on real elapsed
  // time.
  Clock::time_point t0 = Clock::now();

  // Returns and empties what the renderer has written, so the next expectation sees only the calls
  // made since.
  std::string Take() {
    std::string text = terminal.str();
    terminal.str("");
    return text;
  }
  // Reports one block in the controller's order: percentage first, then the label, both stamped t0
  // + at.
  void Block(int percent, std::int64_t done, std::int64_t total, Clock::duration at) {
    progress.SetPercent(ProgressBar::pb1, percent, t0 + at);
    progress.SetByteCountLabel("(" + std::to_string(done) + " / " + std::to_string(total) + ")",
                               t0 + at);
  }
};

TEST_F(ProgressRig, TransferLineShowsBytesRateAndTimeLeft) {
  Block(0, 1024, 10240, 0ms);
  EXPECT_EQ(Take(), std::string("\rtransfer 0%  1.0/10.0 KiB") + kErase);
  // 1 KiB more per second: 9 KiB left at 1 KiB/s after the second block.
  Block(10, 2048, 10240, 1000ms);
  // After the second block, 10240 − 2048 = 8192 bytes are left at 1024 B/s, which gives 8 s, shown
  // as 0:08.
  EXPECT_EQ(Take(), std::string("\rtransfer 10%  2.0/10.0 KiB  1.0 KiB/s  0:08 left") + kErase);
}

// The database upload has no byte count label: the controller tells its
// bytes directly, and the line reads as a download's.
TEST_F(ProgressRig, BytesToldDirectlyShowAsTheLabelsDo) {
  progress.SetPercent(ProgressBar::pb1, 10, t0);
  progress.SetByteCount(ByteCount{1024, 10240}, t0);
  // Drops the first draw; only the line after the second pair has two readings and so a rate.
  Take();
  progress.SetPercent(ProgressBar::pb1, 20, t0 + 1s);
  progress.SetByteCount(ByteCount{2048, 10240}, t0 + 1s);
  const std::string text = Take();
  // Both calls may draw, so only the last line, from its final carriage return on, is compared.
  EXPECT_EQ(text.substr(text.rfind('\r')),
            std::string("\rtransfer 20%  2.0/10.0 KiB  1.0 KiB/s  0:08 left") + kErase);
}

TEST_F(ProgressRig, RateFollowsTheRecentPastOnly) {
  Block(0, 1024, 102400, 0ms);
  // Slow at first, then 10 KiB/s for longer than the window.
  Block(1, 2048, 102400, 10s);
  for (int i = 1; i <= 8; ++i) Block(2 + i, 2048 + i * 10240, 102400, 10s + i * 1s);
  const std::string text = Take();
  const auto last = text.rfind('\r');
  // Last block: 2048 + 8 × 10240 = 83968 bytes = 82.0 KiB. The 18432 bytes left at 10240 B/s take
  // 1.8 s, rounded up to 0:02. An average taken from t0 would give 82944 bytes over 18 s, about
  // 4.5 KiB/s, so the expected 10.0 shows the slow start has left the window.
  EXPECT_EQ(text.substr(last),
            std::string("\rtransfer 10%  82.0/100.0 KiB  10.0 KiB/s  0:02 left") + kErase);
}

TEST_F(ProgressRig, FlashPhaseEstimatesTimeLeftFromThePercentage) {
  Block(99, 10240, 10240, 0ms);
  progress.SetPercent(ProgressBar::pb1, 100, t0 + 1ms);
  Take();
  // The second bar's readings are labelled flash, and its time left comes from the percentage
  // alone.
  progress.SetPercent(ProgressBar::pb2, 0, t0 + 2s);
  EXPECT_EQ(Take(), "") << "a phase at 0% shows nothing new";
  progress.SetPercent(ProgressBar::pb2, 20, t0 + 2s);
  EXPECT_EQ(Take(), std::string("\rflash 20%") + kErase);
  progress.SetPercent(ProgressBar::pb2, 40, t0 + 4s);
  // Twenty points in the 2 s since the 20% reading means 10 points per second, so the 60 points
  // left take 0:06.
  EXPECT_EQ(Take(), std::string("\rflash 40%  0:06 left") + kErase);
}

TEST_F(ProgressRig, ClearErasesTheShownLineOnceAndNextFigureRedraws) {
  progress.Clear();
  EXPECT_EQ(Take(), "") << "nothing shown, nothing erased";
  Block(0, 1024, 10240, 0ms);
  Take();
  progress.Clear();
  progress.Clear();
  // The second Clear writes nothing, since only a shown line is erased.
  EXPECT_EQ(Take(), std::string("\r") + kErase);
  EXPECT_FALSE(progress.Shown());
  Block(0, 1024, 10240, 1ms);
  EXPECT_EQ(Take(), std::string("\rtransfer 0%  1.0/10.0 KiB") + kErase)
      << "an unchanged line is drawn again after it was erased";
}

TEST_F(ProgressRig, UnchangedPercentageRedrawsAtMostEveryInterval) {
  Block(5, 1024, 1024000, 0ms);
  Take();
  Block(5, 2048, 1024000, 10ms);
  EXPECT_EQ(Take(), "");
  // The same percentage draws again only once kRedrawInterval has passed since the last draw; 10
  // ms after it, nothing was drawn.
  Block(5, 3072, 1024000, TerminalProgress::kRedrawInterval + 1ms);
  EXPECT_NE(Take(), "");
  Block(6, 4096, 1024000, TerminalProgress::kRedrawInterval + 2ms);
  EXPECT_NE(Take(), "") << "a new percentage is shown at once";
}

TEST_F(ProgressRig, ResetDrawsNothingAndStartsTheFiguresAfresh) {
  Block(50, 5120, 10240, 0ms);
  Block(60, 6144, 10240, 1s);
  progress.Clear();
  Take();
  progress.SetPercent(ProgressBar::pb1, 0, t0 + 2s);
  progress.SetPercent(ProgressBar::pb2, 0, t0 + 2s);
  // A blank label parses to no count. With both bars back at 0 as well, the renderer has nothing
  // to show.
  progress.SetByteCountLabel("(  /  )", t0 + 2s);
  EXPECT_EQ(Take(), "");
  Block(0, 1024, 10240, 60s);
  EXPECT_EQ(Take(), std::string("\rtransfer 0%  1.0/10.0 KiB") + kErase)
      << "no rate carried over from the last job";
}

TEST(GuardedStream, RunsTheGuardBeforeEveryWriteAndKeepsOrder) {
  std::ostringstream target;
  TerminalProgress progress(target);
  GuardedStream out(target, [&] { progress.Clear(); });
  progress.SetByteCountLabel("(1024 / 2048)", Clock::now());
  out << "DownLoad Success" << '\n' << std::flush;
  out << 'x';
  // The label draws straight to target. The first write through out runs Clear, which erases that
  // line before the text. Later writes find nothing shown, so they add no further erase.
  EXPECT_EQ(target.str(), std::string("\rtransfer 0%  1.0/2.0 KiB") + kErase + "\r" + kErase +
                              "DownLoad Success\nx");
}

}  // namespace
}  // namespace stb
