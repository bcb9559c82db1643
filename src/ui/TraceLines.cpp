/*
 * Builds the one-line trace text for each display operation. Each line is a "#" keyword, then the
 * control's name from ControlName or the console's fixed name, then the operation's arguments.
 * Colours are written as decimal "R,G,B" and visibility as "shown" or "hidden". The functions hold
 * no state and return a new string each time, so two traces of the same calls compare equal.
 */
#include "ui/TraceLines.h"

namespace stb::trace {

namespace {
// The console pane's component name.
constexpr char kConsoleName[] = "Memo2";

// Visibility is written as a word rather than 1 or 0, in both the logo and the connect lines.
const char* ShownText(bool visible) {
  return visible ? "shown" : "hidden";
}
}  // namespace

// std::to_string promotes each uint8_t channel to an integer, so the byte prints as a number
// rather than a character: kRed gives "255,0,0".
std::string ColorText(Rgb c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

std::string Caption(const std::string& text) {
  return "#caption " + text;
}

std::string IconCleared() {
  return "#icon cleared";
}

// The text follows after one space with no quoting, so spaces stay in it; the whole text reaches
// the end of the line.
std::string LabelText(Label label, const std::string& text) {
  return std::string("#label ") + ControlName(label) + " " + text;
}

std::string LabelColor(Label label, Rgb color) {
  return std::string("#color ") + ControlName(label) + " " + ColorText(color);
}

// ConsoleColor(colors::kBlue) gives "#color Memo2 0,0,255", in the same form as a label's colour
// line.
std::string ConsoleColor(Rgb color) {
  return std::string("#color ") + kConsoleName + " " + ColorText(color);
}

std::string Logo(bool visible, Rgb background, Rgb font) {
  return std::string("#logo ") + ShownText(visible) + " " + ColorText(background) + " " +
         ColorText(font);
}

// ProgressBar::pb2 with 40 gives "#progress pb2 40"; the percentage is written as given, with no
// check of its range.
std::string Progress(ProgressBar bar, int percent) {
  return std::string("#progress ") + ControlName(bar) + " " + std::to_string(percent);
}

std::string Edit(EditBox box, const std::string& text) {
  return std::string("#edit ") + ControlName(box) + " " + text;
}

std::string Controls(bool enabled) {
  return enabled ? "#controls enabled" : "#controls disabled";
}

std::string Connect(bool visible, const std::string& caption) {
  return std::string("#connect ") + ShownText(visible) + " " + caption;
}

std::string Port(const std::string& text) {
  return "#port " + text;
}

std::string MessageBox(const std::string& text) {
  return "#msgbox " + text;
}

std::string Beep() {
  return "#beep";
}

}  // namespace stb::trace
