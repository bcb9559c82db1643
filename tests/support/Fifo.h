#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace stb::test {

// Makes a named pipe; false where the system has none (Windows) or refuses.
bool MakeFifo(const std::string& path);

// Runs `action`, which must not wait on the named pipe at `fifo` for a
// writer. Returns false when it is still running after `deadline`: a writer
// is then opened on the pipe so that the action comes back and the test can
// fail instead of hanging.
bool ReturnsWithoutAWriter(const std::string& fifo, const std::function<void()>& action,
                           std::chrono::seconds deadline = std::chrono::seconds(30));

}  // namespace stb::test
