/*
 * Checks the headless view, which writes console lines to one stream and message boxes to another,
 * or, with trace on, writes every display operation as a '#' line to the output stream. One script
 * of operations is run against the headless view and against the test's RecordingView, and the '#'
 * lines of the two must match line for line. Also covered are the values the controller reads
 * back, the hooks for a surrounding program, and a per-port line prefix.
 */
#include "ui/HeadlessView.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Fakes.h"

namespace stb {
namespace {

// The same display operations, applied to any view.
void Operate(IView& v) {
  // Each call below gives one line of kTraced, in the same order.
  v.SetCaption("SW Upgrade V1.0");
  v.ClearIcon();
  v.AppendConsoleLine("[ Upgrade mode. ]");
  v.SetLabelText(Label::lableDownLoad, "DB upload");
  v.SetLabelText(Label::lableFlashWrite, "");
  v.SetLabelColor(Label::Label3, colors::kBlue);
  // The console's color is traced under the control name Memo2.
  v.SetConsoleColor(colors::kRed);
  // kButtonHighlight traces as 255,255,255, the same as kWhite on the next line.
  v.SetLogoLook(true, colors::kGrey, colors::kButtonHighlight);
  v.SetLogoLook(false, colors::kGrey, colors::kWhite);
  v.SetProgress(ProgressBar::pb1, 42);
  v.SetProgress(ProgressBar::pb2, 100);
  v.SetEditText(EditBox::edFileName, "/tmp/a b.bin");
  v.SetControlsEnabled(false);
  v.SetControlsEnabled(true);
  v.SetConnectButton(false, "Connected");
  v.SetConnectButton(true, "Disconnected");
  v.SetPortItems({"COM1", "COM2"});
  v.SetPortIndex(1);
  // -1 selects nothing and is traced as an empty port name.
  v.SetPortIndex(-1);
  // An empty console line becomes a bare newline, unlike trace lines, which always begin with '#'.
  v.AppendConsoleLine("");
  v.Beep();
}

// The expected output of Operate with trace on: console lines as they are, everything else as '#',
// the operation, the control name and its values; colors as r,g,b, the logo as shown or hidden,
// then background and font.
const char kTraced[] =
    "#caption SW Upgrade V1.0\n"
    "#icon cleared\n"
    "[ Upgrade mode. ]\n"
    "#label lableDownLoad DB upload\n"
    "#label lableFlashWrite \n"
    "#color Label3 0,0,255\n"
    "#color Memo2 255,0,0\n"
    "#logo shown 128,128,128 255,255,255\n"
    "#logo hidden 128,128,128 255,255,255\n"
    "#progress pb1 42\n"
    "#progress pb2 100\n"
    "#edit edFileName /tmp/a b.bin\n"
    "#controls disabled\n"
    "#controls enabled\n"
    "#connect hidden Connected\n"
    "#connect shown Disconnected\n"
    "#port COM2\n"
    "#port \n"
    "\n"
    "#beep\n";

TEST(HeadlessView, TraceWritesEveryOperationInOrder) {
  std::ostringstream out, err;
  // The third argument turns the trace on.
  HeadlessView view(out, err, true);
  Operate(view);
  view.ShowMessage("Serial Port Open Error");
  EXPECT_EQ(out.str(), std::string(kTraced) + "#msgbox Serial Port Open Error\n");
  // With trace on, even a message box goes to the output stream, which leaves the error stream
  // empty.
  EXPECT_EQ(err.str(), "");
}

TEST(HeadlessView, WithoutTraceOnlyConsoleLinesAndMessagesShow) {
  std::ostringstream out, err;
  HeadlessView view(out, err, false);
  Operate(view);
  view.ShowMessage("DB upload finished !");
  // Only the two console lines (the second one empty) reach the output; the message goes to the
  // error stream.
  EXPECT_EQ(out.str(), "[ Upgrade mode. ]\n\n");
  EXPECT_EQ(err.str(), "DB upload finished !\n");
}

TEST(HeadlessView, KeepsWhatTheLogicReadsBack) {
  std::ostringstream out, err;
  HeadlessView view(out, err, false);
  // An edit box that was never set reads as empty.
  EXPECT_EQ(view.EditText(EditBox::edModelName), "");
  view.SetEditText(EditBox::edModelName, "QV-5518");
  EXPECT_EQ(view.EditText(EditBox::edModelName), "QV-5518");
  EXPECT_EQ(view.PortIndex(), -1);
  EXPECT_EQ(view.PortText(), "");
  view.SetPortItems({"COM1", "COM2", "COM3"});
  view.SetPortIndex(2);
  EXPECT_EQ(view.PortText(), "COM3");
  // Index 3 is past the three items, so the view keeps no selection and reports -1.
  view.SetPortIndex(3);
  EXPECT_EQ(view.PortIndex(), -1);
}

// The program around the view words some lines its own way, follows the
// byte count label and knows whether the controls are locked; the
// observers still see the controller's own text.
TEST(HeadlessView, HooksForTheProgramAroundIt) {
  std::ostringstream out, err;
  HeadlessView view(out, err, false);
  std::vector<std::string> seen;
  std::vector<std::string> labels;
  view.OnConsoleLine = [&](const std::string& line) { seen.push_back(line); };
  view.OnLabelText = [&](Label label, const std::string& text) {
    labels.push_back(std::string(ControlName(label)) + " " + text);
  };
  // ConsoleText reshapes only what is printed; OnConsoleLine still receives the unchanged text.
  view.ConsoleText = [](const std::string& line) { return "<" + line + ">"; };
  view.AppendConsoleLine("COM1 Off !!!");
  view.SetLabelText(Label::labelFileSize, "(1024 / 2048)");
  EXPECT_EQ(out.str(), "<COM1 Off !!!>\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"COM1 Off !!!"}));
  // OnLabelText receives the label itself, printed here under its control name from ControlName.
  EXPECT_EQ(labels, (std::vector<std::string>{"labelFileSize (1024 / 2048)"}));

  // Controls start out enabled.
  EXPECT_TRUE(view.ControlsEnabled());
  view.SetControlsEnabled(false);
  EXPECT_FALSE(view.ControlsEnabled());
  view.SetControlsEnabled(true);
  EXPECT_TRUE(view.ControlsEnabled());
}

TEST(HeadlessView, RecordingViewTracesTheSameLines) {
  std::ostringstream out, err;
  HeadlessView headless(out, err, true);
  test::RecordingView recording;
  Operate(headless);
  Operate(recording);
  std::vector<std::string> traced;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    // Keeps only the lines that start with '#', since console lines are not part of
    // RecordingView's trace.
    if (line.rfind('#', 0) == 0) traced.push_back(line);
  }
  EXPECT_EQ(recording.trace, traced);
}

// One program, many ports: every line a port writes, console, trace or
// message, carries its name; observers see the console line itself.
TEST(HeadlessViewTest, LinePrefixStartsEveryLineOfThePort) {
  for (bool trace : {false, true}) {
    std::ostringstream out, err;
    HeadlessView view(out, err, trace);
    view.SetLinePrefix("COM3: ");
    std::vector<std::string> seen;
    view.OnConsoleLine = [&](const std::string& line) { seen.push_back(line); };
    view.AppendConsoleLine("Upgrade End");
    view.AppendConsoleLine("");
    view.SetProgress(ProgressBar::pb2, 100);
    view.ShowMessage("Serial Port Open Error");
    // Observers get the text without the prefix.
    EXPECT_EQ(seen, (std::vector<std::string>{"Upgrade End", ""}));
    if (trace) {
      // With trace on, the prefix goes before every console line, the empty one included, and
      // before each '#' line.
      EXPECT_EQ(out.str(),
                "COM3: Upgrade End\nCOM3: \nCOM3: #progress pb2 100\n"
                "COM3: #msgbox Serial Port Open Error\n");
      EXPECT_EQ(err.str(), "");
    } else {
      EXPECT_EQ(out.str(), "COM3: Upgrade End\nCOM3: \n");
      // Without trace, the message goes to the error stream, still prefixed, and the progress
      // leaves no line.
      EXPECT_EQ(err.str(), "COM3: Serial Port Open Error\n");
    }
  }
}

}  // namespace
}  // namespace stb
