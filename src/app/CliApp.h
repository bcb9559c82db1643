#pragma once

#include <atomic>
#include <chrono>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/MainFrm.h"
#include "ui/TerminalProgress.h"

namespace stb {

class HeadlessLoop;

// The headless program: the same controller, serial component and settings
// as the desktop window, with the window replaced by the standard streams.
// Runs in-process; the streams can be any streams.
class CliApp {
 public:
  CliApp(std::istream& in, std::ostream& out, std::ostream& err, EditionConfig edition,
         bool err_is_terminal = false);
  ~CliApp();

  // Runs the program with the given arguments (without the program name)
  // and returns its exit status.
  int Run(const std::vector<std::string>& args);

  // As SIGINT or SIGTERM: runs the close sequence and ends Run with 0.
  // Callable from any thread, also before Run has started its loop.
  void RequestStop();

  static std::string Usage();

  // How long the poll goes unanswered before the hint on standard error.
  static constexpr std::chrono::milliseconds kNoAnswerHintDelay{10'000};
  // Set before Run; tests wait less.
  void SetNoAnswerHintDelay(std::chrono::milliseconds delay) { no_answer_hint_delay_ = delay; }

 private:
  struct Shared;
  void ReadActions();
  void Execute(TMainFrm& frm, const std::string& line);
  void ClearProgress();

  std::istream& in_;
  // The live progress line when standard error is a terminal. Whatever is
  // written through out_ and err_ erases it first.
  std::unique_ptr<TerminalProgress> progress_;
  GuardedStream out_;
  GuardedStream err_;
  EditionConfig edition_;
  std::chrono::milliseconds no_answer_hint_delay_ = kNoAnswerHintDelay;
  std::shared_ptr<Shared> shared_;
};

}  // namespace stb
