#pragma once

// The live progress line the headless program keeps on a terminal's
// standard error: the running phase, its percentage, bytes done of total,
// the rate and the time left. Every other line written to the terminal first
// erases it, so that no line is ever glued to it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "ui/View.h"

namespace stb {

// What one progress line shows; the optional figures are left out when
// unknown.
struct ProgressFigures {
  std::string phase;  // "transfer" or "flash"
  int percent = 0;
  std::optional<std::int64_t> done_bytes;
  std::optional<std::int64_t> total_bytes;
  std::optional<double> bytes_per_second;
  std::optional<double> seconds_left;
};

// "transfer 38%  49.2/128.0 KiB  11.2 KiB/s  0:07 left"
std::string ProgressLineText(const ProgressFigures& figures);

// "0:07", "12:34", "1:02:03"; whole seconds, rounded up so that the line
// never promises less than is left.
std::string DurationText(double seconds);

// The transfer's byte count label "(sent / total)"; none for the empty
// "(  /  )" or anything else.
struct ByteCount {
  std::int64_t done = 0;
  std::int64_t total = 0;
};
std::optional<ByteCount> ParseByteCountLabel(const std::string& text);

// Keeps the progress line on a terminal from the controller's progress
// values and byte count label. Times are passed in, so that the figures
// follow the caller's clock.
class TerminalProgress {
 public:
  using Clock = std::chrono::steady_clock;
  // Figures are taken over this much of the recent past: long enough to
  // smooth the box's pauses, short enough to follow a change of pace.
  static constexpr std::chrono::milliseconds kRateWindow{5000};
  // A line whose percentage has not changed is redrawn at most this often.
  static constexpr std::chrono::milliseconds kRedrawInterval{200};

  explicit TerminalProgress(std::ostream& terminal);

  void SetPercent(ProgressBar bar, int percent, Clock::time_point now);
  void SetByteCountLabel(const std::string& text, Clock::time_point now);
  // Bytes done of total of the first phase, told directly (the database
  // upload has no byte count label); none forgets them.
  void SetByteCount(std::optional<ByteCount> count, Clock::time_point now);
  // Erases the line if it is shown; the next figure draws it again.
  void Clear();
  bool Shown() const { return shown_; }

 private:
  struct Sample {
    Clock::time_point at;
    double amount;  // bytes, or percent when the bytes are not known
  };
  void Record(double amount, Clock::time_point now);
  void Draw(Clock::time_point now, bool force);
  ProgressFigures Figures() const;

  std::ostream& terminal_;
  ProgressBar phase_ = ProgressBar::pb1;
  bool active_ = false;
  int percent_[2] = {0, 0};
  std::optional<ByteCount> bytes_;
  std::deque<Sample> samples_;
  bool shown_ = false;
  std::string last_text_;
  int last_percent_ = -1;
  Clock::time_point last_draw_{};
};

// A stream buffer that runs `before_write` ahead of every write to
// `target`; unbuffered, so that the order of writes to several such buffers
// over one terminal is kept.
class GuardedStreamBuf : public std::streambuf {
 public:
  GuardedStreamBuf(std::streambuf* target, std::function<void()> before_write);

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  std::streambuf* target_;
  std::function<void()> before_write_;
};

// An output stream over another one that erases the progress line before
// anything is written through it.
class GuardedStream : public std::ostream {
 public:
  GuardedStream(std::ostream& target, std::function<void()> before_write);

 private:
  GuardedStreamBuf buf_;
};

}  // namespace stb
