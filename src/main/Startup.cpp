/*
 * Sets up and closes the main window's state around the settings store. FormCreate makes paths
 * absolute against the start directory and sets defaults through PrepareBeforeSettings. It then
 * loads the store and reads the file name, port and index under the machine key, or seeds that key
 * when it is absent, and shows a port given for this run only. FormClose reloads the store and
 * writes back what the window shows, using the pre-override values in place of that one-run port.
 * A store in settings.Store is used instead of the file and is never loaded or saved here.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "main/AccessCodes.h"
#include "main/FileOps.h"
#include "main/MainFrm.h"
#include "main/Paths.h"
#include "main/PortList.h"
#include "main/SettingsStore.h"

namespace stb {

namespace {

constexpr const char* kFileNameValue = "FileName";
constexpr const char* kComPortValue = "ComPort";
constexpr const char* kPortIndexValue = "PortIndex";
constexpr const char* kUserKey = "\\SOFTWAREUPGRADE";

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A whole decimal integer, as the settings hold the port index.
bool ParseDecimal(const std::string& text, int& value) {
  // Ten characters at most keeps v well inside long long before the int32 check; a bare sign,
  // blanks or any non-digit fail, so "+7" gives 7 and "4294967296" is rejected by range.
  if (text.empty() || text.size() > 10) return false;
  std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (text[0] == '-') v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

// Keeps the separator, so "dir/a.bin" gives "dir/"; a name with no separator gives an empty
// string.
std::string DirectoryPart(const std::string& path) {
  const auto slash = LastPathSeparator(path);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void TMainFrm::SelectPortEntry(const std::string& device) {
  // The list is built afresh, so that the index chosen is the index of this
  // list whatever devices came or went since the box was last filled.
  auto entries = PortListEntries();
  // A device not among the entries is appended at the end, so the box always holds it and the
  // index points at it.
  auto found = std::find(entries.begin(), entries.end(), device);
  if (found == entries.end()) {
    entries.push_back(device);
    found = entries.end() - 1;
  }
  const int index = static_cast<int>(found - entries.begin());
  view.SetPortItems(entries);
  view.SetPortIndex(index);
}

std::string TMainFrm::MachineKey() const {
  return kMachineRoot + edition.SettingsKeyPath;
}

void TMainFrm::PrepareBeforeSettings() {
  levels.SupervisorLevel = false;
  SetEngineerCode(EngineerCodeText());
  SetSupervisorCode(StartupSupervisorCode());
  SetDbRxCode(DbRxCodeText());
  codes.SupervisorCodePos = codes.EngineerCodePos = codes.DbRxCodePos = 1;

  view.SetPortItems(PortListEntries());
  view.SetPortIndex(0);
  // These defaults stand until the stored settings are applied.
  ScComm1.SetPortNum(1);
  ScComm1.SetDeviceName("COM1");

  rx.LineBuffer.clear();
  transfer.TotalChecksum = 0;
  transfer.BlocksSent = 0;

  ApplyEditionProfile();
}

void TMainFrm::FormCreate(const std::string& first_argument) {
  // Relative paths are resolved against the start directory before ChangeDirectory below can move
  // the current directory.
  if (settings.StartDirectory.empty()) settings.StartDirectory = CurrentDirectory();
  settings.SettingsPath = AbsolutePath(settings.SettingsPath, settings.StartDirectory);
  settings.PortOverride = AbsolutePortName(settings.PortOverride, settings.StartDirectory);
  PrepareBeforeSettings();

  SettingsStore own_store(settings.SettingsPath.empty() ? DefaultSettingsPath()
                                                        : settings.SettingsPath);
  // A load failure sets SettingsUnreadable, which keeps both the seeding save below and FormClose
  // from writing over the file.
  SettingsStore& store = settings.Store ? *settings.Store : own_store;
  if (!settings.Store) {
    settings.SettingsUnreadable = false;
    try {
      store.Load();
    } catch (const std::exception& e) {
      // The store is left as it is on disk: nothing is written back over it.
      settings.SettingsUnreadable = true;
      window.ShowMessage(e.what());
    }
  }

  bool port_index_valid = true;
  const std::string machine_key = MachineKey();
  if (store.HasKey(machine_key)) {
    // A first argument wins over the stored file name.
    image.ImageFileName =
        AbsolutePath(!first_argument.empty() ? first_argument
                                             : store.Read(machine_key, kFileNameValue).value_or(""),
                     settings.StartDirectory);
    image.ImageDirectory = DirectoryPart(image.ImageFileName);
    // A failed change of directory is reported, but start-up goes on.
    if (const int error = image.ImageDirectory.empty() ? 0 : ChangeDirectory(image.ImageDirectory);
        error != 0) {
      window.ShowMessage("Cannot change to directory " + image.ImageDirectory + ": " +
                         std::strerror(error));
    }
    const auto port = store.Read(machine_key, kComPortValue);
    if (port) ScComm1.SetDeviceName(*port);
    const std::string index_text = store.Read(machine_key, kPortIndexValue).value_or("");
    int index = 0;
    if (ParseDecimal(index_text, index)) {
      // A stored index outside 0..9, such as 12, selects nothing (-1).
      view.SetPortIndex(index >= 0 && index < 10 ? index : -1);
      // A device path has no fixed place in the list (the devices present
      // change it): it is shown by name, so that closing writes it back.
      if (port && !port->empty() && (*port)[0] == '/') SelectPortEntry(*port);
    } else {
      // A bad index stops start-up before the file name box is filled and the controller reset,
      // though the override below still applies.
      port_index_valid = false;
      window.ShowMessage("'" + index_text + "' is not a valid integer value");
    }
  } else {
    // The seeded store is saved only when it was read cleanly and is not injected.
    store.CreateKey(std::string(kUserRoot) + kUserKey);
    store.CreateKey(machine_key);
    store.Write(machine_key, kFileNameValue, "");
    store.Write(machine_key, kComPortValue, ScComm1.DeviceName());
    store.Write(machine_key, kPortIndexValue, "0");
    if (!settings.SettingsUnreadable && !settings.Store) {
      try {
        store.Save();
      } catch (const std::exception& e) {
        window.ShowMessage(e.what());
      }
    }
    image.ImageFileName = AbsolutePath(first_argument, settings.StartDirectory);
  }

  if (!settings.PortOverride.empty()) {
    // The port box shows the port in use; closing stores what it showed
    // before, since a port given for one run is not remembered.
    settings.PortBeforeOverride = Trim(view.PortText());
    // Taken after the stored values were applied, so closing writes these back in place of the
    // override.
    settings.PortIndexBeforeOverride = std::to_string(view.PortIndex());
    ScComm1.SetDeviceName(settings.PortOverride);
    SelectPortEntry(settings.PortOverride);
  }

  if (!port_index_valid) return;
  view.SetEditText(EditBox::edFileName, image.ImageFileName);
  ResetController();
}

void TMainFrm::FormClose() {
  EndJob(JobCause::ProgramEnded, "");
  if (settings.SettingsUnreadable) {
    window.ShowMessage(
        "Settings not saved: the settings file " +
        (settings.SettingsPath.empty() ? DefaultSettingsPath() : settings.SettingsPath) +
        " could not be read at start-up");
    return;
  }
  SettingsStore own_store(settings.SettingsPath.empty() ? DefaultSettingsPath()
                                                        : settings.SettingsPath);
  SettingsStore& store = settings.Store ? *settings.Store : own_store;
  try {
    // Reading again at close keeps other sections changed on disk since start-up; if the machine
    // key has gone, Write throws and nothing is saved.
    if (!settings.Store) store.Load();
    const std::string machine_key = MachineKey();
    store.Write(machine_key, kFileNameValue, Trim(view.EditText(EditBox::edFileName)));
    std::string port = Trim(view.PortText());
    std::string index = std::to_string(view.PortIndex());
    // Only while the box still shows the override are the earlier port and index stored; a port
    // picked afterwards is kept.
    if (!settings.PortOverride.empty() && port == settings.PortOverride) {
      port = settings.PortBeforeOverride;
      index = settings.PortIndexBeforeOverride;
    }
    store.Write(machine_key, kComPortValue, port);
    store.Write(machine_key, kPortIndexValue, index);
    if (!settings.Store) store.Save();
  } catch (const std::exception& e) {
    window.ShowMessage(e.what());
  }
}

void TMainFrm::Exit1Click() {
  // With a close handler set, closing goes through it; otherwise FormClose runs at once.
  if (CloseWindow) {
    CloseWindow();
  } else {
    FormClose();
  }
}

}  // namespace stb
