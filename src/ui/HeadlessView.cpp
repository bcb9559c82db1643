/*
 * Carries out the view's display operations as text. Console lines are written to the output
 * stream, and other operations become trace lines only when trace is on. Edit texts, the port list
 * and the controls flag are kept so they can be read back.
 */
#include "ui/HeadlessView.h"

#include "ui/TraceLines.h"

namespace stb {

HeadlessView::HeadlessView(std::ostream& out, std::ostream& err, bool trace)
    : out_(out), err_(err), trace_(trace) {}

void HeadlessView::Write(std::ostream& stream, const std::string& line) {
  // The prefix, line and newline are joined first and inserted once, then flushed, so a line never
  // appears in pieces.
  stream << (prefix_ + line + '\n');
  stream.flush();
}

void HeadlessView::AppendConsoleLine(const std::string& line) {
  // Only the written text goes through ConsoleText; the observer gets the line as the controller
  // passed it.
  Write(out_, ConsoleText ? ConsoleText(line) : line);
  if (OnConsoleLine) OnConsoleLine(line);
}

void HeadlessView::Trace(const std::string& line) {
  if (!trace_) return;
  Write(out_, line);
}

void HeadlessView::SetConsoleColor(Rgb color) {
  Trace(trace::ConsoleColor(color));
}

void HeadlessView::SetLabelText(Label label, const std::string& text) {
  Trace(trace::LabelText(label, text));
  if (OnLabelText) OnLabelText(label, text);
}

void HeadlessView::SetLabelColor(Label label, Rgb color) {
  Trace(trace::LabelColor(label, color));
}

void HeadlessView::SetLogoLook(bool visible, Rgb background, Rgb font) {
  Trace(trace::Logo(visible, background, font));
}

void HeadlessView::SetProgress(ProgressBar bar, int percent) {
  Trace(trace::Progress(bar, percent));
  if (OnProgress) OnProgress(bar, percent);
}

void HeadlessView::SetEditText(EditBox box, const std::string& text) {
  edits_[box] = text;
  Trace(trace::Edit(box, text));
}

std::string HeadlessView::EditText(EditBox box) const {
  auto it = edits_.find(box);
  // A box that was never set reads as empty.
  return it == edits_.end() ? std::string() : it->second;
}

void HeadlessView::SetControlsEnabled(bool enabled) {
  controls_enabled_ = enabled;
  Trace(trace::Controls(enabled));
}

void HeadlessView::SetConnectButton(bool visible, const std::string& caption) {
  Trace(trace::Connect(visible, caption));
}

void HeadlessView::SetPortItems(const std::vector<std::string>& items) {
  port_items_ = items;
  // A kept index that still fits the new list stays selected, and nothing is traced here.
  if (port_index_ >= static_cast<int>(port_items_.size())) port_index_ = -1;
}

void HeadlessView::SetPortIndex(int index) {
  // An index outside the list clears the selection, and the trace then shows an empty port.
  port_index_ = (index >= 0 && index < static_cast<int>(port_items_.size())) ? index : -1;
  Trace(trace::Port(PortText()));
}

std::string HeadlessView::PortText() const {
  return port_index_ >= 0 ? port_items_[static_cast<std::size_t>(port_index_)] : std::string();
}

void HeadlessView::SetCaption(const std::string& text) {
  Trace(trace::Caption(text));
}

void HeadlessView::ClearIcon() {
  Trace(trace::IconCleared());
}

void HeadlessView::Beep() {
  Trace(trace::Beep());
}

void HeadlessView::ShowMessage(const std::string& text) {
  // With trace on, the message goes to the output stream among the other trace lines instead of
  // the error stream.
  if (trace_) {
    Trace(trace::MessageBox(text));
  } else {
    Write(err_, text);
  }
}

}  // namespace stb
