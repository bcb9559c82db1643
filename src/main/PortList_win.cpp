// The project's headers before <windows.h>, whose EV_ and CE_ macros would
// clash with the component's own declarations of them.
#include "main/PortDiagnosis.h"
#include "main/PortList.h"
#include "serial/ScUtils.h"
#include "serial/ScWideText.h"

#include <windows.h>

#include <algorithm>

namespace stb {

namespace {

constexpr int kComPorts = 10;  // COM1..COM10
constexpr DWORD kMaxValueChars = 256;

}  // namespace

// The ports the system's serial drivers announce, each value of the key
// holding one port name; COM1..COM10 are listed first by the caller.
std::vector<std::string> PresentSerialDevices() {
  std::vector<std::string> found;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return found;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t value_name[kMaxValueChars];
    DWORD name_chars = kMaxValueChars;
    wchar_t data[kMaxValueChars + 1] = {};
    DWORD data_bytes = sizeof(wchar_t) * kMaxValueChars;
    DWORD type = 0;
    const LONG r = RegEnumValueW(key, index, value_name, &name_chars, nullptr, &type,
                                 reinterpret_cast<BYTE*>(data), &data_bytes);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    const std::string port = ScNarrow(std::wstring(data, data_bytes / sizeof(wchar_t)).c_str());
    const long n = ScComNumber(port);
    if (port.empty() || (n >= 1 && n <= kComPorts)) continue;
    found.push_back(port);
  }
  RegCloseKey(key);
  // COM11 before COM2x: by number where there is one, then by name.
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    const long na = ScComNumber(a), nb = ScComNumber(b);
    if (na != nb) return na != 0 && (nb == 0 || na < nb);
    return a < b;
  });
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::vector<std::string> PortListEntries() {
  std::vector<std::string> entries;
  for (int i = 1; i <= kComPorts; ++i) entries.push_back("COM" + std::to_string(i));
  const auto present = PresentSerialDevices();
  entries.insert(entries.end(), present.begin(), present.end());
  return entries;
}

// Windows grants a port to whoever opens it first; a refusal there means
// another program holds the port, which no group membership mends.
std::optional<PortPermissionProblem> PermissionProblem(const std::string&) {
  return std::nullopt;
}

FailedPortFacts ExamineFailedPort(const std::string& device_name, const std::string& reason) {
  FailedPortFacts facts;
  facts.path = ScDevicePath(device_name, 0);
  // Windows names no holder of a port: a port in use is refused with
  // "access denied", and a missing one with "file not found".
  const DWORD attributes = GetFileAttributesW(ScWiden(facts.path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND &&
      reason.find("denied") == std::string::npos) {
    facts.missing = true;
    facts.present = PortListEntries();
  }
  return facts;
}

}  // namespace stb
