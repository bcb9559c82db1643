#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/BoxProfile.h"

namespace stb {

// The built-in simulated box behind --simulate. It runs on a pseudo-terminal,
// where the system offers them.
class SimulatedBoxRun {
 public:
  virtual ~SimulatedBoxRun() = default;
  // The device the tool opens to reach the box.
  virtual const std::string& Device() const = 0;
  // Stops the box and returns every violation of the tool it saw.
  virtual std::vector<std::string> Stop() = 0;
};

// Starts the box; throws std::runtime_error when the system cannot host it.
std::unique_ptr<SimulatedBoxRun> StartSimulatedBox(const sim::BoxProfile& profile);

}  // namespace stb
