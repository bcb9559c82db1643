/*
 * Pure rules of the handshake: choosing the mode token that answers the loader, splitting the
 * box's comma-separated identity report, and formatting the loader version. ChooseModeToken
 * switches on the operation mode; for an upgrade, UpgradeToken branches on the image type and then
 * on the low byte and low twelve bits of the loader version, plus the flash chip code. An empty
 * token tells the caller to send nothing.
 */
#include "protocol/HandshakeRules.h"

#include <cstdio>
#include <initializer_list>

namespace stb {

namespace {

// Linear membership test over a short list.
bool OneOf(std::int32_t value, std::initializer_list<std::int32_t> set) {
  for (std::int32_t v : set)
    if (v == value) return true;
  return false;
}

// Loader releases whose whole low twelve bits name a newer 128K/256K loader.
constexpr std::initializer_list<std::int32_t> kNewLoaderWords = {0x217, 0x517, 0x617, 0x717, 0x817};

constexpr std::uint8_t kModeUpgrade = 1;
constexpr std::uint8_t kModeDbToPc = 2;
constexpr std::uint8_t kModeDbToStb = 3;

// v is the low byte and w the low twelve bits, and v is compared in decimal: for 0x217, v is 0x17
// (23) and w is 0x217.
std::string UpgradeToken(const ModeTokenInputs& in, std::optional<std::string>& console) {
  const std::int32_t v = in.LoaderVersion & 0xFF;
  const std::int32_t w = in.LoaderVersion & 0xFFF;
  const std::int32_t chip = in.FlashChipId;
  const std::string& type = in.ImageType;

  // For v >= 22 on a chip other than SST 2M, the token stays empty, but the console line is still
  // set.
  if (type == "LOADER") {
    std::string token;
    if (v < 22)
      token = "BL___";
    else if (chip == kChipSst2M)
      token = "LD___";
    console = "LOADER " + token;
    return token;
  }
  if (type == "LOADER128K") {
    if (v < 22) return "BL128";
    if (chip != kChipSst2M) return "";
    if (v <= 23) return "LD128";
    if (OneOf(v, {24, 40, 56})) return "NL128";
    return "";
  }
  if (type == "LOADER256K") {
    if (chip != kChipSst2M) return "";
    // Checked before v, so 0x217 (v=23) gives BL256 through w.
    if (w == 0x217) return "BL256";
    if (OneOf(w, {0x817, 0x717, 0x617, 0x517})) return "NL256";
    if (v <= 23) return "BL256";
    if (v == 24) return "NL256";
    return "";
  }
  if (type == "S-LOADER") {
    if (v < 22) return "BL___";
    if (v == 22) return "LD___";
    return "";
  }
  if (type == "S-LOADER128K") {
    std::string token;
    if (v < 22)
      token = "BL128";
    else if (v == 22)
      token = "LD128";
    else if (v == 23)
      token = "NL128";
    else if (OneOf(v, {40, 56, 24}) && OneOf(chip, {kChipSst2M, kChipAmdTop, kChipAmdBottom}))
      token = "NL128";
    console = "S-LOADER128K " + token;
    return token;
  }
  // The word list is checked before the v tests: 0x217 gives NL128, while 0x117, also v=23,
  // matches nothing and gives an empty token.
  if (type == "NA_LOADER128K" || type == "NA_LOADER256K") {
    const bool k256 = type == "NA_LOADER256K";
    std::string token;
    if (v <= 20)
      token = k256 ? "BL256" : "BL128";
    else if (OneOf(w, kNewLoaderWords))
      token = k256 ? "NL256" : "NL128";
    else if (v < 23)
      token = k256 ? "LD256" : "LD128";
    else if (OneOf(v, {24, 40, 56}))
      token = k256 ? "NL256" : "NL128";
    console = type + " " + token;
    return token;
  }
  if (type == "NA_DATABASE") return "NADAT";
  if (type == "OVSKY") return "OVSKY";
  if (type == "JLOADER") return "JIGLD";
  if (type == "JCODE") return "JIGCD";
  // Bits 0x290 of the 0xFF0 mask, as in 0x29A, act like supervisor level; ZCODE gets its own
  // supervisor token.
  if (in.SupervisorLevel || (in.LoaderVersion & 0xFF0) == 0x290)
    return type == "ZCODE" ? "zpSPR" : kTokenSupervisor;
  if (type == "ZCODE") return "UPZIP";
  if (type == "DATABASE" || type == "CODE") return kTokenPc;
  return "NONE";
}

}  // namespace

// An operation mode outside 1..3 leaves both the token and the console empty.
ModeTokenChoice ChooseModeToken(const ModeTokenInputs& in) {
  ModeTokenChoice choice;
  switch (in.OperationMode) {
    case kModeDbToPc:
      choice.Token = kTokenDatabaseUpload;
      break;
    case kModeDbToStb:
      choice.Token = in.SupervisorLevel ? kTokenSupervisor : kTokenPc;
      break;
    case kModeUpgrade:
      choice.Token = UpgradeToken(in, choice.Console);
      break;
    default:
      break;
  }
  return choice;
}

// Database-to-box and unknown modes fall through to the supervisor or PC token.
std::string ChooseOldLoaderToken(std::uint8_t operation_mode, const std::string& image_type,
                                 bool supervisor_level) {
  if (operation_mode == kModeUpgrade && image_type == "LOADER") return "BL___";
  if (operation_mode == kModeDbToPc) return kTokenDatabaseUpload;
  return supervisor_level ? kTokenSupervisor : kTokenPc;
}

// Every byte up to and including space counts as blank, control characters too; an all-blank field
// becomes empty.
std::string TrimField(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

// Reads up to nine commas. When commas run out, the later fields stay empty and all remaining text
// goes to the last field: "a, b" gives F1 "a", F10 "b". Each remainder is cut to 200 characters.
std::array<std::string, kIdentityFieldCount> SplitIdentityFields(std::string_view argument) {
  std::array<std::string, kIdentityFieldCount> fields;
  std::string rest(argument);
  for (int i = 0; i < kIdentityFieldCount - 1; ++i) {
    const std::size_t comma = rest.find(',');
    if (comma == std::string::npos) {
      rest = rest.substr(0, kIdentityRestLimit);
      continue;
    }
    fields[static_cast<std::size_t>(i)] = TrimField(std::string_view(rest).substr(0, comma));
    rest = rest.substr(comma + 1, kIdentityRestLimit);
  }
  fields[kIdentityFieldCount - 1] = TrimField(rest);
  return fields;
}

std::string FormatLoaderVersion(std::int32_t loader_version) {
  char out[32];
  // At least three hex digits: 0x106 gives "L 106", 0x1234 gives "L 1234".
  std::snprintf(out, sizeof out, "L %3.3X", static_cast<unsigned>(loader_version));
  return out;
}

}  // namespace stb
