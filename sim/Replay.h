#pragma once

// The box's side of a recorded session, played back on a pseudo-terminal:
// the tool's bytes are awaited as the transcript has them, and the box's
// bytes answer at the recorded pace.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "sim/Transcript.h"

namespace stb::sim {

// Follows the tool's bytes against the recorded ones. The tool's poll byte
// (0x1F) comes as often as its timer ticks, so polls are matched loosely:
// extra ones are passed over and missing ones are not waited for.
class ToolByteMatcher {
 public:
  explicit ToolByteMatcher(std::string expected = {}) : expected_(std::move(expected)) {}
  void Expect(const std::string& bytes) { expected_ += bytes; }
  // Takes one byte from the tool; false at the first difference.
  bool Take(char byte);
  // Whether every recorded byte so far has come (missing polls aside).
  bool Complete();
  std::size_t Offset() const { return position_; }  // recorded bytes matched
  std::optional<char> Next();                       // the byte awaited, polls passed over
  const std::string& Expected() const { return expected_; }

 private:
  std::string expected_;
  std::size_t position_ = 0;
};

struct ReplayOptions {
  std::string file;
  double speed = 1.0;       // >1 plays faster than recorded
  int patience_ms = 10000;  // longest wait for the tool's next recorded bytes
  int linger_ms = 2000;     // the line stays up this long after the last byte
};

// stbupgrade-boxsim --replay: prints the device, plays, reports the outcome.
// Exit status 0 when the tool sent what was recorded, 1 when it did not or
// went quiet, 2 on bad options or an unreadable transcript.
int RunReplay(const ReplayOptions& options, std::ostream& out, std::ostream& err);

// Parses the replay options out of the program's arguments; none when the
// arguments do not ask for a replay. `error` tells a bad option.
std::optional<ReplayOptions> ParseReplayOptions(const std::vector<std::string>& args,
                                                std::string& error);

}  // namespace stb::sim
