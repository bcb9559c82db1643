#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/ProgramOptions.h"
#include "app/StationJobs.h"
#include "main/MainFrm.h"
#include "ui/HeadlessLoop.h"

namespace stb {

class StationPort;

// The headless program driving many ports at once: one controller, serial
// component and console per port, all on one window thread. Console lines
// carry their port's name ("COM3: Upgrade End"); standard input takes
// "PORT ACTION" for one port and "ACTION" for every port. Settings are read
// once at start and written once at close.
class HeadlessStation {
 public:
  // `detach_reader`: the input may block for ever (a terminal), so the
  // thread reading it is left to end at its next line.
  HeadlessStation(std::istream& in, std::ostream& out, std::ostream& err, EditionConfig edition,
                  bool detach_reader);
  ~HeadlessStation();
  HeadlessStation(const HeadlessStation&) = delete;
  HeadlessStation& operator=(const HeadlessStation&) = delete;

  // Runs until Exit, RequestStop or, with --once, until every port's job
  // has ended; returns the exit status.
  int Run(const ProgramOptions& options);

  // As SIGINT or SIGTERM: runs the close sequence and ends Run with 0.
  // Callable from any thread, also before Run.
  void RequestStop();

  // Every ended job with its port; runs on the window thread.
  std::function<void(const StationJob& job)> OnJobEnded;

 private:
  struct Slot;
  struct ReaderLink;
  void Finish(int status);
  void CloseAndQuit();
  void Execute(const std::string& line);
  void JobEnded(const StationJob& job);

  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
  EditionConfig edition_;
  bool detach_reader_;
  bool once_ = false;
  bool finishing_ = false;
  int exit_status_ = 0;
  HeadlessLoop loop_;
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::shared_ptr<ReaderLink> reader_link_;
};

}  // namespace stb
