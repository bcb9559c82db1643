#pragma once

#include <string>
#include <vector>

namespace stb {

// The port list: "COM1" to "COM10" at indexes 0 to 9, then the serial
// devices present on this machine (USB adapters and the like).
std::vector<std::string> PortListEntries();

// Serial devices present besides the on-board ports, sorted.
std::vector<std::string> PresentSerialDevices();

}  // namespace stb
