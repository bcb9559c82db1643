#pragma once

#include <functional>

namespace stb::qt {

// SIGINT and SIGTERM end the desktop program as closing its window does, so
// that a job cut off still leaves its record. The signals are taken by a
// thread of their own, which runs `stop`; call before any other thread starts.
void TakeStopSignals(std::function<void()> stop);

}  // namespace stb::qt
