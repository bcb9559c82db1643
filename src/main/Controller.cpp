/*
 * Connects the main frame to its view, window thread and serial channel. The constructor copies
 * the build's edition settings and routes timer ticks and channel events to the frame's handlers.
 * The destructor closes any open job and then detaches those handlers.
 */
#include "main/MainFrm.h"

namespace stb {

TMainFrm::TMainFrm(IView& v, IWindowThread& w, ISerialChannel& channel, EditionConfig config)
    : view(v), window(w), ScComm1(channel) {
  edition.EditionName = std::move(config.EditionName);
  edition.NormalUserBuild = config.NormalUserBuild;
  Timer1 = window.CreateTimer([this] { Timer1Timer(); });
  ScComm1.SetOnRxChar([this](int count) { ScComm1RxChar(count); });
  ScComm1.SetOnDeviceLost([this] { ScComm1DeviceLost(); });
}

TMainFrm::~TMainFrm() {
  EndJob(JobCause::ProgramEnded, "");
  // The handlers capture this, so they are detached before the frame goes away.
  ScComm1.SetOnRxChar(nullptr);
  ScComm1.SetOnDeviceLost(nullptr);
}

void TMainFrm::Log(const std::string& line) { view.AppendConsoleLine(line); }

// Writes one fixed byte on each tick. The mode handlers set the tick interval.
void TMainFrm::Timer1Timer() { ScComm1.WriteChar(0x1F); }

}  // namespace stb
