#pragma once

// The one-line text form of each display operation, as the headless program
// prints it with trace on ("#label lableDownLoad Download"). Test doubles use
// the same functions, so recorded traces and program output agree.

#include <string>

#include "ui/View.h"

namespace stb::trace {

std::string ColorText(Rgb color);  // "R,G,B"

std::string Caption(const std::string& text);
std::string IconCleared();
std::string LabelText(Label label, const std::string& text);
std::string LabelColor(Label label, Rgb color);
std::string ConsoleColor(Rgb color);
std::string Logo(bool visible, Rgb background, Rgb font);
std::string Progress(ProgressBar bar, int percent);
std::string Edit(EditBox box, const std::string& text);
std::string Controls(bool enabled);
std::string Connect(bool visible, const std::string& caption);
std::string Port(const std::string& text);
std::string MessageBox(const std::string& text);
std::string Beep();

}  // namespace stb::trace
