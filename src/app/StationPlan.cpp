/*
 * Checks the station's command-line lists: port names, and simulated boxes given as a count or as
 * profile names. It also picks the USB and ACM adapters out of the serial devices present. Each
 * parser clears its output first and returns a reason text on refusal, or nullopt on success.
 */
#include "app/StationPlan.h"

#include <algorithm>

#include "sim/BoxProfile.h"

namespace stb {

namespace {

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    // Empty pieces are kept, so "a,,b" gives "a", "", "b" and an empty text gives one empty piece,
    // which ParsePortList refuses.
    parts.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> ParsePortList(const std::string& text, std::vector<std::string>& ports) {
  ports.clear();
  for (const auto& name : SplitCommas(text)) {
    if (name.empty()) return "--station needs port names separated by commas";
    if (std::find(ports.begin(), ports.end(), name) != ports.end()) {
      return "port '" + name + "' given twice";
    }
    ports.push_back(name);
  }
  return std::nullopt;
}

std::optional<std::string> ParseBoxList(const std::string& text, const std::string& default_profile,
                                        std::vector<std::string>& profiles) {
  profiles.clear();
  const std::string range =
      "--boxes takes 1 to " + std::to_string(kMaxSimulatedBoxes) + " boxes or a list of profiles";
  if (AllDigits(text)) {
    // More than three digits is refused before stoi, which keeps it from overflowing; "0" and "65"
    // fail the range check, and "4" gives four copies of the default profile.
    if (text.size() > 3) return range;
    const int count = std::stoi(text);
    if (count < 1 || count > kMaxSimulatedBoxes) return range;
    profiles.assign(static_cast<std::size_t>(count), default_profile);
    return std::nullopt;
  }
  for (const auto& name : SplitCommas(text)) {
    if (!sim::ProfileByName(name)) {
      std::string known;
      for (const auto& n : sim::ProfileNames()) known += (known.empty() ? "" : ", ") + n;
      return "unknown simulated box '" + name + "' (known: " + known + ")";
    }
    profiles.push_back(name);
  }
  // A list may repeat a profile but may not name more than 64 boxes.
  if (static_cast<int>(profiles.size()) > kMaxSimulatedBoxes) return range;
  return std::nullopt;
}

std::vector<std::string> AdapterPorts(const std::vector<std::string>& present_devices) {
  std::vector<std::string> ports;
  for (const auto& device : present_devices) {
    // rfind at position 0 only matches a prefix.
    if (device.rfind("/dev/ttyUSB", 0) == 0 || device.rfind("/dev/ttyACM", 0) == 0) {
      ports.push_back(device);
    }
  }
  return ports;
}

}  // namespace stb
