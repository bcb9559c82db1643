#include "main/SettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace stb {

namespace {

// Values may hold any byte but a line break; these are escaped, and so is
// the escape character itself.
std::string Escape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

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

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

void SettingsStore::Parse(const std::string& text) {
  keys_.clear();
  std::map<std::string, std::string>* section = nullptr;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const auto close = line.rfind(']');
      section = close == std::string::npos || close < 2 ? nullptr : &keys_[line.substr(1, close - 1)];
      continue;
    }
    const auto eq = line.find('=');
    if (section == nullptr || eq == std::string::npos) continue;
    (*section)[line.substr(0, eq)] = Unescape(line.substr(eq + 1));
  }
}

std::string SettingsStore::Serialize() const {
  std::string out;
  for (const auto& [key, values] : keys_) {
    out += "[" + key + "]\n";
    for (const auto& [name, value] : values) out += name + "=" + Escape(value) + "\n";
    out += "\n";
  }
  return out;
}

void SettingsStore::Load() {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) {
    if (ec) throw std::runtime_error("Cannot read settings file " + path_ + ": " + ec.message());
    keys_.clear();
    return;
  }
  if (!std::filesystem::is_regular_file(path_, ec)) {
    throw std::runtime_error("Cannot read settings file " + path_ + ": not a regular file");
  }
  std::ifstream in(path_, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read settings file " + path_ + ": " + ErrnoText(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("Cannot read settings file " + path_);
  Parse(text.str());
}

void SettingsStore::Save() const {
  const std::filesystem::path target(path_);
  const auto dir = target.parent_path();
  std::error_code ec;
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  if (ec) throw std::runtime_error("Cannot create " + dir.string() + ": " + ec.message());

  // A fresh name created exclusively: never writes through a name someone
  // else placed there.
  std::random_device rd;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = path_ + ".tmp" + std::to_string(rd() % 1000000);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw std::runtime_error("Cannot write settings file " + path_ + ": " + ErrnoText(errno));

  const std::string text = Serialize();
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      throw std::runtime_error("Cannot write settings file " + path_ + ": " + ErrnoText(error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error("Cannot write settings file " + path_ + ": " + ErrnoText(error));
  }
  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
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
  if (k == keys_.end()) throw std::runtime_error("Settings key " + key + " does not exist");
  k->second[name] = value;
}

std::string DefaultSettingsPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : ".") + "/.config";
  }
  return base + "/stbupgrade/settings.ini";
}

}  // namespace stb
