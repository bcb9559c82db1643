#pragma once

#include <functional>
#include <memory>
#include <string>

namespace stb {

// A repeating timer that fires on the window thread. Interval 0 stops it.
class ITimer {
 public:
  virtual ~ITimer() = default;
  virtual void SetInterval(int milliseconds) = 0;
  virtual int Interval() const = 0;
};

// What the logic needs of the thread that runs the window: all of the tool's
// decisions happen on it, one event at a time.
class IWindowThread {
 public:
  virtual ~IWindowThread() = default;

  // Queues work to run on the window thread later; returns at once.
  virtual void Post(std::function<void()> work) = 0;

  // Runs work on the window thread and waits until it has run. An exception
  // it raises is rethrown to the caller. Called on the window thread itself,
  // it runs the work directly.
  virtual void Invoke(std::function<void()> work) = 0;

  virtual bool IsWindowThread() const = 0;

  // A repeating timer whose ticks run on the window thread; created stopped.
  virtual std::unique_ptr<ITimer> CreateTimer(std::function<void()> on_tick) = 0;

  // Modal message box with one OK button; returns when the operator has
  // answered it.
  virtual void ShowMessage(const std::string& text) = 0;
};

}  // namespace stb
