/*
 * Records every byte exchanged with the box as timestamped hex lines in a transcript file.
 * TranscriptChannel wraps another channel and passes each successful write or read to
 * TranscriptWriter. The writer formats the line under a mutex and buffers it. A background thread
 * flushes at least once a second, and 64 KiB of buffered text is flushed at once. Times count from
 * Start, or from the first logged bytes if Start was never called.
 */
#include "serial/LineTranscript.h"

#include <cerrno>
#include <cstring>

namespace stb {

namespace {

constexpr auto kFlushInterval = std::chrono::seconds(1);  // longest a byte waits for the file
constexpr std::size_t kFlushSize = 64 * 1024;             // bytes buffered before an early flush
constexpr std::size_t kPrintableWidth = 64;               // characters of the readable part
constexpr std::int64_t kMicrosPerSecond = 1000000;

}  // namespace

std::string TranscriptLine(std::int64_t microseconds, LineDirection direction,
                           std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  char head[48];
  std::snprintf(
      head, sizeof head, "%lld.%06lld %c ", static_cast<long long>(microseconds / kMicrosPerSecond),
      static_cast<long long>(microseconds % kMicrosPerSecond), static_cast<char>(direction));
  std::string line = head;
  line.reserve(line.size() + bytes.size() * 2 + kPrintableWidth + 8);
  std::string printable;
  for (unsigned char c : bytes) {
    line += kHex[c >> 4];
    // Each byte becomes two lowercase hex digits, high nibble first, so 0x4F gives 4f.
    line += kHex[c & 0x0F];
    // One character past the width is collected so the cut below can tell a longer text: 64 bytes
    // show whole, while 70 show the first 64 and an ellipsis.
    if (printable.size() <= kPrintableWidth)
      printable += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
  }
  if (printable.size() > kPrintableWidth) printable = printable.substr(0, kPrintableWidth) + "...";
  return line + "  # " + printable + "\n";
}

TranscriptWriter::TranscriptWriter(const std::string& path, std::string& error) {
  // The e in the mode asks glibc for close-on-exec.
  file_ = std::fopen(path.c_str(), "we");
  if (!file_) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return;
  }
  // The thread starts only after the file opens, so a failed writer has no thread, and Add ignores
  // it.
  flusher_ = std::thread([this] { FlushEverySecond(); });
}

TranscriptWriter::~TranscriptWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The thread is joined before the final flush and close, so it can never touch the file
  // afterwards.
  if (flusher_.joinable()) flusher_.join();
  if (file_) {
    FlushLocked();
    std::fclose(file_);
  }
}

void TranscriptWriter::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return;
  started_ = true;
  start_ = std::chrono::steady_clock::now();
}

void TranscriptWriter::Add(LineDirection direction, std::string_view bytes) {
  if (bytes.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  if (!started_) {
    started_ = true;
    start_ = std::chrono::steady_clock::now();
  }
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start_)
                          .count();
  pending_ += TranscriptLine(micros, direction, bytes);
  if (pending_.size() >= kFlushSize) FlushLocked();
}

void TranscriptWriter::FlushLocked() {
  if (!pending_.empty()) {
    std::fwrite(pending_.data(), 1, pending_.size(), file_);
    pending_.clear();
  }
  std::fflush(file_);
}

void TranscriptWriter::FlushEverySecond() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // Wakes after the interval or when the destructor notifies; either way, whatever is pending
    // gets written.
    wake_.wait_for(lock, kFlushInterval);
    if (!pending_.empty()) FlushLocked();
  }
}

void TranscriptChannel::Open() {
  inner_.Open();
  writer_.Start();
}

int TranscriptChannel::WriteBytes(const void* data, int count) {
  // Only the bytes the inner channel reports as accepted are logged.
  const int queued = inner_.WriteBytes(data, count);
  if (queued > 0)
    writer_.Add(LineDirection::ToolToBox,
                std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(queued)));
  return queued;
}

bool TranscriptChannel::WriteText(const std::string& text) {
  const bool queued = inner_.WriteText(text);
  if (queued) writer_.Add(LineDirection::ToolToBox, text);
  return queued;
}

bool TranscriptChannel::WriteChar(char byte) {
  const bool queued = inner_.WriteChar(byte);
  if (queued) writer_.Add(LineDirection::ToolToBox, std::string_view(&byte, 1));
  return queued;
}

int TranscriptChannel::ReadBytes(void* buffer, int count) {
  const int got = inner_.ReadBytes(buffer, count);
  if (got > 0)
    writer_.Add(LineDirection::BoxToTool,
                std::string_view(static_cast<const char*>(buffer), static_cast<std::size_t>(got)));
  return got;
}

void TranscriptChannel::ReadText(std::string& text) {
  inner_.ReadText(text);
  // Add ignores an empty text, so a read that got nothing leaves no line.
  writer_.Add(LineDirection::BoxToTool, text);
}

}  // namespace stb
