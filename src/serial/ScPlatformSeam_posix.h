#pragma once

// Test seam of the Linux serial layer: a test stands in for the system at
// chosen calls, to make them fail or to play a device with modem lines and
// line-error counters (a pseudo-terminal has neither). Production code never
// installs one.

#include <cstdint>

namespace stb {

enum class ScSysCall {
  kOpen,          // open() of the device
  kLock,          // flock() keeping other openers out
  kExclusive,     // TIOCEXCL
  kEventCreate,   // eventfd() of an event object
  kPollCreate,    // epoll_create1() of a line waiter
  kPollAdd,       // epoll_ctl() adding to a line waiter
  kPollWait,      // epoll_wait() of a line waiter
  kThreadCreate,  // a helper thread of a line waiter
  kGetLine,       // TCGETS2
  kSetLine,       // TCSETS2
  kSetModem,      // TIOCMBIS / TIOCMBIC
  kOutputQueue,   // TIOCOUTQ
  kFinalClose,    // close() of a device (may block here, as a draining close does)
};

// Counts of line events since the device was opened, as TIOCGICOUNT gives them.
struct ScLineCounts {
  std::uint32_t cts = 0, dsr = 0, rng = 0, dcd = 0;
  std::uint32_t frame = 0, overrun = 0, parity = 0, brk = 0, buf_overrun = 0;
};

class ScSysFaults {
 public:
  virtual ~ScSysFaults() = default;
  // errno to fail the call with, 0 to make it as usual.
  virtual int Fail(ScSysCall call) = 0;
  // Stands in for the device's counters; false: ask the device.
  virtual bool Counts(ScLineCounts& counts) {
    (void)counts;
    return false;
  }
  // Stands in for TIOCMIWAIT while Counts does: 0 when a modem line changed,
  // otherwise an errno (EINTR when a signal interrupted the wait).
  virtual int WaitModemChange() { return 0; }
};

// nullptr: none. The object must outlive every use of the layer.
void ScSetSysFaults(ScSysFaults* faults);

}  // namespace stb
