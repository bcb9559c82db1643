/*
 * Holds the settings store in memory and on disk. Load reads the whole file through
 * OpenRegularFile and hands the text to Parse, which rebuilds keys_ as a map from section to
 * name-value map. Save writes Serialize's text to a new temporary file, flushes and closes it,
 * then moves it over the store's path. Read and Write touch only keys_, so changes reach disk only
 * through Save.
 */
#include "main/SettingsStore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include "main/FileOps.h"
#include "main/RegularFile.h"

namespace stb {

namespace {

// Paths are UTF-8 on every system.
std::filesystem::path PathOf(const std::string& utf8) {
  // Built from char8_t units, so std::filesystem takes the bytes as UTF-8, not in the system's
  // narrow code page.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Values may hold any byte but a line break; these are escaped, and so is
// the escape character itself.
std::string Escape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Reverses Escape: a backslash takes the next character, n and r becoming line breaks and any
// other one standing for itself, so two backslashes give one; a lone backslash at the end is kept.
std::string Unescape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      out += value[i];
    }
  }
  return out;
}

std::string ErrnoText(int error) {
  return std::strerror(error);
}

}  // namespace

void SettingsStore::Parse(const std::string& text) {
  // Lines before the first section header, or under a rejected one, are dropped because section
  // stays null.
  keys_.clear();
  std::map<std::string, std::string>* section = nullptr;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const auto close = line.rfind(']');
      // The closing bracket must sit at index 2 or later, so "[]" is rejected; the name runs to
      // the last ']', so "[A]B]" names "A]B".
      section =
          close == std::string::npos || close < 2 ? nullptr : &keys_[line.substr(1, close - 1)];
      continue;
    }
    const auto eq = line.find('=');
    // Only the first '=' splits, so a value may hold '=' but a name cannot; a repeated name
    // overwrites the earlier value.
    if (section == nullptr || eq == std::string::npos) continue;
    (*section)[line.substr(0, eq)] = Unescape(line.substr(eq + 1));
  }
}

std::string SettingsStore::Serialize() const {
  std::string out;
  // Sections and names come out in std::map order, not the order read; only values are escaped.
  for (const auto& [key, values] : keys_) {
    out += "[" + key + "]\n";
    for (const auto& [name, value] : values) out += name + "=" + Escape(value) + "\n";
    out += "\n";
  }
  return out;
}

void SettingsStore::Load() {
  const std::filesystem::path path = PathOf(path_);
  std::error_code ec;
  // A missing file is an empty store; an error code means the path could not even be checked.
  if (!std::filesystem::exists(path, ec)) {
    if (ec) throw std::runtime_error("Cannot read settings file " + path_ + ": " + ec.message());
    keys_.clear();
    return;
  }
  // A pipe or a device in its place is refused without waiting on it.
  const OpenedFile opened = OpenRegularFile(path_);
  if (!opened.file)
    throw std::runtime_error("Cannot read settings file " + path_ + ": " + opened.error);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(opened.file, &std::fclose);
  std::string text;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, got);
  if (std::ferror(file.get())) throw std::runtime_error("Cannot read settings file " + path_);
  Parse(text);
}

void SettingsStore::Save() const {
  const auto dir = PathOf(path_).parent_path();
  std::error_code ec;
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  if (ec) {
    const auto name = dir.u8string();
    throw std::runtime_error("Cannot create " + std::string(name.begin(), name.end()) + ": " +
                             ec.message());
  }

  // A fresh name created exclusively: never writes through a name someone
  // else placed there.
  std::random_device rd;
  std::string temp;
  std::FILE* file = nullptr;
  int error = 0;
  // Up to 16 random names are tried; only EEXIST leads to another try, and any other error ends
  // the loop.
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    temp = path_ + ".tmp" + std::to_string(rd() % 1000000);
    file = CreateNewFile(temp, error);
    if (!file && error != EEXIST) break;
  }
  if (!file)
    throw std::runtime_error("Cannot write settings file " + path_ + ": " + ErrnoText(error));

  const std::string text = Serialize();
  // Cleared so that a short write leaving errno untouched reports EIO rather than an old code.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size())
    error = errno != 0 ? errno : EIO;
  // Each step runs only if all before it succeeded, keeping the first error; the file is closed in
  // every case, and any failure removes the temporary, leaving the old store as it was.
  if (error == 0) error = FlushToDisk(file);
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (error == 0) error = PutFileInPlace(temp, path_);
  if (error != 0) {
    RemoveFile(temp);
    throw std::runtime_error("Cannot write settings file " + path_ + ": " + ErrnoText(error));
  }
}

std::optional<std::string> SettingsStore::Read(const std::string& key,
                                               const std::string& name) const {
  const auto k = keys_.find(key);
  if (k == keys_.end()) return std::nullopt;
  const auto v = k->second.find(name);
  if (v == k->second.end()) return std::nullopt;
  return v->second;
}

void SettingsStore::Write(const std::string& key, const std::string& name,
                          const std::string& value) {
  const auto k = keys_.find(key);
  // Write never creates a section: one must come from Parse or CreateKey first.
  if (k == keys_.end()) throw std::runtime_error("Settings key " + key + " does not exist");
  k->second[name] = value;
}

}  // namespace stb
