/*
 * Draws one self-overwriting progress line on a terminal from progress-bar percentages and
 * byte-count labels. SetPercent and SetByteCount add samples for the current phase through Record.
 * Figures turns those samples into a rate and the time left, ProgressLineText words them, and Draw
 * writes the line only when it has changed enough. GuardedStreamBuf runs a callback before each
 * write of other output, such as a call to Clear.
 */
#include "ui/TerminalProgress.h"

#include <cmath>
#include <cstdio>

namespace stb {

namespace {

constexpr double kKiB = 1024.0;           // bytes
constexpr double kMiB = 1024.0 * 1024.0;  // bytes
constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;
constexpr const char* kEraseToEnd = "\x1b[K";  // the terminal's "erase to end of line"

std::string OneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Leading decimal digits of `text` from `at`, spaces before them skipped.
std::optional<std::int64_t> NumberAt(const std::string& text, std::size_t& at) {
  while (at < text.size() && text[at] == ' ') ++at;
  const std::size_t start = at;
  std::int64_t value = 0;
  constexpr std::size_t kMaxDigits = 15;  // far beyond any image, far below overflow
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // A sixteenth digit rejects the whole number instead of truncating it.
    if (at - start == kMaxDigits) return std::nullopt;
    value = value * 10 + (text[at] - '0');
    ++at;
  }
  if (at == start) return std::nullopt;
  return value;
}

}  // namespace

std::string DurationText(double seconds) {
  // Rounds up to whole seconds, so 59.1 s shows as 1:00 and 3725.2 s as 1:02:06; zero or negative
  // gives 0:00.
  const long long whole = seconds > 0 ? static_cast<long long>(std::ceil(seconds)) : 0;
  const long long hours = whole / kSecondsPerHour;
  const long long minutes = whole % kSecondsPerHour / kSecondsPerMinute;
  const long long secs = whole % kSecondsPerMinute;
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, secs);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, secs);
  }
  return text;
}

std::string ProgressLineText(const ProgressFigures& f) {
  std::string line = f.phase + " " + std::to_string(f.percent) + "%";
  if (f.done_bytes && f.total_bytes) {
    // Both counts in the unit that suits the total.
    const bool mib = static_cast<double>(*f.total_bytes) >= kMiB;
    const double unit = mib ? kMiB : kKiB;
    line += "  " + OneDecimal(static_cast<double>(*f.done_bytes) / unit) + "/" +
            OneDecimal(static_cast<double>(*f.total_bytes) / unit) + (mib ? " MiB" : " KiB");
  }
  if (f.bytes_per_second) {
    const bool mib = *f.bytes_per_second >= kMiB;
    line +=
        "  " + OneDecimal(*f.bytes_per_second / (mib ? kMiB : kKiB)) + (mib ? " MiB/s" : " KiB/s");
  }
  if (f.seconds_left) line += "  " + DurationText(*f.seconds_left) + " left";
  return line;
}

std::optional<ByteCount> ParseByteCountLabel(const std::string& text) {
  if (text.empty() || text.front() != '(' || text.back() != ')') return std::nullopt;
  std::size_t at = 1;
  const auto done = NumberAt(text, at);
  if (!done) return std::nullopt;
  // Example: "(1024 / 4096)" gives 1024 and 4096. Spaces after '(' or after the slash are also
  // skipped, but anything other than the closing ')' after the total fails.
  if (text.compare(at, 3, " / ") != 0) return std::nullopt;
  at += 3;
  const auto total = NumberAt(text, at);
  if (!total || at != text.size() - 1) return std::nullopt;
  return ByteCount{*done, *total};
}

// ---- TerminalProgress ----

TerminalProgress::TerminalProgress(std::ostream& terminal) : terminal_(terminal) {}

void TerminalProgress::SetPercent(ProgressBar bar, int percent, Clock::time_point now) {
  const int index = bar == ProgressBar::pb1 ? 0 : 1;
  percent_[index] = percent;
  if (percent <= 0) {
    // A reset, or a phase about to begin: its figures start afresh.
    if (phase_ == bar) {
      samples_.clear();
      active_ = false;
    }
    // A fresh transfer forgets the byte count, so percentages drive the line until the next label.
    if (bar == ProgressBar::pb1) bytes_.reset();
    return;
  }
  if (!active_ || phase_ != bar) {
    phase_ = bar;
    active_ = true;
    samples_.clear();
  }
  // During a download the byte count label follows every percentage and
  // draws the line with both.
  if (phase_ == ProgressBar::pb1 && bytes_) return;
  Record(percent, now);
  Draw(now, false);
}

void TerminalProgress::SetByteCountLabel(const std::string& text, Clock::time_point now) {
  SetByteCount(ParseByteCountLabel(text), now);
}

void TerminalProgress::SetByteCount(std::optional<ByteCount> count, Clock::time_point now) {
  if (!count) {
    bytes_.reset();
    return;
  }
  // Percent samples and byte samples are in different units, so the samples are cleared when bytes
  // take over.
  if (!bytes_ && phase_ == ProgressBar::pb1) samples_.clear();  // from percent to bytes
  bytes_ = count;
  if (!active_) {
    phase_ = ProgressBar::pb1;
    active_ = true;
    samples_.clear();
  }
  // While the flash bar is the phase, the count is stored but nothing is recorded or drawn.
  if (phase_ != ProgressBar::pb1) return;
  Record(static_cast<double>(count->done), now);
  Draw(now, false);
}

void TerminalProgress::Record(double amount, Clock::time_point now) {
  samples_.push_back({now, amount});
  // Keep the oldest sample that still reaches back a whole window.
  while (samples_.size() > 2 && now - samples_[1].at >= kRateWindow) samples_.pop_front();
}

ProgressFigures TerminalProgress::Figures() const {
  ProgressFigures f;
  const bool transfer = phase_ == ProgressBar::pb1;
  f.phase = transfer ? "transfer" : "flash";
  f.percent = percent_[transfer ? 0 : 1];
  const bool by_bytes = transfer && bytes_;
  if (by_bytes) {
    f.done_bytes = bytes_->done;
    f.total_bytes = bytes_->total;
  }
  if (samples_.size() < 2) return f;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  const double seconds = std::chrono::duration<double>(last.at - first.at).count();
  const double gained = last.amount - first.amount;
  if (seconds <= 0 || gained <= 0) return f;
  const double per_second = gained / seconds;
  // Example by percent: 10% and then 30% four seconds later is 5 points a second, so at 30% the 70
  // points left take 14 s.
  const double left = by_bytes ? static_cast<double>(bytes_->total - bytes_->done)
                               : 100.0 - static_cast<double>(f.percent);
  if (by_bytes) f.bytes_per_second = per_second;
  f.seconds_left = left > 0 ? left / per_second : 0.0;
  return f;
}

void TerminalProgress::Draw(Clock::time_point now, bool force) {
  const ProgressFigures figures = Figures();
  const std::string text = ProgressLineText(figures);
  const bool percent_changed = figures.percent != last_percent_;
  if (!force && shown_ &&
      (text == last_text_ || (!percent_changed && now - last_draw_ < kRedrawInterval))) {
    return;
  }
  // The carriage return goes back to the start of the line, and the erase removes what is left of
  // a longer earlier line.
  terminal_ << '\r' << text << kEraseToEnd << std::flush;
  shown_ = true;
  last_text_ = text;
  last_percent_ = figures.percent;
  last_draw_ = now;
}

void TerminalProgress::Clear() {
  if (!shown_) return;
  shown_ = false;
  terminal_ << '\r' << kEraseToEnd << std::flush;
}

// ---- GuardedStreamBuf ----

GuardedStreamBuf::GuardedStreamBuf(std::streambuf* target, std::function<void()> before_write)
    : target_(target), before_write_(std::move(before_write)) {}

GuardedStreamBuf::int_type GuardedStreamBuf::overflow(int_type ch) {
  // An end-of-file argument is a flush request and writes nothing, so the callback does not run
  // for it.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  if (before_write_) before_write_();
  return target_->sputc(traits_type::to_char_type(ch));
}

std::streamsize GuardedStreamBuf::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  if (before_write_) before_write_();
  return target_->sputn(s, n);
}

int GuardedStreamBuf::sync() {
  return target_->pubsync();
}

GuardedStream::GuardedStream(std::ostream& target, std::function<void()> before_write)
    : std::ostream(nullptr), buf_(target.rdbuf(), std::move(before_write)) {
  rdbuf(&buf_);
}

}  // namespace stb
