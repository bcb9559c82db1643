#include "ui/HandOff.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace stb {

namespace {

constexpr char kAbandonedText[] = "The window closed before the work could run";

// The error is moved across under the lock so that the exception object
// ends its life on the waiting thread.
struct HandOffState {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  std::exception_ptr error;
};

// Travels with the queued work; if the work is destroyed unrun, it releases
// the waiting thread.
struct HandOffTicket {
  explicit HandOffTicket(std::shared_ptr<HandOffState> s) : state(std::move(s)) {}
  ~HandOffTicket() {
    if (ran) return;
    {
      std::lock_guard lock(state->mutex);
      state->done = true;
      state->abandoned = true;
    }
    state->finished.notify_all();
  }
  std::shared_ptr<HandOffState> state;
  bool ran = false;
};

}  // namespace

void QueueAndWait(const std::function<void(std::function<void()>)>& queue,
                  std::function<void()> work) {
  auto state = std::make_shared<HandOffState>();
  auto ticket = std::make_shared<HandOffTicket>(state);
  queue([ticket, work = std::move(work)] {
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    ticket->ran = true;
    {
      std::lock_guard lock(ticket->state->mutex);
      ticket->state->error = std::move(error);
      ticket->state->done = true;
    }
    ticket->state->finished.notify_all();
  });
  ticket.reset();

  std::exception_ptr error;
  {
    std::unique_lock lock(state->mutex);
    state->finished.wait(lock, [&] { return state->done; });
    if (state->abandoned) throw std::runtime_error(kAbandonedText);
    error = std::move(state->error);
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace stb
