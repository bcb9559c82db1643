/*
 * Times the no-answer hint and words it.
 */
#include "app/NoAnswerWatch.h"

namespace stb {

bool NoAnswerWatch::Due(bool polling, Clock::time_point now) {
  if (!polling) {
    since_.reset();
    hinted_ = false;
    return false;
  }
  if (!since_) since_ = now;
  // Once hinted, this stretch stays silent: with a 10 s delay, true at 10 s, false at 11 s.
  if (hinted_ || now - *since_ < delay_) return false;
  hinted_ = true;
  return true;
}

std::string NoAnswerHint(const std::string& device) {
  return "no answer from the box on " + device + " yet: is it powered on and in its boot-loader?";
}

}  // namespace stb
