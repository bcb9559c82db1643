/*
 * Test doubles for a serial port, a window with timers and posted work, and a view.
 * RecordingSerial keeps every written byte and serves bytes fed in by the test, calling its
 * receive callback with the count pending. ManualWindow runs posted work and ticks timers only
 * when the test asks. Each ManualTimer removes itself from its owner's list when destroyed.
 * RecordingView stores the latest value of each setting and appends one trace line per call.
 */
#include "Fakes.h"

#include <algorithm>
#include <cstring>

#include "ui/TraceLines.h"

namespace stb::test {

// open_calls counts every attempt, even when fail_open makes it throw, and open then stays false.
void RecordingSerial::Open() {
  ++open_calls;
  if (fail_open) throw EScCommError("Cannot open " + device_name);
  open = true;
}

// Closing a closed port does nothing and is not counted, so close_calls counts only real closes.
void RecordingSerial::Close() {
  if (!open) return;
  ++close_calls;
  open = false;
}

// A closed port or a count of zero or less writes nothing and returns 0, which makes WriteText and
// WriteChar report failure.
int RecordingSerial::WriteBytes(const void* data, int count) {
  if (!open || count <= 0) return 0;
  written.append(static_cast<const char*>(data), static_cast<std::size_t>(count));
  return count;
}

bool RecordingSerial::WriteText(const std::string& text) {
  return WriteBytes(text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
}

bool RecordingSerial::WriteChar(char byte) {
  return WriteBytes(&byte, 1) == 1;
}

// Takes from the front of fed input and may return fewer bytes than asked, or zero when none are
// pending; whether the port is open is not checked.
int RecordingSerial::ReadBytes(void* buffer, int count) {
  if (count <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), input_.size());
  std::memcpy(buffer, input_.data(), n);
  input_.erase(0, n);
  return static_cast<int>(n);
}

void RecordingSerial::ReadText(std::string& text) {
  text = std::move(input_);
  input_.clear();
}

void RecordingSerial::Feed(const std::string& bytes) {
  input_ += bytes;
  Notify();
}

// The callback gets the number of bytes pending, and it is skipped when nothing is pending or no
// callback is set.
void RecordingSerial::Notify() {
  if (!input_.empty() && on_rx_char_) on_rx_char_(static_cast<int>(input_.size()));
}

std::string RecordingSerial::TakeWritten() {
  std::string out = std::move(written);
  written.clear();
  return out;
}

std::unique_ptr<ITimer> ManualWindow::CreateTimer(std::function<void()> on_tick) {
  auto timer = std::make_unique<ManualTimer>(*this, std::move(on_tick));
  timers_.push_back(timer.get());
  return timer;
}

// Each item is moved out and popped before it runs, so work it posts joins the queue and runs in
// this same call.
void ManualWindow::RunPending() {
  while (!posted_.empty()) {
    auto work = std::move(posted_.front());
    posted_.pop_front();
    work();
  }
}

void ManualWindow::TickTimers() {
  // Ticking runs over a copy, so the loop's list stays fixed while ticks change timers_.
  auto timers = timers_;
  for (ManualTimer* t : timers) t->Tick();
}

int ManualWindow::LastTimerInterval() const {
  // Interval of the most recently created timer still alive; 0 when there is none.
  return timers_.empty() ? 0 : timers_.back()->Interval();
}

ManualTimer::~ManualTimer() {
  auto& v = owner_.timers_;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void RecordingView::SetConsoleColor(Rgb color) {
  console_color = color;
  trace.push_back(stb::trace::ConsoleColor(color));
}

void RecordingView::SetLabelText(Label label, const std::string& text) {
  labels[label] = text;
  trace.push_back(stb::trace::LabelText(label, text));
}

void RecordingView::SetLabelColor(Label label, Rgb color) {
  trace.push_back(stb::trace::LabelColor(label, color));
}

void RecordingView::SetLogoLook(bool visible, Rgb background, Rgb font) {
  trace.push_back(stb::trace::Logo(visible, background, font));
}

void RecordingView::SetProgress(ProgressBar bar, int percent) {
  // pb1 fills slot 0, and any other bar fills slot 1.
  progress[bar == ProgressBar::pb1 ? 0 : 1] = percent;
  trace.push_back(stb::trace::Progress(bar, percent));
}

void RecordingView::SetEditText(EditBox box, const std::string& text) {
  edits[box] = text;
  trace.push_back(stb::trace::Edit(box, text));
}

std::string RecordingView::EditText(EditBox box) const {
  auto it = edits.find(box);
  return it == edits.end() ? std::string() : it->second;
}

void RecordingView::SetControlsEnabled(bool enabled) {
  controls_enabled = enabled;
  trace.push_back(stb::trace::Controls(enabled));
}

void RecordingView::SetConnectButton(bool visible, const std::string& text) {
  connect_visible = visible;
  connect_caption = text;
  trace.push_back(stb::trace::Connect(visible, text));
}

void RecordingView::SetPortIndex(int index) {
  // An index outside port_items becomes -1, and the trace then records empty text; with three
  // items, index 5 gives -1 and "".
  port_index = (index >= 0 && index < static_cast<int>(port_items.size())) ? index : -1;
  trace.push_back(stb::trace::Port(PortText()));
}

std::string RecordingView::PortText() const {
  return port_index >= 0 ? port_items[static_cast<std::size_t>(port_index)] : std::string();
}

void RecordingView::SetCaption(const std::string& text) {
  caption = text;
  trace.push_back(stb::trace::Caption(text));
}

void RecordingView::ClearIcon() {
  trace.push_back(stb::trace::IconCleared());
}

void RecordingView::Beep() {
  ++beeps;
  trace.push_back(stb::trace::Beep());
}

std::vector<std::string> RecordingView::TakeConsole() {
  // Returns only the console lines added since the previous call; console_taken_ counts those
  // already handed out.
  std::vector<std::string> out(console.begin() + static_cast<long>(console_taken_), console.end());
  console_taken_ = console.size();
  return out;
}

}  // namespace stb::test
