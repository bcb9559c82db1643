/*
 * Decides whether the loaded image may go to the connected box. It works on the main frame's
 * shared records: box, image, levels, edition and checks, whose CheckVerdict and override flags
 * these methods set. CheckModel compares model names through fixed pairs, a 3/5 digit variant,
 * per-edition aliases and an interchangeable family, and refuses a mismatch unless an override or
 * a Supervisor or Engineer level applies. CheckHardware compares the three hardware version values
 * bit field by bit field, and for a box with an old version indication it calls CheckFlashSize
 * first. CompareSoftwareVersion only logs.
 */
#include <algorithm>
#include <string>
#include <string_view>

#include "image/ImageHeader.h"
#include "main/MainFrm.h"

namespace stb {

namespace {

// An image whose data size equals the full size for the box's flash kind passes CheckFlashSize,
// and for an old-indication box it is accepted outright by CheckHardware.
constexpr std::int32_t kFull1MImageSize = 786432;     // bytes: a complete image for a 1M flash
constexpr std::int32_t kFull2MImageSize = 1048576;    // bytes: a complete image for a 2M flash
constexpr std::int32_t kMax1MSoftwareSize = 983040;   // bytes: largest software for a 1M flash
constexpr std::int32_t kMax2MSoftwareSize = 1835008;  // bytes: largest software for a 2M flash

struct ModelPair {
  std::string_view box;
  std::string_view image;
};

// A box model paired with its image model sets ModelCheckOverride. Only the (box, image) order
// counts.
constexpr ModelPair kSpecialPairs[] = {
    {"Vortaq R-KEM", "PEK 3100"},
    {"Vortaq WR", "WPEK 3200"},
    {"DOL-4000K RUV", "DOL-4000KRUV"},
};

struct AliasGroup {
  std::string_view image;
  std::string_view boxes[3];
};

// Image name and the three box names it may go to; consulted only for the TRIDELMORE and ELBU
// editions.
constexpr AliasGroup kBrandAliases[] = {
    {"FTA", {"KEL-4100", "T-BEN", "V2-BEN"}},      {"CI", {"KEL-4300WD", "T-WD", "V4-WD"}},
    {"CIM", {"KEL-4400WDH", "T-WDH", "V6-WDH"}},   {"PVR", {"KEL-4800RUV", "T-RUV", "V8-RUV"}},
    {"UCAS", {"KEL-4600WDH", "T-JOPE", "V7-WDH"}},
};

constexpr std::string_view kInterchangeableFamily[] = {
    "NV-4030K",    "NV-4040K",    "NV-3030K",    "NV-2030K",    "OB-80020K",   "HM-80050K",
    "NV-4030KWD",  "NV-4040KWD",  "NV-3030KWD",  "NV-2030KWD",  "OB-80020KWD", "HM-80050KWD",
    "NV-4030KWDE", "NV-4040KWDE", "NV-3030KWDE", "NV-2030KWDE", "OB-80020FEN", "HM-80050FEN",
};

// A model is in the family when it equals a member or is that member plus one trailing 'Z':
// "NV-4030KZ" is in, "NV-4030KZZ" is not.
bool InFamily(const std::string& model) {
  for (std::string_view member : kInterchangeableFamily) {
    if (model == member) return true;
    if (model.size() == member.size() + 1 && model.back() == 'Z' &&
        std::string_view(model).substr(0, member.size()) == member)
      return true;
  }
  return false;
}

// The model with the character after its first p characters replaced by
// "5", cut to p + 11 characters.
std::string DigitVariant(const std::string& model, std::size_t p) {
  // Example: "NV-3030K" with p = 3 gives "NV-" + "5" + "030K" = "NV-5030K". Characters past p + 11
  // are dropped, so they never count in a comparison.
  std::string out = model.substr(0, std::min(p, model.size()));
  out += '5';
  if (p + 1 < model.size()) out += model.substr(p + 1, 10);
  return out;
}

const char* const kWarningLine = "==================== WARNING ======================";

}  // namespace

// ModelCheckOverride is only ever set here, never cleared. An override from the loader's keyword
// therefore stays in force.
void TMainFrm::CheckModel(const std::string& image_model, const std::string& box_model) {
  const std::string& i = image_model;
  const std::string& b = box_model;

  for (const auto& pair : kSpecialPairs)
    if (b == pair.box && i == pair.image) checks.ModelCheckOverride = true;

  // Models that differ only in the digit after the dash, 3 against 5, are
  // one model.
  const std::size_t dash = b.find('-');
  // Without a dash, p is 0 and the first character is compared. Example: box "NV-3030K" against
  // image "NV-5030K": p = 3, both variants are "NV-5030K", and the digits are '5' and '3', so the
  // override is set.
  const std::size_t p = dash == std::string::npos ? 0 : dash + 1;
  if (p < i.size() && p < b.size() && DigitVariant(i, p) == DigitVariant(b, p)) {
    const char di = i[p], db = b[p];
    if ((di == '3' && db == '5') || (di == '5' && db == '3')) checks.ModelCheckOverride = true;
  }

  // An exact match returns before any alias or family test and logs nothing.
  if (i == b) return;

  if (edition.EditionName == "TRIDELMORE" || edition.EditionName == "ELBU") {
    for (const auto& group : kBrandAliases) {
      if (i != group.image) continue;
      for (std::string_view box : group.boxes)
        if (b == box) return;
    }
  }

  // Both models in the family are accepted, whatever their position in it.
  if (InFamily(i) && InFamily(b)) {
    Log("GRUP !");
    return;
  }

  Log("Target Model Mismatch : " + b);
  // Without an override or a raised level, the mismatch refuses. Otherwise it is only logged, and
  // the verdict stays as it was.
  if (!checks.ModelCheckOverride && !levels.SupervisorLevel && !levels.EngineerLevel)
    checks.CheckVerdict = CheckVerdict::Refuse;
}

void TMainFrm::CheckHardware() {
  const auto& bx = box.BoxHardwareVersion;
  const auto& im = image.HardwareVersion;

  // A first value of 1 or 2 is taken as the old version indication. A full-size image is then
  // accepted with no further comparison. Otherwise a flash size warning refuses, and a clean
  // result falls through to the normal checks.
  if (bx[0] == 1 || bx[0] == 2) {
    Log("The set-set-box version indication is old!");
    if ((box.FlashKind == 0 && image.ImageDataSize == kFull1MImageSize) ||
        (box.FlashKind == 1 && image.ImageDataSize == kFull2MImageSize)) {
      Log("Start to upgrade without comparing!");
      Log("==================================");
      Log("");
      checks.CheckVerdict = CheckVerdict::Accept;
      return;
    }
    CheckFlashSize();
    if (checks.FlashSizeWarning) {
      checks.CheckVerdict = CheckVerdict::Refuse;
      return;
    }
  }

  // Set by the loader from the hardware keyword; it accepts before any version comparison.
  if (checks.HardwareCheckOverride) {
    checks.CheckVerdict = CheckVerdict::Accept;
    return;
  }

  if (bx == im) {
    checks.CheckVerdict = CheckVerdict::Continue;
    return;
  }

  Log("Hardware Version Mismatch");
  // Without DetailedHardwareCheck, any difference in the three values refuses.
  if (!edition.DetailedHardwareCheck) {
    checks.CheckVerdict = CheckVerdict::Refuse;
    return;
  }

  // These must match: byte 0 except bit 0 (the memory bit, judged below), all of byte 1, and bit 3
  // of byte 2. A difference only in bit 1 of byte 0 or in bit 3 of byte 2 refuses without a
  // specific log line.
  if ((bx[0] & 0xFE) != (im[0] & 0xFE) || bx[1] != im[1] || (bx[2] & 0x08) != (im[2] & 0x08)) {
    if ((bx[0] & 0xF0) != (im[0] & 0xF0)) Log(" Your DVB-S/T/C is not same !");
    if ((bx[1] & 0xC0) != (im[1] & 0xC0)) Log(" MICOM Type mismatch !");
    if ((bx[1] & 0x30) != (im[1] & 0x30)) Log(" TUNER Type mismatch !");
    // One nibble covers both kinds, so both lines are logged together.
    if ((bx[1] & 0x0F) != (im[1] & 0x0F)) {
      Log(" CI/CAS Type mismatch !");
      Log(" HDD Type mismatch !");
    }
    if ((bx[0] & 0x04) != (im[0] & 0x04)) {
      if ((bx[0] & 0x04) == 0)
        Log(" You got 5518-B parallel, cannot upgrade 5518-D serial.");
      else
        Log(" You got 5518-D serial, cannot upgrade 5518-B parallel.");
    }
    checks.CheckVerdict = CheckVerdict::Refuse;
    return;
  }

  // The top two bits of byte 2 are compared as a number. Example: box 0x40 against image 0x80 only
  // warns; box 0x80 against image 0x40 refuses.
  if ((bx[2] & 0xC0) < (im[2] & 0xC0)) {
    Log(kWarningLine);
    Log("__New software BACKEND control is not same.");
    Log("__Anyway, STB will working !!!");
    Log(kWarningLine);
  } else if ((bx[2] & 0xC0) > (im[2] & 0xC0)) {
    Log("__New software BACKEND control is not same.");
    Log("__You should not upgrade !");
    checks.CheckVerdict = CheckVerdict::Refuse;
    return;
  }
  // Bit 0 of byte 0: a box with 0 refuses an image with 1, while a box with 1 only warns about an
  // image with 0.
  if ((bx[0] & 0x01) < (im[0] & 0x01)) {
    Log("__You got 8M SDRAM, you cannot upgrade 16M S/W.");
    checks.CheckVerdict = CheckVerdict::Refuse;
    return;
  }
  if ((bx[0] & 0x01) > (im[0] & 0x01)) {
    Log(kWarningLine);
    Log("__You got 16M SDRAM, but 8M SDRAM S/W is upgrading.");
    Log("__Anyway, STB will working !!!");
    Log(kWarningLine);
  }
  checks.CheckVerdict = CheckVerdict::Continue;
}

void TMainFrm::CompareSoftwareVersion() {
  // Packs the version as v0·65536 + v1·256 + v2 in 64 bits: 01.02.03 gives 66051. The result only
  // logs and never touches the verdict.
  const auto value = [](const std::array<std::int32_t, 3>& v) {
    return static_cast<std::int64_t>(v[0]) * 65536 + static_cast<std::int64_t>(v[1]) * 256 + v[2];
  };
  if (value(image.SoftwareVersion) < value(box.BoxSoftwareVersion))
    Log(FormatVersion(box.BoxSoftwareVersion) + ": Software Version is High");
}

void TMainFrm::CheckFlashSize() {
  // Cleared first, so a warning from an earlier image never carries over.
  checks.FlashSizeWarning = false;
  if (levels.SupervisorLevel || levels.EngineerLevel) return;
  const std::int32_t size = image.ImageDataSize;
  if ((box.FlashKind == 0 && size == kFull1MImageSize) ||
      (box.FlashKind == 1 && size == kFull2MImageSize))
    return;

  const char* target = nullptr;
  const char* trying = nullptr;
  const char* advice = nullptr;
  // Only CODE images are judged. Example: a 1M box with 900000 bytes of CODE lies between 786432
  // and 983040, so no warning is given.
  if (box.FlashKind == 0 && image.ImageType == "CODE" &&
      (size > kMax1MSoftwareSize || size < kFull1MImageSize)) {
    target = ">> Target : 1M byte FLASH. ";
    trying = ">> You are trying to upgrade S/W for 2M FLASH.";
    advice = ">> Please use S/W for 1M FLASH and newest PC upgrade tool !!!";
  } else if (box.FlashKind == 1 && image.ImageType == "CODE" &&
             (size < kMax1MSoftwareSize || size > kMax2MSoftwareSize)) {
    target = ">> Target : 2M byte FLASH. ";
    trying = ">> You are trying to upgrade S/W for 1M FLASH.";
    advice = ">> Please use S/W for 2M FLASH, and newest PC upgrade tool !!!";
  } else {
    return;
  }

  checks.FlashSizeWarning = true;
  const char* const rule = ">> ========================================== ";
  const char* const warning = ">> !!!!!!!!!!!!! W A R N I N G !!!!!!!!!!!!!! ";
  for (const char* line : {rule, warning, rule, target, trying, advice,
                           ">> If not, your \"SET-TOP-BOX\" will be crashed.", rule, warning, rule})
    Log(line);
}

}  // namespace stb
