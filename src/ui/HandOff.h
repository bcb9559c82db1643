#pragma once

#include <functional>

namespace stb {

// The blocking hand-off of a window thread: queues `work` through `queue`
// (which runs the function it is given on the window thread, or destroys it
// unrun when the window goes away) and waits until it has run. An exception
// the work raises is rethrown here; work dropped unrun releases the waiter
// with an error instead of leaving it waiting for ever.
void QueueAndWait(const std::function<void(std::function<void()>)>& queue,
                  std::function<void()> work);

// The text for an exception that is not a std::exception.
inline constexpr char kUnknownErrorText[] = "Unknown error";

}  // namespace stb
