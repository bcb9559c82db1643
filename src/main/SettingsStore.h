#pragma once

#include <map>
#include <optional>
#include <string>

namespace stb {

// The tool's settings: string values under key paths, kept in one INI file
// whose sections are the key paths. Saving writes a new file next to the old
// one and renames it into place, so a crash or a full disk never leaves a
// half-written store.
class SettingsStore {
 public:
  explicit SettingsStore(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }

  // Reads the file. A missing file is an empty store; a file that exists
  // but cannot be read throws std::runtime_error naming the file.
  void Load();
  // Writes the whole store atomically; throws std::runtime_error on failure.
  void Save() const;

  bool HasKey(const std::string& key) const { return keys_.count(key) != 0; }
  // Creates the key if it is absent (empty).
  void CreateKey(const std::string& key) { keys_[key]; }
  std::optional<std::string> Read(const std::string& key, const std::string& name) const;
  // Throws std::runtime_error when the key does not exist.
  void Write(const std::string& key, const std::string& name, const std::string& value);

  // Parses INI text; exposed for tests and the fuzzer. Never throws on
  // content: malformed lines are skipped.
  void Parse(const std::string& text);
  std::string Serialize() const;

 private:
  std::string path_;
  std::map<std::string, std::map<std::string, std::string>> keys_;
};

// $XDG_CONFIG_HOME/stbupgrade/settings.ini, else ~/.config/stbupgrade/settings.ini;
// on Windows %APPDATA%\stbupgrade\settings.ini.
std::string DefaultSettingsPath();
// Where DefaultSettingsPath looks, as the programs' help says it (a second
// line is indented to the help's description column).
std::string DefaultSettingsPathHelp();

// Key paths as the tool names them in the store.
inline constexpr const char* kMachineRoot = "HKEY_LOCAL_MACHINE";
inline constexpr const char* kUserRoot = "HKEY_CURRENT_USER";

}  // namespace stb
