#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ui/View.h"

namespace stb {

// The window of the headless program: console lines go to `out`, one per
// line. With trace on, every other display operation is written there as a
// '#' line as well. Edit boxes and the port list keep their state so the
// logic can read it back.
class HeadlessView : public IView {
 public:
  HeadlessView(std::ostream& out, std::ostream& err, bool trace);

  void AppendConsoleLine(const std::string& line) override;
  void SetConsoleColor(Rgb color) override;
  void SetLabelText(Label label, const std::string& text) override;
  void SetLabelColor(Label label, Rgb color) override;
  void SetLogoLook(bool visible, Rgb background, Rgb font) override;
  void SetProgress(ProgressBar bar, int percent) override;
  void SetEditText(EditBox box, const std::string& text) override;
  std::string EditText(EditBox box) const override;
  void SetControlsEnabled(bool enabled) override;
  void SetConnectButton(bool visible, const std::string& caption) override;
  void SetPortItems(const std::vector<std::string>& items) override;
  void SetPortIndex(int index) override;
  int PortIndex() const override { return port_index_; }
  std::string PortText() const override;
  void SetCaption(const std::string& text) override;
  void ClearIcon() override;
  void Beep() override;

  // A message box: "#msgbox TEXT" with trace, otherwise one line on the
  // error stream. The headless window answers it at once.
  void ShowMessage(const std::string& text);

  // Text written before every line, such as "COM3: " when one program runs
  // many ports; each line is written whole, in one piece.
  void SetLinePrefix(std::string prefix) { prefix_ = std::move(prefix); }

  // Observers for the program around the view: each console line after it
  // is written, each progress value and label text as it is set.
  std::function<void(const std::string& line)> OnConsoleLine;
  std::function<void(ProgressBar bar, int percent)> OnProgress;
  std::function<void(Label label, const std::string& text)> OnLabelText;
  // How a console line is written, when the program words it differently
  // from the window; OnConsoleLine still sees the controller's line.
  std::function<std::string(const std::string& line)> ConsoleText;
  // The state of the port list, File Open and Exit: disabled while the box
  // runs a job.
  bool ControlsEnabled() const { return controls_enabled_; }

 private:
  void Trace(const std::string& line);
  void Write(std::ostream& stream, const std::string& line);

  std::ostream& out_;
  std::ostream& err_;
  bool trace_;
  std::string prefix_;
  std::map<EditBox, std::string> edits_;
  std::vector<std::string> port_items_;
  int port_index_ = -1;
  bool controls_enabled_ = true;
};

}  // namespace stb
