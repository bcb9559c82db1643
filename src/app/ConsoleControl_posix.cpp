#include <pthread.h>
#include <unistd.h>

#include <csignal>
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
    if (sigwait(&signals, &signal) == 0) stop();
  }).detach();
}

void StopRequestsFinished() {}

bool StandardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace stb
