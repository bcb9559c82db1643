// The serial component when system calls fail, and on a device with modem
// lines and line-error counters, which the test plays through the system
// layer's seam over a pseudo-terminal (a pseudo-terminal has neither).

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "ScCommFixture.h"
#include "serial/ScPlatformSeam_posix.h"

namespace stb {
namespace {

// Plays the system: fails chosen calls and stands in for the counters.
class FakeSystem : public ScSysFaults {
 public:
  FakeSystem() { ScSetSysFaults(this); }
  ~FakeSystem() override {
    ScSetSysFaults(nullptr);
    ::close(modem_fd_);
    ::close(release_fd_);
  }

  // Fails the nth call made on `thread` (counting from 1) with code.
  void FailNth(int nth, int code, std::thread::id thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    nth_ = nth;
    code_ = code;
    thread_ = thread;
    calls_ = 0;
    failed_.reset();
  }
  // Fails the next `times` calls of one kind, on any thread.
  void FailCall(ScSysCall call, int code, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    call_ = call;
    code_ = code;
    times_ = times;
  }
  std::optional<ScSysCall> Failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }
  // Output stays pending in the driver, and the last close of the device
  // waits until Release, as it does for a transmitter held by flow control.
  void HoldCloses() { hold_closes_ = true; }
  void Release() {
    std::uint64_t one = 1;
    ASSERT_EQ(::write(release_fd_, &one, sizeof one), 8);
  }
  int HeldCloses() const { return held_closes_.load(); }
  int ReleasedCloses() const { return released_closes_.load(); }

  // Counters
  void UseCounts() { use_counts_ = true; }
  template <typename F>
  void Change(F f) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      f(counts_);
    }
  }
  // A modem line changed: wakes the wait that stands in for TIOCMIWAIT.
  void ModemChanged() {
    std::uint64_t one = 1;
    ASSERT_EQ(::write(modem_fd_, &one, sizeof one), 8);
  }

  int Fail(ScSysCall call) override {
    if (hold_closes_ && call == ScSysCall::kOutputQueue) return EAGAIN;
    if (hold_closes_ && call == ScSysCall::kFinalClose) {
      ++held_closes_;
      pollfd p{release_fd_, POLLIN, 0};
      while (::poll(&p, 1, -1) != 1) {
      }
      ++released_closes_;  // the last this thread touches of the fake
      return 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (times_ > 0 && call == call_) {
      --times_;
      return code_;
    }
    if (nth_ > 0 && std::this_thread::get_id() == thread_ && ++calls_ == nth_) {
      failed_ = call;
      return code_;
    }
    return 0;
  }
  bool Counts(ScLineCounts& counts) override {
    if (!use_counts_) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    counts = counts_;
    return true;
  }
  int WaitModemChange() override {
    pollfd p{modem_fd_, POLLIN, 0};
    if (::poll(&p, 1, -1) != 1) return errno;  // EINTR: the stop's signal
    std::uint64_t value;
    return ::read(modem_fd_, &value, sizeof value) == 8 ? 0 : errno;
  }

 private:
  std::mutex mutex_;
  int nth_ = 0, calls_ = 0, code_ = 0, times_ = 0;
  ScSysCall call_ = ScSysCall::kOpen;
  std::thread::id thread_;
  std::optional<ScSysCall> failed_;
  std::atomic<bool> hold_closes_{false};
  std::atomic<int> held_closes_{0};
  std::atomic<int> released_closes_{0};
  std::atomic<bool> use_counts_{false};
  ScLineCounts counts_;
  int modem_fd_ = ::eventfd(0, EFD_CLOEXEC);
  int release_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_SEMAPHORE);
};

// For what detached threads do, which nothing reports: true once pred
// holds, false at the deadline.
bool Eventually(const std::function<bool()>& pred) {
  auto deadline = std::chrono::steady_clock::now() + test::kEventDeadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class ScCommFaults : public test::ScCommPty {
 protected:
  ~ScCommFaults() override {
    loop.Call([&] { comm.reset(); });
  }
  std::thread::id WindowThread() {
    return loop.Call([] { return std::this_thread::get_id(); });
  }
  void RecordEvents() {
    loop.Call([&] {
      comm->SetOnError([&](TScCustomComm&, int e) { rec.Update([&] { errors.push_back(e); }); });
      auto note = [&](const char* name) {
        return [this, name](TScCustomComm&) { rec.Update([&] { events += name; }); };
      };
      comm->SetOnCts(note("cts "));
      comm->SetOnDsr(note("dsr "));
      comm->SetOnRlsd(note("rlsd "));
      comm->SetOnRing(note("ring "));
      comm->SetOnBreak(note("break "));
    });
    RecordRx(*comm);
  }

  // Declared before the component's owner goes, after it is made: the
  // fixture's destructor drops the component first.
  FakeSystem system;
  std::string events;
};

TEST_F(ScCommFaults, OpenIsAllOrNothingWhicheverCallFails) {
  system.UseCounts();  // so that the modem watcher is part of the open
  RecordRx(*comm);
  loop.Call([&] {
    ConfigureToolChannel(*comm);
    comm->SetDeviceName(pty.Path());
    comm->SetMonitorEvents({ceRxChar, ceError, ceCts, ceTxEmpty});
  });
  const std::set<std::string> messages = {
      "Unable to open specified device " + pty.Path() + " (24), Too many open files",
      "Error writing dcb (24), Too many open files",
      "Error setting timeouts (24), Too many open files",
  };
  const int descriptors = OpenDescriptors();
  const std::thread::id window = WindowThread();
  std::set<ScSysCall> failed;
  int nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE(nth);
    system.FailNth(nth, EMFILE, window);
    std::string error = ErrorOf([&] { comm->Open(); });
    std::optional<ScSysCall> call = system.Failed();
    if (!call) {
      ASSERT_EQ(error, "");
      break;
    }
    failed.insert(*call);
    EXPECT_EQ(messages.count(error), 1u) << error;
    EXPECT_FALSE(loop.Call([&] { return comm->IsOpen(); }));
    EXPECT_EQ(loop.Call([&] { return comm->EventMask(); }), 0u);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
  system.FailNth(0, 0, window);
  for (ScSysCall call :
       {ScSysCall::kOpen, ScSysCall::kLock, ScSysCall::kExclusive, ScSysCall::kGetLine,
        ScSysCall::kSetLine, ScSysCall::kSetModem, ScSysCall::kEventCreate, ScSysCall::kPollCreate,
        ScSysCall::kPollAdd, ScSysCall::kThreadCreate})
    EXPECT_EQ(failed.count(call), 1u) << static_cast<int>(call);

  // The open that went through works both ways, and closes.
  EXPECT_TRUE(loop.Call([&] { return comm->WriteText("PING"); }));
  EXPECT_EQ(pty.Receive(4), "PING");
  pty.Send("PONG");
  EXPECT_TRUE(rec.WaitFor([&] { return received == "PONG"; }));
  loop.Call([&] { comm->Close(); });
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(ScCommFaults, FailedEventWaitIsRetried) {
  RecordRx(*comm);
  system.FailCall(ScSysCall::kPollWait, EBADF, 3);
  loop.Call([&] { comm->Open(); });
  pty.Send("still heard");
  EXPECT_TRUE(rec.WaitFor([&] { return received == "still heard"; }));
  EXPECT_EQ(rec.Read([&] { return reports; }), std::vector<std::string>{});
}

TEST_F(ScCommFaults, LineErrorsReachOnErrorWithTheBytesThatBroughtThem) {
  system.UseCounts();
  RecordEvents();
  loop.Call([&] {
    comm->SetMonitorEvents({ceRxChar, ceError, ceBreak});
    comm->SetParityCheck(true);
    comm->Open();
  });
  system.Change([](ScLineCounts& c) {
    ++c.parity;
    ++c.frame;
  });
  pty.Send("x");
  ASSERT_TRUE(rec.WaitFor([&] { return errors.size() == 1; }));
  EXPECT_EQ(rec.Read([&] { return errors[0]; }), int(CE_RXPARITY | CE_FRAME));
  EXPECT_EQ(rec.Read([&] { return received; }), "x");

  // Without parity checking a parity error is no error.
  loop.Call([&] { comm->SetParityCheck(false); });
  system.Change([](ScLineCounts& c) {
    ++c.parity;
    ++c.overrun;
    ++c.brk;
  });
  pty.Send("y");
  ASSERT_TRUE(rec.WaitFor([&] { return errors.size() == 2; }));
  EXPECT_EQ(rec.Read([&] { return errors[1]; }), int(CE_OVERRUN | CE_BREAK));
  EXPECT_TRUE(rec.WaitFor([&] { return events == "break "; }));
}

TEST_F(ScCommFaults, ModemLineChangesAreReportedWhenTheyHappen) {
  system.UseCounts();
  RecordEvents();
  loop.Call([&] {
    comm->SetMonitorEvents({ceRxChar, ceError, ceCts, ceDsr, ceRlsd, ceRing});
    comm->Open();
  });
  const struct {
    void (*change)(ScLineCounts&);
    const char* events;
  } steps[] = {
      {[](ScLineCounts& c) { ++c.cts; }, "cts "},
      {[](ScLineCounts& c) { ++c.dsr; }, "cts dsr "},
      {[](ScLineCounts& c) { ++c.dcd; }, "cts dsr rlsd "},
      {[](ScLineCounts& c) { ++c.rng; }, "cts dsr rlsd ring "},
      {[](ScLineCounts& c) { c.cts += 2, ++c.dcd; }, "cts dsr rlsd ring cts rlsd "},
  };
  for (const auto& step : steps) {
    system.Change(step.change);
    system.ModemChanged();  // no byte arrives with it
    ASSERT_TRUE(rec.WaitFor([&] { return events == step.events; })) << step.events;
  }
  // The watcher blocked in its wait ends when the port closes.
  loop.Call([&] { comm->Close(); });
  EXPECT_TRUE(rec.Read([&] { return received.empty() && errors.empty(); }));
}

TEST_F(ScCommFaults, RefusedSettingPutsTheWholeRecordBack) {
  loop.Call([&] {
    ConfigureToolChannel(*comm);
    comm->SetDeviceName(pty.Path());
    comm->Open();
  });
  // The new rate is in the record already when the modem lines are refused.
  system.FailCall(ScSysCall::kSetModem, EIO, 1);
  EXPECT_EQ(ErrorOf([&] { comm->SetBaudrate(br9600); }),
            "Error writing dcb (5), Input/output error");
  EXPECT_EQ(ScLineRate(pty.Slave()), 115200u);
  loop.Call([&] {
    EXPECT_TRUE(comm->IsOpen());
    EXPECT_EQ(comm->Baudrate(), br9600);
    // The next change applies the whole record, the stored rate with it.
    comm->SetStopbits(sb2);
  });
  EXPECT_EQ(ScLineRate(pty.Slave()), 9600u);
  EXPECT_TRUE(Attr().c_cflag & CSTOPB);
}

TEST_F(ScCommFaults, CloseNeverWaitsForTheLine) {
  const int descriptors = OpenDescriptors();
  RecordRx(*comm);
  loop.Call([&] { comm->Open(); });
  system.HoldCloses();
  // The device's last close hangs until released; Close returns all the same,
  // and the device opens again at once.
  loop.Call([&] {
    comm->Close();
    comm->Open();
  });
  EXPECT_TRUE(Eventually([&] { return system.HeldCloses() == 1; }));
  pty.Send("reopened");
  EXPECT_TRUE(rec.WaitFor([&] { return received == "reopened"; }));
  loop.Call([&] { comm->Close(); });
  system.Release();
  system.Release();
  // The closers end on their own; nothing is left open.
  EXPECT_TRUE(Eventually([&] { return system.ReleasedCloses() == 2; }));
  EXPECT_TRUE(Eventually([&] { return OpenDescriptors() == descriptors; }));
}

}  // namespace
}  // namespace stb
