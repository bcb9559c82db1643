#pragma once

// The operating-system operations the serial component rests on. Each call
// that fails leaves its error code for ScLastError.

#include <cstdint>
#include <string>

#include "serial/ScTypes.h"

namespace stb {

// A descriptor on POSIX; on Windows the address of the component's record of
// the open device. All bits set marks no device.
using ScHandle = std::intptr_t;
inline constexpr ScHandle kScInvalidHandle = -1;

int ScLastError();
std::string ScErrorText(int code);

// Opens an existing device for reading and writing, not shared with any other
// opener and without making it the controlling terminal. Reads and writes on
// the handle never block.
ScHandle ScOpenDevice(const std::string& path);
void ScCloseDevice(ScHandle device);

// Applies the whole record in one step, then sets the modem-control lines.
bool ScApplyLineSettings(ScHandle device, const TScLineSettings& settings);
// The terminal record ScApplyLineSettings hands to the device, in the
// system's flag values; false when the line cannot take the settings.
struct ScTerminalRecord {
  std::uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
  std::uint8_t vstart = 0, vstop = 0, vmin = 0, vtime = 0;
  std::uint32_t rate = 0;  // bit/s
};
bool ScBuildTerminalRecord(const TScLineSettings& settings, ScTerminalRecord& record);

// The bit rate the device runs at (bit/s), 0 when it cannot be read.
std::uint32_t ScLineRate(ScHandle device);
bool ScSetQueueSizes(ScHandle device, int input_bytes, int output_bytes);
// Makes reads return at once with what is queued, possibly nothing.
bool ScSetReadsReturnAtOnce(ScHandle device);
bool ScSetEventMask(ScHandle device, std::uint32_t mask);

// Line-error counters remembered between status queries.
struct ScErrorCounters {
  bool available = true;  // false once the device said it keeps none
  bool primed = false;
  std::uint32_t frame = 0, overrun = 0, parity = 0, brk = 0, buf_overrun = 0;
};

// Error word (CE_ bits, since the previous query) and queue counts.
bool ScReadStatus(ScHandle device, ScErrorCounters& counters, std::uint32_t& errors,
                  TScComStat& stat);

// Returns the count moved, or -1 (ScLastError tells why; ScWouldBlock says
// whether the device merely had no data or no room).
long ScRead(ScHandle device, void* buffer, long count);
long ScWrite(ScHandle device, const void* data, long count);
bool ScWouldBlock(int code);
// The error says the device has gone (unplugged, hung up).
bool ScDeviceGone(int code);

// A manual-reset event that can be waited on together with a device. Fd() is
// a descriptor on POSIX, the event's handle on Windows.
class ScEventObject {
 public:
  ScEventObject();
  ~ScEventObject();
  ScEventObject(const ScEventObject&) = delete;
  ScEventObject& operator=(const ScEventObject&) = delete;
  bool Valid() const { return fd_ >= 0; }
  void Signal();
  void Reset();
  std::intptr_t Fd() const { return fd_; }

 private:
  std::intptr_t fd_ = -1;
};

// One thing to wait for: an event's Fd(), or a device (ScHandle) becoming
// writable.
struct ScWaitItem {
  std::intptr_t fd;
  bool writable = false;
};
inline constexpr int kScWaitTimedOut = -1;
inline constexpr int kScWaitFailed = -2;
inline constexpr int kScInfinite = -1;
// Index of the first item that is ready (in the given order), kScWaitTimedOut
// or kScWaitFailed. timeout_ms kScInfinite waits without limit.
int ScWaitAny(const ScWaitItem* items, int count, int timeout_ms);

// Waits for line events of one device, interruptible by a stop event.
class ScLineWaiter {
 public:
  enum Result { kEvents, kStopped, kGone, kFailed };
  ScLineWaiter(ScHandle device, const ScEventObject& stop, std::uint32_t mask);
  ~ScLineWaiter();
  ScLineWaiter(const ScLineWaiter&) = delete;
  ScLineWaiter& operator=(const ScLineWaiter&) = delete;
  bool Valid() const;
  // kEvents fills events with EV_ bits; events that occur while nobody waits
  // are reported by the next call.
  Result Wait(std::uint32_t& events);
  // Any thread: a direct write was made; when the mask has EV_TXEMPTY a
  // later Wait reports it once the device's output queue has run empty.
  void NoteWrite();

 private:
  ScHandle device_;
  std::intptr_t stop_fd_;  // the stop event's Fd()
  std::uint32_t mask_;
  int poll_fd_ = -1;
  bool counters_available_ = false;
  bool modem_available_ = false;
  int modem_lines_ = 0;
  struct Extra;  // what a system's waiter needs beyond the above
  Extra* extra_ = nullptr;
};

// Priority of the calling thread from a TThreadPriority level; the id is the
// one ScCurrentThreadId gave that thread. Ignored where the system refuses.
int ScCurrentThreadId();
void ScSetThreadPriority(int thread_id, TThreadPriority priority);

// Milliseconds since an arbitrary start, wrapping at 2^32.
std::uint32_t ScTickCount();

}  // namespace stb
