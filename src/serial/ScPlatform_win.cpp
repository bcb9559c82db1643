// The serial component's operating-system layer on the Win32 comm API.
//
// The project's headers come first: <windows.h> defines the EV_ and CE_
// names as macros with the very values the component declares, so it must
// follow every declaration of them.
#include "serial/ScPlatform.h"
#include "serial/ScWideText.h"

#include "serial/ScDcb_win.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace stb {

namespace {

// A pending one-byte read of the read-driven wait ends this often with
// nothing received (ms); the constant of the read time-outs.
constexpr DWORD kReadWaitSlice = 100;
// Bytes the read-driven wait keeps for the window thread before it stops
// taking more from the driver (the driver's own queue then fills, as with
// the wait for line events).
constexpr std::size_t kHeldInputLimit = 64 * 1024;

// What a handle stands for: the device and the state of its overlapped
// operations. The event thread owns the line wait, the writer thread (or a
// direct write under the write lock) the write, the window thread the reads.
struct Device {
  HANDLE file = INVALID_HANDLE_VALUE;

  // One write in flight at a time; its bytes must stay put until it ends.
  OVERLAPPED write_ov{};
  HANDLE write_done = nullptr;  // manual-reset, signalled when the write ends
  bool write_pending = false;
  std::vector<char> write_data;

  OVERLAPPED read_ov{};
  HANDLE read_done = nullptr;

  // Set once the line wait has fallen back to reading: from then on only
  // the event thread reads the driver, and the window thread takes the bytes
  // from held_input, so that no byte can overtake another.
  std::atomic<bool> reads_by_waiter{false};
  std::mutex input_lock;
  std::string held_input;        // guarded by input_lock
  DWORD carried_errors = 0;      // guarded by input_lock; cleared by a read's status query
  HANDLE input_taken = nullptr;  // auto-reset, signalled when the window thread took bytes

  ~Device() {
    for (HANDLE h : {write_done, read_done, input_taken})
      if (h) CloseHandle(h);
  }
};

Device* DeviceOf(ScHandle handle) {
  return reinterpret_cast<Device*>(handle);
}

bool Fail(DWORD code) {
  SetLastError(code);
  return false;
}

// Waits for an overlapped operation that the driver is finishing anyway.
DWORD Finish(HANDLE file, OVERLAPPED& ov, bool& ok) {
  DWORD n = 0;
  ok = GetOverlappedResult(file, &ov, &n, TRUE) != 0;
  return n;
}

// Stops an overlapped operation and waits until the system no longer
// writes into its OVERLAPPED and buffer.
void CancelAndWait(HANDLE file, OVERLAPPED& ov) {
  CancelIoEx(file, &ov);
  bool ok;
  Finish(file, ov, ok);
}

// Reads count bytes the driver already holds, so it ends at once.
long ReadQueued(Device& d, char* buffer, DWORD count) {
  d.read_ov = OVERLAPPED{};
  d.read_ov.hEvent = d.read_done;
  DWORD n = 0;
  if (!ReadFile(d.file, buffer, count, &n, &d.read_ov)) {
    if (GetLastError() != ERROR_IO_PENDING) return -1;
  }
  bool ok;
  n = Finish(d.file, d.read_ov, ok);
  return ok ? static_cast<long>(n) : -1;
}

}  // namespace

int ScLastError() {
  return static_cast<int>(GetLastError());
}

std::string ScErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result = n > 0 ? ScNarrow(std::wstring(text, n)) : "Error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!result.empty() &&
         (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
    result.pop_back();
  return result;
}

ScHandle ScOpenDevice(const std::string& path) {
  // Share mode 0: nobody else may open the port while the tool holds it.
  const HANDLE file = CreateFileW(ScWiden(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kScInvalidHandle;
  auto* d = new Device;
  d->file = file;
  d->write_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  d->read_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  d->input_taken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!d->write_done || !d->read_done || !d->input_taken) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    delete d;
    SetLastError(code);
    return kScInvalidHandle;
  }
  return reinterpret_cast<ScHandle>(d);
}

void ScCloseDevice(ScHandle device) {
  if (device == kScInvalidHandle) return;
  Device* d = DeviceOf(device);
  // The threads have ended; only a write may still be in flight.
  if (d->write_pending) CancelAndWait(d->file, d->write_ov);
  CloseHandle(d->file);
  delete d;
}

DCB ScBuildDcb(const TScLineSettings& s) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = s.BaudRate;
  dcb.fBinary = s.fBinary;
  dcb.fParity = s.fParity;
  dcb.fOutxCtsFlow = s.fOutxCtsFlow;
  dcb.fOutxDsrFlow = s.fOutxDsrFlow;
  dcb.fDtrControl = static_cast<DWORD>(s.fDtrControl);
  dcb.fDsrSensitivity = s.fDsrSensitivity;
  dcb.fTXContinueOnXoff = s.fTXContinueOnXoff;
  dcb.fOutX = s.fOutX;
  dcb.fInX = s.fInX;
  dcb.fErrorChar = s.fErrorChar;
  dcb.fNull = s.fNull;
  dcb.fRtsControl = static_cast<DWORD>(s.fRtsControl);
  dcb.fAbortOnError = s.fAbortOnError;
  dcb.XonLim = s.XonLim;
  dcb.XoffLim = s.XoffLim;
  dcb.ByteSize = s.ByteSize;
  dcb.Parity = s.Parity;
  dcb.StopBits = s.StopBits;
  dcb.XonChar = s.XonChar;
  dcb.XoffChar = s.XoffChar;
  dcb.ErrorChar = s.ErrorChar;
  dcb.EofChar = s.EofChar;
  dcb.EvtChar = s.EvtChar;
  return dcb;
}

bool ScApplyLineSettings(ScHandle device, const TScLineSettings& s) {
  DCB dcb = ScBuildDcb(s);
  const HANDLE file = DeviceOf(device)->file;
  if (SetCommState(file, &dcb)) return true;
  // A device without modem lines (Wine's pseudo-terminals) refuses setting
  // DTR and RTS after the rest has been applied; the line itself is set
  // when reading it back gives what was asked for.
  const DWORD code = GetLastError();
  if (code != ERROR_NOT_SUPPORTED) return Fail(code);
  DCB now{};
  now.DCBlength = sizeof now;
  if (!GetCommState(file, &now)) return Fail(code);
  if (now.BaudRate != dcb.BaudRate || now.ByteSize != dcb.ByteSize || now.Parity != dcb.Parity ||
      now.StopBits != dcb.StopBits)
    return Fail(code);
  return true;
}

std::uint32_t ScLineRate(ScHandle device) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  return GetCommState(DeviceOf(device)->file, &dcb) ? dcb.BaudRate : 0;
}

bool ScSetQueueSizes(ScHandle device, int input_bytes, int output_bytes) {
  return SetupComm(DeviceOf(device)->file, static_cast<DWORD>(input_bytes),
                   static_cast<DWORD>(output_bytes)) != 0;
}

bool ScSetReadsReturnAtOnce(ScHandle device) {
  // The window thread reads only what the driver already holds, so its
  // reads end at once. The constant bounds the read-driven wait's one-byte
  // read: { MAXDWORD, 0, 0 } would end it at once with nothing, and Wine
  // never completes { MAXDWORD, MAXDWORD, n } on a pseudo-terminal.
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = 0;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = kReadWaitSlice;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = 0;
  return SetCommTimeouts(DeviceOf(device)->file, &t) != 0;
}

bool ScSetEventMask(ScHandle device, std::uint32_t mask) {
  return SetCommMask(DeviceOf(device)->file, mask) != 0;
}

bool ScReadStatus(ScHandle device, ScErrorCounters&, std::uint32_t& errors, TScComStat& stat) {
  Device& d = *DeviceOf(device);
  DWORD word = 0;
  COMSTAT cs{};
  std::lock_guard<std::mutex> lock(d.input_lock);
  if (!ClearCommError(d.file, &word, &cs)) return false;
  errors = word | d.carried_errors;
  d.carried_errors = 0;
  stat.Flags = 0;
  stat.cbInQue = d.reads_by_waiter ? static_cast<std::uint32_t>(d.held_input.size()) : cs.cbInQue;
  stat.cbOutQue = cs.cbOutQue;
  return true;
}

long ScRead(ScHandle device, void* buffer, long count) {
  Device& d = *DeviceOf(device);
  char* out = static_cast<char*>(buffer);
  std::lock_guard<std::mutex> lock(d.input_lock);
  if (d.reads_by_waiter) {
    const std::size_t n = std::min(d.held_input.size(), static_cast<std::size_t>(count));
    std::copy_n(d.held_input.data(), n, out);
    d.held_input.erase(0, n);
    if (n > 0) SetEvent(d.input_taken);
    return static_cast<long>(n);
  }
  DWORD word = 0;
  COMSTAT cs{};
  if (!ClearCommError(d.file, &word, &cs)) return -1;
  d.carried_errors |= word;
  const DWORD n = std::min<DWORD>(cs.cbInQue, static_cast<DWORD>(count));
  if (n == 0) return 0;
  return ReadQueued(d, out, n);
}

long ScWrite(ScHandle device, const void* data, long count) {
  Device& d = *DeviceOf(device);
  DWORD n = 0;
  if (d.write_pending) {
    // The caller passes the same bytes again: they stay at the front of its
    // queue until this tells how many of them went out.
    if (!GetOverlappedResult(d.file, &d.write_ov, &n, FALSE)) {
      const DWORD code = GetLastError();
      if (code == ERROR_IO_INCOMPLETE) {
        SetLastError(ERROR_IO_PENDING);
        return -1;
      }
      d.write_pending = false;
      SetLastError(code);
      return -1;
    }
    d.write_pending = false;
    return static_cast<long>(n);
  }
  d.write_data.assign(static_cast<const char*>(data), static_cast<const char*>(data) + count);
  d.write_ov = OVERLAPPED{};
  d.write_ov.hEvent = d.write_done;
  if (WriteFile(d.file, d.write_data.data(), static_cast<DWORD>(count), &n, &d.write_ov)) {
    bool ok;
    n = Finish(d.file, d.write_ov, ok);
    return ok ? static_cast<long>(n) : -1;
  }
  if (GetLastError() != ERROR_IO_PENDING) return -1;
  d.write_pending = true;
  return -1;  // ScWouldBlock: the caller waits for the device to become writable
}

bool ScWouldBlock(int code) {
  return code == ERROR_IO_PENDING;
}

bool ScDeviceGone(int code) {
  switch (code) {
    case ERROR_INVALID_HANDLE:
    case ERROR_BAD_COMMAND:  // USB serial adapters once unplugged
    case ERROR_GEN_FAILURE:
    case ERROR_ACCESS_DENIED:  // the same, with some drivers
    case ERROR_BROKEN_PIPE:
    case ERROR_IO_DEVICE:  // Wine: the peer of a pseudo-terminal has gone
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_FILE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

ScEventObject::ScEventObject() {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  fd_ = event ? reinterpret_cast<std::intptr_t>(event) : -1;
}

ScEventObject::~ScEventObject() {
  if (fd_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(fd_));
}

void ScEventObject::Signal() {
  SetEvent(reinterpret_cast<HANDLE>(fd_));
}

void ScEventObject::Reset() {
  ResetEvent(reinterpret_cast<HANDLE>(fd_));
}

int ScWaitAny(const ScWaitItem* items, int count, int timeout_ms) {
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  if (count <= 0 || count > MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kScWaitFailed;
  }
  for (int i = 0; i < count; ++i) {
    if (!items[i].writable) {
      handles[i] = reinterpret_cast<HANDLE>(items[i].fd);
      continue;
    }
    // A device is writable once its write in flight has ended.
    Device& d = *DeviceOf(items[i].fd);
    if (!d.write_pending) {
      // Items before it still come first when they are ready.
      const DWORD r =
          i > 0 ? WaitForMultipleObjects(static_cast<DWORD>(i), handles, FALSE, 0) : WAIT_TIMEOUT;
      if (r < WAIT_OBJECT_0 + static_cast<DWORD>(i)) return static_cast<int>(r - WAIT_OBJECT_0);
      return i;
    }
    handles[i] = d.write_done;
  }
  const DWORD wait = timeout_ms == kScInfinite ? INFINITE : static_cast<DWORD>(timeout_ms);
  const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, wait);
  if (r < WAIT_OBJECT_0 + static_cast<DWORD>(count)) return static_cast<int>(r - WAIT_OBJECT_0);
  if (r == WAIT_TIMEOUT) return kScWaitTimedOut;
  return kScWaitFailed;
}

// Two ways to wait for the line. A real port on Windows reports EV_RXCHAR,
// line errors and modem changes through WaitCommEvent, and the bytes stay in
// the driver for the window thread; that path rests on the system's
// documentation. Wine's WaitCommEvent on a pseudo-terminal ends at once with
// no event at all (or as aborted), so a wait that ends without a cause
// switches, for good,
// to the read-driven wait: a one-byte overlapped read, then whatever else the
// driver holds, kept for the window thread. The tests run under Wine and
// exercise the read-driven wait; the received bytes reach OnRxChar in the
// same way on both.
struct ScLineWaiter::Extra {
  Device* device;
  HANDLE stop;
  bool read_driven = false;
  OVERLAPPED ov{};
  HANDLE done = nullptr;  // manual-reset
  char byte = 0;

  // Waits for an overlapped operation just started, or for the stop event
  // (the operation is then cancelled and finished).
  enum Outcome { kDone, kStop, kError };
  Outcome Await(BOOL started, DWORD& moved) {
    // Wine does not always signal the event of an operation that completed
    // at once; its result is there without waiting.
    if (started) return GetOverlappedResult(device->file, &ov, &moved, FALSE) ? kDone : kError;
    if (GetLastError() != ERROR_IO_PENDING) return kError;
    HANDLE both[2] = {stop, done};
    const DWORD r = WaitForMultipleObjects(2, both, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0 + 1) {
      const DWORD code = r == WAIT_OBJECT_0 ? ERROR_SUCCESS : GetLastError();
      CancelAndWait(device->file, ov);
      if (code != ERROR_SUCCESS) {
        SetLastError(code);
        return kError;
      }
      return kStop;
    }
    return GetOverlappedResult(device->file, &ov, &moved, FALSE) ? kDone : kError;
  }

  void Reset() {
    ov = OVERLAPPED{};
    ov.hEvent = done;
  }
};

ScLineWaiter::ScLineWaiter(ScHandle device, const ScEventObject& stop, std::uint32_t mask)
    : device_(device), stop_fd_(stop.Fd()), mask_(mask), extra_(new Extra) {
  extra_->device = DeviceOf(device);
  extra_->stop = reinterpret_cast<HANDLE>(stop_fd_);
  extra_->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

ScLineWaiter::~ScLineWaiter() {
  if (extra_->done) CloseHandle(extra_->done);
  delete extra_;
}

bool ScLineWaiter::Valid() const {
  return extra_->done != nullptr;
}

// The driver reports EV_TXEMPTY through WaitCommEvent by itself.
void ScLineWaiter::NoteWrite() {}

ScLineWaiter::Result ScLineWaiter::Wait(std::uint32_t& events) {
  Extra& w = *extra_;
  Device& d = *w.device;
  events = 0;
  while (!w.read_driven) {
    DWORD happened = 0, moved = 0;
    w.Reset();
    switch (w.Await(WaitCommEvent(d.file, &happened, &w.ov), moved)) {
      case Extra::kStop:
        return kStopped;
      case Extra::kError: {
        // Wine ends the wait on a pseudo-terminal as aborted (995); any
        // failure but a device that has gone leaves the reads to tell.
        const DWORD code = GetLastError();
        if (ScDeviceGone(static_cast<int>(code))) return kGone;
        w.read_driven = true;
        break;
      }
      case Extra::kDone:
        if (happened == 0) {
          w.read_driven = true;
          break;
        }
        events = happened & mask_;
        if (events != 0) return kEvents;
        break;
    }
  }
  d.reads_by_waiter = true;

  for (;;) {
    // Keep no more than the limit for the window thread.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(d.input_lock);
        if (d.held_input.size() < kHeldInputLimit) break;
      }
      HANDLE both[2] = {w.stop, d.input_taken};
      const DWORD r = WaitForMultipleObjects(2, both, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0) return kStopped;
      if (r != WAIT_OBJECT_0 + 1) return kFailed;
    }
    DWORD moved = 0;
    w.Reset();
    switch (w.Await(ReadFile(d.file, &w.byte, 1, nullptr, &w.ov), moved)) {
      case Extra::kStop:
        return kStopped;
      case Extra::kError: {
        const DWORD code = GetLastError();
        if (code == ERROR_TIMEOUT) continue;  // the slice ended with nothing
        return ScDeviceGone(static_cast<int>(code)) ? kGone : kFailed;
      }
      case Extra::kDone:
        break;
    }
    if (moved == 0) continue;  // the slice ended with nothing
    std::lock_guard<std::mutex> lock(d.input_lock);
    d.held_input.push_back(w.byte);
    DWORD word = 0;
    COMSTAT cs{};
    if (ClearCommError(d.file, &word, &cs)) {
      d.carried_errors |= word;
      if (cs.cbInQue > 0) {
        const std::size_t had = d.held_input.size();
        d.held_input.resize(had + cs.cbInQue);
        const long n = ReadQueued(d, d.held_input.data() + had, cs.cbInQue);
        d.held_input.resize(had + static_cast<std::size_t>(std::max(n, 0L)));
      }
    }
    if (mask_ & EV_RXCHAR) events |= EV_RXCHAR;
    if ((mask_ & EV_ERR) && d.carried_errors != 0) events |= EV_ERR;
    if (events != 0) return kEvents;
  }
}

int ScCurrentThreadId() {
  return static_cast<int>(GetCurrentThreadId());
}

void ScSetThreadPriority(int thread_id, TThreadPriority priority) {
  static constexpr int kLevels[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,
                                    THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                                    THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                                    THREAD_PRIORITY_TIME_CRITICAL};  // tpIdle .. tpTimeCritical
  if (thread_id == 0) return;
  const HANDLE thread =
      OpenThread(THREAD_SET_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(thread_id));
  if (!thread) return;
  SetThreadPriority(thread, kLevels[priority]);
  CloseHandle(thread);
}

std::uint32_t ScTickCount() {
  return GetTickCount();
}

}  // namespace stb
