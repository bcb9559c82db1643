#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "app/ConsoleControl.h"

namespace stb {

namespace {
// Set once the program's run has returned: it is ending of its own accord
// (exit handlers, a sanitizer's report), which the grace time must not cut.
std::atomic<bool> run_finished{false};
}  // namespace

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
    constexpr auto kGrace = std::chrono::milliseconds(900);  // within a second of the signal
    const auto deadline = std::chrono::steady_clock::now() + kGrace;
    int second = 0;
    // An interrupted or early return is no second signal: wait out the rest.
    for (auto now = std::chrono::steady_clock::now(); second <= 0 && now < deadline;
         now = std::chrono::steady_clock::now()) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
      const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000),
                          static_cast<long>(left.count() % 1'000'000'000)};
      siginfo_t info;
      second = sigtimedwait(&signals, &info, &wait);
    }
    if (second <= 0 && run_finished.load()) return;
    std::_Exit(128 + (second > 0 ? second : signal));
  }).detach();
}

void StopRequestsFinished() {
  run_finished.store(true);
}

bool StandardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace stb
