/*
 * Simulates the box's end of the serial line, on a pseudo-terminal or an attached descriptor, in a
 * thread that Start creates and that ends through Stop, a lost link or a job limit. Run waits for
 * attention bytes and runs one Session per job: the handshake and mode token, then Download or
 * Upload. Reading goes through Fill, Next and Take, which stamp each byte with its read time, its
 * modelled line time and its offset. Writing goes through Send, which paces output at the
 * profile's baud rate. Breaches go to the current job or, between jobs, to pending_. Jobs, flash,
 * resets and the transcript are shared under mutex_, and changed_ wakes WaitForJobs and
 * WaitFinished; OpenPty or Attach must come before Start.
 */
#include "sim/BoxSim.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "sim/Judge.h"

namespace stb::sim {

namespace {

constexpr int kBitsPerByte = 10;        // start, 8 data, stop
constexpr std::size_t kPaceChunk = 16;  // bytes written at once when pacing
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kNumberDigits = 4;  // block numbers: at least four digits
constexpr std::size_t kTokenLength = 5;   // every mode token but "NONE"
constexpr std::size_t kShownBytes = 16;   // of a wrong answer, in a violation
constexpr int kBlockCountMultiple = 4;    // the tool rounds its block count up to this
// Wait for a fifth digit of a block number (flash of more than 9999 blocks).
constexpr std::chrono::milliseconds kDigitGap{50};
constexpr char kStrayLines[][24] = {"DBG boot stage 1", "\x01\x02garbage\x7f", "TargetInfo?"};
constexpr char kNoneToken[] = "NONE";

// One byte's time on the line, in whole nanoseconds. At 115200 bit/s this is 10'000'000'000 /
// 115200 = 86805 ns. It is only called when baud is above 0.
std::chrono::nanoseconds ByteTime(int baud) {
  return std::chrono::nanoseconds(1'000'000'000LL * kBitsPerByte / baud);
}

// Built before any cleanup call, so errno still holds the failing call's code when it is read.
std::system_error SystemError(const char* what) {
  return std::system_error(errno, std::generic_category(), what);
}

std::string Format(const char* fmt, int value) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, value);
  return text;
}

std::string Ms(std::chrono::nanoseconds d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", std::chrono::duration<double, std::milli>(d).count());
  return text;
}

// Bytes as the violation shows them: printable ones quoted, others as hex.
std::string Shown(const std::string& bytes) {
  // Shows at most 16 bytes, then "...". Quote and backslash also go to hex, so the quoted text
  // stays unambiguous: the bytes a, b and a line feed show as "ab\x0A".
  std::string text = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < kShownBytes; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      text.push_back(static_cast<char>(c));
    } else {
      text += Format("\\x%2.2X", c);
    }
  }
  text += bytes.size() > kShownBytes ? "\"..." : "\"";
  return text;
}

bool IsPoll(std::uint8_t byte) {
  return byte == kAttentionByte || byte == kResetByte;
}

}  // namespace

// Each part appears only when its value is set; start 64 with count 8 gives ", blocks 0064-0071
// (8)". Timing figures appear only on a paced line, where wire_seconds grows.
std::string JobResult::Summary() const {
  std::string line = "job " + std::to_string(number) + ": ";
  line += kind.empty() ? std::string("no job") : kind;
  if (!token.empty()) line += " (" + token + ")";
  if (start_block >= 0 && block_count > 0) {
    line += ", blocks " + BlockNumber(start_block) + "-" +
            BlockNumber(start_block + block_count - 1) + " (" + std::to_string(block_count) + ")";
  } else if (start_block >= 0) {
    line += ", from block " + BlockNumber(start_block);
  }
  if (start_block >= 0 || blocks_confirmed > 0)
    line += ", confirmed " + std::to_string(blocks_confirmed);
  if (retries > 0) line += ", retries " + std::to_string(retries);
  if (tool_total >= 0) {
    line += Format(", total sum tool 0x%2.2X", tool_total) + Format(" box 0x%2.2X", own_total);
  }
  if (decoded_blocks > 0) line += ", decoded " + std::to_string(decoded_blocks);
  line += ", resets " + std::to_string(resets);
  if (wire_seconds > 0) {
    char text[160];
    std::snprintf(text, sizeof text,
                  ", wire %.3f s, wall %.3f s, tool reaction median %.3f ms p99 %.3f ms, box "
                  "share %.3f %%",
                  wire_seconds, wall_seconds, Median(reactions) * 1e3,
                  Percentile(reactions, 0.99) * 1e3, BoxShare() * 100);
    line += text;
  }
  line += ": " + verdict;
  if (!violations.empty()) line += " [" + std::to_string(violations.size()) + " violation(s)]";
  return line;
}

std::string JobResult::Report() const {
  std::string text = Summary();
  for (const auto& v : violations) text += "\n  violation: " + v;
  return text;
}

// The time spent neither on the wire nor in the tool's reactions, as a share of the wire time.
// Wall 12 s, wire 10 s and reactions 1 s give 0.1.
double JobResult::BoxShare() const {
  if (wire_seconds <= 0) return 0;
  double reacting = 0;
  for (double r : reactions) reacting += r;
  return (wall_seconds - wire_seconds - reacting) / wire_seconds;
}

// Flash starts erased (0xFF). The database area gets the profile's data, cut to the area, or a
// pattern. The pattern's first byte in the area's second block is (7168 + 13) & 0xFF = 13. Profile
// data shorter than the area leaves the rest 0xFF.
BoxSim::BoxSim(BoxProfile profile) : profile_(std::move(profile)), rng_(profile_.faults.seed) {
  flash_.assign(static_cast<std::size_t>(FlashSizeBlocks(profile_)) * kBlockSize, 0xFF);
  const BlockRange area = DatabaseArea(profile_.flash_class);
  const std::size_t area_size = static_cast<std::size_t>(area.count) * kBlockSize;
  auto* base = flash_.data() + static_cast<std::size_t>(area.first) * kBlockSize;
  if (profile_.database.empty()) {
    for (std::size_t i = 0; i < area_size; ++i)
      base[i] = static_cast<std::uint8_t>((i * 7 + i / kBlockSize * 13) & 0xFF);
  } else {
    std::copy_n(profile_.database.begin(), std::min(area_size, profile_.database.size()), base);
  }
  // The EEPROM is one block. Profile data shorter than that leaves trailing zeros.
  eeprom_.assign(kBlockSize, 0);
  if (profile_.eeprom.empty()) {
    for (int i = 0; i < kBlockSize; ++i)
      eeprom_[i] = static_cast<std::uint8_t>((i * 31 + 5) & 0xFF);
  } else {
    std::copy_n(profile_.eeprom.begin(), std::min<std::size_t>(kBlockSize, profile_.eeprom.size()),
                eeprom_.begin());
  }
  // One counter per entry in corrupt_blocks, used by ShouldCorrupt.
  corrupt_counts_.assign(profile_.faults.corrupt_blocks.size(), 0);
}

BoxSim::~BoxSim() {
  // Stop joins the thread first, so the thread is no longer using the descriptors closed below.
  Stop();
  if (fd_ >= 0) ::close(fd_);
  if (slave_fd_ >= 0) ::close(slave_fd_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

// Returns the slave's path for the tool to open. The master goes to Attach, and the box keeps the
// slave open as well. If a step fails, it closes the master and throws std::system_error.
std::string BoxSim::OpenPty() {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) throw SystemError("posix_openpt");
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    auto error = SystemError("grantpt");
    ::close(master);
    throw error;
  }
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) {
    auto error = SystemError("ptsname");
    ::close(master);
    throw error;
  }
  // Raw from the start: no echo, no output processing, so that nothing the
  // box sends comes back to it before the tool configures its end.
  int slave = ::open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) {
    auto error = SystemError("open pty slave");
    ::close(master);
    throw error;
  }
  termios tio{};
  ::tcgetattr(slave, &tio);
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B115200);
  ::cfsetospeed(&tio, B115200);
  ::tcsetattr(slave, TCSANOW, &tio);
  slave_fd_ = slave;
  slave_path_ = name;
  Attach(master);
  return slave_path_;
}

// Non-blocking mode is needed. Start's discard loop ends when a read fails on an empty line, and
// Fill and Send treat EAGAIN as "nothing yet".
void BoxSim::Attach(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
  int flags = ::fcntl(fd_, F_GETFL);
  ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

// Does nothing when already running or without a descriptor. The wake pipe lets Stop interrupt a
// thread blocked in poll.
void BoxSim::Start(int max_jobs) {
  if (thread_.joinable() || fd_ < 0) return;
  if (::pipe(wake_) != 0) throw SystemError("pipe");
  stop_ = false;
  // Switched on: what the tool sent before is lost, as on a real line.
  char discard[kReadChunk];
  while (::read(fd_, discard, sizeof discard) > 0) {
  }
  started_ = Clock::now();
  // All model clocks start at switch-on, so line times, reaction times and transcript stamps are
  // measured from the same point.
  tx_free_ = rx_free_ = model_now_ = asked_at_ = started_;
  thread_ = std::thread([this, max_jobs] { Run(max_jobs); });
}

// Writing a byte to the pipe wakes any poll in Fill or Send, which then throws Stopped. The flag
// catches a thread that is between polls.
void BoxSim::Stop() {
  stop_ = true;
  if (wake_[1] >= 0) {
    char b = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
  }
  if (thread_.joinable()) thread_.join();
}

// Returns false on a time-out. Run notifies after it stores each job and when it finishes.
bool BoxSim::WaitForJobs(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return jobs_.size() >= count; });
}

bool BoxSim::WaitFinished(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return finished_; });
}

bool BoxSim::Finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

std::vector<JobResult> BoxSim::Jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

void BoxSim::OnJob(std::function<void(const JobResult&)> callback) {
  std::lock_guard lock(mutex_);
  on_job_ = std::move(callback);
}

int BoxSim::ResetsSeen() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

std::vector<std::string> BoxSim::Violations() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> all;
  for (const auto& job : jobs_) all.insert(all.end(), job.violations.begin(), job.violations.end());
  all.insert(all.end(), idle_violations_.begin(), idle_violations_.end());
  return all;
}

std::vector<std::uint8_t> BoxSim::Flash() const {
  std::lock_guard lock(mutex_);
  return flash_;
}

// Clamped to the flash. With 2048 blocks, first 2040 and count 16 give 8 blocks; a first block
// past the end gives none.
std::vector<std::uint8_t> BoxSim::FlashBlocks(int first, int count) const {
  std::lock_guard lock(mutex_);
  const int total = static_cast<int>(flash_.size() / kBlockSize);
  first = std::clamp(first, 0, total);
  count = std::clamp(count, 0, total - first);
  auto begin = flash_.begin() + static_cast<std::ptrdiff_t>(first) * kBlockSize;
  return {begin, begin + static_cast<std::ptrdiff_t>(count) * kBlockSize};
}

// Copies under the lock, then writes the copy to the file without holding the lock.
bool BoxSim::SaveFlash(const std::string& path) const {
  auto flash = Flash();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(flash.data()),
            static_cast<std::streamsize>(flash.size()));
  return static_cast<bool>(out);
}

std::vector<TranscriptEntry> BoxSim::Transcript() const {
  std::lock_guard lock(mutex_);
  return transcript_;
}

bool BoxSim::SaveTranscript(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << FormatTranscript(Transcript());
  return static_cast<bool>(out);
}

// Stamps are seconds since Start. Nothing is kept unless the profile asks for a transcript.
void BoxSim::Record(TranscriptEntry::Direction direction, const std::string& bytes,
                    Clock::time_point at) {
  if (!profile_.transcript || bytes.empty()) return;
  const double seconds = std::chrono::duration<double>(at - started_).count();
  std::lock_guard lock(mutex_);
  transcript_.push_back({seconds, direction, bytes});
}

// ---- line I/O ----

void BoxSim::Violate(std::int64_t offset, const std::string& text) {
  // An offset below 0 gives the text without a position. Between jobs the text waits in pending_.
  // The next Session takes it over, or Run moves it to idle_violations_ at the end.
  std::string line = offset >= 0 ? "byte " + std::to_string(offset) + ": " + text : text;
  if (job_) {
    job_->violations.push_back(std::move(line));
  } else {
    pending_.push_back(std::move(line));
  }
}

// Reads what has arrived, waiting until the deadline for something.
bool BoxSim::Fill(Clock::time_point deadline) {
  // Returns false when the deadline passes with nothing read, and true after one read. It throws
  // Stopped when asked to stop, and LinkLost on a poll error, end of file or read failure. A
  // deadline of time_point::max waits without limit; one at or before now polls once.
  for (;;) {
    if (stop_) throw Stopped{};
    const auto now = Clock::now();
    int wait_ms = -1;
    if (deadline != Clock::time_point::max()) {
      // Rounded up, so poll doesn't wake just before the deadline and then spin on zero-length
      // waits.
      wait_ms = deadline <= now
                    ? 0
                    : static_cast<int>(
                          std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw LinkLost{};
    }
    if (fds[1].revents != 0 || stop_) throw Stopped{};
    // poll can return with no data before the deadline, so the loop continues until the deadline
    // has really passed.
    if (fds[0].revents == 0) {
      if (wait_ms == 0 || Clock::now() >= deadline) return false;
      continue;
    }
    char buffer[kReadChunk];
    ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) throw LinkLost{};
    const auto read_at = Clock::now();
    const bool paced = profile_.baud > 0;
    Clock::time_point line_at = read_at;
    // Every byte gets a running offset, which violations quote as its position in the tool's
    // stream.
    for (ssize_t i = 0; i < got; ++i) {
      // On a paced line, bytes from one read get line times at least one byte time apart: 86805 ns
      // apart at 115200 bit/s.
      if (paced) {
        // The tool reacted to the box's message as the box's model of the
        // line had it, not to the late wake-up that handed it over.
        rx_free_ = std::max(rx_free_, read_at + model_offset_) + ByteTime(profile_.baud);
        line_at = rx_free_;
      }
      rx_.push_back({static_cast<std::uint8_t>(buffer[i]), read_at, line_at, rx_offset_++});
    }
    // Wire time counts both directions: bytes received here, bytes sent in Send.
    if (job_)
      job_->wire_seconds += paced ? static_cast<double>(got) * kBitsPerByte / profile_.baud : 0;
    Record(TranscriptEntry::Direction::ToolToBox,
           std::string(buffer, static_cast<std::size_t>(got)), line_at);
    return true;
  }
}

// The box is busy for a while, on its line clock, and hears what comes.
void BoxSim::Listen(std::chrono::milliseconds busy) {
  // The model clock moves on by busy from when the box's last message left the line. On a paced
  // line the real deadline is that model time minus model_offset_. Everything that arrives
  // meanwhile is buffered.
  model_now_ = std::max(model_now_, tx_free_) + busy;
  const auto until = profile_.baud > 0 ? model_now_ - model_offset_ : Clock::now() + busy;
  while (Fill(until)) {
  }
}

// Takes in what has arrived by now, without waiting.
void BoxSim::Drain() {
  // time_point::min makes Fill poll once, without waiting.
  while (Fill(Clock::time_point::min())) {
  }
}

// On a time-out, the model clock catches up with the present on the line's clock, so the box's
// next message isn't dated before the time-out.
bool BoxSim::Next(RxByte& out, Clock::time_point deadline) {
  while (rx_.empty()) {
    if (!Fill(deadline)) {
      // A time-out is an event of its own: the box acts on it now.
      model_now_ = std::max(model_now_, Clock::now() + model_offset_);
      return false;
    }
  }
  out = rx_.front();
  rx_.pop_front();
  return true;
}

// Paced sending hands over 16 bytes at a time, each piece when its last byte would be through on
// the line. At 115200 bit/s that is about 1.39 ms per piece.
void BoxSim::Send(const std::string& bytes) {
  const bool paced = profile_.baud > 0;
  // The message starts when the line is free and the box has heard what it
  // answers, both on the box's line clock: absolute deadlines from there.
  const Clock::time_point begin = std::max(tx_free_, model_now_);
  Clock::time_point end = begin;
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (stop_) throw Stopped{};
    std::size_t chunk = bytes.size() - done;
    if (paced) {
      // Hand each piece over when its last byte would be complete on the line.
      chunk = std::min(chunk, kPaceChunk);
      end = begin + ByteTime(profile_.baud) * static_cast<long>(done + chunk);
      std::this_thread::sleep_until(end);
    }
    // Whatever the tool sent before the message is out came unasked.
    if (done + chunk == bytes.size()) Drain();
    // Short writes continue. On EAGAIN it waits until the line takes more or Stop is called; a
    // hang-up or error means the link is lost.
    std::size_t written = 0;
    while (written < chunk) {
      ssize_t n = ::write(fd_, bytes.data() + done + written, chunk - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) throw LinkLost{};
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents != 0 || stop_) throw Stopped{};
      if (fds[0].revents & (POLLERR | POLLHUP)) throw LinkLost{};
    }
    done += chunk;
  }
  // From here on, an answer byte counts as asked for. Earlier bytes are flagged by Take, and the
  // first later byte gives the tool's reaction time.
  asked_at_ = Clock::now();
  reaction_open_ = true;
  if (paced) {
    tx_free_ = model_now_ = end;
    // The gap between the line clock and the wall clock. Listen uses it to turn model times into
    // real deadlines, and Fill uses it to turn read times into line times.
    model_offset_ = end - asked_at_;
    if (job_)
      job_->wire_seconds += static_cast<double>(bytes.size()) * kBitsPerByte / profile_.baud;
  }
  // Wall time runs from the job's attention byte to the end of the box's latest message.
  if (job_) job_->wall_seconds = std::chrono::duration<double>(asked_at_ - job_started_).count();
  Record(TranscriptEntry::Direction::BoxToTool, bytes, paced ? end : asked_at_);
}

void BoxSim::SendLine(const std::string& text) {
  Send(text + profile_.line_end);
}

void BoxSim::SendStray() {
  if (!profile_.faults.stray_lines) return;
  for (const char* line : kStrayLines) SendLine(line);
}

// Closing both ends makes the tool see the line gone. fd_ set to -1 keeps the destructor from
// closing it again.
void BoxSim::DropLink() {
  ::close(fd_);
  fd_ = -1;
  if (slave_fd_ >= 0) {
    ::close(slave_fd_);
    slave_fd_ = -1;
  }
}

BoxSim::Clock::time_point BoxSim::AnswerDeadline() const {
  return Clock::now() + std::chrono::milliseconds(profile_.answer_timeout_ms);
}

// A poll byte where an answer is due: welcome only as the tool's last polls
// before it heard the box (at the tool's period), never a reset.
bool BoxSim::PollInPlace(const RxByte& byte) {
  // Returns true only for an attention byte while polls are welcome and their timing passes
  // CheckPollTimes. A reset byte, or an attention byte at any other time, is a violation.
  if (byte.value == kAttentionByte && polls_welcome_) {
    poll_times_.push_back(byte.read_at - started_);
    if (auto fault = CheckPollTimes(poll_times_)) {
      Violate(byte.offset, fault->text);
      return false;
    }
    return true;
  }
  Violate(byte.offset, Format(byte.value == kResetByte ? "reset byte 0x%2.2X" : "poll byte 0x%2.2X",
                              byte.value) +
                           " while the box was not waiting for attention");
  return false;
}

// Reads an answer to the box's last message up to `count` bytes. Poll
// bytes that lead it are judged and skipped; a byte that came before the box
// asked is a violation, noted once.
bool BoxSim::Take(std::size_t count, std::string& out, Answer& answer, Clock::time_point deadline,
                  bool polls_may_lead) {
  // count is the wanted length of out, not the number of bytes to add, so callers extend an answer
  // by asking for out.size() + 1. On a deadline it returns false, and out holds what came so far.
  RxByte byte{};
  while (out.size() < count) {
    if (!Next(byte, deadline)) return false;
    if (polls_may_lead && out.empty() && IsPoll(byte.value)) {
      PollInPlace(byte);
      continue;
    }
    // An early byte still goes into the answer. Only the first early byte per Answer is reported.
    if (byte.read_at < asked_at_) {
      if (!answer.early_noted) {
        Violate(byte.offset, Format("0x%2.2X", byte.value) + " arrived " +
                                 Ms(asked_at_ - byte.read_at) + " before the box asked for " +
                                 answer.what);
      }
      answer.early_noted = true;
    } else if (reaction_open_) {
      if (job_ && profile_.baud > 0)
        job_->reactions.push_back(std::chrono::duration<double>(byte.read_at - asked_at_).count());
    }
    // Only the first answer byte after a message measures the tool's reaction.
    reaction_open_ = false;
    if (out.empty()) answer_offset_ = byte.offset;
    out.push_back(static_cast<char>(byte.value));
    // The box hears the answer at its line time, so its reply can't start before that.
    if (profile_.baud > 0) model_now_ = std::max(model_now_, byte.line_at);
  }
  return true;
}

// Resets are counted for the next job and in the total. Any byte other than attention or reset is
// reported once per wait. Returns true at the attention_polls-th attention byte (values below 1
// act as 1), or false if the deadline passes first.
bool BoxSim::WaitAttention(Clock::time_point deadline) {
  poll_times_.clear();
  polls_welcome_ = false;
  bool garbage_noted = false;
  RxByte byte{};
  while (Next(byte, deadline)) {
    if (byte.value == kResetByte) {
      ++pending_resets_;
      std::lock_guard lock(mutex_);
      ++resets_;
      continue;
    }
    if (byte.value != kAttentionByte) {
      if (!garbage_noted)
        Violate(byte.offset, Format("0x%2.2X", byte.value) +
                                 " while the box waited for attention (0x1F; 0x07 resets)");
      garbage_noted = true;
      continue;
    }
    poll_times_.push_back(byte.read_at - started_);
    if (auto fault = CheckPollTimes(poll_times_)) Violate(byte.offset, fault->text);
    if (poll_times_.size() >= static_cast<std::size_t>(std::max(1, profile_.attention_polls))) {
      job_started_ = byte.read_at;
      answer_offset_ = byte.offset;
      if (profile_.baud > 0) model_now_ = std::max(model_now_, byte.line_at);
      polls_welcome_ = true;
      return true;
    }
  }
  return false;
}

std::string BoxSim::ReadToken(Clock::time_point deadline) {
  Answer answer{"the mode token"};
  std::string text;
  // First come the four bytes of "NONE"; any other token takes a fifth, so "BL12" then "8" make
  // "BL128". Polls may lead only before the first byte, so a poll inside a token counts as one of
  // its bytes.
  if (!Take(std::size(kNoneToken) - 1, text, answer, deadline, true)) return {};
  // Once the token has started, further polls are out of place.
  polls_welcome_ = false;
  if (text != kNoneToken && !Take(kTokenLength, text, answer, deadline, false)) return {};
  if (!JobForToken(text)) {
    Violate(answer_offset_, "expected a mode token, got " + Shown(text));
    return {};
  }
  return text;
}

bool BoxSim::ReadAck(Clock::time_point deadline) {
  Answer answer{"\"ack\""};
  std::string text;
  if (!Take(3, text, answer, deadline, true)) return false;
  if (text == "ack") return true;
  Violate(answer_offset_, "expected \"ack\", got " + Shown(text));
  return false;
}

bool BoxSim::ReadNumber(int& value, const char* what, Clock::time_point deadline) {
  // The tool answers with at least four digits and no terminator. A flash of
  // more than 9999 blocks takes longer numbers: a further digit belongs to
  // the number when it follows at once (the tool writes a number in one go).
  Answer answer{what};
  std::string digits;
  if (!Take(kNumberDigits, digits, answer, deadline, true)) return false;
  // A non-digit answer is reported, but it returns true with value -1, so Download's range check
  // then ends the job.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    Violate(answer_offset_,
            std::string("expected four digits for ") + what + ", got " + Shown(digits));
    value = -1;
    return true;
  }
  // Up to as many digits as the flash size in blocks has: 2048 allows four, 32768 allows five. So
  // "1234" followed at once by "5" reads as 12345.
  const std::size_t max_digits = std::to_string(FlashSizeBlocks(profile_)).size();
  while (digits.size() < max_digits) {
    // A further digit must already be buffered or arrive within kDigitGap; otherwise the four
    // digits stand.
    if (rx_.empty() && !Fill(Clock::now() + kDigitGap)) break;
    if (rx_.front().value < '0' || rx_.front().value > '9') break;
    if (!Take(digits.size() + 1, digits, answer, deadline, false)) return false;
  }
  value = std::stoi(digits);
  return true;
}

// A request line of the tool (database upload), line feed removed.
bool BoxSim::ReadToolLine(std::string& line, Clock::time_point deadline) {
  // Reads one byte at a time up to the line feed. A carriage return stays in the line for Upload
  // to judge.
  line.clear();
  Answer answer{"a request"};
  std::string text;
  while (Take(text.size() + 1, text, answer, deadline, false)) {
    if (text.back() == '\n') {
      text.pop_back();
      line = std::move(text);
      return true;
    }
  }
  return false;
}

// Nothing may come from the tool in this phase: what it sent before `until`
// is reported with the phase and dropped.
void BoxSim::Quiet(const char* phase, Clock::time_point until) {
  // Bytes read at or after until stay buffered for the next phase. The earlier ones are reported
  // together once, at the first one's offset.
  Drain();
  std::string bytes;
  std::int64_t first = -1;
  while (!rx_.empty() && rx_.front().read_at < until) {
    if (first < 0) first = rx_.front().offset;
    bytes.push_back(static_cast<char>(rx_.front().value));
    rx_.pop_front();
  }
  if (bytes.empty()) return;
  Violate(first, std::to_string(bytes.size()) + " byte(s) " + Shown(bytes) + " " + phase +
                     ", where the box expects nothing");
}

// A listed block is spoilt up to corrupt_times times, counted per list entry. After that, and for
// other blocks, the random rate decides. Each draw uses rng_, so the bit FlipBit picks depends on
// the earlier draws.
bool BoxSim::ShouldCorrupt(int block) {
  auto& f = profile_.faults;
  for (std::size_t i = 0; i < f.corrupt_blocks.size(); ++i) {
    if (f.corrupt_blocks[i] == block && corrupt_counts_[i] < f.corrupt_times) {
      ++corrupt_counts_[i];
      return true;
    }
  }
  if (f.corrupt_rate > 0)
    return std::uniform_real_distribution<double>(0, 1)(rng_) < f.corrupt_rate;
  return false;
}

void BoxSim::FlipBit(std::string& block) {
  const auto index = std::uniform_int_distribution<int>(0, kBlockSize - 1)(rng_);
  const auto bit = std::uniform_int_distribution<int>(0, 7)(rng_);
  block[static_cast<std::size_t>(index)] ^= static_cast<char>(1 << bit);
}

// With the image known, an accepted block must be the image's block.
void BoxSim::CheckBlock(int index, int block, const std::string& data) {
  // index is the position in this transfer, block is the flash block number. If the text differs,
  // it names the first differing byte, a missing scramble record, or another image block the data
  // equals, as with blocks sent out of order.
  const auto& expect = profile_.expect;
  if (!expect || index >= expect->block_count) return;
  const std::string want =
      expect->blocks.substr(static_cast<std::size_t>(index) * kBlockSize, kBlockSize);
  if (data == want) return;
  // data and want both have 1024 bytes and are known to differ, so the scan stops inside them.
  std::size_t at = 0;
  while (data[at] == want[at]) ++at;
  std::string text = "block " + BlockNumber(block) + " differs from the image at its byte " +
                     std::to_string(at) +
                     Format(": 0x%2.2X", static_cast<unsigned char>(data[at])) +
                     Format(" instead of 0x%2.2X", static_cast<unsigned char>(want[at]));
  if (index == expect->scrambled_block && data == expect->unscrambled) {
    text = "block " + BlockNumber(block) + " lacks the scramble record at its byte " +
           std::to_string(expect->scramble_offset);
  } else {
    for (int other = 0; other < expect->block_count; ++other) {
      if (other != index && expect->blocks.compare(static_cast<std::size_t>(other) * kBlockSize,
                                                   kBlockSize, data) == 0) {
        text += " (it is the image's block " + BlockNumber(expect->start_block + other) + ")";
        break;
      }
    }
  }
  Violate(answer_offset_, text);
}

// ---- the box's behaviour ----

void BoxSim::Run(int max_jobs) {
  // The first attention is awaited without limit. After a job the box reboots: unless the job
  // ended with a notice, it waits only boot_window_ms. If no attention comes, it sends the notice
  // and starts its software, so the next wait is unlimited again.
  try {
    bool wait_forever = true;
    int number = 0;
    for (;;) {
      const auto deadline = wait_forever
                                ? Clock::time_point::max()
                                : Clock::now() + std::chrono::milliseconds(profile_.boot_window_ms);
      if (!WaitAttention(deadline)) {
        // Nobody asked for the loader: the box starts its own software and
        // the line waits for the next box.
        SendLine(kNoAcknowledge);
        wait_forever = true;
        continue;
      }
      ended_with_notice_ = false;
      JobResult job = Session(++number);
      // The callback is copied under the lock and called outside it, so it may call accessors that
      // lock mutex_.
      std::function<void(const JobResult&)> callback;
      {
        std::lock_guard lock(mutex_);
        jobs_.push_back(job);
        callback = on_job_;
      }
      changed_.notify_all();
      if (callback) callback(job);
      // A dropped link ends the thread. When max_jobs is reached the box reboots once more, unless
      // the job already sent its notice.
      if (job.link_dropped) break;
      if (max_jobs > 0 && number >= max_jobs) {
        if (!ended_with_notice_) FinishWithReboot();
        break;
      }
      wait_forever = ended_with_notice_;
    }
  } catch (const Stopped&) {
  } catch (const LinkLost&) {
  }
  {
    // Violations noted after the last job are kept as idle violations.
    std::lock_guard lock(mutex_);
    idle_violations_.insert(idle_violations_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    finished_ = true;
  }
  changed_.notify_all();
}

// Resets are counted, further polls are ignored, and any other byte is reported once. When the
// window ends, the box sends the notice.
void BoxSim::FinishWithReboot() {
  // The last job: the rebooted loader gets no attention and starts the software.
  const auto deadline = Clock::now() + std::chrono::milliseconds(profile_.boot_window_ms);
  RxByte byte{};
  bool garbage_noted = false;
  while (Next(byte, deadline)) {
    if (byte.value == kResetByte) {
      std::lock_guard lock(mutex_);
      ++resets_;
    } else if (!IsPoll(byte.value) && !garbage_noted) {
      garbage_noted = true;
      Violate(byte.offset, Format("0x%2.2X", byte.value) +
                               " while the box waited for attention (0x1F; 0x07 resets)");
    }
  }
  SendLine(kNoAcknowledge);
}

// Bytes read before the last message was out came unasked. Any violation turns the job into a
// failure, but a verdict other than "success" is kept.
void BoxSim::EndSession(JobResult& job) {
  // Whatever the tool sent after the box's last message of the job came
  // unasked; later bytes belong to the next attention.
  Quiet("by the end of the job", asked_at_);
  if (!job.violations.empty()) {
    job.success = false;
    if (job.verdict == "success") job.verdict = "completed with violations";
  }
  job_ = nullptr;
}

// The job takes over the violations and resets noted while the box waited for attention. An old
// loader asks for the mode at once; a newer one first sends its version, the flash report and an
// end line. Then come the mode token, the version report and the tool's "ack".
JobResult BoxSim::Session(int number) {
  JobResult job;
  job.number = number;
  job.violations = std::move(pending_);
  pending_.clear();
  job.resets = pending_resets_;
  pending_resets_ = 0;
  job_ = &job;
  if (profile_.require_reset && job.resets == 0)
    Violate(answer_offset_, "no reset byte (0x07) before the attention byte");
  // Every give-up sends the notice and sets ended_with_notice_, so Run then waits for attention
  // without limit.
  auto give_up = [&](const std::string& verdict) {
    job.verdict = verdict;
    SendLine(kNoAcknowledge);
    ended_with_notice_ = true;
  };
  SendStray();
  if (profile_.old_loader) {
    if (profile_.old_banner) SendLine(kOldLoaderBanner);
    SendLine("REQUEST_MODE");
  } else {
    SendLine("REQUEST_V" + LoaderVersionText(profile_.loader_version));
    SendLine("BL_FLASH_INFO");
    Send(FlashReport(profile_));
    SendLine("BL_FLASH_END");
  }
  job.token = ReadToken(AnswerDeadline());
  polls_welcome_ = false;
  if (job.token.empty()) {
    // An empty token with no violation means a time-out; with a violation, the answer was
    // malformed.
    give_up(job.violations.empty() ? "time-out waiting for the mode token" : "no mode token");
    EndSession(job);
    return job;
  }
  // TokenPossible decides whether the tool would choose this token for this loader and chip. A
  // mismatch is reported, but the job goes on.
  if (!TokenPossible(profile_, job.token)) {
    std::string loader = profile_.old_loader
                             ? std::string("the old loader")
                             : "loader " + LoaderVersionText(profile_.loader_version) +
                                   Format(" with chip %4.4X", profile_.chip_code);
    Violate(answer_offset_,
            "mode token \"" + job.token + "\" is one the tool never chooses for " + loader);
  }
  // ReadToken returns only tokens that JobForToken knows, so the dereference holds.
  const JobKind kind = *JobForToken(job.token);
  SendLine("REQUEST_VERSION:" + VersionReport(profile_));
  if (!ReadAck(AnswerDeadline())) {
    give_up(job.violations.empty() ? "time-out waiting for \"ack\" (box refused?)" : "no \"ack\"");
    EndSession(job);
    return job;
  }
  if (!profile_.faults.omit_ack) SendLine("ACK");
  switch (kind) {
    case JobKind::None:
      job.kind = "no job";
      give_up("no job for mode token NONE");
      break;
    case JobKind::DatabaseUpload:
      Upload(job);
      break;
    default:
      Download(job, kind);
      break;
  }
  if (!job.link_dropped) EndSession(job);
  // job_ is cleared on every path, since job is returned and its local copy goes away.
  job_ = nullptr;
  return job;
}

// Asks for the block count and start block and checks them against the flash and the expected
// image. It then takes each block with its check byte, asking again after a rejection. Next it
// compares the total checksum. Last it writes to flash in 4 KB steps and reports each step.
void BoxSim::Download(JobResult& job, JobKind kind) {
  auto give_up = [&](const std::string& verdict) {
    job.verdict = verdict;
    SendLine(kNoAcknowledge);
    ended_with_notice_ = true;
  };
  job.kind = kind == JobKind::ZcodeDownload    ? "ZCODE image download"
             : kind == JobKind::LoaderDownload ? "loader download"
                                               : "image download";
  int count = 0;
  int start = 0;
  SendLine(profile_.reqdata ? "REQDATA_BLOCK" : "REQUEST_BLOCK");
  if (!ReadNumber(count, "the block count", AnswerDeadline()))
    return give_up("time-out waiting for the block count");
  const std::int64_t count_at = answer_offset_;
  SendLine(profile_.reqdata ? "REQDATA_START_BLOCK" : "REQUEST_START_BLOCK");
  if (!ReadNumber(start, "the start block", AnswerDeadline()))
    return give_up("time-out waiting for the start block");
  job.block_count = count;
  job.start_block = start;
  const int flash_blocks = FlashSizeBlocks(profile_);
  // A range outside the flash ends the job, e.g. start 2040 with 16 blocks on a 2048-block flash.
  if (count <= 0 || start < 0 || start + count > flash_blocks) {
    Violate(answer_offset_, "blocks " + std::to_string(start) + "+" + std::to_string(count) +
                                " outside a flash of " + std::to_string(flash_blocks));
    return give_up("block range outside the flash");
  }
  // A count that isn't a multiple of four is reported at the count's own answer, but the job
  // continues.
  if (count % kBlockCountMultiple != 0)
    Violate(count_at, "block count " + std::to_string(count) + " is not a multiple of " +
                          std::to_string(kBlockCountMultiple));
  if (const auto& expect = profile_.expect) {
    if (count != expect->block_count || start != expect->start_block)
      Violate(answer_offset_, "blocks " + BlockNumber(start) + "+" + std::to_string(count) +
                                  " where the image has " + BlockNumber(expect->start_block) + "+" +
                                  std::to_string(expect->block_count));
  }
  // On a 2 MB flash, a plain download starting at block 1024 is named a database download.
  if (kind == JobKind::Download && start == DatabaseArea(profile_.flash_class).first)
    job.kind = "database download";
  SendLine("REQUEST_DOWNLOAD");

  // Accepted blocks are held here, as in the box's RAM, until the flash phase.
  std::vector<std::string> ram(static_cast<std::size_t>(count));
  unsigned total = 0;
  for (int i = 0; i < count; ++i) {
    const int block = start + i;
    int rejected = 0;
    const std::string what = "block " + BlockNumber(block);
    for (;;) {
      // Stray lines go out before every 16th block, on its first request only.
      if (i > 0 && i % 16 == 0 && rejected == 0) SendStray();
      if (block == profile_.faults.drop_at_block) {
        // The line goes dead while the block is on its way.
        SendLine("REQUEST_1024DOWN:" + BlockNumber(block));
        // Waits for the block's first byte, so the tool is mid-transfer when the line goes.
        RxByte first{};
        Next(first, AnswerDeadline());
        DropLink();
        job.link_dropped = true;
        job.verdict = "link dropped at block " + BlockNumber(block);
        return;
      }
      SendLine("REQUEST_1024DOWN:" + BlockNumber(block));
      std::string data;
      Answer answer{what.c_str()};
      // A block answer is 1024 data bytes and its check byte.
      if (!Take(kBlockSize + 1, data, answer, AnswerDeadline(), false))
        return give_up("time-out waiting for block " + BlockNumber(block));
      const auto check = static_cast<std::uint8_t>(data.back());
      data.pop_back();
      // The bit is flipped after receipt, so the tool's correct check byte no longer matches and
      // the box rejects the copy.
      if (ShouldCorrupt(block)) FlipBit(data);
      const auto sum = BlockSum(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
      if (sum == check) {
        CheckBlock(i, block, data);
        SendLine("1024DOWN_SUCCESS:" + BlockNumber(block));
        ram[static_cast<std::size_t>(i)] = std::move(data);
        total += sum;
        ++job.blocks_confirmed;
        break;
      }
      ++job.retries;
      SendLine("1024DOWN_ERR:" + BlockNumber(block));
      // With max_block_retries 10, the 11th rejected copy ends the job.
      if (++rejected > profile_.max_block_retries) {
        job.verdict = "gave up after " + std::to_string(rejected) + " bad copies of block " +
                      BlockNumber(block);
        SendLine("RESPONSE_DOWNLOAD_FAIL");
        return;
      }
    }
  }
  // The box's total is the low byte of the sum of the accepted blocks' sums. The tool answers with
  // a single byte.
  job.own_total = static_cast<int>(total & 0xFF);
  SendLine("REQUEST_TOTALCRC");
  std::string crc;
  Answer answer{"the total checksum"};
  if (!Take(1, crc, answer, AnswerDeadline(), false))
    return give_up("time-out waiting for the total checksum");
  job.tool_total = static_cast<std::uint8_t>(crc[0]);
  Quiet("after the total checksum", Clock::now());
  if (job.tool_total != job.own_total) {
    job.verdict = "total checksum mismatch";
    SendLine("RESPONSE_DOWNLOAD_FAIL");
    return;
  }
  SendLine("DOWN_SUCCESS");
  SendLine("RAMCRC_SUCCESS");

  int write_blocks = count;
  if (kind == JobKind::ZcodeDownload) {
    // 8 received blocks at ratio 2.0 give 16; the result is at least 1.
    job.decoded_blocks = std::max(1, static_cast<int>(std::lround(count * profile_.decode_ratio)));
    write_blocks = job.decoded_blocks;
    SendLine("SEND_DECODE_SIZE:" + std::to_string(job.decoded_blocks));
  }
  // The received blocks go to flash at their numbers, four per 4 KB step; a
  // compressed image is kept as received (the decoded form is not modelled).
  auto commit = [&](int from, int to) {
    // Copies blocks from to to - 1, clamped to the received count, so steps past that count (for a
    // larger decoded size) write nothing.
    std::lock_guard lock(mutex_);
    for (int i = from; i < std::min(to, count); ++i) {
      const auto& data = ram[static_cast<std::size_t>(i)];
      std::copy(data.begin(), data.end(),
                flash_.begin() + static_cast<std::ptrdiff_t>(start + i) * kBlockSize);
    }
  };
  SendLine("FLASH_WRITE");
  // Rounded up: 16 blocks take 4 steps, 10 blocks take 3.
  const int steps = (write_blocks + kFlashStepBlocks - 1) / kFlashStepBlocks;
  for (int step = 0; step < steps; ++step) {
    // Steps count from 0. Blocks of the earlier steps are already in flash when the error is sent.
    if (step == profile_.faults.flash_error_step) {
      job.verdict = "flash write error at step " + std::to_string(step);
      SendLine("FLASH_WRITE_ERROR:" + profile_.faults.flash_error_text);
      Quiet("during the flash phase", Clock::now());
      return;
    }
    commit(step * kFlashStepBlocks, (step + 1) * kFlashStepBlocks);
    if (profile_.flash_step_ms > 0) Listen(std::chrono::milliseconds(profile_.flash_step_ms));
    SendLine("4096FLASH_WRITE");
  }
  // Copies any received blocks beyond the steps. At ratio 0.5, 8 blocks decode to 4: one step
  // writes blocks 0 to 3, and this writes 4 to 7.
  commit(steps * kFlashStepBlocks, count);
  if (profile_.faults.bad_flash_crc) {
    job.verdict = "flash CRC bad";
    SendLine(kBadFlashCrc);
    Quiet("during the flash phase", Clock::now());
    return;
  }
  SendLine("FLASHCRC_SUCCESS");
  Quiet("during the flash phase", Clock::now());
  SendLine("UPGRADE_SUCCESS");
  job.success = true;
  job.verdict = "success";
}

// Acts on the tool's request lines one at a time until the EEPROM block is confirmed or a request
// times out. Each request is checked against the expected order, and the box sends the requested
// database or EEPROM block.
void BoxSim::Upload(JobResult& job) {
  job.kind = "database upload";
  const BlockRange area = DatabaseArea(profile_.flash_class);
  const int flash_blocks = FlashSizeBlocks(profile_);
  if (!profile_.faults.omit_ack) SendLine("ack");

  // The tool's requests, in the only order that reads the area: the
  // download, each block until confirmed (a rejection before it is asked
  // again), then the three closing requests in this order.
  static const std::array<std::string, 3> kClosing = {"REQUEST_TOTALCRC", "DOWN_SUCCESS",
                                                      "REQUEST_E2PROM"};
  std::vector<int> confirmed;
  int last_sent = -1;  // block sent and not yet confirmed or rejected
  int next_block = area.first;
  std::size_t closing = 0;  // closing requests seen in order
  bool last_corrupted = false;
  bool eeprom_corrupted = false;
  bool got_download = false;
  auto violation = [&](const std::string& text) { Violate(answer_offset_, text); };
  // Exactly four digits must follow the prefix: "REQUEST_1024DOWN:0768" with prefix length 17
  // gives 768. Anything else is reported and gives -1.
  auto number_of = [&](const std::string& line, std::size_t prefix) {
    const std::string digits = line.substr(prefix);
    if (digits.size() != 4 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) {
      violation("malformed block number in \"" + line + "\"");
      return -1;
    }
    return std::stoi(digits);
  };
  // The check byte comes from the true data before the flip, so a spoilt copy fails the tool's
  // check.
  auto send_block = [&](const std::uint8_t* data, bool corrupt) {
    std::string block(reinterpret_cast<const char*>(data), kBlockSize);
    const char check = static_cast<char>(BlockSum(data, kBlockSize));
    if (corrupt) FlipBit(block);
    Send(block + check);
  };
  // Counts confirmations, repeated ones included. Their order is checked after the loop.
  auto all_confirmed = [&] { return static_cast<int>(confirmed.size()) >= area.count; };
  // closing jumps past the request just seen. DOWN_SUCCESS first sets it to 2, so a later
  // REQUEST_TOTALCRC is reported as well and leaves it at 2.
  auto closing_request = [&](const std::string& line) {
    const std::size_t index = static_cast<std::size_t>(
        std::find(kClosing.begin(), kClosing.end(), line) - kClosing.begin());
    if (!all_confirmed()) {
      violation("\"" + line + "\" before every block of the database area was confirmed");
    } else if (index != closing) {
      violation("\"" + line + "\" where \"" + kClosing[std::min(closing, kClosing.size() - 1)] +
                "\" was due (order: REQUEST_TOTALCRC, DOWN_SUCCESS, REQUEST_E2PROM)");
    }
    closing = std::max(closing, index + 1);
  };

  for (;;) {
    std::string line;
    if (!ReadToolLine(line, AnswerDeadline())) {
      job.verdict = "time-out waiting for the tool's request";
      SendLine(kNoAcknowledge);
      ended_with_notice_ = true;
      break;
    }
    if (line.find('\r') != std::string::npos) {
      violation("carriage return in request \"" + line + "\"");
      line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    }
    if (line == "REQUEST_DOWNLOAD") {
      if (got_download) violation("\"REQUEST_DOWNLOAD\" again");
      got_download = true;
    } else if (line.starts_with("REQUEST_1024DOWN:")) {
      const int block = number_of(line, 17);
      if (!got_download) violation("block requested before REQUEST_DOWNLOAD");
      // A malformed number gives -1 and also ends up here, so no block is sent.
      if (block < 0 || block >= flash_blocks) {
        violation("request for block " + std::to_string(block) + " outside the flash");
        continue;
      }
      if (last_sent == block) {
        violation("block " + BlockNumber(block) + " asked for again without \"1024DOWN_ERR\"");
      } else if (last_sent >= 0) {
        violation("block " + BlockNumber(block) + " asked for while block " +
                  BlockNumber(last_sent) + " was neither confirmed nor rejected");
      } else if (block != next_block && block >= 0) {
        violation("block " + BlockNumber(block) + " asked for where block " +
                  BlockNumber(next_block) + " was due");
      }
      // The link is dropped before any byte of the block is sent.
      if (block == profile_.faults.drop_at_block) {
        DropLink();
        job.link_dropped = true;
        job.verdict = "link dropped at block " + BlockNumber(block);
        return;
      }
      if (job.start_block < 0) job.start_block = block;
      last_corrupted = ShouldCorrupt(block);
      last_sent = block;
      std::vector<std::uint8_t> data;
      {
        std::lock_guard lock(mutex_);
        auto begin = flash_.begin() + static_cast<std::ptrdiff_t>(block) * kBlockSize;
        data.assign(begin, begin + kBlockSize);
      }
      send_block(data.data(), last_corrupted);
    } else if (line.starts_with("1024DOWN_SUCCESS:")) {
      const int block = number_of(line, 17);
      if (block != last_sent)
        violation("confirmation of block " + std::to_string(block) + " after sending " +
                  std::to_string(last_sent));
      if (last_corrupted) violation("corrupted block " + BlockNumber(block) + " confirmed");
      confirmed.push_back(block);
      ++job.blocks_confirmed;
      // The next block due is the one after the block sent.
      next_block = (last_sent >= 0 ? last_sent : block) + 1;
      last_sent = -1;
    } else if (line.starts_with("1024DOWN_ERR:")) {
      const int block = number_of(line, 13);
      ++job.retries;
      if (block != last_sent)
        violation("rejection of block " + std::to_string(block) + " after sending " +
                  std::to_string(last_sent));
      // A rejection is expected only for a copy the box spoilt.
      if (!last_corrupted) violation("good block " + BlockNumber(block) + " rejected");
      last_sent = -1;
    } else if (line == kClosing[0] || line == kClosing[1]) {
      // Announcements of the end of the database part; the box answers nothing.
      closing_request(line);
    } else if (line == kClosing[2]) {
      closing_request(line);
      // The EEPROM block is spoilt on its first corrupt_eeprom_times sends. The count is never
      // reset, so it runs across jobs.
      eeprom_corrupted = eeprom_corruptions_ < profile_.faults.corrupt_eeprom_times;
      if (eeprom_corrupted) ++eeprom_corruptions_;
      send_block(eeprom_.data(), eeprom_corrupted);
    } else if (line == "E2PROMDOWN_ERROR") {
      // The tool does not ask again for the EEPROM block: the box resends it.
      ++job.retries;
      if (!eeprom_corrupted) violation("good EEPROM block rejected");
      eeprom_corrupted = eeprom_corruptions_ < profile_.faults.corrupt_eeprom_times;
      if (eeprom_corrupted) ++eeprom_corruptions_;
      send_block(eeprom_.data(), eeprom_corrupted);
    } else if (line == "E2PROMDOWN_SUCCESS") {
      if (eeprom_corrupted) violation("corrupted EEPROM block confirmed");
      break;
    } else {
      violation("unknown request \"" + line + "\"");
    }
  }
  // Inside the loop, only a time-out sets the verdict.
  if (!job.verdict.empty()) return;
  job.block_count = static_cast<int>(confirmed.size());
  // Success needs exactly the area's blocks confirmed in order: on a 1 MB flash, blocks 768 to
  // 959.
  bool in_order = confirmed.size() == static_cast<std::size_t>(area.count);
  for (std::size_t i = 0; in_order && i < confirmed.size(); ++i)
    in_order = confirmed[i] == area.first + static_cast<int>(i);
  if (!in_order)
    violation("blocks confirmed are not the database area " + BlockNumber(area.first) + "-" +
              BlockNumber(area.first + area.count - 1) + " in order");
  job.success = in_order && job.violations.empty();
  job.verdict = job.success ? "success" : "completed with violations";
}

}  // namespace stb::sim
