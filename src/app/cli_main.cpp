#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <thread>

#include "app/BuildConfig.h"
#include "app/CliApp.h"

int main(int argc, char** argv) {
  // SIGINT and SIGTERM run the close sequence: they are taken by a thread of
  // their own, never by an arbitrary one.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  stb::CliApp app(std::cin, std::cout, std::cerr,
                  stb::EditionConfig{stb::build::kEdition, stb::build::kNormalUserBuild},
                  ::isatty(STDERR_FILENO) == 1);
  std::thread([&app, signals] {
    int signal = 0;
    if (sigwait(&signals, &signal) == 0) app.RequestStop();
  }).detach();

  return app.Run(std::vector<std::string>(argv + 1, argv + argc));
}
