#include <io.h>
#include <windows.h>

#include <cstdio>
#include <mutex>

#include "app/ConsoleControl.h"

namespace stb {

namespace {

// The system ends the process at most this long after a close, log-off or
// shut-down request (ms); the close sequence must finish before.
constexpr DWORD kCloseGrace = 4500;

// The system calls the handler on a thread of its own; it holds the one
// stop request of this process.
std::function<void()>& StopRequest() {
  static std::function<void()> stop;
  return stop;
}

// Manual-reset: set once the close sequence has run.
HANDLE Finished() {
  static HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return finished;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (StopRequest()) StopRequest()();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends once this returns: let the settings be written.
      if (StopRequest()) StopRequest()();
      if (Finished()) WaitForSingleObject(Finished(), kCloseGrace);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void RouteStopRequests(std::function<void()> stop) {
  StopRequest() = std::move(stop);
  Finished();
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void StopRequestsFinished() {
  if (Finished()) SetEvent(Finished());
}

// The live progress line redraws itself with escape sequences: only a
// console that takes them counts as a terminal (the NUL device and older
// consoles do not).
bool StandardErrorIsTerminal() {
  if (::_isatty(::_fileno(stderr)) == 0) return false;
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace stb
