#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "main/FileOps.h"
#include "main/MainFrm.h"
#include "main/Paths.h"
#include "serial/ScUtils.h"

namespace stb {

namespace {
constexpr const char* kPortNotAvailable = "This Port is not Available !!";
constexpr const char* kPortOpenError = "Serial Port Open Error";
}  // namespace

bool TMainFrm::OpenChannelOrReport(const std::string& failure_message) {
  try {
    ScComm1.Open();
    return true;
  } catch (const std::exception& e) {
    Timer1->SetInterval(0);
    Log(ScComm1.DeviceName() + " Disconnected !");
    if (OnPortOpenFailed) OnPortOpenFailed(ScComm1.DeviceName(), e.what());
    window.ShowMessage(failure_message);
    view.SetConnectButton(true, "Disconnected");
    return false;
  }
}

void TMainFrm::cbPortChange() {
  EndJob(JobCause::OperatorAbort, "");
  Timer1->SetInterval(0);
  if (ScComm1.IsOpen()) ScComm1.Close();
  ScComm1.SetDeviceName(view.PortText());
  if (OpenChannelOrReport(kPortNotAvailable)) {
    view.SetConnectButton(false, "Connected");
    Log(ScComm1.DeviceName() + " Connected !");
    Timer1->SetInterval(kPollIntervalMs);
  }
}

void TMainFrm::ScComm1DeviceLost() {
  if (!ScComm1.IsOpen()) return;
  EndJob(JobCause::DeviceLost, ScComm1.DeviceName() + " Disconnected !");
  // Nothing more can come from the box: the transfer is cut off here, so a
  // later job does not start from its half-counted checksum or its file.
  Timer1->SetInterval(0);
  CloseTransferFile();
  DiscardPartialUpload();
  ClearTransferState();
  ScComm1.Close();
  Log(ScComm1.DeviceName() + " Disconnected !");
  Log("");
  Log(ScComm1.DeviceName() + " Off !!! (\"Enter\" key to reconnect.)");
  Log("  ");
  if (edition.EditionName == "QUIV") view.SetLabelText(Label::lblLogoName, "Disconnected !");
  view.SetConnectButton(true, "Disconnected");
  if (OnDeviceLost) OnDeviceLost(ScComm1.DeviceName());
}

void TMainFrm::ReportChannelFailure(const std::string& text) {
  // Once the port is closed, its failures are old news: the operator has
  // been told when it closed.
  if (!ScComm1.IsOpen()) return;
  // The device was pulled out and its loss is not announced yet: every read
  // and status query fails until then. That is the loss, told once.
  std::error_code ec;
  if (!std::filesystem::exists(ScDevicePath(ScComm1.DeviceName(), ScComm1.PortNum()), ec) && !ec) {
    ScComm1DeviceLost();
    return;
  }
  window.ShowMessage(text);
}

void TMainFrm::bbConnectClick() {
  if (!ScComm1.IsOpen()) ResetController();
}

void TMainFrm::Open1Click(const std::string& chosen) {
  if (chosen.empty()) return;  // dialog cancelled
  const std::string chosen_path = AbsolutePath(
      chosen, settings.StartDirectory.empty() ? CurrentDirectory() : settings.StartDirectory);
  const auto slash = LastPathSeparator(chosen_path);
  if (slash != std::string::npos) {
    const std::string dir = chosen_path.substr(0, slash + 1);
    if (const int error = ChangeDirectory(dir); error != 0) {
      window.ShowMessage("Cannot change to directory " + dir + ": " + std::strerror(error));
    }
  }
  view.SetEditText(EditBox::edFileName, chosen_path);
  image.ImageFileName = view.EditText(EditBox::edFileName);
  if (LoadImageFile() && !ScComm1.IsOpen() && OpenChannelOrReport(kPortOpenError)) {
    view.SetConnectButton(false, "Connected");
  }
}

}  // namespace stb
