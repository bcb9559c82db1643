/*
 * Implements the serial port component. Open configures the device and starts up to two threads:
 * an event thread that waits for line events and a writer thread that drains a fixed transmit
 * queue to the device. Each thread passes work to the window thread through a shared TScHandOff,
 * one item at a time, and waits for it to run. Close sets each link's terminated flag through
 * Terminate, joins the threads and only then closes the handle. Line errors found by status
 * queries are held until ReadStatus and reach OnError through CheckErrors.
 */
#include "serial/ScComm.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

namespace stb {

// ---------------------------------------------------------------------------
// Transmit queue

TScCommBuffer::TScCommBuffer(int capacity)
    : data_(new char[static_cast<std::size_t>(std::max(capacity, 1))]),
      capacity_(std::max(capacity, 0)) {}

// Writes at the current end, so the bytes in front that the writer thread may be sending are not
// touched. The release store makes the copied bytes visible to any thread that reads Count with
// acquire.
void TScCommBuffer::Append(const void* bytes, int n) {
  int count = count_.load(std::memory_order_relaxed);
  std::memcpy(data_.get() + count, bytes, static_cast<std::size_t>(n));
  count_.store(count + n, std::memory_order_release);
}

// Shifts what is left to the front, so Data() always points at the oldest queued byte. For
// example, count 10 and n 4 moves 6 bytes down and leaves count 6. An n larger than count is cut
// to count and empties the queue.
void TScCommBuffer::Remove(int n) {
  int count = count_.load(std::memory_order_relaxed);
  n = std::min(n, count);
  std::memmove(data_.get(), data_.get() + n, static_cast<std::size_t>(count - n));
  count_.store(count - n, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Threads

namespace {

// The code of the system call that just failed; never 0, so that a failure
// is never taken for success.
int FailureCode() {
  int code = ScLastError();
  return code != 0 ? code : EIO;
}

}  // namespace

// Setup failures are stored in setup_error_ rather than thrown; StartThreads checks Ready before
// starting the thread.
TScCommThread::TScCommThread(TScCustomComm& owner, IWindowThread& window, ScHandle device)
    : owner_(owner), window_(window), device_(device), link_(std::make_shared<TScHandOff>()) {
  // Work handed to the window thread reaches the component only through this pointer in the shared
  // link.
  link_->comm = &owner;
  // A wait without its stop event could never be ended by Close.
  if (stop_event_.Fd() < 0 || link_->done.Fd() < 0) setup_error_ = FailureCode();
}

// Join does nothing once the thread has been joined, so running this again after a derived
// destructor has done the same is harmless.
TScCommThread::~TScCommThread() {
  Terminate();
  Join();
}

// thread_id_ stays 0 until the new thread stores it. The thread reads priority_ only after that
// store, so a SetPriority in between is still applied.
void TScCommThread::Start(TThreadPriority priority) {
  priority_ = priority;
  thread_ = std::thread([this] {
    thread_id_ = ScCurrentThreadId();
    ScSetThreadPriority(thread_id_, priority_);
    Execute();
  });
}

// The flag is set before the signal, so a thread woken by the stop event already sees Terminated.
// Work posted earlier is skipped as well, because it reads the same flag from the link.
void TScCommThread::Terminate() {
  link_->terminated = true;
  stop_event_.Signal();
}

void TScCommThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void TScCommThread::SetPriority(TThreadPriority priority) {
  priority_ = priority;
  // While the id is still 0 only priority_ changes; the starting thread applies it itself.
  if (int id = thread_id_.load(); id != 0) ScSetThreadPriority(id, priority);
}

// The lambda holds its own copy of the link, so it can still run after this thread object is gone.
// pending is set before posting, so WaitForWindow cannot miss work that is already queued.
void TScCommThread::PostToWindow(std::function<void(TScCustomComm&)> work) {
  std::shared_ptr<TScHandOff> link = link_;
  link->pending.store(true);
  window_.Post([link, work = std::move(work)] {
    // Once Terminate has run the work is dropped, but pending is still cleared below so no waiter
    // is left hanging.
    if (!link->terminated.load()) {
      try {
        work(*link->comm);
      } catch (...) {
        // The exception is caught here and only recorded; HandOff turns it into false.
        link->failed = true;
      }
    }
    // pending is cleared before waiting is read, and WaitForWindow sets waiting before it rechecks
    // pending. So either the thread sees pending false, or this side sees waiting and signals
    // done.
    link->pending.store(false);
    if (link->waiting.load()) link->done.Signal();
  });
}

bool TScCommThread::WaitForWindow() {
  // pending is the truth; done only wakes the thread and may be stale. The
  // window thread signals done only while the thread says it waits, which
  // saves a system call per batch in the usual case that nobody waits.
  while (link_->pending.load()) {
    link_->waiting.store(true);
    if (!link_->pending.load()) {
      link_->waiting.store(false);
      break;
    }
    // Index 1 means done fired. A stop (index 0) or a failed wait returns false at once.
    ScWaitItem items[2] = {{stop_event_.Fd()}, {link_->done.Fd()}};
    int r = ScWaitAny(items, 2, kScInfinite);
    link_->waiting.store(false);
    if (r != 1) return false;
    // done may still hold a signal from an earlier batch; the loop checks pending again after the
    // reset.
    link_->done.Reset();
  }
  // Even when the work has run, a stop request makes the result false.
  return !Terminated();
}

// Returns false when a stop arrived or when the work raised an exception.
bool TScCommThread::HandOff(std::function<void(TScCustomComm&)> work) {
  PostToWindow(std::move(work));
  return WaitForWindow() && !link_->failed.load();
}

TScCommEventThread::TScCommEventThread(TScCustomComm& owner, IWindowThread& window, ScHandle device,
                                       std::uint32_t mask)
    : TScCommThread(owner, window, device), waiter_(device, stop_event_.Object(), mask) {
  // The waiter is checked only when the base setup worked, so the first failure's code is the one
  // kept.
  if (Ready() && !waiter_.Valid()) setup_error_ = FailureCode();
}

// Execute uses this object's members, so it must end before they go.
TScCommEventThread::~TScCommEventThread() {
  Terminate();
  Join();
}

void TScCommEventThread::Execute() {
  while (!Terminated()) {
    std::uint32_t events = 0;
    switch (waiter_.Wait(events)) {
      case ScLineWaiter::kStopped:
        return;
      case ScLineWaiter::kFailed:
        // Tried again at once; a stop request still ends the loop.
        continue;
      case ScLineWaiter::kGone:
        // Reported once; the device is not waited on again.
        if (WaitForWindow()) PostToWindow([](TScCustomComm& comm) { comm.HandleDeviceLost(); });
        return;
      case ScLineWaiter::kEvents: {
        // One batch at a time: the next is handed over only once the window
        // thread has run the previous one. The thread goes back to waiting on
        // the line meanwhile, so it wakes only for the line (events that
        // arrive in between are kept for that wait), not for the window.
        if (!WaitForWindow()) return;
        // The link goes with the batch so DispatchEvents can see whether Close ran during an
        // earlier handler.
        std::shared_ptr<TScHandOff> link = link_;
        PostToWindow([link, events](TScCustomComm& comm) { comm.DispatchEvents(*link, events); });
        break;
      }
    }
  }
}

TScCommWriteThread::TScCommWriteThread(TScCustomComm& owner, IWindowThread& window, ScHandle device,
                                       TScCriticalSection& write_lock, int capacity)
    : TScCommThread(owner, window, device), write_lock_(write_lock), buffer_(capacity) {
  // Same rule as above: the data event is checked only if nothing failed before it.
  if (Ready() && data_event_.Fd() < 0) setup_error_ = FailureCode();
}

TScCommWriteThread::~TScCommWriteThread() {
  Terminate();
  Join();
}

// With capacity 4096, 4000 queued and n 200, the total 4200 does not fit, so Enqueue waits. It
// waits in slices of at most kScEnqueueWaitSlice and rereads the tick count after each one. An n
// larger than the capacity never fits and returns false once the timeout has passed. The long long
// sum keeps a very large n from overflowing.
bool TScCommWriteThread::Enqueue(const void* data, int n, int timeout_ms,
                                 const TScTickSource& ticks) {
  const int capacity = buffer_.Capacity();
  std::unique_lock<std::mutex> lock(write_lock_.Native());
  if (buffer_.Count() + static_cast<long long>(n) > capacity) {
    Deadline deadline{ticks(), static_cast<std::uint32_t>(timeout_ms)};
    while (buffer_.Count() + static_cast<long long>(n) > capacity) {
      std::uint32_t now = ticks();
      if (deadline.Expired(now)) return false;
      std::uint32_t slice =
          std::min<std::uint32_t>(deadline.Remaining(now) + 1, kScEnqueueWaitSlice);
      room_.wait_for(lock, std::chrono::milliseconds(slice));
    }
  }
  if (n > 0) {
    buffer_.Append(data, n);
    // The event stays set until the writer finds the queue empty, so only the first append after
    // that signals it.
    if (!data_pending_) {
      data_pending_ = true;
      data_event_.Signal();
    }
  }
  return true;
}

// Removes the bytes that were sent and clears the data event once the queue is empty, under the
// same lock Enqueue uses. The notify comes after the lock is released and wakes any Enqueue that
// is waiting for room. Returns false only when the TxEmpty hand-off was stopped or its handler
// raised.
bool TScCommWriteThread::WriteCompleted(long written) {
  bool empty;
  {
    std::lock_guard<std::mutex> lock(write_lock_.Native());
    buffer_.Remove(static_cast<int>(written));
    empty = buffer_.Count() == 0;
    if (empty) {
      data_event_.Reset();
      data_pending_ = false;
    }
  }
  room_.notify_all();
  // Without a handler the notification would only keep the writer waiting
  // for the window thread.
  if (empty && owner_.WantsTxEmpty())
    return HandOff([](TScCustomComm& comm) { comm.DispatchTxEmpty(); });
  return true;
}

void TScCommWriteThread::Execute() {
  for (;;) {
    ScWaitItem idle[2] = {{stop_event_.Fd()}, {data_event_.Fd()}};
    if (ScWaitAny(idle, 2, kScInfinite) != 1) return;
    int n;
    const char* data;
    {
      // Data can be used outside the lock because Append writes only past Count and only this
      // thread removes bytes.
      std::lock_guard<std::mutex> lock(write_lock_.Native());
      n = buffer_.Count();
      data = buffer_.Data();
      // The event was left set while the queue was already empty; resetting it here keeps the idle
      // wait from spinning.
      if (n == 0) {
        data_event_.Reset();
        data_pending_ = false;
        continue;
      }
    }
    // A partial write removes only what was written; the rest is sent on the next pass of the
    // loop.
    long written = ScWrite(device_, data, n);
    if (written > 0) {
      if (!WriteCompleted(written)) return;
      continue;
    }
    int code = ScLastError();
    if (written == 0 || ScWouldBlock(code)) {
      // No room in the driver: wait until there is, or for a stop.
      ScWaitItem busy[2] = {{stop_event_.Fd()}, {device_, true}};
      if (ScWaitAny(busy, 2, kScInfinite) != 1) return;
      continue;
    }
    // Any other error goes to OnError on the window thread, and the thread waits for it. Unless
    // the device has gone, the write is then tried again.
    if (!HandOff([](TScCustomComm& comm) { comm.DispatchWriteError(); })) return;
    // A device that has gone would fail every retry at once.
    if (ScDeviceGone(code)) return;
  }
}

// ---------------------------------------------------------------------------
// Component

TScCustomComm::TScCustomComm(IWindowThread& window) : window_(window) {
  // Changes to flow control or event characters are applied to an open device at once. Buffer
  // changes go through BuffersChanged, which throws while the port is open.
  flow_control_.SetOnChange([this](TScPersistent&) { ApplySettings(); });
  event_chars_.SetOnChange([this](TScPersistent&) { ApplySettings(); });
  buffers_.SetOnChange([this](TScPersistent&) { BuffersChanged(); });
  // The default report shows the text in a message box of the window thread.
  exception_report_ = [this](const std::string& text) { window_.ShowMessage(text); };
}

// destroying_ keeps Close from raising OnClose during destruction.
TScCustomComm::~TScCustomComm() {
  destroying_ = true;
  Close();
}

void TScCustomComm::RaiseCommError(const char* format) const {
  RaiseCommError(format, ScLastError());
}

void TScCustomComm::RaiseCommError(const char* format, int code) const {
  throw EScCommError(ScFormat(format, {std::to_string(code), ScErrorText(code)}));
}

void TScCustomComm::Report(const std::string& text) const {
  if (exception_report_) exception_report_(text);
}

void TScCustomComm::RequireClosed() const {
  if (IsOpen()) throw EScCommError(sScPortOpen);
}

std::string TScCustomComm::DevicePath() const {
  return ScDevicePath(device_name_, port_num_);
}

// The steps must run in this order: the threads need the event mask that ApplyEventMask sets. Any
// failure stops the threads and closes the device before rethrowing, so Open never leaves a
// half-opened port. An exception from OnOpen is only reported, and the port stays open.
void TScCustomComm::Open() {
  RequireClosed();
  OpenDevice();
  try {
    ApplySettings();
    ApplyBufferSizes();
    ApplyTimeouts();
    ApplyEventMask();
    StartThreads();
  } catch (...) {
    StopThreads();
    CloseDevice();
    throw;
  }
  if (on_open_) {
    try {
      on_open_(*this);
    } catch (const std::exception& e) {
      Report(e.what());
    }
  }
}

void TScCustomComm::RaiseOpenError(int code) const {
  throw EScCommError(
      ScFormat(sScOpenError, {DevicePath(), std::to_string(code), ScErrorText(code)}));
}

void TScCustomComm::OpenDevice() {
  handle_ = ScOpenDevice(DevicePath());
  if (handle_ == kScInvalidHandle) RaiseOpenError(ScLastError());
  // counters_ is cleared before the status read below, which then records the device's current
  // counts.
  counters_ = ScErrorCounters{};
  unreported_errors_ = 0;
  // Errors count from here on, not from whatever the device saw before.
  std::uint32_t errors;
  TScComStat stat;
  ScReadStatus(handle_, counters_, errors, stat);
}

// Clearing event_mask_ makes EventMask read 0 while the port is closed.
void TScCustomComm::CloseDevice() {
  ScCloseDevice(handle_);
  handle_ = kScInvalidHandle;
  event_mask_ = 0;
  unreported_errors_ = 0;
}

void TScCustomComm::Close() {
  if (!IsOpen()) return;
  {
    // StopThreads runs under read_lock_, so it waits for any ReadBytes or status query that is
    // running on another thread.
    std::lock_guard<TScCriticalSection> lock(read_lock_);
    StopThreads();
  }
  CloseDevice();
  if (on_close_ && !destroying_) {
    try {
      on_close_(*this);
    } catch (const std::exception& e) {
      Report(e.what());
    }
  }
}

// The event thread is made only when some event is monitored, and the writer thread only when
// writes are queued. A setup error, or a system_error from starting a thread, becomes an open
// error naming the device.
void TScCustomComm::StartThreads() {
  // Open's failure path stops whatever started here.
  auto start = [this](TScCommThread& thread, TThreadPriority priority) {
    if (!thread.Ready()) RaiseOpenError(thread.SetupError());
    try {
      thread.Start(priority);
    } catch (const std::system_error& e) {
      RaiseOpenError(e.code().value());
    }
  };
  if (event_mask_ != 0) {
    event_thread_ = std::make_unique<TScCommEventThread>(*this, window_, handle_, event_mask_);
    start(*event_thread_, event_priority_);
  }
  if (!direct_write_) {
    write_thread_ = std::make_unique<TScCommWriteThread>(*this, window_, handle_, write_lock_,
                                                         buffers_.WriteSize());
    start(*write_thread_, write_priority_);
  }
}

// Both threads are told to stop before either is joined, so they wind down together.
void TScCustomComm::StopThreads() {
  // Every wait of the threads also watches their stop event, so they end
  // promptly; waiting for them keeps the device, the lock and the queue
  // valid for as long as they are used, also when Close runs inside one of
  // their own hand-offs.
  if (event_thread_) event_thread_->Terminate();
  if (write_thread_) write_thread_->Terminate();
  if (event_thread_) event_thread_->Join();
  if (write_thread_) write_thread_->Join();
  event_thread_.reset();
  write_thread_.reset();
}

TScLineSettings TScCustomComm::BuildLineSettings() const {
  TScLineSettings r;
  // brUser takes UserBaudrate with negative values raised to 0; every other value goes through
  // ScBaudrateValue.
  r.BaudRate = baudrate_ == brUser ? static_cast<std::uint32_t>(std::max(user_baudrate_, 0))
                                   : ScBaudrateValue(baudrate_, 0);
  r.fBinary = true;
  r.fParity = parity_check_;
  r.fOutxCtsFlow = flow_control_.OutCtsFlow();
  r.fOutxDsrFlow = flow_control_.OutDsrFlow();
  r.fDtrControl = static_cast<int>(flow_control_.ControlDtr());
  r.fDsrSensitivity = flow_control_.DsrSensitivity();
  r.fTXContinueOnXoff = flow_control_.TxContinueOnXoff();
  r.fOutX = flow_control_.XonXoffOut();
  r.fInX = flow_control_.XonXoffIn();
  r.fErrorChar = options_.Has(coErrorChar);
  r.fNull = options_.Has(coNullStrip);
  r.fRtsControl = static_cast<int>(flow_control_.ControlRts());
  r.fAbortOnError = false;  // a line error is reported, never stops the line
  // The XON and XOFF limits are a quarter of the read queue, capped at kScMaxFlowLimit; for
  // example, a ReadSize of 4096 gives 1024 unless the cap is lower.
  int limit = std::min(buffers_.ReadSize() / 4, kScMaxFlowLimit);
  r.XonLim = static_cast<std::uint16_t>(limit);
  r.XoffLim = static_cast<std::uint16_t>(limit);
  r.ByteSize = static_cast<std::uint8_t>(4 + static_cast<int>(databits_));
  r.Parity = static_cast<std::uint8_t>(parity_);
  r.StopBits = static_cast<std::uint8_t>(stopbits_);
  r.XonChar = event_chars_.XonChar();
  r.XoffChar = event_chars_.XoffChar();
  r.ErrorChar = event_chars_.ErrorChar();
  r.EofChar = event_chars_.EofChar();
  r.EvtChar = event_chars_.EventChar();
  return r;
}

// Setters call this on every change, so an open port picks up new line settings at once. While the
// port is closed nothing is sent, and Open applies the settings later. With UpdateDCB off, the
// device keeps its own settings.
void TScCustomComm::ApplySettings() {
  if (!IsOpen() || !update_dcb_) return;
  if (!ScApplyLineSettings(handle_, BuildLineSettings())) RaiseCommError(sScDcbError);
}

void TScCustomComm::ApplyBufferSizes() {
  if (!IsOpen()) return;
  if (!ScSetQueueSizes(handle_, buffers_.ReadSize(), buffers_.WriteSize()))
    RaiseCommError(sScBuffersError);
}

void TScCustomComm::ApplyTimeouts() {
  if (!IsOpen()) return;
  // Reads that return at once are what let ReadBytes never block.
  if (!ScSetReadsReturnAtOnce(handle_)) RaiseCommError(sScTimeoutsError);
}

namespace {

constexpr struct {
  TScCommEvent event;
  std::uint32_t bit;
} kEventBits[] = {
    {ceBreak, EV_BREAK},   {ceCts, EV_CTS},   {ceDsr, EV_DSR},           {ceError, EV_ERR},
    {ceRing, EV_RING},     {ceRlsd, EV_RLSD}, {ceRxChar, EV_RXCHAR},     {ceTxEmpty, EV_TXEMPTY},
    {ceRxFlag, EV_RXFLAG}, {cePErr, EV_PERR}, {ceRx80Full, EV_RX80FULL}, {ceEvent1, EV_EVENT1},
    {ceEvent2, EV_EVENT2},
};

}  // namespace

// EV_TXEMPTY is dropped while the writer thread exists, because the writer reports an empty queue
// itself through DispatchTxEmpty. event_mask_ is stored even if the call then fails; Open's
// failure path then closes the device and resets it to 0.
void TScCustomComm::ApplyEventMask() {
  std::uint32_t mask = 0;
  for (const auto& e : kEventBits)
    if (monitor_events_.Has(e.event)) mask |= e.bit;
  if (!direct_write_) mask &= ~EV_TXEMPTY;
  event_mask_ = mask;
  if (!ScSetEventMask(handle_, mask)) RaiseCommError(sScEventMaskError);
}

void TScCustomComm::BuffersChanged() {
  RequireClosed();
  ApplyBufferSizes();
  ApplySettings();
}

// In queued mode the return value counts bytes queued, not bytes written. When there is no room
// within WriteTimeout, nothing is queued and EScCommError is thrown.
int TScCustomComm::WriteBytes(const void* data, int count) {
  if (!IsOpen() || count < 0) return 0;
  if (direct_write_) return DirectWriteBytes(data, count);
  if (!write_thread_ || !write_thread_->Enqueue(data, count, buffers_.WriteTimeout(), ticks_))
    throw EScCommError(sScOutputFull);
  return count;
}

// Loops until all bytes are written or the deadline passes, waiting for the device to become
// writable whenever the driver is full. An error before any byte was written throws; after a
// partial write, the bytes written so far are returned. The result can therefore be smaller than
// count.
int TScCustomComm::DirectWriteBytes(const void* data, int count) {
  std::lock_guard<TScCriticalSection> lock(write_lock_);
  const char* p = static_cast<const char*>(data);
  int done = 0;
  Deadline deadline{ticks_(), static_cast<std::uint32_t>(buffers_.ReadTimeout())};
  while (done < count) {
    long n = ScWrite(handle_, p + done, count - done);
    if (n > 0) {
      done += static_cast<int>(n);
      // This lets the event thread report EV_TXEMPTY for writes that bypass the queue.
      if (event_thread_) event_thread_->NoteWrite();
      continue;
    }
    int code = ScLastError();
    if (n < 0 && !ScWouldBlock(code)) {
      if (done == 0) RaiseCommError(sScWriteError, code);
      break;
    }
    std::uint32_t now = ticks_();
    if (deadline.Expired(now)) break;
    ScWaitItem item{handle_, true};
    ScWaitAny(&item, 1,
              static_cast<int>(
                  std::min<std::uint32_t>(deadline.Remaining(now) + 1, kScEnqueueWaitSlice)));
  }
  return done;
}

bool TScCustomComm::WriteText(const std::string& text) {
  // True only when the whole text was accepted.
  return WriteBytes(text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
}

bool TScCustomComm::WriteChar(char byte) {
  return WriteBytes(&byte, 1) == 1;
}

// Never blocks, because the device is set so reads return at once. A would-block result gives 0;
// any other error throws.
int TScCustomComm::ReadBytes(void* buffer, int count) {
  if (!IsOpen() || count <= 0) return 0;
  std::lock_guard<TScCriticalSection> lock(read_lock_);
  long n = ScRead(handle_, buffer, count);
  if (n >= 0) return static_cast<int>(n);
  int code = ScLastError();
  if (ScWouldBlock(code)) return 0;
  RaiseCommError(sScReadError, code);
}

// Reads only as many bytes as InputCount reports, then trims the string to what ReadBytes actually
// returned.
void TScCustomComm::ReadText(std::string& text) {
  text.clear();
  int n = InputCount();
  if (n <= 0) return;
  text.resize(static_cast<std::size_t>(n));
  int got = ReadBytes(text.data(), n);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
}

int TScCustomComm::InputCount() {
  if (!IsOpen()) return 0;
  std::uint32_t errors;
  TScComStat stat;
  QueryStatus(errors, stat);
  // The count is taken for OnRxChar just before the line-error event is
  // handled; the errors stay for the ReadStatus of CheckErrors.
  std::lock_guard<TScCriticalSection> lock(read_lock_);
  unreported_errors_ |= errors;
  return static_cast<int>(stat.cbInQue);
}

int TScCustomComm::OutputCount() const {
  return write_thread_ ? write_thread_->QueuedCount() : 0;
}

// The outputs are zeroed first, so a closed port gives no errors and an empty status.
void TScCustomComm::QueryStatus(std::uint32_t& errors, TScComStat& stat) {
  std::lock_guard<TScCriticalSection> lock(read_lock_);
  errors = 0;
  stat = TScComStat{};
  if (!IsOpen()) return;
  if (!ScReadStatus(handle_, counters_, errors, stat)) RaiseCommError(sScStatusError);
  // Parity errors count only where parity is checked.
  if (!parity_check_) errors &= ~CE_RXPARITY;
}

// Errors found earlier by InputCount are merged in here and then cleared, so each error is
// reported once.
void TScCustomComm::ReadStatus(std::uint32_t& errors, TScComStat& stat) {
  QueryStatus(errors, stat);
  std::lock_guard<TScCriticalSection> lock(read_lock_);
  errors |= unreported_errors_;
  unreported_errors_ = 0;
}

// Returns true whenever there were errors, whether or not an OnError handler is set.
bool TScCustomComm::CheckErrors() {
  std::uint32_t errors;
  TScComStat stat;
  ReadStatus(errors, stat);
  if (errors != 0 && on_error_) {
    try {
      on_error_(*this, static_cast<int>(errors));
    } catch (const std::exception& e) {
      Report(e.what());
    }
  }
  return errors != 0;
}

void TScCustomComm::Loaded() {
  if (auto_open_) Open();
}

// The count comes from InputCount, so any line errors this query finds wait for the following
// CheckErrors.
void TScCustomComm::HandleRxChar() {
  int n = InputCount();
  if (n > 0 && on_rx_char_) on_rx_char_(*this, n);
}

void TScCustomComm::HandleEvents(std::uint32_t events) {
  auto fire = [this](const TScNotifyEvent& h) {
    if (h) h(*this);
  };
  // Errors are checked before any other handler runs; the remaining handlers run in a fixed order.
  if (events & EV_ERR) CheckErrors();
  if (events & EV_RXFLAG) fire(on_rx_flag_);
  if (events & EV_CTS) fire(on_cts_);
  if (events & EV_DSR) fire(on_dsr_);
  if (events & EV_RING) fire(on_ring_);
  if (events & EV_RLSD) fire(on_rlsd_);
  if (events & EV_TXEMPTY) fire(on_tx_empty_);
  if (events & EV_BREAK) fire(on_break_);
  if (events & EV_PERR) fire(on_perr_);
  if (events & EV_RX80FULL) fire(on_rx80_full_);
  if (events & EV_EVENT1) fire(on_event1_);
  if (events & EV_EVENT2) fire(on_event2_);
}

// EV_RXCHAR is handled first. Exceptions are reported here and not passed on, so this hand-off
// never marks the link as failed.
void TScCustomComm::DispatchEvents(const TScHandOff& link, std::uint32_t events) {
  try {
    if (events & EV_RXCHAR) {
      HandleRxChar();
      events &= ~EV_RXCHAR;
    }
    // A handler may have closed the port; the rest of the batch is void.
    if (events != 0 && !link.terminated.load()) HandleEvents(events);
  } catch (const std::exception& e) {
    Report(e.what());
  } catch (...) {
    Report("Unknown exception in a serial event handler");
  }
}

void TScCustomComm::DispatchTxEmpty() {
  HandleEvents(EV_TXEMPTY);
}

void TScCustomComm::DispatchWriteError() {
  HandleEvents(EV_ERR);
}

// OnError gets CE_IOE before OnDeviceLost is raised.
void TScCustomComm::HandleDeviceLost() {
  try {
    if (on_error_) on_error_(*this, static_cast<int>(CE_IOE));
    // The error handler may have closed the port already.
    if (on_device_lost_ && IsOpen()) on_device_lost_();
  } catch (const std::exception& e) {
    Report(e.what());
  }
}

void TScCustomComm::SetDeviceName(const std::string& name) {
  RequireClosed();
  device_name_ = name;
}

void TScCustomComm::SetPortNum(int number) {
  RequireClosed();
  // A negative port number is stored as 0.
  port_num_ = std::max(number, 0);
}

void TScCustomComm::SetOnRxChar(RxCharHandler handler) {
  if (!handler) {
    on_rx_char_ = nullptr;
    return;
  }
  // The channel's handler takes only the count, so the sender argument is dropped.
  on_rx_char_ = [h = std::move(handler)](TScCustomComm&, int count) { h(count); };
}

void TScCustomComm::SetOnTxEmpty(TScNotifyEvent h) {
  on_tx_empty_ = std::move(h);
  // The writer thread reads this flag without the window thread's involvement, which is why it is
  // atomic.
  wants_tx_empty_ = static_cast<bool>(on_tx_empty_);
}

void TScCustomComm::SetBaudrate(TScBaudrate v) {
  // Picking a listed rate clears any user rate that was set.
  if (v != brUser) user_baudrate_ = 0;
  StoreLine(baudrate_, v);
}

void TScCustomComm::SetUserBaudrate(int v) {
  // Setting the same user rate again does not switch to brUser.
  if (v == user_baudrate_) return;
  user_baudrate_ = v;
  baudrate_ = brUser;
  ApplySettings();
}

void TScCustomComm::SetMonitorEvents(TScCommEvents v) {
  RequireClosed();
  monitor_events_ = v;
}

void TScCustomComm::SetBuffers(const TScBuffers& v) {
  RequireClosed();
  buffers_.Assign(v);
}

void TScCustomComm::SetEventPriority(TThreadPriority v) {
  if (v == event_priority_) return;
  event_priority_ = v;
  // A running thread gets the new priority at once.
  if (event_thread_) event_thread_->SetPriority(v);
}

void TScCustomComm::SetWritePriority(TThreadPriority v) {
  if (v == write_priority_) return;
  write_priority_ = v;
  if (write_thread_) write_thread_->SetPriority(v);
}

void TScCustomComm::SetDirectWrite(bool v) {
  RequireClosed();
  direct_write_ = v;
}

void TScCustomComm::SetUpdateDCB(bool v) {
  RequireClosed();
  update_dcb_ = v;
}

// SetDeviceName throws EScCommError while the port is open. The empty OnError handler lets
// CheckErrors clear errors through its query without taking any action.
void ConfigureToolChannel(TScComm& comm) {
  comm.SetBaudrate(br115200);
  comm.SetFlowControl(TScFlowControl{});
  comm.SetDeviceName("COM%d");
  comm.SetEventPriority(tpHighest);
  // Line errors need no action of the tool; the query clears them.
  comm.SetOnError([](TScCustomComm&, int) {});
}

}  // namespace stb
