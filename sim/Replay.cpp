/*
 * Plays back the box's side of a recorded transcript on a pseudo-terminal and checks that the
 * tool, attached to the printed device path, sends the recorded bytes. RunReplay walks the parsed
 * entries in order: tool-to-box entries are appended to the Player's ToolByteMatcher. Each
 * box-to-tool entry first waits until the matcher has every awaited tool byte, then sleeps the
 * recorded gap scaled by the speed and writes. Player owns the matcher and a failure flag that its
 * read paths set and every caller checks.
 */
#include "sim/Replay.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>

#include "sim/BoxProfile.h"

namespace stb::sim {

namespace {

using Clock = std::chrono::steady_clock;
// Exit 1 also covers a pseudo-terminal that cannot be opened.
constexpr int kExitOk = 0;
constexpr int kExitDiffers = 1;
constexpr int kExitBadOption = 2;
constexpr char kPollByte = static_cast<char>(kAttentionByte);

// The unsigned cast keeps bytes above 0x7f from printing as negative numbers.
std::string HexByte(char c) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned char>(c));
  return text;
}

// Opens a pseudo-terminal in raw mode; the master's descriptor and the
// device's path, or -1.
int OpenReplayPty(std::string& path) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return -1;
  // Any failure after posix_openpt closes the master and returns -1.
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ::close(master);
    return -1;
  }
  path = ::ptsname(master);
  // Raw from the start, so that nothing the tool or the box sends is changed.
  const int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // If the slave cannot be opened, the master is still returned without raw settings.
  if (slave >= 0) {
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::close(slave);
  }
  return master;
}

class Player {
 public:
  Player(int fd, const ReplayOptions& options, std::ostream& err)
      : fd_(fd), options_(options), err_(err) {}

  // Reads what the tool sends until the matcher is complete, a difference,
  // or the patience runs out.
  bool AwaitTool() {
    // The deadline is renewed after each read, so the patience bounds silence between reads, not
    // the whole wait.
    auto deadline = Clock::now() + std::chrono::milliseconds(options_.patience_ms);
    while (!matcher_.Complete()) {
      if (!ReadSome(deadline)) {
        const auto next = matcher_.Next();
        err_ << "stbupgrade-boxsim: replay: the tool went quiet at byte " << matcher_.Offset()
             << " (expected " << (next ? HexByte(*next) : std::string("nothing")) << ")\n";
        return false;
      }
      // A mismatch found during the read ends the wait at once.
      if (failed_) return false;
      deadline = Clock::now() + std::chrono::milliseconds(options_.patience_ms);
    }
    return true;
  }

  bool Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // Partial writes loop on; EINTR retries at once, EAGAIN waits up to 100 ms for room, and
      // zero or any other error counts as a closed line.
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      if (n <= 0) {
        err_ << "stbupgrade-boxsim: replay: the line closed\n";
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads and matches whatever the tool sends until it is quiet for the
  // given time; false on a difference.
  bool DrainUntilQuiet(std::chrono::milliseconds quiet) {
    // Each read renews the quiet window, so this returns only after a full quiet period; a
    // mismatch from an earlier read also gives false.
    while (ReadSome(Clock::now() + quiet)) {
      if (failed_) return false;
    }
    return !failed_;
  }

  ToolByteMatcher& Matcher() { return matcher_; }

 private:
  // False when nothing came before the deadline.
  bool ReadSome(Clock::time_point deadline) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Poll timeouts and errors with time left loop back; only the deadline ends the wait.
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready <= 0) continue;
      // Sleeping 20 ms through poll with no descriptors avoids spinning on a hang-up.
      if (!(p.revents & POLLIN)) {
        // The tool has not opened the line yet, or closed it: wait a little.
        ::poll(nullptr, 0, 20);
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        ::poll(nullptr, 0, 20);
        continue;
      }
      // Offset and awaited byte are captured before Take so the report points at the mismatch;
      // later bytes of the read are dropped, and true is returned even then.
      for (ssize_t i = 0; i < n && !failed_; ++i) {
        const std::size_t at = matcher_.Offset();
        const auto expected = matcher_.Next();
        if (!matcher_.Take(buffer[i])) {
          failed_ = true;
          err_ << "stbupgrade-boxsim: replay: the tool's bytes differ at byte " << at
               << ": expected " << (expected ? HexByte(*expected) : std::string("nothing"))
               << ", got " << HexByte(buffer[i]) << "\n";
        }
      }
      return true;
    }
  }

  int fd_;
  const ReplayOptions& options_;
  std::ostream& err_;
  ToolByteMatcher matcher_;
  // Never cleared once set.
  bool failed_ = false;
};

}  // namespace

// An exact match advances; an unrecorded poll is accepted without advancing; otherwise recorded
// polls are skipped and the byte compared with the next non-poll byte, so two recorded polls then
// 'A' accept 'A' alone.
bool ToolByteMatcher::Take(char byte) {
  if (position_ < expected_.size() && expected_[position_] == byte) {
    ++position_;
    return true;
  }
  if (byte == kPollByte) return true;  // a poll more than recorded
  // Polls recorded but not sent this time.
  while (position_ < expected_.size() && expected_[position_] == kPollByte) ++position_;
  if (position_ < expected_.size() && expected_[position_] == byte) {
    ++position_;
    return true;
  }
  return false;
}

bool ToolByteMatcher::Complete() {
  // Skips polls without moving position_, so Offset still counts only bytes taken.
  std::size_t at = position_;
  while (at < expected_.size() && expected_[at] == kPollByte) ++at;
  return at == expected_.size();
}

std::optional<char> ToolByteMatcher::Next() {
  std::size_t at = position_;
  while (at < expected_.size() && expected_[at] == kPollByte) ++at;
  // nullopt means only polls, or nothing, remain.
  if (at == expected_.size()) return std::nullopt;
  return expected_[at];
}

std::optional<ReplayOptions> ParseReplayOptions(const std::vector<std::string>& args,
                                                std::string& error) {
  ReplayOptions o;
  bool replay = false;
  bool speed_given = false;
  std::string other;  // the first option that is not the replay's
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // "--name value" takes the next argument and advances i, or gives empty when there is none;
    // "--replay-speed=2" gives "2".
    auto value = [&](const std::string& name) -> std::string {
      if (a == name) return i + 1 < args.size() ? args[++i] : std::string();
      return a.substr(name.size() + 1);
    };
    if (a == "--replay" || a.rfind("--replay=", 0) == 0) {
      replay = true;
      o.file = value("--replay");
      if (o.file.empty()) error = "--replay needs a transcript file";
    } else if (a == "--replay-speed" || a.rfind("--replay-speed=", 0) == 0) {
      speed_given = true;
      const std::string text = value("--replay-speed");
      char* end = nullptr;
      o.speed = std::strtod(text.c_str(), &end);
      // Rejects empty text, trailing text such as "2x", zero, negatives, NaN and values above 1e6.
      if (text.empty() || *end != '\0' || !(o.speed > 0) || o.speed > 1e6)
        error = "--replay-speed needs a positive number, e.g. 2 or 0.5";
    } else if (other.empty()) {
      other = a;
    }
    // The first error returns partly filled options, so callers must check error as well.
    if (!error.empty()) return o;
  }
  if (replay && !other.empty()) {
    error = "--replay takes no other option than --replay-speed: " + other;
    return o;
  }
  if (!replay) {
    if (speed_given) {
      error = "--replay-speed needs --replay";
      return o;
    }
    // No error and nullopt: the arguments ask for no replay.
    return std::nullopt;
  }
  return o;
}

int RunReplay(const ReplayOptions& options, std::ostream& out, std::ostream& err) {
  std::ifstream in(options.file, std::ios::binary);
  if (!in) {
    err << "stbupgrade-boxsim: cannot read " << options.file << "\n";
    return kExitBadOption;
  }
  std::stringstream text;
  text << in.rdbuf();
  const auto entries = ParseTranscript(text.str());
  if (!entries) {
    err << "stbupgrade-boxsim: " << options.file << " is not a transcript\n";
    return kExitBadOption;
  }
  std::string path;
  const int fd = OpenReplayPty(path);
  if (fd < 0) {
    err << "stbupgrade-boxsim: cannot open a pseudo-terminal\n";
    return kExitDiffers;
  }
  // The path is flushed before playback so the tool can be pointed at it while the player waits.
  out << path << std::endl;

  Player player(fd, options, err);
  std::size_t box_bytes = 0;
  double last_seconds = 0;
  bool ok = true;
  // Consecutive tool entries pile up in the matcher and are awaited together when the next box
  // entry comes.
  for (std::size_t i = 0; i < entries->size() && ok; ++i) {
    const TranscriptEntry& e = (*entries)[i];
    if (e.direction == TranscriptEntry::Direction::ToolToBox) {
      player.Matcher().Expect(e.bytes);
      last_seconds = e.seconds;
      continue;
    }
    ok = player.AwaitTool();
    if (!ok) break;
    // The box answers as long after the tool's last bytes as it did then.
    const double gap = std::max(0.0, e.seconds - last_seconds) / options.speed;
    std::this_thread::sleep_for(std::chrono::duration<double>(gap));
    ok = player.Send(e.bytes);
    box_bytes += e.bytes.size();
    last_seconds = e.seconds;
  }
  // Tool bytes recorded after the last box entry must still come, and the line stays up for the
  // linger time while later bytes are matched.
  if (ok) ok = player.AwaitTool();
  if (ok) ok = player.DrainUntilQuiet(std::chrono::milliseconds(options.linger_ms));
  ::close(fd);
  if (!ok) return kExitDiffers;
  out << "replay complete: " << box_bytes << " box bytes sent, " << player.Matcher().Offset()
      << " tool bytes as recorded" << std::endl;
  return kExitOk;
}

}  // namespace stb::sim
