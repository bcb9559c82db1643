/*
 * Blocks SIGINT and SIGTERM in the calling thread and hands them to a detached thread that waits
 * with sigwait, running stop once per signal.
 */
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "ui/qt/StopSignals.h"

namespace stb::qt {

void TakeStopSignals(std::function<void()> stop) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Threads started later inherit this mask, so no other thread can take the signals.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, stop = std::move(stop)] {
    int signal = 0;
    while (sigwait(&signals, &signal) == 0) stop();
  }).detach();
}

}  // namespace stb::qt
