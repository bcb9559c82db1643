#pragma once

#include <optional>
#include <string>
#include <vector>

namespace stb {

// The ports of a station as the command line gives them.
inline constexpr const char* kAllAdapters = "all";  // every USB/ACM adapter present
inline constexpr int kMaxSimulatedBoxes = 64;       // --boxes N: boxes started in-process

// "COM3,/dev/ttyUSB0,..." into its names, in order. Empty names and names
// given twice are refused; returns the reason.
std::optional<std::string> ParsePortList(const std::string& text, std::vector<std::string>& ports);

// --boxes: a count ("4", boxes of `default_profile`) or a list of the
// simulated box's profile names ("default,flaky,wrong-model"). Returns the
// reason when it is neither.
std::optional<std::string> ParseBoxList(const std::string& text, const std::string& default_profile,
                                        std::vector<std::string>& profiles);

// Of the serial devices present, the USB and ACM adapters by their /dev
// names (their /dev/serial/by-id aliases would name the same ports twice).
std::vector<std::string> AdapterPorts(const std::vector<std::string>& present_devices);

}  // namespace stb
