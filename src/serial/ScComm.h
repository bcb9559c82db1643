#pragma once

// The serial port component: opens and configures a serial device, announces
// received bytes on the window thread and sends through a writer thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "serial/ScConst.h"
#include "serial/ScObjects.h"
#include "serial/ScPlatform.h"
#include "serial/ScPrst.h"
#include "serial/ScTypes.h"
#include "serial/ScUtils.h"
#include "serial/SerialChannel.h"
#include "ui/WindowThread.h"

namespace stb {

class TScCustomComm;

using TScNotifyEvent = std::function<void(TScCustomComm& sender)>;
using TScCommErrorEvent = std::function<void(TScCustomComm& sender, int errors)>;
using TScCommRxCharEvent = std::function<void(TScCustomComm& sender, int count)>;
// Shows the text of an exception raised by an event handler.
using TScExceptionReport = std::function<void(const std::string& text)>;

// The writer's transmit queue: one fixed block, queued bytes at its front.
class TScCommBuffer {
 public:
  explicit TScCommBuffer(int capacity);
  int Capacity() const { return capacity_; }
  // Readable without the lock; only the writer lowers it.
  int Count() const { return count_.load(std::memory_order_acquire); }
  const char* Data() const { return data_.get(); }
  // The caller has made sure the bytes fit.
  void Append(const void* bytes, int n);
  void Remove(int n);

 private:
  std::unique_ptr<char[]> data_;
  int capacity_;
  std::atomic<std::int32_t> count_{0};
};

// What a thread shares with the work it hands to the window thread; the work
// may run after the thread has ended, so it holds this and not the thread.
struct TScHandOff {
  TScCustomComm* comm = nullptr;
  std::atomic<bool> terminated{false};  // set by Close on the window thread
  std::atomic<bool> failed{false};      // the work raised an exception
  std::atomic<bool> pending{false};     // handed over, not yet run
  std::atomic<bool> waiting{false};     // the thread waits for done
  TScWaitEvent done;
};

// A thread of the component. It never blocks where a stop request cannot
// reach it, so the window thread can always wait for it to end.
class TScCommThread {
 public:
  TScCommThread(TScCustomComm& owner, IWindowThread& window, ScHandle device);
  virtual ~TScCommThread();
  TScCommThread(const TScCommThread&) = delete;
  TScCommThread& operator=(const TScCommThread&) = delete;

  // Whether the thread's own system objects were made; if not, the
  // error code of the failure.
  bool Ready() const { return setup_error_ == 0; }
  int SetupError() const { return setup_error_; }
  // Throws std::system_error when the system cannot start a thread.
  void Start(TThreadPriority priority);
  // Sets the terminate flag and wakes the thread; does not wait.
  void Terminate();
  void Join();
  bool Terminated() const { return link_->terminated.load(); }
  void SetPriority(TThreadPriority priority);

 protected:
  virtual void Execute() = 0;
  // Runs work on the window thread and waits until it has run or a stop
  // request arrives; false when stopped or when the work raised.
  bool HandOff(std::function<void(TScCustomComm&)> work);
  // The two halves of HandOff: queue the work; wait until the work handed
  // over last has run (false on a stop request).
  void PostToWindow(std::function<void(TScCustomComm&)> work);
  bool WaitForWindow();

  TScCustomComm& owner_;
  IWindowThread& window_;
  ScHandle device_;
  TScWaitEvent stop_event_;
  std::shared_ptr<TScHandOff> link_;
  int setup_error_ = 0;

 private:
  std::thread thread_;
  std::atomic<int> thread_id_{0};
  std::atomic<TThreadPriority> priority_{tpNormal};
};

// Waits for line events and hands each batch to the window thread.
class TScCommEventThread : public TScCommThread {
 public:
  TScCommEventThread(TScCustomComm& owner, IWindowThread& window, ScHandle device,
                     std::uint32_t mask);
  ~TScCommEventThread() override;
  // Any thread: a direct write was made (for EV_TXEMPTY).
  void NoteWrite() { waiter_.NoteWrite(); }

 protected:
  void Execute() override;

 private:
  ScLineWaiter waiter_;
};

// Drains the transmit queue to the device in the order bytes were queued.
class TScCommWriteThread : public TScCommThread {
 public:
  TScCommWriteThread(TScCustomComm& owner, IWindowThread& window, ScHandle device,
                     TScCriticalSection& write_lock, int capacity);
  ~TScCommWriteThread() override;

  // Window thread: queues n bytes, waiting at most timeout_ms for room;
  // false (nothing queued) when there was none in time.
  bool Enqueue(const void* data, int n, int timeout_ms, const TScTickSource& ticks);
  int QueuedCount() const { return buffer_.Count(); }

 protected:
  void Execute() override;

 private:
  bool WriteCompleted(long written);

  TScCriticalSection& write_lock_;
  TScCommBuffer buffer_;
  TScWaitEvent data_event_;
  bool data_pending_ = false;  // guarded by write_lock_: data_event_ is set
  std::condition_variable room_;
};

class TScComponent {
 public:
  virtual ~TScComponent() = default;
};

class TScCustomComm : public TScComponent, public ISerialChannel {
 public:
  explicit TScCustomComm(IWindowThread& window);
  ~TScCustomComm() override;
  TScCustomComm(const TScCustomComm&) = delete;
  TScCustomComm& operator=(const TScCustomComm&) = delete;

  // ISerialChannel
  void Open() override;
  void Close() override;
  bool IsOpen() const override { return handle_ != kScInvalidHandle; }
  int WriteBytes(const void* data, int count) override;
  bool WriteText(const std::string& text) override;
  bool WriteChar(char byte) override;
  int ReadBytes(void* buffer, int count) override;
  void ReadText(std::string& text) override;
  std::string DeviceName() const override { return device_name_; }
  void SetDeviceName(const std::string& name) override;
  int PortNum() const override { return port_num_; }
  void SetPortNum(int number) override;
  void SetOnRxChar(RxCharHandler handler) override;
  void SetOnDeviceLost(DeviceLostHandler handler) override { on_device_lost_ = std::move(handler); }

  int InputCount();
  // Bytes queued for the writer thread and not yet written; 0 while closed.
  int OutputCount() const;
  void ReadStatus(std::uint32_t& errors, TScComStat& stat);
  bool CheckErrors();
  // Runs Open when AutoOpen is set; called once the stored settings are in.
  virtual void Loaded();

  // The device path DeviceName and PortNum name.
  std::string DevicePath() const;
  // The event mask Open applied; 0 while closed.
  std::uint32_t EventMask() const { return event_mask_; }
  // The record ApplySettings hands to the device.
  TScLineSettings BuildLineSettings() const;

  // Properties
  bool AutoOpen() const { return auto_open_; }
  void SetAutoOpen(bool v) { auto_open_ = v; }
  TScBaudrate Baudrate() const { return baudrate_; }
  void SetBaudrate(TScBaudrate v);
  TScParity Parity() const { return parity_; }
  void SetParity(TScParity v) { StoreLine(parity_, v); }
  bool ParityCheck() const { return parity_check_; }
  void SetParityCheck(bool v) { StoreLine(parity_check_, v); }
  TScDatabits Databits() const { return databits_; }
  void SetDatabits(TScDatabits v) { StoreLine(databits_, v); }
  TScStopbits Stopbits() const { return stopbits_; }
  void SetStopbits(TScStopbits v) { StoreLine(stopbits_, v); }
  TScEventChars& EventChars() { return event_chars_; }
  const TScEventChars& EventChars() const { return event_chars_; }
  void SetEventChars(const TScEventChars& v) { event_chars_.Assign(v); }
  TScFlowControl& FlowControl() { return flow_control_; }
  const TScFlowControl& FlowControl() const { return flow_control_; }
  void SetFlowControl(const TScFlowControl& v) { flow_control_.Assign(v); }
  TScCommOptions Options() const { return options_; }
  void SetOptions(TScCommOptions v) { StoreLine(options_, v); }
  TScCommEvents MonitorEvents() const { return monitor_events_; }
  void SetMonitorEvents(TScCommEvents v);
  TScBuffers& Buffers() { return buffers_; }
  const TScBuffers& Buffers() const { return buffers_; }
  void SetBuffers(const TScBuffers& v);
  TThreadPriority EventPriority() const { return event_priority_; }
  void SetEventPriority(TThreadPriority v);
  TThreadPriority WritePriority() const { return write_priority_; }
  void SetWritePriority(TThreadPriority v);
  bool DirectWrite() const { return direct_write_; }
  void SetDirectWrite(bool v);
  bool UpdateDCB() const { return update_dcb_; }
  void SetUpdateDCB(bool v);
  int UserBaudrate() const { return user_baudrate_; }
  void SetUserBaudrate(int v);

  // Events; all raised on the window thread.
  void SetOnOpen(TScNotifyEvent h) { on_open_ = std::move(h); }
  void SetOnClose(TScNotifyEvent h) { on_close_ = std::move(h); }
  void SetOnCts(TScNotifyEvent h) { on_cts_ = std::move(h); }
  void SetOnDsr(TScNotifyEvent h) { on_dsr_ = std::move(h); }
  void SetOnRlsd(TScNotifyEvent h) { on_rlsd_ = std::move(h); }
  void SetOnRing(TScNotifyEvent h) { on_ring_ = std::move(h); }
  void SetOnBreak(TScNotifyEvent h) { on_break_ = std::move(h); }
  void SetOnError(TScCommErrorEvent h) { on_error_ = std::move(h); }
  void SetOnRxCharEvent(TScCommRxCharEvent h) { on_rx_char_ = std::move(h); }
  void SetOnRxFlag(TScNotifyEvent h) { on_rx_flag_ = std::move(h); }
  void SetOnTxEmpty(TScNotifyEvent h);
  void SetOnPErr(TScNotifyEvent h) { on_perr_ = std::move(h); }
  void SetOnRx80Full(TScNotifyEvent h) { on_rx80_full_ = std::move(h); }
  void SetOnEvent1(TScNotifyEvent h) { on_event1_ = std::move(h); }
  void SetOnEvent2(TScNotifyEvent h) { on_event2_ = std::move(h); }
  // Where exceptions raised by event handlers are shown; by default a
  // message box of the window thread.
  void SetExceptionReport(TScExceptionReport report) { exception_report_ = std::move(report); }
  // The millisecond counter Enqueue's wait for room reads.
  void SetTickSource(TScTickSource ticks) { ticks_ = std::move(ticks); }

  // Called by the threads' hand-offs on the window thread.
  void DispatchEvents(const TScHandOff& link, std::uint32_t events);
  void DispatchTxEmpty();
  void DispatchWriteError();
  void HandleDeviceLost();
  bool WantsTxEmpty() const { return wants_tx_empty_.load(); }

 protected:
  virtual void OpenDevice();
  virtual void StartThreads();
  virtual void HandleRxChar();
  virtual void HandleEvents(std::uint32_t events);

  void RequireClosed() const;
  void CloseDevice();
  void ApplySettings();
  void ApplyBufferSizes();
  void ApplyTimeouts();
  void ApplyEventMask();
  void StopThreads();
  [[noreturn]] void RaiseCommError(const char* format) const;
  [[noreturn]] void RaiseCommError(const char* format, int code) const;
  void Report(const std::string& text) const;
  [[noreturn]] void RaiseOpenError(int code) const;

 private:
  template <typename T>
  void StoreLine(T& field, T value) {
    if (field == value) return;
    field = value;
    ApplySettings();
  }
  void BuffersChanged();
  int DirectWriteBytes(const void* data, int count);
  // The device's status; errors are CE_ bits since the previous query.
  void QueryStatus(std::uint32_t& errors, TScComStat& stat);

  IWindowThread& window_;
  ScHandle handle_ = kScInvalidHandle;
  std::uint32_t event_mask_ = 0;
  ScErrorCounters counters_;
  // Line errors a queue-count query found; the next ReadStatus reports them.
  std::uint32_t unreported_errors_ = 0;
  TScCriticalSection write_lock_;
  TScCriticalSection read_lock_;
  std::unique_ptr<TScCommEventThread> event_thread_;
  std::unique_ptr<TScCommWriteThread> write_thread_;
  bool destroying_ = false;

  bool auto_open_ = false;
  TScBaudrate baudrate_ = br1200;
  TScParity parity_ = paNone;
  bool parity_check_ = false;
  TScDatabits databits_ = db8;
  TScStopbits stopbits_ = sb1;
  TScEventChars event_chars_;
  TScFlowControl flow_control_;
  TScCommOptions options_;
  int port_num_ = 0;
  std::string device_name_ = "COM%d";
  TScCommEvents monitor_events_{ceError, ceRxChar, ceTxEmpty};
  TScBuffers buffers_;
  TThreadPriority event_priority_ = tpNormal;
  TThreadPriority write_priority_ = tpHighest;
  bool direct_write_ = false;
  bool update_dcb_ = true;
  int user_baudrate_ = 0;

  TScNotifyEvent on_open_, on_close_, on_cts_, on_dsr_, on_rlsd_, on_ring_, on_break_;
  TScCommErrorEvent on_error_;
  TScCommRxCharEvent on_rx_char_;
  DeviceLostHandler on_device_lost_;
  TScNotifyEvent on_rx_flag_, on_tx_empty_, on_perr_, on_rx80_full_, on_event1_, on_event2_;
  std::atomic<bool> wants_tx_empty_{false};
  TScExceptionReport exception_report_;
  TScTickSource ticks_ = ScTickCount;
};

// The published component.
class TScComm : public TScCustomComm {
 public:
  using TScCustomComm::TScCustomComm;
};

// Configures the tool's instance ScComm1 (the port must be closed): 115200
// bit/s, 8N1, no flow control, DTR and RTS off, event thread at tpHighest,
// line errors ignored. OnRxChar and the port name are the caller's.
void ConfigureToolChannel(TScComm& comm);

}  // namespace stb
