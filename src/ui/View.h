#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stb {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

namespace colors {
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kGrey{128, 128, 128};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kBlue{0, 0, 255};
// The system's button-highlight colour, as the logo label's font uses it.
inline constexpr Rgb kButtonHighlight{255, 255, 255};
}  // namespace colors

// The target label's text as the window starts; the handshake appends to it.
inline constexpr const char* kTargetLabelInitialText = "???";

// Labels the logic writes to; the enumerators are the controls' names.
enum class Label { lableDownLoad, lableFlashWrite, labelFileSize, Label3, lblLogoName };
// The file panel's edit boxes.
enum class EditBox { edFileName, edModelName, edHV, edSV, edType, edStartBlock };
enum class ProgressBar { pb1, pb2 };

const char* ControlName(Label label);
const char* ControlName(EditBox box);
const char* ControlName(ProgressBar bar);

// The display operations the controller uses. Every call happens on the
// window thread. A front end (the Qt window, the headless console) implements
// it; the logic never touches a toolkit.
class IView {
 public:
  virtual ~IView() = default;

  // The operator console (Memo2): append-only.
  virtual void AppendConsoleLine(const std::string& line) = 0;
  virtual void SetConsoleColor(Rgb color) = 0;

  virtual void SetLabelText(Label label, const std::string& text) = 0;
  virtual void SetLabelColor(Label label, Rgb color) = 0;
  virtual void SetLogoLook(bool visible, Rgb background, Rgb font) = 0;

  // 0..100
  virtual void SetProgress(ProgressBar bar, int percent) = 0;

  virtual void SetEditText(EditBox box, const std::string& text) = 0;
  virtual std::string EditText(EditBox box) const = 0;

  // The port list, File Open and Exit together.
  virtual void SetControlsEnabled(bool enabled) = 0;
  virtual void SetConnectButton(bool visible, const std::string& caption) = 0;
  // The port list (cbPort): its entries, the selected index (-1: none) and
  // the selected entry's text (empty when nothing is selected).
  virtual void SetPortItems(const std::vector<std::string>& items) = 0;
  virtual void SetPortIndex(int index) = 0;
  virtual int PortIndex() const = 0;
  virtual std::string PortText() const = 0;

  virtual void SetCaption(const std::string& text) = 0;
  virtual void ClearIcon() = 0;
  virtual void Beep() = 0;
};

}  // namespace stb
