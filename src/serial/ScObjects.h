#pragma once

// Wrappers of the system objects the component and its threads use.

#include <mutex>

#include "serial/ScPlatform.h"

namespace stb {

// Holds one system object and the error code of its last failed wait.
class TScHandleObject {
 public:
  virtual ~TScHandleObject() = default;
  int LastError() const { return last_error_; }

 protected:
  int last_error_ = 0;
};

enum class TScWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

class TScEvent : public TScHandleObject {
 public:
  void Signal() { event_.Signal(); }
  void Reset() { event_.Reset(); }
  // timeout_ms kScInfinite waits without limit.
  TScWaitResult WaitFor(int timeout_ms);
  int Fd() const { return event_.Fd(); }
  const ScEventObject& Object() const { return event_; }

 protected:
  TScEvent() = default;

 private:
  ScEventObject event_;
};

// Unnamed, manual-reset, starts unsignalled.
class TScWaitEvent : public TScEvent {
 public:
  TScWaitEvent() = default;
};

class TScCriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  // So that std::lock_guard and std::unique_lock can hold it.
  void lock() { Enter(); }
  void unlock() { Leave(); }
  std::mutex& Native() { return mutex_; }

 private:
  std::mutex mutex_;
};

}  // namespace stb
