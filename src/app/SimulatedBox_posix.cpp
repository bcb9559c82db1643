/*
 * Hosts the simulated box on a pseudo-terminal: the constructor opens it, keeps its device name
 * and starts the box; Stop, or destruction, stops it.
 */
#include "app/SimulatedBox.h"
#include "sim/BoxSim.h"

namespace stb {

namespace {

class PtyBox : public SimulatedBoxRun {
 public:
  explicit PtyBox(const sim::BoxProfile& profile) : box_(profile) {
    device_ = box_.OpenPty();
    box_.Start();
  }
  // The box is stopped even when Stop was never called.
  ~PtyBox() override { box_.Stop(); }
  const std::string& Device() const override { return device_; }
  std::vector<std::string> Stop() override {
    box_.Stop();
    return box_.Violations();
  }

 private:
  sim::BoxSim box_;
  std::string device_;
};

}  // namespace

std::unique_ptr<SimulatedBoxRun> StartSimulatedBox(const sim::BoxProfile& profile) {
  return std::make_unique<PtyBox>(profile);
}

}  // namespace stb
