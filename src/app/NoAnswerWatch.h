#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace stb {

// Tells when to hint that nothing answers the poll: once the tool has been
// polling an open port for `delay` without the box's boot-loader reporting,
// once per stretch of polling. The box's report (or a closed port) ends the
// stretch, so that the next box waited for gets its own hint.
class NoAnswerWatch {
 public:
  using Clock = std::chrono::steady_clock;
  explicit NoAnswerWatch(Clock::duration delay) : delay_(delay) {}

  // Called now and then; true exactly when the hint is due.
  bool Due(bool polling, Clock::time_point now);

 private:
  Clock::duration delay_;
  std::optional<Clock::time_point> since_;
  bool hinted_ = false;
};

// The hint line for a device ("COM1", "/dev/ttyUSB0").
std::string NoAnswerHint(const std::string& device);

}  // namespace stb
