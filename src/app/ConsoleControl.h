#pragma once

#include <functional>

namespace stb {

// Routes the system's requests to end the program (Ctrl-C, SIGTERM, closing
// the console window) to stop, on a thread of their own. Call once, before
// any other thread starts.
void RouteStopRequests(std::function<void()> stop);

// Called once the close sequence has run: a request that ends the process
// when its handler returns (closing the console window) waits for it, and
// the program's own end (exit handlers) is no longer cut short by the
// fallback that ends a held-up program after a stop request.
void StopRequestsFinished();

bool StandardErrorIsTerminal();

}  // namespace stb
