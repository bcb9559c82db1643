/*
 * Maps each control enumerator to the control's name. The trace lines print these names, and the
 * Qt window uses the edit boxes' names as their object names.
 */
#include "ui/View.h"

namespace stb {

const char* ControlName(Label label) {
  switch (label) {
    case Label::lableDownLoad: return "lableDownLoad";
    case Label::lableFlashWrite: return "lableFlashWrite";
    case Label::labelFileSize: return "labelFileSize";
    case Label::Label3: return "Label3";
    case Label::lblLogoName: return "lblLogoName";
  }
  // A value outside the listed enumerators, such as one cast from an integer, falls through the
  // switch and gets "?".
  return "?";
}

const char* ControlName(EditBox box) {
  switch (box) {
    case EditBox::edFileName: return "edFileName";
    case EditBox::edModelName: return "edModelName";
    case EditBox::edHV: return "edHV";
    case EditBox::edSV: return "edSV";
    case EditBox::edType: return "edType";
    case EditBox::edStartBlock: return "edStartBlock";
  }
  return "?";
}

// Any value other than pb1 is named "pb2".
const char* ControlName(ProgressBar bar) { return bar == ProgressBar::pb1 ? "pb1" : "pb2"; }

}  // namespace stb
