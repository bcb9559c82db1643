/*
 * Checks how station command-line text becomes lists of ports and simulated boxes, and which
 * option combinations ParseProgramOptions accepts or refuses. Table-driven cases pair each input
 * with the exact error expected or, when that error is empty, with the list it should produce.
 * ParsePortList and ParseBoxList fill an output vector and return an optional error.
 * ParseProgramOptions does the same for a ProgramOptions, and IsStation then tells whether the
 * result describes a run over many ports.
 */
#include <gtest/gtest.h>

#include "app/ProgramOptions.h"
#include "app/StationPlan.h"

namespace stb {
namespace {

TEST(StationPlan, PortListKeepsOrderAndRefusesEmptyAndRepeatedNames) {
  struct Case {
    std::string text;
    std::vector<std::string> ports;
    std::string error;  // empty: accepted
  };
  // An empty name gives one message wherever it falls (middle, start or end), and a repeated name
  // is refused even when the two are not next to each other.
  const Case cases[] = {
      {"COM3", {"COM3"}, ""},
      {"COM3,/dev/ttyUSB0,COM1", {"COM3", "/dev/ttyUSB0", "COM1"}, ""},
      {"COM3,,COM4", {}, "--station needs port names separated by commas"},
      {",COM4", {}, "--station needs port names separated by commas"},
      {"COM4,", {}, "--station needs port names separated by commas"},
      {"COM4,COM5,COM4", {}, "port 'COM4' given twice"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ports;
    const auto error = ParsePortList(c.text, ports);
    // value_or("") turns "no error" into the empty string, so an accepted case compares equal to
    // its empty expected error; streaming the text names the failing case.
    EXPECT_EQ(error.value_or(""), c.error) << c.text;
    // Ports are compared only on success; what the vector holds after a refusal is left unchecked.
    if (c.error.empty()) {
      EXPECT_EQ(ports, c.ports) << c.text;
    }
  }
}

TEST(StationPlan, BoxesAreACountOfOneProfileOrAListOfProfiles) {
  struct Case {
    std::string text;
    std::vector<std::string> profiles;
    std::string error_part;  // empty: accepted
  };
  const std::vector<std::string> three_slow(3, "slow-line");
  // A bare number asks for that many copies of the profile passed as ParseBoxList's second
  // argument, within 1 to 64; "99999999999" must get the same range message as 65. "-3" is
  // reported as an unknown box name, not as a count out of range.
  const Case cases[] = {
      {"3", three_slow, ""},
      {"1", {"slow-line"}, ""},
      {"64", std::vector<std::string>(64, "slow-line"), ""},
      {"0", {}, "--boxes takes 1 to 64 boxes"},
      {"65", {}, "--boxes takes 1 to 64 boxes"},
      {"99999999999", {}, "--boxes takes 1 to 64 boxes"},
      {"default,flaky,wrong-model", {"default", "flaky", "wrong-model"}, ""},
      {"default,nonsense", {}, "unknown simulated box 'nonsense'"},
      {"default,,flaky", {}, "unknown simulated box ''"},
      {"-3", {}, "unknown simulated box '-3'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> profiles;
    const auto error = ParseBoxList(c.text, "slow-line", profiles);
    if (c.error_part.empty()) {
      // The message after << is built only when the expectation fails, that is when error holds a
      // value, so dereferencing it there is reached only with an error present.
      EXPECT_FALSE(error) << c.text << ": " << *error;
      EXPECT_EQ(profiles, c.profiles) << c.text;
    } else {
      ASSERT_TRUE(error) << c.text;
      // Only part of the message is matched, because the message also quotes the offending text.
      EXPECT_NE(error->find(c.error_part), std::string::npos) << *error;
    }
  }
}

TEST(StationPlan, AllTakesTheUsbAndAcmAdaptersOnceEach) {
  const std::vector<std::string> present = {
      "/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1",
      "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",  // the same adapter as ttyUSB0
  };
  // The by-id link names the same adapter as ttyUSB0, so the expected list holds that adapter once
  // and keeps the order given.
  EXPECT_EQ(AdapterPorts(present),
            (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1"}));
  EXPECT_TRUE(AdapterPorts({}).empty());
}

TEST(StationOptions, CommandLineOfAStation) {
  ProgramOptions o;
  // A successful parse returns an empty optional, hence ASSERT_FALSE; the last plain argument
  // becomes the image file.
  ASSERT_FALSE(ParseProgramOptions(
      {"--station", "COM3,COM4", "--auto-reconnect", "--once", "a.bin"}, ProgramKind::Headless, o));
  EXPECT_EQ(o.station, (std::vector<std::string>{"COM3", "COM4"}));
  EXPECT_TRUE(o.auto_reconnect);
  EXPECT_EQ(o.file, "a.bin");
  EXPECT_TRUE(IsStation(o));

  ProgramOptions all;
  // "all" sets station_all instead of filling the station list.
  ASSERT_FALSE(ParseProgramOptions({"--station=all"}, ProgramKind::Desktop, all));
  EXPECT_TRUE(all.station_all);
  EXPECT_TRUE(IsStation(all));

  ProgramOptions simulated;
  ASSERT_FALSE(
      ParseProgramOptions({"--simulate=flaky", "--boxes", "2"}, ProgramKind::Headless, simulated));
  // The profile given to --simulate is what the count in --boxes copies, here twice.
  EXPECT_EQ(simulated.boxes, (std::vector<std::string>{"flaky", "flaky"}));
  EXPECT_TRUE(IsStation(simulated));

  ProgramOptions single;
  ASSERT_FALSE(ParseProgramOptions({"--port", "COM3"}, ProgramKind::Headless, single));
  // A single --port run is not a station.
  EXPECT_FALSE(IsStation(single));
}

TEST(StationOptions, OptionsThatDoNotGoTogetherAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The --transcript cases show it is refused both with a port list and with simulated boxes,
  // since each of them makes a station.
  const Case cases[] = {
      {{"--station", "COM1", "--port", "COM2"}, "--station and --port cannot be used together"},
      {{"--station", "COM1", "--simulate"},
       "--simulate starts its own boxes: give them with --boxes"},
      {{"--boxes", "3"}, "--boxes needs --simulate"},
      {{"--auto-reconnect"}, "--auto-reconnect needs --station or --boxes"},
      {{"--station"}, "--station needs port names or 'all'"},
      {{"--station="}, "--station needs port names or 'all'"},
      {{"--simulate", "--boxes="}, "--boxes needs a number or profile names"},
      {{"--station", "COM1,COM1"}, "port 'COM1' given twice"},
      {{"--station", "COM1,COM2", "--transcript", "t.txt"},
       "--transcript records the line of one port: it cannot be used with a station"},
      {{"--simulate", "--boxes", "2", "--transcript", "t.txt"},
       "--transcript records the line of one port: it cannot be used with a station"},
  };
  for (const auto& c : cases) {
    ProgramOptions o;
    // Each case is labelled by its first argument only.
    EXPECT_EQ(ParseProgramOptions(c.args, ProgramKind::Headless, o).value_or(""), c.error)
        << c.args.front();
  }
}

}  // namespace
}  // namespace stb
