// Linux serial devices. The line settings go to the device as one kernel
// termios2 record, so that every bit rate (standard or not) is set in the
// same call as the framing; the glibc termios header is therefore not used.

#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "serial/ScPlatform.h"
#include "serial/ScPlatformSeam_posix.h"

namespace stb {

int ScLastError() {
  return errno;
}

std::string ScErrorText(int code) {
  char buffer[256];
  return strerror_r(code, buffer, sizeof buffer);
}

namespace {

std::atomic<ScSysFaults*> g_faults{nullptr};

// True (errno set) when the test seam fails this call.
bool Injected(ScSysCall call) {
  ScSysFaults* faults = g_faults.load(std::memory_order_acquire);
  if (faults == nullptr) return false;
  int code = faults->Fail(call);
  if (code == 0) return false;
  errno = code;
  return true;
}

// Closes fd keeping the errno of the failure that made us close it.
void CloseKeepingError(int fd) {
  int code = errno;
  ::close(fd);
  errno = code;
}

// The driver's wait for the transmitter to drain when the last descriptor
// closes (30 s by default) is turned off where it may be; changing it needs
// privileges on most drivers, so a refusal is not an error.
void DropClosingWait(int fd) {
  serial_struct ss{};
  if (::ioctl(fd, TIOCGSERIAL, &ss) != 0 || ss.closing_wait == ASYNC_CLOSING_WAIT_NONE) return;
  ss.closing_wait = ASYNC_CLOSING_WAIT_NONE;
  ::ioctl(fd, TIOCSSERIAL, &ss);
}

// Output still waits in the driver, or nobody can say: its close may wait.
// A device that has gone has nothing to wait for.
bool OutputPending(int fd) {
  int out = 0;
  if (Injected(ScSysCall::kOutputQueue) || ::ioctl(fd, TIOCOUTQ, &out) != 0)
    return !ScDeviceGone(errno);
  return out > 0;
}

void FinalClose(int fd) {
  Injected(ScSysCall::kFinalClose);
  ::close(fd);
}

}  // namespace

void ScSetSysFaults(ScSysFaults* faults) {
  g_faults.store(faults, std::memory_order_release);
}

ScHandle ScOpenDevice(const std::string& path) {
  if (Injected(ScSysCall::kOpen)) return kScInvalidHandle;
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kScInvalidHandle;
  // TIOCEXCL keeps other users out of the terminal but not root; the lock
  // also holds against another opener running as root.
  if (Injected(ScSysCall::kLock) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) errno = EBUSY;
    CloseKeepingError(fd);
    return kScInvalidHandle;
  }
  // Also refuses what is not a terminal at all.
  if (Injected(ScSysCall::kExclusive) || ::ioctl(fd, TIOCEXCL) != 0) {
    CloseKeepingError(fd);
    return kScInvalidHandle;
  }
  return fd;
}

void ScCloseDevice(ScHandle device) {
  if (device == kScInvalidHandle) return;
  // Exclusive mode and the lock would refuse the next opener until the
  // close below has finished.
  ::ioctl(device, TIOCNXCL);
  ::flock(device, LOCK_UN);
  DropClosingWait(device);
  if (!OutputPending(device)) {
    FinalClose(device);
    return;
  }
  // Output held back by XOFF or CTS can keep the last close waiting for
  // the driver's drain limit; nobody waits for this thread.
  try {
    std::thread(FinalClose, device).detach();
  } catch (const std::system_error&) {
    FinalClose(device);
  }
}

namespace {

struct RateCode {
  std::uint32_t rate;
  unsigned code;
};

constexpr RateCode kRateCodes[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool IsMissingControl(int code) {
  return code == ENOTTY || code == EINVAL;
}

// Builds the kernel record; false (errno EINVAL) for what the line cannot
// do, so that nothing asked for is silently left out.
bool BuildTermios(const TScLineSettings& s, termios2& t) {
  std::memset(&t, 0, sizeof t);
  // No counterpart, refused when asked for: output flow on DSR, DTR input
  // handshake, RTS on while transmitting, null stripping, and replacing bad
  // bytes by an ErrorChar other than NUL. No counterpart, accepted because
  // the line behaves the same or the field has no effect here:
  // fDsrSensitivity, fTXContinueOnXoff (the kernel goes on sending after its
  // own XOFF), the XonLim/XoffLim thresholds (the kernel's are fixed),
  // EofChar and EvtChar.
  if (s.fOutxDsrFlow || s.fDtrControl == 2 || s.fRtsControl == 3 || s.fNull ||
      (s.fParity && s.fErrorChar && s.ErrorChar != 0)) {
    errno = EINVAL;
    return false;
  }
  // A break is counted as a line error, not read as a NUL byte.
  t.c_iflag = IGNBRK;
  // Without INPCK a byte with a parity or framing error is read as it came
  // (the error still counts); with it the kernel reads it as NUL, which is
  // the replacement by ErrorChar 0.
  if (s.fParity && s.fErrorChar) t.c_iflag |= INPCK;
  if (s.fOutX) t.c_iflag |= IXON;
  if (s.fInX) t.c_iflag |= IXOFF;
  t.c_oflag = 0;
  t.c_lflag = 0;
  // CLOCAL: the carrier line never hangs up the port or blocks an open.
  t.c_cflag = CREAD | CLOCAL;
  switch (s.ByteSize) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    case 8:
      t.c_cflag |= CS8;
      break;
    default:
      errno = EINVAL;
      return false;  // 4 data bits: no counterpart
  }
  switch (s.Parity) {
    case 0:
      break;
    case 1:
      t.c_cflag |= PARENB | PARODD;
      break;
    case 2:
      t.c_cflag |= PARENB;
      break;
    case 3:
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case 4:
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      errno = EINVAL;
      return false;
  }
  switch (s.StopBits) {
    case 0:
      break;
    case 1:  // 1.5 stop bits: UARTs give them for 5 data bits only
      if (s.ByteSize != 5) {
        errno = EINVAL;
        return false;
      }
      t.c_cflag |= CSTOPB;
      break;
    case 2:
      t.c_cflag |= CSTOPB;
      break;
    default:
      errno = EINVAL;
      return false;
  }
  // Output follows CTS and RTS signals input room together; input
  // handshake on RTS alone has no counterpart beyond this.
  if (s.fOutxCtsFlow || s.fRtsControl == 2) t.c_cflag |= CRTSCTS;
  t.c_cc[VSTART] = static_cast<cc_t>(s.XonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(s.XoffChar);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (s.BaudRate == 0) {
    errno = EINVAL;  // rate 0 would hang the line up
    return false;
  }
  unsigned code = BOTHER;
  for (const RateCode& rc : kRateCodes)
    if (rc.rate == s.BaudRate) code = rc.code;
  t.c_cflag |= code;
  t.c_ispeed = s.BaudRate;
  t.c_ospeed = s.BaudRate;
  return true;
}

// A driver may run a rate it cannot make exactly at the nearest it can;
// more than this far off counts as refused.
constexpr std::uint64_t kRateTolerancePercent = 3;

bool RateClose(std::uint32_t got, std::uint32_t want) {
  std::uint64_t g = got, w = want;
  std::uint64_t diff = g > w ? g - w : w - g;
  return diff * 100 <= w * kRateTolerancePercent;
}

// The device took every field asked for. The rate code bits are not
// compared: a driver may write back the rate it runs in either form.
bool SameRecord(const termios2& want, const termios2& got) {
  constexpr tcflag_t kRateBits = CBAUD | CIBAUD;
  return got.c_iflag == want.c_iflag && got.c_oflag == want.c_oflag &&
         got.c_lflag == want.c_lflag && (got.c_cflag & ~kRateBits) == (want.c_cflag & ~kRateBits) &&
         got.c_cc[VSTART] == want.c_cc[VSTART] && got.c_cc[VSTOP] == want.c_cc[VSTOP] &&
         got.c_cc[VMIN] == want.c_cc[VMIN] && got.c_cc[VTIME] == want.c_cc[VTIME] &&
         RateClose(got.c_ospeed, want.c_ospeed);
}

// Sets or clears one modem-control line; a device without such lines is fine.
bool SetModemLine(ScHandle device, int line, bool on) {
  if (Injected(ScSysCall::kSetModem)) return false;
  if (::ioctl(device, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return true;
  return IsMissingControl(errno);
}

bool GetLine(ScHandle device, termios2& t) {
  return !Injected(ScSysCall::kGetLine) && ::ioctl(device, TCGETS2, &t) == 0;
}

bool SetLine(ScHandle device, const termios2& t) {
  // Applied at once: nothing is drained or flushed.
  return !Injected(ScSysCall::kSetLine) && ::ioctl(device, TCSETS2, &t) == 0;
}

}  // namespace

bool ScBuildTerminalRecord(const TScLineSettings& settings, ScTerminalRecord& record) {
  termios2 t;
  if (!BuildTermios(settings, t)) return false;
  record.iflag = t.c_iflag;
  record.oflag = t.c_oflag;
  record.cflag = t.c_cflag;
  record.lflag = t.c_lflag;
  record.vstart = t.c_cc[VSTART];
  record.vstop = t.c_cc[VSTOP];
  record.vmin = t.c_cc[VMIN];
  record.vtime = t.c_cc[VTIME];
  record.rate = t.c_ospeed;
  return true;
}

bool ScApplyLineSettings(ScHandle device, const TScLineSettings& s) {
  termios2 want;
  if (!BuildTermios(s, want)) return false;
  termios2 before;
  if (!GetLine(device, before)) return false;
  int lines_before = 0;
  bool have_lines = ::ioctl(device, TIOCMGET, &lines_before) == 0;
  // Puts the line back as it was and fails with the error that made it.
  auto refuse = [&](int code) {
    ::ioctl(device, TCSETS2, &before);
    if (have_lines) ::ioctl(device, TIOCMSET, &lines_before);
    errno = code;
    return false;
  };
  if (!SetLine(device, want)) return refuse(errno);
  termios2 back;
  if (!GetLine(device, back)) return refuse(errno);
  // A driver drops what it cannot do without failing the call.
  if (!SameRecord(want, back)) return refuse(EINVAL);
  // The modem-control lines have no place in the record: they follow it at
  // once, DTR before RTS, and go back with it on a failure. DTR: only on or
  // off. RTS: handshake is the driver's (CRTSCTS above), so it is left alone.
  if (!SetModemLine(device, TIOCM_DTR, s.fDtrControl == 1)) return refuse(errno);
  if (s.fRtsControl != 2 && !SetModemLine(device, TIOCM_RTS, s.fRtsControl == 1))
    return refuse(errno);
  return true;
}

std::uint32_t ScLineRate(ScHandle device) {
  termios2 t;
  if (::ioctl(device, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

bool ScSetQueueSizes(ScHandle device, int, int) {
  // The terminal layer's queues have a fixed size; nothing to set.
  return device != kScInvalidHandle;
}

bool ScSetReadsReturnAtOnce(ScHandle device) {
  // Whatever the line settings say, the terminal layer must neither
  // collect lines, echo, translate, mark bytes nor raise signals, and a
  // read returns at once with what is queued (VMIN and VTIME 0).
  termios2 t;
  if (!GetLine(device, t)) return false;
  t.c_iflag &= ~(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IUCLC | IMAXBEL | PARMRK | IXANY);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (!SetLine(device, t)) return false;
  int flags = ::fcntl(device, F_GETFL);
  if (flags < 0) return false;
  if (flags & O_NONBLOCK) return true;
  return ::fcntl(device, F_SETFL, flags | O_NONBLOCK) == 0;
}

namespace {

// The events this system has no source for. Asking for one of them is
// refused at open rather than never reported.
constexpr std::uint32_t kEventsWithoutSource =
    EV_RXFLAG | EV_PERR | EV_RX80FULL | EV_EVENT1 | EV_EVENT2;

constexpr std::uint32_t kModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;

// The device's event counters (the test seam may stand in for them).
// Pseudo-terminals keep none: they have no modem lines and no line errors.
bool ReadCounts(ScHandle device, ScLineCounts& counts) {
  if (ScSysFaults* faults = g_faults.load(std::memory_order_acquire);
      faults != nullptr && faults->Counts(counts))
    return true;
  serial_icounter_struct ic{};
  if (::ioctl(device, TIOCGICOUNT, &ic) != 0) return false;
  auto u = [](int v) { return static_cast<std::uint32_t>(v); };
  counts = ScLineCounts{u(ic.cts),     u(ic.dsr),    u(ic.rng), u(ic.dcd),        u(ic.frame),
                        u(ic.overrun), u(ic.parity), u(ic.brk), u(ic.buf_overrun)};
  return true;
}

}  // namespace

bool ScSetEventMask(ScHandle device, std::uint32_t mask) {
  // The mask is kept by the component and used by its event thread.
  if (mask & kEventsWithoutSource) {
    errno = EINVAL;
    return false;
  }
  return device != kScInvalidHandle;
}

bool ScReadStatus(ScHandle device, ScErrorCounters& counters, std::uint32_t& errors,
                  TScComStat& stat) {
  errors = 0;
  stat = TScComStat{};
  int in = 0;
  if (::ioctl(device, FIONREAD, &in) != 0) return false;
  stat.cbInQue = static_cast<std::uint32_t>(in);
  int out = 0;
  if (::ioctl(device, TIOCOUTQ, &out) == 0) stat.cbOutQue = static_cast<std::uint32_t>(out);
  if (!counters.available) return true;
  ScLineCounts now;
  if (!ReadCounts(device, now)) {
    if (!IsMissingControl(errno)) return false;
    counters.available = false;
    return true;
  }
  if (counters.primed) {
    if (now.frame != counters.frame) errors |= CE_FRAME;
    if (now.overrun != counters.overrun) errors |= CE_OVERRUN;
    if (now.parity != counters.parity) errors |= CE_RXPARITY;
    if (now.brk != counters.brk) errors |= CE_BREAK;
    if (now.buf_overrun != counters.buf_overrun) errors |= CE_RXOVER;
  }
  counters.primed = true;
  counters.frame = now.frame;
  counters.overrun = now.overrun;
  counters.parity = now.parity;
  counters.brk = now.brk;
  counters.buf_overrun = now.buf_overrun;
  return true;
}

long ScRead(ScHandle device, void* buffer, long count) {
  ssize_t n;
  do n = ::read(device, buffer, static_cast<size_t>(count));
  while (n < 0 && errno == EINTR);
  return n;
}

long ScWrite(ScHandle device, const void* data, long count) {
  ssize_t n;
  do n = ::write(device, data, static_cast<size_t>(count));
  while (n < 0 && errno == EINTR);
  return n;
}

bool ScWouldBlock(int code) {
  return code == EAGAIN || code == EWOULDBLOCK;
}

bool ScDeviceGone(int code) {
  return code == EIO || code == ENXIO || code == ENODEV || code == EPIPE || code == EBADF;
}

namespace {

int NewEventFd() {
  if (Injected(ScSysCall::kEventCreate)) return -1;
  return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void SignalFd(int fd) {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

void DrainFd(int fd) {
  std::uint64_t value;
  [[maybe_unused]] ssize_t n = ::read(fd, &value, sizeof value);
}

}  // namespace

ScEventObject::ScEventObject() : fd_(NewEventFd()) {}

ScEventObject::~ScEventObject() {
  if (fd_ >= 0) ::close(fd_);
}

void ScEventObject::Signal() {
  SignalFd(fd_);
}

void ScEventObject::Reset() {
  DrainFd(fd_);
}

int ScWaitAny(const ScWaitItem* items, int count, int timeout_ms) {
  pollfd fds[8];
  if (count > 8) {
    errno = EINVAL;
    return kScWaitFailed;
  }
  for (int i = 0; i < count; ++i) {
    fds[i].fd = items[i].fd;
    fds[i].events = items[i].writable ? POLLOUT : POLLIN;
    fds[i].revents = 0;
  }
  for (;;) {
    int r = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return kScWaitFailed;
    if (r == 0) return kScWaitTimedOut;
    for (int i = 0; i < count; ++i)
      if (fds[i].revents != 0) return i;
    return kScWaitFailed;
  }
}

namespace {

// Interrupts a thread blocked in TIOCMIWAIT, which ends only for a line
// change or a signal. The signal is this layer's own: its handler does
// nothing and is installed once, without SA_RESTART so that the wait
// returns EINTR.
int ModemWakeSignal() {
  static const int signal_number = [] {
    int number = SIGRTMIN + 4;
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(number, &action, nullptr);
    return number;
  }();
  return signal_number;
}

// How long the stop of the modem watcher waits for each signal to take
// effect before it sends another (ms).
constexpr int kModemStopRetryMs = 10;

// Bits a character takes on the line at most (start, 8 data, parity, 2
// stop), to estimate how long the output queue takes to drain.
constexpr std::uint64_t kBitsPerCharacter = 12;
// Longest wait before the output queue is looked at again; held back by
// flow control it may take any time to drain (ms).
constexpr int kMaxDrainCheckMs = 1000;

// 0 when a modem line changed, otherwise an errno.
int WaitModemChange(ScHandle device) {
  ScLineCounts counts;
  if (ScSysFaults* faults = g_faults.load(std::memory_order_acquire);
      faults != nullptr && faults->Counts(counts))
    return faults->WaitModemChange();
  unsigned long lines = TIOCM_RNG | TIOCM_DSR | TIOCM_CD | TIOCM_CTS;
  return ::ioctl(device, TIOCMIWAIT, lines) == 0 ? 0 : errno;
}

// Poll keys of the line waiter.
enum : std::uint32_t { kKeyStop, kKeyDevice, kKeyWrite, kKeyModem };

}  // namespace

struct ScLineWaiter::Extra {
  int write_fd = -1;       // signalled by NoteWrite
  int modem_fd = -1;       // signalled by the modem watcher for each change
  int modem_done_fd = -1;  // signalled when the modem watcher ends
  std::thread modem_thread;
  std::atomic<bool> modem_stop{false};
  bool tx_watch = false;  // a write was made; EV_TXEMPTY not yet reported
  ScLineCounts counts;    // as last seen, when counters_available_

  ~Extra() {
    StopModemWatch();
    for (int fd : {write_fd, modem_fd, modem_done_fd})
      if (fd >= 0) ::close(fd);
  }

  void WatchModem(ScHandle device) {
    // The creating thread may block signals; this one must take the stop's.
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, ModemWakeSignal());
    ::pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    while (!modem_stop.load()) {
      int code = WaitModemChange(device);
      if (modem_stop.load()) break;
      if (code == 0) {
        SignalFd(modem_fd);
        continue;
      }
      // Anything but a signal: the device cannot wait (it has gone, which
      // the line waiter sees for itself).
      if (code != EINTR) break;
    }
    SignalFd(modem_done_fd);
  }

  void StopModemWatch() {
    if (!modem_thread.joinable()) return;
    modem_stop.store(true);
    // A signal that arrives just before the watcher enters its wait is
    // lost, so it is sent again until the watcher says it has ended.
    pollfd done{modem_done_fd, POLLIN, 0};
    do ::pthread_kill(modem_thread.native_handle(), ModemWakeSignal());
    while (::poll(&done, 1, kModemStopRetryMs) != 1);
    modem_thread.join();
  }
};

ScLineWaiter::ScLineWaiter(ScHandle device, const ScEventObject& stop, std::uint32_t mask)
    : device_(device), stop_fd_(stop.Fd()), mask_(mask), extra_(new Extra) {
  if (stop_fd_ < 0) return;
  extra_->write_fd = NewEventFd();
  extra_->modem_fd = NewEventFd();
  extra_->modem_done_fd = NewEventFd();
  if (extra_->write_fd < 0 || extra_->modem_fd < 0 || extra_->modem_done_fd < 0) return;
  if (Injected(ScSysCall::kPollCreate)) return;
  int poll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (poll_fd < 0) return;
  auto add = [&](int fd, std::uint32_t events, std::uint32_t key) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u32 = key;
    return !Injected(ScSysCall::kPollAdd) && ::epoll_ctl(poll_fd, EPOLL_CTL_ADD, fd, &ev) == 0;
  };
  // The device is edge-triggered: it reports bytes that arrive, not bytes
  // still unread, so a handler that leaves bytes waiting is not called
  // again until more come.
  if (!add(stop_fd_, EPOLLIN, kKeyStop) ||
      !add(device_, EPOLLIN | EPOLLET | EPOLLRDHUP, kKeyDevice) ||
      !add(extra_->write_fd, EPOLLIN, kKeyWrite) || !add(extra_->modem_fd, EPOLLIN, kKeyModem)) {
    CloseKeepingError(poll_fd);
    return;
  }
  // Modem lines and line errors are counted by UARTs and USB adapters;
  // modem-line changes have a wait of their own (TIOCMIWAIT) on a thread
  // of its own. Line errors have none: they come with received bytes or a
  // modem change, except a break alone, which is seen at the next wake-up.
  counters_available_ =
      (mask_ & (EV_ERR | EV_BREAK | kModemEvents)) && ReadCounts(device_, extra_->counts);
  modem_available_ = !counters_available_ && (mask_ & kModemEvents) &&
                     ::ioctl(device_, TIOCMGET, &modem_lines_) == 0;
  if (counters_available_ && (mask_ & kModemEvents)) {
    ModemWakeSignal();
    try {
      if (Injected(ScSysCall::kThreadCreate))
        throw std::system_error(errno, std::system_category());
      extra_->modem_thread = std::thread([this] { extra_->WatchModem(device_); });
    } catch (const std::system_error& e) {
      CloseKeepingError(poll_fd);
      errno = e.code().value();
      return;
    }
  }
  poll_fd_ = poll_fd;
}

ScLineWaiter::~ScLineWaiter() {
  delete extra_;
  if (poll_fd_ >= 0) ::close(poll_fd_);
}

bool ScLineWaiter::Valid() const {
  return poll_fd_ >= 0;
}

void ScLineWaiter::NoteWrite() {
  if ((mask_ & EV_TXEMPTY) && extra_->write_fd >= 0) SignalFd(extra_->write_fd);
}

ScLineWaiter::Result ScLineWaiter::Wait(std::uint32_t& events) {
  events = 0;
  for (;;) {
    int timeout_ms = kScInfinite;
    if (extra_->tx_watch) {
      // TIOCOUTQ falls to 0 when the driver has handed its last byte to the
      // transmitter; nothing wakes a waiter at that moment, so the wait
      // lasts about as long as the bytes still queued take to send.
      int out = 0;
      if (::ioctl(device_, TIOCOUTQ, &out) != 0 || out <= 0) {
        extra_->tx_watch = false;
        events |= EV_TXEMPTY;
      } else {
        std::uint64_t rate = std::max<std::uint32_t>(ScLineRate(device_), 1);
        std::uint64_t ms = static_cast<std::uint64_t>(out) * kBitsPerCharacter * 1000 / rate + 1;
        timeout_ms = static_cast<int>(std::min<std::uint64_t>(ms, kMaxDrainCheckMs));
      }
    }
    if (events != 0) return kEvents;
    epoll_event ready[4];
    int n = Injected(ScSysCall::kPollWait) ? -1 : ::epoll_wait(poll_fd_, ready, 4, timeout_ms);
    if (n < 0) return kFailed;
    bool device_ready = false;
    bool modem_changed = false;
    for (int i = 0; i < n; ++i) {
      switch (ready[i].data.u32) {
        case kKeyStop:
          return kStopped;
        case kKeyWrite:
          DrainFd(extra_->write_fd);
          extra_->tx_watch = true;
          break;
        case kKeyModem:
          DrainFd(extra_->modem_fd);
          modem_changed = true;
          break;
        default:
          if (ready[i].events & (EPOLLHUP | EPOLLERR)) return kGone;
          if (ready[i].events & EPOLLIN) device_ready = true;
      }
    }
    if (device_ready && (mask_ & EV_RXCHAR)) events |= EV_RXCHAR;
    ScLineCounts now;
    if (counters_available_ && (device_ready || modem_changed) && ReadCounts(device_, now)) {
      const ScLineCounts& was = extra_->counts;
      if (now.frame != was.frame || now.overrun != was.overrun || now.parity != was.parity ||
          now.brk != was.brk || now.buf_overrun != was.buf_overrun)
        events |= EV_ERR & mask_;
      if (now.brk != was.brk) events |= EV_BREAK & mask_;
      if (now.cts != was.cts) events |= EV_CTS & mask_;
      if (now.dsr != was.dsr) events |= EV_DSR & mask_;
      if (now.dcd != was.dcd) events |= EV_RLSD & mask_;
      if (now.rng != was.rng) events |= EV_RING & mask_;
      extra_->counts = now;
    }
    // Without counters modem lines are looked at when the line wakes the
    // thread; a device with lines but no counters has no wait for them.
    if (modem_available_ && device_ready) {
      int lines = 0;
      if (::ioctl(device_, TIOCMGET, &lines) == 0) {
        int changed = lines ^ modem_lines_;
        modem_lines_ = lines;
        if (changed & TIOCM_CTS) events |= EV_CTS & mask_;
        if (changed & TIOCM_DSR) events |= EV_DSR & mask_;
        if (changed & TIOCM_CD) events |= EV_RLSD & mask_;
        if ((changed & TIOCM_RI) && !(lines & TIOCM_RI)) events |= EV_RING & mask_;
      }
    }
    if (events != 0) return kEvents;
  }
}

int ScCurrentThreadId() {
  return static_cast<int>(::gettid());
}

void ScSetThreadPriority(int thread_id, TThreadPriority priority) {
  static constexpr int kNice[] = {15, 2, 1, 0, -1, -2, -15};  // tpIdle .. tpTimeCritical
  if (thread_id <= 0) return;
  // Raising a thread above normal needs the right to; without it the
  // thread keeps its priority.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id), kNice[priority]);
}

std::uint32_t ScTickCount() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

}  // namespace stb
