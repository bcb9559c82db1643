/*
 * Converts session records between text and entries, and replays a record against a fresh
 * simulated box. FormatTranscript writes each entry as a time, a direction letter, the bytes in
 * hex and a printable preview. ParseTranscript reads back only the first three fields of each line
 * and rejects the whole text if any line is malformed. Replay connects a BoxSim to one end of a
 * Unix socket pair and builds the expected box output from the recorded box entries. Before it
 * writes each recorded tool entry, it waits until the box has produced everything recorded before
 * that entry, and it stops at the first divergence.
 */
#include "sim/Transcript.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "sim/BoxProfile.h"
#include "sim/BoxSim.h"

namespace stb::sim {

namespace {

// Maps one hex digit of either case to 0 to 15. It returns -1 for any other character, which makes
// ParseTranscript reject the line.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads what the box sends until `have` holds `want` bytes, the box closes
// its end, or the deadline passes.
void ReadUntil(int fd, std::string& have, std::size_t want,
               std::chrono::steady_clock::time_point deadline) {
  while (have.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    // One millisecond is added because duration_cast truncates, so the wait reaches the deadline
    // rather than ending just short of it. A timeout or an interrupted poll loops back, and the
    // deadline check then ends the wait.
    if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // End of stream or a read error ends the wait early, leaving `have` short of `want`.
    if (n <= 0) return;
    have.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string FormatTranscript(const std::vector<TranscriptEntry>& entries) {
  std::string text;
  for (const auto& e : entries) {
    char head[48];
    // For example, 1.5 seconds from the tool gives the head "1.500000 T ".
    std::snprintf(head, sizeof head, "%.6f %c ", e.seconds,
                  e.direction == TranscriptEntry::Direction::ToolToBox ? 'T' : 'B');
    text += head;
    std::string printable;
    for (unsigned char c : e.bytes) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", c);
      text += hex;
      // Bytes outside printable ASCII show as '.' in the preview. Only the hex field is read back.
      printable += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    // The preview is cut to 64 characters plus "...", while the hex field always carries every
    // byte.
    if (printable.size() > 64) printable = printable.substr(0, 64) + "...";
    text += "  # " + printable + "\n";
  }
  return text;
}

std::optional<std::vector<TranscriptEntry>> ParseTranscript(const std::string& text) {
  std::vector<TranscriptEntry> entries;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    TranscriptEntry e;
    std::string direction;
    std::string hex;
    // Only the time, the direction and the hex word are extracted, so the "  # preview" tail is
    // ignored whatever it contains.
    if (!(fields >> e.seconds >> direction >> hex)) return std::nullopt;
    if (direction == "T") {
      e.direction = TranscriptEntry::Direction::ToolToBox;
    } else if (direction == "B") {
      e.direction = TranscriptEntry::Direction::BoxToTool;
    } else {
      return std::nullopt;
    }
    if (hex.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      const int hi = HexValue(hex[i]);
      const int lo = HexValue(hex[i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For example, "4f" gives 4 * 16 + 15 = 79.
      e.bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

ReplayResult Replay(const BoxProfile& profile, const std::vector<TranscriptEntry>& entries,
                    std::chrono::milliseconds patience) {
  ReplayResult result;
  int pair[2];
  // pair[0] goes to the box, and pair[1] plays the tool's end of the line.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    result.detail = "socketpair failed";
    return result;
  }
  // The copy turns pacing and the box's own recording off, so replay runs at full speed and leaves
  // the caller's profile unchanged.
  BoxProfile quiet = profile;
  quiet.baud = 0;
  quiet.transcript = false;
  BoxSim box(quiet);
  box.Attach(pair[0]);
  box.Start();
  const int tool = pair[1];

  std::size_t expected_before = 0;
  for (const auto& e : entries) {
    if (e.direction == TranscriptEntry::Direction::BoxToTool) {
      result.expected += e.bytes;
      continue;
    }
    // Hand over the tool's bytes at the point of the exchange they answered.
    expected_before = result.expected.size();
    // Waits until the box has produced as many bytes as the record shows before this tool entry.
    // For example, if 10 box bytes came first, the wait is for 10 produced bytes or for
    // `patience`.
    ReadUntil(tool, result.produced, expected_before, std::chrono::steady_clock::now() + patience);
    // Only the common prefix is compared here, because the box may already have sent more than the
    // record shows at this point. Any surplus is judged in the final comparison.
    const std::size_t common = std::min(result.produced.size(), expected_before);
    if (result.produced.compare(0, common, result.expected, 0, common) != 0 ||
        result.produced.size() < expected_before)
      break;  // parted already: the rest of the record no longer applies
    std::size_t done = 0;
    // Loops because a stream write may take only part of the bytes. A failed write leaves the rest
    // unsent.
    while (done < e.bytes.size()) {
      ssize_t n = ::write(tool, e.bytes.data() + done, e.bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  // Waits for the remaining recorded bytes only while the output so far still matches the record.
  if (result.produced.size() < result.expected.size() &&
      result.expected.compare(0, result.produced.size(), result.produced) == 0)
    ReadUntil(tool, result.produced, result.expected.size(),
              std::chrono::steady_clock::now() + patience);
  box.Stop();
  ::close(tool);

  result.same = result.produced == result.expected;
  if (!result.same) {
    // Finds the first differing offset. For produced "abc" and expected "abd" it is 2; when one is
    // a prefix of the other, it is the shorter length.
    std::size_t at = 0;
    while (at < result.produced.size() && at < result.expected.size() &&
           result.produced[at] == result.expected[at])
      ++at;
    result.detail = "box bytes differ from offset " + std::to_string(at) + " (expected " +
                    std::to_string(result.expected.size()) + " bytes, produced " +
                    std::to_string(result.produced.size()) + ")";
  }
  return result;
}

}  // namespace stb::sim
