/*
 * Runs the command-line program over the standard streams with the arguments after the program
 * name, routes stop signals to its close sequence, and returns its status.
 */
#include <iostream>

#include "app/BuildConfig.h"
#include "app/CliApp.h"
#include "app/ConsoleControl.h"

int main(int argc, char** argv) {
  stb::CliApp app(std::cin, std::cout, std::cerr,
                  stb::EditionConfig{stb::build::kEdition, stb::build::kNormalUserBuild},
                  stb::StandardErrorIsTerminal());
  // Ctrl-C and the like run the close sequence.
  stb::RouteStopRequests([&app] { app.RequestStop(); });
  const int status = app.Run(std::vector<std::string>(argv + 1, argv + argc));
  stb::StopRequestsFinished();
  return status;
}
