#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "app/ConsoleControl.h"

namespace stb {

void RouteStopRequests(std::function<void()> stop) {
  // Blocked in every thread started later, so only the waiting thread takes
  // SIGINT and SIGTERM, never an arbitrary one.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([stop = std::move(stop), signals] {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) return;
    stop();
    // The close sequence runs on the window thread between two handlers. If
    // that thread is held up, the program ends all the same once the grace
    // time is over, or at once on a second signal.
    constexpr long kGraceNs = 900'000'000;  // 0.9 s, within a second of the signal
    const timespec grace{0, kGraceNs};
    siginfo_t info;
    const int second = sigtimedwait(&signals, &info, &grace);
    std::_Exit(128 + (second > 0 ? second : signal));
  }).detach();
}

void StopRequestsFinished() {}

bool StandardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace stb
