#include <iostream>

#include "app/BuildConfig.h"
#include "ui/qt/QtApp.h"
#include "ui/qt/StopSignals.h"

int main(int argc, char** argv) {
  // SIGINT and SIGTERM close the window, as the operator would; taken before
  // any thread starts, so that every thread leaves them to the signal thread.
  static stb::qt::StopRequest stop;
  stb::qt::TakeStopSignals([] { stop.Request(); });
  return stb::qt::RunGuiProgram(
      argc, argv, stb::EditionConfig{stb::build::kEdition, stb::build::kNormalUserBuild}, std::cout,
      std::cerr, &stop);
}
