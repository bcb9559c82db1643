/*
 * Waits on one event with a timeout and maps the outcome to a wait result.
 */
#include "serial/ScObjects.h"

namespace stb {

TScWaitResult TScEvent::WaitFor(int timeout_ms) {
  // An event whose object was never created reports abandoned, not error.
  if (!event_.Valid()) return TScWaitResult::wrAbandoned;
  ScWaitItem item{event_.Fd()};
  int r = ScWaitAny(&item, 1, timeout_ms);
  if (r == 0) return TScWaitResult::wrSignaled;
  if (r == kScWaitTimedOut) return TScWaitResult::wrTimeout;
  // Only a failed wait records its code for LastError.
  last_error_ = ScLastError();
  return TScWaitResult::wrError;
}

}  // namespace stb
