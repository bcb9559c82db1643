// Any settings file content parses without a crash, and what the store
// writes back reads back as the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "main/SettingsStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  stb::SettingsStore first("unused");
  first.Parse(text);
  const std::string written = first.Serialize();

  stb::SettingsStore second("unused");
  second.Parse(written);
  if (second.Serialize() != written) std::abort();
  return 0;
}
