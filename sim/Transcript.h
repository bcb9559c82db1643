#pragma once

// A time-stamped record of both directions of a session, and its replay:
// feeding the recorded tool bytes into a fresh box must give the recorded
// box bytes again.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace stb::sim {

struct BoxProfile;

struct TranscriptEntry {
  enum class Direction { ToolToBox, BoxToTool };
  double seconds = 0;  // since the box started
  Direction direction = Direction::BoxToTool;
  std::string bytes;
};

// One entry a line: "<seconds> <T|B> <hex bytes>  # <printable>".
std::string FormatTranscript(const std::vector<TranscriptEntry>& entries);
// nullopt on a malformed line.
std::optional<std::vector<TranscriptEntry>> ParseTranscript(const std::string& text);

struct ReplayResult {
  bool same = false;
  std::string expected;  // box bytes of the transcript
  std::string produced;  // box bytes of the replay
  std::string detail;    // where they part, when they do
};

// Plays the transcript's tool bytes to a fresh box with the given profile
// (pacing off), each after the box bytes that preceded it in the record.
ReplayResult Replay(const BoxProfile& profile, const std::vector<TranscriptEntry>& entries,
                    std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace stb::sim
