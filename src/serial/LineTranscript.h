#pragma once

// The transcript of a serial line: every byte in both directions with its
// time, in the text format the simulated box writes too, one entry a line:
//
//   <seconds>.<microseconds> <T|B> <hex bytes>  # <printable>
//
// T marks bytes the tool sent to the box, B bytes the box sent to the tool;
// the time counts from when the port was first opened. The printable part
// (bytes 0x20..0x7E, others as '.', cut at 64 characters with "...") is for
// the reader and is ignored when the file is read back.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "serial/SerialChannel.h"

namespace stb {

enum class LineDirection : char { ToolToBox = 'T', BoxToTool = 'B' };

// One entry of a transcript, its line feed included.
std::string TranscriptLine(std::int64_t microseconds, LineDirection direction,
                           std::string_view bytes);

// Writes a transcript as the bytes pass: entries are buffered and reach the
// file at least once a second and when the writer ends, so a crash loses at
// most the last second.
class TranscriptWriter {
 public:
  // The reason in `error` (and a writer that records nothing) when the file
  // cannot be created.
  TranscriptWriter(const std::string& path, std::string& error);
  ~TranscriptWriter();
  TranscriptWriter(const TranscriptWriter&) = delete;
  TranscriptWriter& operator=(const TranscriptWriter&) = delete;

  // Starts the clock; later calls leave it running.
  void Start();
  void Add(LineDirection direction, std::string_view bytes);

 private:
  void FlushLocked();
  void FlushEverySecond();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::FILE* file_ = nullptr;
  std::string pending_;
  bool started_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point start_;
  std::thread flusher_;
};

// A serial channel that passes everything to another and writes what
// crosses the line to a transcript.
class TranscriptChannel : public ISerialChannel {
 public:
  TranscriptChannel(ISerialChannel& inner, TranscriptWriter& writer)
      : inner_(inner), writer_(writer) {}

  void Open() override;
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  int WriteBytes(const void* data, int count) override;
  bool WriteText(const std::string& text) override;
  bool WriteChar(char byte) override;
  int ReadBytes(void* buffer, int count) override;
  void ReadText(std::string& text) override;
  std::string DeviceName() const override { return inner_.DeviceName(); }
  void SetDeviceName(const std::string& name) override { inner_.SetDeviceName(name); }
  int PortNum() const override { return inner_.PortNum(); }
  void SetPortNum(int number) override { inner_.SetPortNum(number); }
  void SetOnRxChar(RxCharHandler handler) override { inner_.SetOnRxChar(std::move(handler)); }
  void SetOnDeviceLost(DeviceLostHandler handler) override {
    inner_.SetOnDeviceLost(std::move(handler));
  }

 private:
  ISerialChannel& inner_;
  TranscriptWriter& writer_;
};

}  // namespace stb
