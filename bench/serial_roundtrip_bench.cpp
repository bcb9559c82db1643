// Round trip of one block transfer step over a pseudo-terminal: the box sends
// a 22-byte request line, the PC answers 1025 bytes (a block and its
// checksum). Measured through the serial component (event thread, window
// thread, writer thread) and through a bare loop on the same kind of
// terminal, in the same run. Prints a ROW line with its verdict for bench/run;
// STB_BENCH_BREAK=bare makes the bare loop fail on purpose.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ThreadedLoop.h"
#include "serial/ScComm.h"

namespace {

constexpr int kWarmUp = 200;       // round trips not measured
constexpr int kRoundTrips = 2000;  // per measurement
constexpr int kRounds = 9;         // measurements of each kind, interleaved
constexpr std::size_t kRequestSize = 22;
constexpr std::size_t kBlockSize = 1025;

const std::string kRequest = "REQUEST_1024DOWN:0001\n";

struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    termios raw{};
    cfmakeraw(&raw);
    openpty(&master, &slave, nullptr, &raw, nullptr);
    path = ttyname(slave);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
};

bool WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w > 0) {
      data += w;
      n -= static_cast<std::size_t>(w);
    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
    }
  }
  return true;
}

bool ReadExactly(int fd, char* data, std::size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, data, n);
    if (r > 0) {
      data += r;
      n -= static_cast<std::size_t>(r);
    } else if (r == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

constexpr double kTarget = 1.5;  // component over bare loop, median round trips

// The box's side: request, then wait for the whole answer. Microseconds per
// round trip, -1 when the other side stopped answering.
double PlayBox(int master, int count) {
  char answer[kBlockSize];
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (!WriteAll(master, kRequest.data(), kRequest.size())) return -1;
    if (!ReadExactly(master, answer, sizeof answer)) return -1;
  }
  auto took = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::micro>(took).count() / count;
}

double BareLoop() {
  Pty pty;
  std::atomic<bool> stop{false};
  const char* broken = std::getenv("STB_BENCH_BREAK");
  if (broken && std::string(broken) == "bare") {
    // Broken on purpose: nothing answers.
    ::close(pty.slave);
    pty.slave = -1;
    return PlayBox(pty.master, kWarmUp);
  }
  std::thread device([&] {
    std::vector<char> block(kBlockSize, 'B');
    char line[256];
    std::size_t have = 0;
    for (;;) {
      pollfd p{pty.slave, POLLIN, 0};
      poll(&p, 1, 100);
      if (stop) return;
      ssize_t r = read(pty.slave, line + have, sizeof line - have);
      if (r <= 0) continue;
      have += static_cast<std::size_t>(r);
      if (have >= kRequestSize) {
        have = 0;
        WriteAll(pty.slave, block.data(), block.size());
      }
    }
  });
  double us = PlayBox(pty.master, kWarmUp);
  if (us > 0) us = PlayBox(pty.master, kRoundTrips);
  stop = true;
  device.join();
  return us;
}

double ThroughComponent() {
  Pty pty;
  stb::test::ThreadedLoop window;
  stb::TScComm comm(window);
  std::string line;
  std::string block(kBlockSize, 'B');
  window.Call([&] {
    stb::ConfigureToolChannel(comm);
    comm.SetDeviceName(pty.path);
    comm.SetOnRxChar([&](int) {
      std::string text;
      comm.ReadText(text);
      line += text;
      if (line.size() >= kRequestSize) {
        line.clear();
        comm.WriteBytes(block.data(), static_cast<int>(block.size()));
      }
    });
    comm.Open();
  });
  PlayBox(pty.master, kWarmUp);
  double us = PlayBox(pty.master, kRoundTrips);
  window.Call([&] { comm.Close(); });
  return us;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::vector<double> bare, component;
  bool failed = false;
  for (int round = 0; round < kRounds && !failed; ++round) {
    bare.push_back(BareLoop());
    component.push_back(ThroughComponent());
    failed = bare.back() <= 0 || component.back() <= 0;
  }
  if (failed) {
    std::printf("NOTE\tserial component: BROKEN: %s failed\n",
                bare.back() <= 0 ? "the bare loop (reference)" : "the component's run");
    std::printf("ROW\tserial component alone, round trip\t-\t-\t-\t<= 1.5\tBROKEN\n");
    return 1;
  }
  // On a shared machine other work inflates single runs; the best run shows
  // what each path costs, the median what a busy machine gives.
  double b = Median(bare), c = Median(component);
  double bmin = *std::min_element(bare.begin(), bare.end());
  double cmin = *std::min_element(component.begin(), component.end());
  std::printf("round trip, %zu-byte request in, %zu bytes out, %d runs x %d round trips:\n",
              kRequestSize, kBlockSize, kRounds, kRoundTrips);
  std::printf("                       best       median   (us per round trip)\n");
  std::printf("  bare loop:          %7.1f     %7.1f\n", bmin, b);
  std::printf("  serial component:   %7.1f     %7.1f\n", cmin, c);
  std::printf("  added by component: %7.1f     %7.1f\n", cmin - bmin, c - b);
  std::printf("  component/bare:     %7.2f     %7.2f   (target <= %.2f)\n", cmin / bmin, c / b,
              kTarget);
  std::printf(
      "ROW\tserial component alone, round trip\t%.1f us\t%.1f us bare loop\t%.4f\t<= %.1f"
      "\t%s\n",
      c, b, c / b, kTarget, c / b <= kTarget ? "yes" : "NO");
  std::printf(
      "HOW\tserial component alone\t22-byte request written by the box's side to the "
      "1025-byte answer read, through the serial component's threads vs a bare poll/read "
      "loop; median of %d interleaved runs of %d round trips\n",
      kRounds, kRoundTrips);
  return 0;
}
