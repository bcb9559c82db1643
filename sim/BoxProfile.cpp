/*
 * Named box profiles, and the texts and numbers the box side computes from a profile. Each named
 * profile is a lambda that changes a default-constructed BoxProfile, so an entry states only how
 * it differs from the defaults. The other functions are pure: the block checksum, the flash size,
 * the database area, the version and flash reports the box sends, block numbers, and the mapping
 * from the tool's mode tokens to jobs.
 */
#include "sim/BoxProfile.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

namespace stb::sim {

namespace {

struct NamedProfile {
  const char* name;
  std::function<void(BoxProfile&)> change;
};

// Built once, on first use. Its order is the order ProfileNames returns, and ProfileByName takes
// the first entry whose name matches.
const std::vector<NamedProfile>& Catalogue() {
  static const std::vector<NamedProfile> catalogue = {
      {"default", [](BoxProfile&) {}},
      {"old-loader",
       [](BoxProfile& p) {
         p.old_loader = true;
         p.flash_class = kFlash1M;
         p.chip_code = 0x2781;
       }},
      {"old-loader-106",
       [](BoxProfile& p) {
         p.old_loader = true;
         p.old_banner = false;
         p.flash_class = kFlash1M;
         p.chip_code = 0x2781;
       }},
      {"flash-1m",
       [](BoxProfile& p) {
         p.flash_class = kFlash1M;
         p.chip_code = 0x2781;
       }},
      {"flash-4m",
       [](BoxProfile& p) {
         p.flash_class = kFlash4M;
         p.chip_code = 0x0016;
       }},
      {"big-flash", [](BoxProfile& p) { p.flash_blocks = 32 * 1024; }},
      {"amd-flash", [](BoxProfile& p) { p.chip_code = 0x22C4; }},
      {"loader-295", [](BoxProfile& p) { p.loader_version = 0x295; }},
      {"loader-016", [](BoxProfile& p) { p.loader_version = 0x016; }},
      {"blank", [](BoxProfile& p) { p.blank = true; }},
      {"wrong-model", [](BoxProfile& p) { p.model = "QV-7000"; }},
      {"wrong-hardware",
       [](BoxProfile& p) {
         p.hardware = {0x10, 0x44, 0x00};
       }},
      {"newer-software",
       [](BoxProfile& p) {
         p.software = {0x02, 0x30, 0x00};
       }},
      {"reqdata", [](BoxProfile& p) { p.reqdata = true; }},
      {"crlf", [](BoxProfile& p) { p.line_end = "\r\n"; }},
      {"slow-line", [](BoxProfile& p) { p.baud = 115200; }},
      {"flaky",
       [](BoxProfile& p) {
         p.faults.corrupt_rate = 0.05;
         p.faults.seed = 7;
       }},
      {"bad-flash-crc", [](BoxProfile& p) { p.faults.bad_flash_crc = true; }},
      {"flash-write-error", [](BoxProfile& p) { p.faults.flash_error_step = 2; }},
      // Its adapter is pulled half-way through the demo image.
      {"pulled", [](BoxProfile& p) { p.faults.drop_at_block = 128; }},
  };
  return catalogue;
}

std::string Hex2(std::uint8_t v) {
  char text[3];
  std::snprintf(text, sizeof text, "%2.2x", v);
  return text;
}

}  // namespace

// For example, "flash-4m" gives the defaults with flash_class kFlash4M, chip_code 0x0016 and name
// "flash-4m". An unknown name gives nullopt.
std::optional<BoxProfile> ProfileByName(std::string_view name) {
  for (const auto& entry : Catalogue()) {
    if (name == entry.name) {
      BoxProfile profile;
      profile.name = entry.name;
      entry.change(profile);
      return profile;
    }
  }
  return std::nullopt;
}

std::vector<std::string> ProfileNames() {
  std::vector<std::string> names;
  for (const auto& entry : Catalogue()) names.emplace_back(entry.name);
  return names;
}

// For example, 0xFF and 0x02 sum to 0x101 and give 0x01. An empty block gives 0.
std::uint8_t BlockSum(const std::uint8_t* data, std::size_t size) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += data[i];
  return static_cast<std::uint8_t>(sum & 0xFF);
}

// Any class byte not listed, kFlash1M included, gives 1024.
int FlashSizeBlocks(std::uint8_t flash_class) {
  switch (flash_class) {
    case kFlash2M:
      return 2048;
    case kFlash4M:
      return 4096;
    default:
      return 1024;
  }
}

// The override counts only when it is larger: "big-flash" gives max(2048, 32768) = 32768, and
// flash_blocks 0 leaves the class size.
int FlashSizeBlocks(const BoxProfile& profile) {
  return std::max(FlashSizeBlocks(profile.flash_class), profile.flash_blocks);
}

// Takes only the class, so a profile's flash_blocks override doesn't move the area: "big-flash"
// keeps kFlash2M and still gets {1024, 256}.
BlockRange DatabaseArea(std::uint8_t flash_class) {
  // 1 MB boxes keep their database at 768 KB, larger ones at 1 MB.
  if (FlashSizeBlocks(flash_class) == 1024) return {768, 192};
  return {1024, 256};
}

// The default profile gives "01,00,00,QV-9000,02,21,00,10,45,08": ten fields, the same count as
// the blank box's answer.
std::string VersionReport(const BoxProfile& p) {
  if (p.blank) return "ff,ff,ff,ff,ff,ff,ff,ff,ff,ff";
  // Appended piece by piece: a literal added in front of a temporary trips
  // a false -Wrestrict in the optimised standard library.
  std::string text = Hex2(p.identity_lead[0]);
  for (int i = 1; i < 3; ++i) {
    text += ',';
    text += Hex2(p.identity_lead[i]);
  }
  text += ',';
  text += p.model;
  for (auto v : p.software) {
    text += ',';
    text += Hex2(v);
  }
  for (auto v : p.hardware) {
    text += ',';
    text += Hex2(v);
  }
  return text;
}

// Only the low 12 bits are shown, so 0x217 gives "217" and 0x016 gives "016".
std::string LoaderVersionText(int version) {
  char text[8];
  std::snprintf(text, sizeof text, "%3.3X", static_cast<unsigned>(version) & 0xFFF);
  return text;
}

std::string FlashReport(const BoxProfile& p) {
  // Bytes the tool does not read carry line feeds and carriage returns on
  // purpose: the report is raw and must not be framed as lines.
  std::string report(kFlashReportSize, '\0');
  for (int i = 0; i < kFlashReportSize; ++i) report[i] = static_cast<char>(0xA0 + i);
  report[0] = '\n';
  report[1] = '\r';
  // Only bytes 4 to 6 carry data. For the default profile they are 0x21, then 0x27 and 0x82 from
  // chip code 0x2782, high byte first.
  report[4] = static_cast<char>(p.flash_class);
  report[5] = static_cast<char>(p.chip_code >> 8);
  report[6] = static_cast<char>(p.chip_code & 0xFF);
  report[7] = '\n';
  report[kFlashReportSize - 1] = '\r';
  return report;
}

// 64 gives "0064". A five-digit number keeps all its digits, e.g. "12345".
std::string BlockNumber(int block) {
  char text[16];
  std::snprintf(text, sizeof text, "%4.4d", block);
  return text;
}

const std::vector<std::string>& ModeTokens() {
  static const std::vector<std::string> tokens = {
      "BL___", "LD___", "BL128", "LD128", "NL128", "BL256", "LD256", "NL256", "QDATA",
      "SUPER", "PC___", "NADAT", "OVSKY", "JIGLD", "JIGCD", "zpSPR", "UPZIP", "NONE"};
  return tokens;
}

// Tokens missing from ModeTokens give nullopt. Five-character tokens ending in "___", "128" or
// "256" are loader downloads, except "PC___". So "BL128" and "NL256" give LoaderDownload, while
// "SUPER" or "JIGCD" fall through to Download.
std::optional<JobKind> JobForToken(std::string_view token) {
  bool known = false;
  for (const auto& t : ModeTokens()) known = known || token == t;
  if (!known) return std::nullopt;
  if (token == "QDATA") return JobKind::DatabaseUpload;
  if (token == "UPZIP" || token == "zpSPR") return JobKind::ZcodeDownload;
  if (token == "NONE") return JobKind::None;
  if (token.size() == 5 &&
      (token.substr(2) == "___" || token.substr(2) == "128" || token.substr(2) == "256")) {
    if (token == "PC___") return JobKind::Download;
    return JobKind::LoaderDownload;
  }
  return JobKind::Download;
}

}  // namespace stb::sim
