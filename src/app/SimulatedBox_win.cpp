#include <stdexcept>

#include "app/SimulatedBox.h"

namespace stb {

// Windows has no pseudo-terminals: run stbupgrade-boxsim on a Linux machine
// or under Wine's host instead and point --port at it.
std::unique_ptr<SimulatedBoxRun> StartSimulatedBox(const sim::BoxProfile&) {
  throw std::runtime_error("the simulated box needs pseudo-terminals, which Windows lacks");
}

}  // namespace stb
