#include "sim/BoxSim.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

namespace stb::sim {

namespace {

constexpr int kBitsPerByte = 10;        // start, 8 data, stop
constexpr std::size_t kPaceChunk = 16;  // bytes written at once when pacing
constexpr std::size_t kReadChunk = 4096;
// Wait for a fifth digit of a block number (flash of more than 9999 blocks).
constexpr std::chrono::milliseconds kDigitGap{50};
constexpr char kStrayLines[][24] = {"DBG boot stage 1", "\x01\x02garbage\x7f", "TargetInfo?"};

std::chrono::nanoseconds ByteTime(int baud) {
  return std::chrono::nanoseconds(1'000'000'000LL * kBitsPerByte / baud);
}

std::system_error SystemError(const char* what) {
  return std::system_error(errno, std::generic_category(), what);
}

std::string Format(const char* fmt, int value) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, value);
  return text;
}

}  // namespace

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
  line += ": " + verdict;
  if (!violations.empty()) {
    line += " [" + std::to_string(violations.size()) +
            " protocol violation(s): " + violations.front() + "]";
  }
  return line;
}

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
  eeprom_.assign(kBlockSize, 0);
  if (profile_.eeprom.empty()) {
    for (int i = 0; i < kBlockSize; ++i)
      eeprom_[i] = static_cast<std::uint8_t>((i * 31 + 5) & 0xFF);
  } else {
    std::copy_n(profile_.eeprom.begin(), std::min<std::size_t>(kBlockSize, profile_.eeprom.size()),
                eeprom_.begin());
  }
  corrupt_counts_.assign(profile_.faults.corrupt_blocks.size(), 0);
}

BoxSim::~BoxSim() {
  Stop();
  if (fd_ >= 0) ::close(fd_);
  if (slave_fd_ >= 0) ::close(slave_fd_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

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

void BoxSim::Attach(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
  int flags = ::fcntl(fd_, F_GETFL);
  ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

void BoxSim::Start(int max_jobs) {
  if (thread_.joinable() || fd_ < 0) return;
  if (::pipe(wake_) != 0) throw SystemError("pipe");
  stop_ = false;
  started_ = Clock::now();
  rx_clock_ = tx_clock_ = started_;
  thread_ = std::thread([this, max_jobs] { Run(max_jobs); });
}

void BoxSim::Stop() {
  stop_ = true;
  if (wake_[1] >= 0) {
    char b = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
  }
  if (thread_.joinable()) thread_.join();
}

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

std::vector<std::uint8_t> BoxSim::Flash() const {
  std::lock_guard lock(mutex_);
  return flash_;
}

std::vector<std::uint8_t> BoxSim::FlashBlocks(int first, int count) const {
  std::lock_guard lock(mutex_);
  const int total = static_cast<int>(flash_.size() / kBlockSize);
  first = std::clamp(first, 0, total);
  count = std::clamp(count, 0, total - first);
  auto begin = flash_.begin() + static_cast<std::ptrdiff_t>(first) * kBlockSize;
  return {begin, begin + static_cast<std::ptrdiff_t>(count) * kBlockSize};
}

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

void BoxSim::Record(TranscriptEntry::Direction direction, const std::string& bytes) {
  if (!profile_.transcript || bytes.empty()) return;
  const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  std::lock_guard lock(mutex_);
  transcript_.push_back({seconds, direction, bytes});
}

// ---- line I/O ----

bool BoxSim::Fill(Clock::time_point deadline) {
  for (;;) {
    if (stop_) throw Stopped{};
    const auto now = Clock::now();
    int wait_ms = -1;
    if (deadline != Clock::time_point::max()) {
      if (now >= deadline) return false;
      wait_ms =
          static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw LinkLost{};
    }
    if (fds[1].revents != 0 || stop_) throw Stopped{};
    if (fds[0].revents == 0) continue;
    char buffer[kReadChunk];
    ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) throw LinkLost{};
    const auto read_at = Clock::now();
    Record(TranscriptEntry::Direction::ToolToBox,
           std::string(buffer, static_cast<std::size_t>(got)));
    for (ssize_t i = 0; i < got; ++i) {
      auto arrival = read_at;
      if (profile_.baud > 0) {
        // A byte is complete on the line one byte time after the previous one.
        rx_clock_ = std::max(rx_clock_, read_at) + ByteTime(profile_.baud);
        arrival = rx_clock_;
      }
      rx_.push_back({static_cast<std::uint8_t>(buffer[i]), arrival});
    }
    return true;
  }
}

bool BoxSim::GetByte(std::uint8_t& out, Clock::time_point deadline) {
  while (rx_.empty())
    if (!Fill(deadline)) return false;
  const RxByte byte = rx_.front();
  rx_.pop_front();
  if (profile_.baud > 0) std::this_thread::sleep_until(byte.arrival);
  out = byte.value;
  return true;
}

bool BoxSim::GetBytes(std::size_t count, std::string& out, Clock::time_point deadline) {
  out.clear();
  Clock::time_point last{};
  while (out.size() < count) {
    while (rx_.empty())
      if (!Fill(deadline)) return false;
    out.push_back(static_cast<char>(rx_.front().value));
    last = rx_.front().arrival;
    rx_.pop_front();
  }
  if (profile_.baud > 0) std::this_thread::sleep_until(last);
  return true;
}

void BoxSim::Send(const std::string& bytes) {
  Record(TranscriptEntry::Direction::BoxToTool, bytes);
  std::size_t done = 0;
  // The line is idle until now; within one message the pieces follow each
  // other on the line clock, so a late wake-up does not add up.
  if (profile_.baud > 0) tx_clock_ = std::max(tx_clock_, Clock::now());
  while (done < bytes.size()) {
    if (stop_) throw Stopped{};
    std::size_t chunk = bytes.size() - done;
    if (profile_.baud > 0) {
      // Hand each piece over when its last byte would be complete on the line.
      chunk = std::min(chunk, kPaceChunk);
      tx_clock_ += ByteTime(profile_.baud) * static_cast<long>(chunk);
      std::this_thread::sleep_until(tx_clock_);
    }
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
}

void BoxSim::SendLine(const std::string& text) {
  Send(text + profile_.line_end);
}

void BoxSim::SendStray() {
  if (!profile_.faults.stray_lines) return;
  for (const char* line : kStrayLines) SendLine(line);
}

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

bool BoxSim::WaitAttention(Clock::time_point deadline) {
  std::uint8_t byte = 0;
  while (GetByte(byte, deadline)) {
    if (byte == kAttentionByte) return true;
    if (byte == kResetByte) {
      std::lock_guard lock(mutex_);
      ++resets_;
    }
  }
  return false;
}

std::string BoxSim::ReadToken(Clock::time_point deadline, JobResult& job) {
  std::string text;
  std::uint8_t byte = 0;
  while (GetByte(byte, deadline)) {
    if (text.empty() && (byte == kAttentionByte || byte == kResetByte)) continue;
    text.push_back(static_cast<char>(byte));
    for (;;) {
      for (const auto& token : ModeTokens())
        if (text == token) return text;
      bool prefix = false;
      for (const auto& token : ModeTokens()) prefix = prefix || token.starts_with(text);
      if (prefix || text.empty()) break;
      job.violations.push_back("unexpected byte before the mode token: " +
                               Format("0x%2.2X", static_cast<unsigned char>(text.front())));
      text.erase(0, 1);
    }
  }
  return {};
}

bool BoxSim::ReadWord(const std::string& word, Clock::time_point deadline, JobResult& job) {
  std::string text;
  std::uint8_t byte = 0;
  while (GetByte(byte, deadline)) {
    if (text.empty() && (byte == kAttentionByte || byte == kResetByte)) continue;
    text.push_back(static_cast<char>(byte));
    if (text == word) return true;
    if (!word.starts_with(text)) {
      job.violations.push_back("expected \"" + word + "\", got " +
                               Format("0x%2.2X", static_cast<unsigned char>(text.front())));
      text.erase(0, 1);
      while (!text.empty() && !word.starts_with(text)) text.erase(0, 1);
    }
  }
  return false;
}

bool BoxSim::ReadNumber(int& value, Clock::time_point deadline, JobResult& job) {
  // The tool answers with at least four digits and no terminator. A flash of
  // more than 9999 blocks takes longer numbers: a further digit belongs to
  // the number when it follows at once (the tool writes a number in one go).
  std::string digits;
  std::uint8_t byte = 0;
  while (digits.size() < 4) {
    if (!GetByte(byte, deadline)) return false;
    if (digits.empty() && (byte == kAttentionByte || byte == kResetByte)) continue;
    if (byte < '0' || byte > '9') {
      job.violations.push_back(Format("non-digit 0x%2.2X in a block number", byte));
      value = -1;
      return true;
    }
    digits.push_back(static_cast<char>(byte));
  }
  const std::size_t max_digits = std::to_string(FlashSizeBlocks(profile_)).size();
  while (digits.size() < max_digits) {
    if (rx_.empty() && !Fill(Clock::now() + kDigitGap)) break;
    if (rx_.front().value < '0' || rx_.front().value > '9') break;
    if (!GetByte(byte, deadline)) return false;
    digits.push_back(static_cast<char>(byte));
  }
  value = std::stoi(digits);
  return true;
}

bool BoxSim::ReadToolLine(std::string& line, Clock::time_point deadline) {
  line.clear();
  std::uint8_t byte = 0;
  while (GetByte(byte, deadline)) {
    if (byte == '\n') return true;
    line.push_back(static_cast<char>(byte));
  }
  return false;
}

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

// ---- the box's behaviour ----

void BoxSim::Run(int max_jobs) {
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
      std::function<void(const JobResult&)> callback;
      {
        std::lock_guard lock(mutex_);
        jobs_.push_back(job);
        callback = on_job_;
      }
      changed_.notify_all();
      if (callback) callback(job);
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
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

void BoxSim::FinishWithReboot() {
  // The last job: the rebooted loader gets no attention and starts the software.
  const auto deadline = Clock::now() + std::chrono::milliseconds(profile_.boot_window_ms);
  while (Fill(deadline)) rx_.clear();
  SendLine(kNoAcknowledge);
}

JobResult BoxSim::Session(int number) {
  JobResult job;
  job.number = number;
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
  job.token = ReadToken(AnswerDeadline(), job);
  if (job.token.empty()) {
    give_up("time-out waiting for the mode token");
    return job;
  }
  const JobKind kind = *JobForToken(job.token);
  SendLine("REQUEST_VERSION:" + VersionReport(profile_));
  if (!ReadWord("ack", AnswerDeadline(), job)) {
    give_up("time-out waiting for \"ack\" (box refused?)");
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
  return job;
}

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
  if (!ReadNumber(count, AnswerDeadline(), job))
    return give_up("time-out waiting for the block count");
  SendLine(profile_.reqdata ? "REQDATA_START_BLOCK" : "REQUEST_START_BLOCK");
  if (!ReadNumber(start, AnswerDeadline(), job))
    return give_up("time-out waiting for the start block");
  job.block_count = count;
  job.start_block = start;
  const int flash_blocks = FlashSizeBlocks(profile_);
  if (count <= 0 || start < 0 || start + count > flash_blocks) {
    job.violations.push_back("blocks " + std::to_string(start) + "+" + std::to_string(count) +
                             " outside a flash of " + std::to_string(flash_blocks));
    return give_up("block range outside the flash");
  }
  if (kind == JobKind::Download && start == DatabaseArea(profile_.flash_class).first)
    job.kind = "database download";
  SendLine("REQUEST_DOWNLOAD");

  std::vector<std::string> ram(static_cast<std::size_t>(count));
  unsigned total = 0;
  for (int i = 0; i < count; ++i) {
    const int block = start + i;
    int rejected = 0;
    for (;;) {
      if (i > 0 && i % 16 == 0 && rejected == 0) SendStray();
      if (block == profile_.faults.drop_at_block) {
        // The line goes dead while the block is on its way.
        SendLine("REQUEST_1024DOWN:" + BlockNumber(block));
        std::uint8_t first = 0;
        GetByte(first, AnswerDeadline());
        DropLink();
        job.link_dropped = true;
        job.verdict = "link dropped at block " + BlockNumber(block);
        return;
      }
      SendLine("REQUEST_1024DOWN:" + BlockNumber(block));
      std::string data;
      if (!GetBytes(kBlockSize + 1, data, AnswerDeadline()))
        return give_up("time-out waiting for block " + BlockNumber(block));
      const auto check = static_cast<std::uint8_t>(data.back());
      data.pop_back();
      if (ShouldCorrupt(block)) FlipBit(data);
      const auto sum = BlockSum(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
      if (sum == check) {
        SendLine("1024DOWN_SUCCESS:" + BlockNumber(block));
        ram[static_cast<std::size_t>(i)] = std::move(data);
        total += sum;
        ++job.blocks_confirmed;
        break;
      }
      ++job.retries;
      SendLine("1024DOWN_ERR:" + BlockNumber(block));
      if (++rejected > profile_.max_block_retries) {
        job.verdict = "gave up after " + std::to_string(rejected) + " bad copies of block " +
                      BlockNumber(block);
        SendLine("RESPONSE_DOWNLOAD_FAIL");
        return;
      }
    }
  }
  job.own_total = static_cast<int>(total & 0xFF);
  SendLine("REQUEST_TOTALCRC");
  std::string crc;
  if (!GetBytes(1, crc, AnswerDeadline()))
    return give_up("time-out waiting for the total checksum");
  job.tool_total = static_cast<std::uint8_t>(crc[0]);
  if (job.tool_total != job.own_total) {
    job.verdict = "total checksum mismatch";
    SendLine("RESPONSE_DOWNLOAD_FAIL");
    return;
  }
  SendLine("DOWN_SUCCESS");
  SendLine("RAMCRC_SUCCESS");

  int write_blocks = count;
  if (kind == JobKind::ZcodeDownload) {
    job.decoded_blocks = std::max(1, static_cast<int>(std::lround(count * profile_.decode_ratio)));
    write_blocks = job.decoded_blocks;
    SendLine("SEND_DECODE_SIZE:" + std::to_string(job.decoded_blocks));
  }
  // The received blocks go to flash at their numbers, four per 4 KB step; a
  // compressed image is kept as received (the decoded form is not modelled).
  auto commit = [&](int from, int to) {
    std::lock_guard lock(mutex_);
    for (int i = from; i < std::min(to, count); ++i) {
      const auto& data = ram[static_cast<std::size_t>(i)];
      std::copy(data.begin(), data.end(),
                flash_.begin() + static_cast<std::ptrdiff_t>(start + i) * kBlockSize);
    }
  };
  SendLine("FLASH_WRITE");
  const int steps = (write_blocks + kFlashStepBlocks - 1) / kFlashStepBlocks;
  for (int step = 0; step < steps; ++step) {
    if (step == profile_.faults.flash_error_step) {
      job.verdict = "flash write error at step " + std::to_string(step);
      SendLine("FLASH_WRITE_ERROR:" + profile_.faults.flash_error_text);
      return;
    }
    commit(step * kFlashStepBlocks, (step + 1) * kFlashStepBlocks);
    SendLine("4096FLASH_WRITE");
  }
  commit(steps * kFlashStepBlocks, count);
  if (profile_.faults.bad_flash_crc) {
    job.verdict = "flash CRC bad";
    SendLine(kBadFlashCrc);
    return;
  }
  SendLine("FLASHCRC_SUCCESS");
  SendLine("UPGRADE_SUCCESS");
  job.success = true;
  job.verdict = "success";
}

void BoxSim::Upload(JobResult& job) {
  job.kind = "database upload";
  const BlockRange area = DatabaseArea(profile_.flash_class);
  const int flash_blocks = FlashSizeBlocks(profile_);
  if (!profile_.faults.omit_ack) SendLine("ack");

  std::vector<int> confirmed;
  int last_sent = -1;
  bool last_corrupted = false;
  bool eeprom_corrupted = false;
  bool got_download = false;
  auto violation = [&](const std::string& text) { job.violations.push_back(text); };
  auto number_of = [&](const std::string& line, std::size_t prefix) {
    const std::string digits = line.substr(prefix);
    if (digits.size() != 4 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) {
      violation("malformed block number in \"" + line + "\"");
      return -1;
    }
    return std::stoi(digits);
  };
  auto send_block = [&](const std::uint8_t* data, bool corrupt) {
    std::string block(reinterpret_cast<const char*>(data), kBlockSize);
    const char check = static_cast<char>(BlockSum(data, kBlockSize));
    if (corrupt) FlipBit(block);
    Send(block + check);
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
      got_download = true;
    } else if (line.starts_with("REQUEST_1024DOWN:")) {
      const int block = number_of(line, 17);
      if (!got_download) violation("block requested before REQUEST_DOWNLOAD");
      if (block < 0 || block >= flash_blocks) {
        violation("request for block " + std::to_string(block) + " outside the flash");
        continue;
      }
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
      last_sent = -1;
    } else if (line.starts_with("1024DOWN_ERR:")) {
      const int block = number_of(line, 13);
      ++job.retries;
      if (block != last_sent)
        violation("rejection of block " + std::to_string(block) + " after sending " +
                  std::to_string(last_sent));
      if (!last_corrupted) violation("good block " + BlockNumber(block) + " rejected");
      last_sent = -1;
    } else if (line == "REQUEST_TOTALCRC" || line == "DOWN_SUCCESS") {
      // Announcements of the end of the database part; the box answers nothing.
    } else if (line == "REQUEST_E2PROM") {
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
  if (!job.verdict.empty()) return;
  job.block_count = static_cast<int>(confirmed.size());
  bool in_order = confirmed.size() == static_cast<std::size_t>(area.count);
  for (std::size_t i = 0; in_order && i < confirmed.size(); ++i)
    in_order = confirmed[i] == area.first + static_cast<int>(i);
  if (!in_order)
    violation("blocks confirmed are not the database area " + BlockNumber(area.first) + "-" +
              BlockNumber(area.first + area.count - 1) + " in order");
  job.success = in_order && job.violations.empty();
  job.verdict = job.success ? "success" : "completed with protocol violations";
}

}  // namespace stb::sim
