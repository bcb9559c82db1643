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

#include <cstring>

#include "serial/ScPlatform.h"

namespace stb {

int ScLastError() {
  return errno;
}

std::string ScErrorText(int code) {
  char buffer[256];
  return strerror_r(code, buffer, sizeof buffer);
}

ScHandle ScOpenDevice(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kScInvalidHandle;
  // TIOCEXCL keeps other users out of the terminal but not root; the lock
  // also holds against another opener running as root.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    errno = code;
    return kScInvalidHandle;
  }
  ::ioctl(fd, TIOCEXCL);
  return fd;
}

void ScCloseDevice(ScHandle device) {
  if (device == kScInvalidHandle) return;
  // Exclusive mode stays on the terminal while any other descriptor is open;
  // drop it so that the next open succeeds.
  ::ioctl(device, TIOCNXCL);
  ::close(device);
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

// Builds the kernel record; false (errno EINVAL) for what the line cannot do.
bool BuildTermios(const TScLineSettings& s, termios2& t) {
  std::memset(&t, 0, sizeof t);
  // A break is counted as a line error, not read as a NUL byte. Without
  // INPCK the parity bit is generated but not checked. No counterpart:
  // fErrorChar/ErrorChar (replacing bytes with parity errors), fNull (null
  // stripping), fDsrSensitivity, fTXContinueOnXoff, fOutxDsrFlow, the
  // XonLim/XoffLim thresholds (the kernel's are fixed), EofChar and EvtChar.
  t.c_iflag = IGNBRK;
  if (s.fParity) t.c_iflag |= INPCK;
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
    case 1:  // 1.5 stop bits: UARTs give 1.5 with 5 data bits, 2 otherwise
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

// Sets or clears one modem-control line; a device without such lines is fine.
bool SetModemLine(ScHandle device, int line, bool on) {
  if (::ioctl(device, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return true;
  return IsMissingControl(errno);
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
  termios2 t;
  if (!BuildTermios(s, t)) return false;
  // Applied at once: nothing is drained or flushed.
  if (::ioctl(device, TCSETS2, &t) != 0) return false;
  // A driver may take a rate it cannot run and fall back to another one;
  // more than 3 % off counts as refused.
  termios2 back;
  if (::ioctl(device, TCGETS2, &back) == 0 && back.c_ospeed != 0) {
    std::uint64_t got = back.c_ospeed, want = s.BaudRate;
    std::uint64_t diff = got > want ? got - want : want - got;
    if (diff * 100 > want * 3) {
      errno = EINVAL;
      return false;
    }
  }
  // DTR: input handshake has no counterpart and holds the line on. RTS:
  // handshake is the driver's (CRTSCTS above); "on while transmitting" has
  // no counterpart and holds the line off.
  if (!SetModemLine(device, TIOCM_DTR, s.fDtrControl != 0)) return false;
  if (s.fRtsControl != 2 && !SetModemLine(device, TIOCM_RTS, s.fRtsControl == 1)) return false;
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
  // VMIN and VTIME are 0 in every record applied; the descriptor must not block.
  int flags = ::fcntl(device, F_GETFL);
  if (flags < 0) return false;
  if (flags & O_NONBLOCK) return true;
  return ::fcntl(device, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool ScSetEventMask(ScHandle device, std::uint32_t) {
  // The mask is kept by the component and used by its event thread.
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
  if (counters.available) {
    serial_icounter_struct ic{};
    if (::ioctl(device, TIOCGICOUNT, &ic) != 0) {
      if (!IsMissingControl(errno)) return false;
      counters.available = false;  // pseudo-terminals keep no counters
      return true;
    }
    auto now = [](int v) { return static_cast<std::uint32_t>(v); };
    if (counters.primed) {
      if (now(ic.frame) != counters.frame) errors |= CE_FRAME;
      if (now(ic.overrun) != counters.overrun) errors |= CE_OVERRUN;
      if (now(ic.parity) != counters.parity) errors |= CE_RXPARITY;
      if (now(ic.brk) != counters.brk) errors |= CE_BREAK;
      if (now(ic.buf_overrun) != counters.buf_overrun) errors |= CE_RXOVER;
    }
    counters.primed = true;
    counters.frame = now(ic.frame);
    counters.overrun = now(ic.overrun);
    counters.parity = now(ic.parity);
    counters.brk = now(ic.brk);
    counters.buf_overrun = now(ic.buf_overrun);
  }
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

bool ScInterrupted(int code) {
  return code == EINTR;
}

ScEventObject::ScEventObject() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ScEventObject::~ScEventObject() {
  if (fd_ >= 0) ::close(fd_);
}

void ScEventObject::Signal() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

void ScEventObject::Reset() {
  std::uint64_t value;
  [[maybe_unused]] ssize_t n = ::read(fd_, &value, sizeof value);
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

struct ScLineWaiter::State {
  int device_;
  int stop_fd_;
  std::uint32_t mask_;
  int poll_fd_ = -1;
  bool counters_available_ = false;
  bool modem_available_ = false;
  int modem_lines_ = 0;
};

ScLineWaiter::ScLineWaiter(ScHandle device, const ScEventObject& stop, std::uint32_t mask)
    : state_(std::make_unique<State>(
          State{static_cast<int>(device), static_cast<int>(stop.Fd()), mask})) {
  State& w = *state_;
  w.poll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (w.poll_fd_ < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u32 = 0;
  // Edge-triggered: reports bytes that arrive, not bytes still unread, so a
  // handler that leaves bytes waiting is not called again until more come.
  epoll_event dev{};
  dev.events = EPOLLIN | EPOLLET | EPOLLRDHUP;
  dev.data.u32 = 1;
  if (::epoll_ctl(w.poll_fd_, EPOLL_CTL_ADD, w.stop_fd_, &ev) != 0 ||
      ::epoll_ctl(w.poll_fd_, EPOLL_CTL_ADD, w.device_, &dev) != 0) {
    ::close(w.poll_fd_);
    w.poll_fd_ = -1;
    return;
  }
  serial_icounter_struct ic{};
  w.counters_available_ = (w.mask_ & EV_ERR) && ::ioctl(w.device_, TIOCGICOUNT, &ic) == 0;
  w.modem_available_ = (w.mask_ & (EV_CTS | EV_DSR | EV_RLSD | EV_RING)) &&
                       ::ioctl(w.device_, TIOCMGET, &w.modem_lines_) == 0;
}

ScLineWaiter::~ScLineWaiter() {
  if (state_->poll_fd_ >= 0) ::close(state_->poll_fd_);
}

bool ScLineWaiter::Valid() const {
  return state_->poll_fd_ >= 0;
}

ScLineWaiter::Result ScLineWaiter::Wait(std::uint32_t& events) {
  State& w = *state_;
  events = 0;
  for (;;) {
    epoll_event ready[2];
    int n = ::epoll_wait(w.poll_fd_, ready, 2, -1);
    if (n < 0) return kFailed;
    bool device_ready = false;
    for (int i = 0; i < n; ++i) {
      if (ready[i].data.u32 == 0) return kStopped;
    }
    for (int i = 0; i < n; ++i) {
      if (ready[i].events & (EPOLLHUP | EPOLLERR)) return kGone;
      if (ready[i].events & EPOLLIN) device_ready = true;
    }
    if (device_ready) {
      if (w.mask_ & EV_RXCHAR) events |= EV_RXCHAR;
      // Line errors come with received bytes; the status query tells them.
      if (w.counters_available_) events |= EV_ERR;
    }
    // Modem-line changes have no wait of their own that a stop can
    // interrupt; they are noticed when the thread wakes for the line.
    if (w.modem_available_) {
      int lines = 0;
      if (::ioctl(w.device_, TIOCMGET, &lines) == 0) {
        int changed = lines ^ w.modem_lines_;
        w.modem_lines_ = lines;
        if (changed & TIOCM_CTS) events |= EV_CTS & w.mask_;
        if (changed & TIOCM_DSR) events |= EV_DSR & w.mask_;
        if (changed & TIOCM_CD) events |= EV_RLSD & w.mask_;
        if ((changed & TIOCM_RI) && !(lines & TIOCM_RI)) events |= EV_RING & w.mask_;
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
