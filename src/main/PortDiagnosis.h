#pragma once

#include <optional>
#include <string>
#include <vector>

namespace stb {

// A process that has a serial device open.
struct PortHolder {
  int pid = 0;
  std::string name;  // the program's name as the system keeps it
};

// What is known about a port that could not be opened.
struct FailedPortFacts {
  std::string path;                  // the device path tried
  bool missing = false;              // no such file
  bool busy = false;                 // the device is held by someone else
  std::vector<PortHolder> holders;   // who holds it, as far as can be seen
  std::vector<std::string> present;  // the ports the port list offers
};

// One line for the operator saying why the port did not open ("... is in
// use by PID 1234 (name)", "...: no such device; ports present: ..."), or
// none when there is nothing to add to the open error itself.
std::optional<std::string> FailedPortAdvice(const FailedPortFacts& facts);

// Gathers the facts about `device_name` after an open failed with `reason`
// (the serial component's error text): whether the device exists, and which
// processes hold it, from the open files listed under /proc.
FailedPortFacts ExamineFailedPort(const std::string& device_name, const std::string& reason);

// Every front end's lines for the operator after "Serial Port Open Error":
// the permission advice when the system refuses the user the device, else
// why it did not open (busy, missing), else none.
std::vector<std::string> PortOpenFailureAdvice(const std::string& device_name,
                                               const std::string& reason);

}  // namespace stb
