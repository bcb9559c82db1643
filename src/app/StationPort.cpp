/*
 * Connects one port's controller, serial component and window to its job tracker. Message boxes
 * become notices and go to Message, link reports go to BoxReport, and open failures and device
 * loss go to PortFailed. Console lines are fed in by the front end. Ended passes every ended job
 * on, and an optional timer reopens the port after each Off line.
 */
#include "app/StationPort.h"

namespace stb {

StationPort::StationPort(std::string name, IView& view, IWindowThread& shared,
                         EditionConfig edition, SettingsStore& store, Clock::time_point start)
    : name_(std::move(name)),
      jobs_(name_, start),
      window_(shared,
              [this](const std::string& text) {
                if (OnNotice) OnNotice(text);
                Ended(jobs_.Message(text, frm_->box.BoxModel, Clock::now()));
              }),
      comm_(window_) {
  ConfigureToolChannel(comm_);
  frm_ = std::make_unique<TMainFrm>(view, window_, comm_, std::move(edition));
  frm_->settings.Store = &store;
  frm_->settings.PortOverride = name_;
  frm_->OnLinkMessage = [this](const std::string& keyword, const std::string&) {
    jobs_.BoxReport(keyword, Clock::now());
  };
  frm_->OnPortOpenFailed = [this](const std::string& device, const std::string& reason) {
    if (OnPortOpenFailed) OnPortOpenFailed(device, reason);
    Ended(jobs_.PortFailed(frm_->box.BoxModel, Clock::now()));
  };
  frm_->OnDeviceLost = [this](const std::string&) {
    Ended(jobs_.PortFailed(frm_->box.BoxModel, Clock::now()));
  };
}

// The timer goes first, since its callback calls into the controller; the serial component is
// closed before the controller is destroyed.
StationPort::~StationPort() {
  reconnect_.reset();
  comm_.Close();
  frm_.reset();
}

void StationPort::Start(const std::string& file_argument) {
  frm_->FormCreate(file_argument);
}

void StationPort::GiveUp() {
  Ended(jobs_.PortFailed(frm_->box.BoxModel, Clock::now()));
}

void StationPort::ConsoleLine(const std::string& line) {
  Ended(jobs_.ConsoleLine(line, frm_->box.BoxModel, Clock::now()));
  // The Off line is matched word for word, including this port's device name.
  if (reconnect_ && line == comm_.DeviceName() + " Off !!! (\"Enter\" key to reconnect.)") {
    reconnect_->SetInterval(reconnect_pause_ms_);
  }
}

void StationPort::EnableAutoReconnect(int pause_ms) {
  reconnect_pause_ms_ = pause_ms;
  reconnect_ = window_.CreateTimer([this] {
    reconnect_->SetInterval(0);
    // After a success the port is still open until the box starts its own
    // software; its "Off" line then arms the timer again.
    frm_->bbConnectClick();
  });
}

void StationPort::Ended(const std::optional<StationJob>& job) {
  // Events that end no job give nullopt and reach no one.
  if (job && OnJobEnded) OnJobEnded(*job);
}

}  // namespace stb
