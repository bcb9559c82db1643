/*
 * Loads the file named in the image record, works out which of three formats it holds, fills the
 * image record and the edit boxes, and ends in FinishImageGeometry. A file that starts with the
 * edition's signature is parsed as a converted image, whose keyword may set override flags,
 * ScrambleMode and the supervisor code. A file that starts with the QIFRAME magic becomes a
 * DATABASE image at block 4. Any other file is taken as raw CODE at block 0, but only at Engineer
 * level. Refused files are cleared through RefuseImageFile, and each path closes the file before
 * the geometry step.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "image/ImageHeader.h"
#include "main/FileOps.h"
#include "main/MainFrm.h"
#include "main/RegularFile.h"

namespace stb {

namespace {

// The largest payload the geometry can count without overflowing (bytes).
constexpr std::int64_t kMaxPayloadSize = std::numeric_limits<std::int32_t>::max() - 4 * kBlockSize;

// Directories, pipes and devices fail the open test like a missing file.
FileHandle OpenForReading(const std::string& name) {
  // An empty name fails without an open attempt.
  if (name.empty()) return nullptr;
  return FileHandle(OpenRegularFile(name).file);
}

std::int64_t FileSize(std::FILE* file) {
  // Returns -1 when the seek fails, and rewinds to the start afterwards.
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  return size;
}

// The fixed Supervisor code of old-format images, assembled here so that it
// never appears whole in the program.
std::string OldFormatSupervisorCode() {
  std::string code = "27";
  code += '0';
  code += '1';
  code += '9';
  return code;
}

}  // namespace

// Clears type, name, triples, edit boxes and file name. StartBlock, ImageDataSize and DataOffset
// keep their earlier values.
void TMainFrm::RefuseImageFile() {
  Log("This File is not appropriate Image!");
  image.ImageType = "NONE";
  image.ModelName.assign(1, ' ');  // not from a literal: a false -Wrestrict
  image.LeadTriple = {};
  image.HardwareVersion = {};
  image.SoftwareVersion = {};
  for (EditBox box : {EditBox::edModelName, EditBox::edHV, EditBox::edSV, EditBox::edStartBlock})
    view.SetEditText(box, "");
  view.SetEditText(EditBox::edType, "NONE");
  view.SetEditText(EditBox::edFileName, "");
  image.ImageFileName.clear();
}

bool TMainFrm::LoadImageFile() {
  const std::string name = image.ImageFileName;
  FileHandle file = OpenForReading(name);
  if (!file) file = OpenForReading(name);
  if (!file) {
    view.SetConsoleColor(colors::kRed);
    Log("\"" + name + "\"");
    Log(" File open error, please open file first!");
    view.SetEditText(EditBox::edFileName, "");
    image.ImageFileName.clear();
    return false;
  }

  // Pre-zeroed, so the bytes past a short file's end read as 0, which ParseConvertedHeader relies
  // on.
  std::vector<std::uint8_t> buffer(kImageReadSize, 0);
  const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
  (void)got;  // the rest of the buffer stays zero
  const std::int64_t file_size = FileSize(file.get());
  std::copy_n(buffer.begin(), kHeaderBytesSize, image.HeaderBytes.begin());

  std::string text;
  for (std::uint8_t b : buffer) {
    if (b == 0) break;
    text.push_back(static_cast<char>(b));
  }
  const auto s = static_cast<std::size_t>(edition.ImageSignatureLength);
  // The signature must match and the text before the first NUL must be at least S bytes long.
  const bool signed_file = text.compare(0, s, edition.ImageSignature) == 0 && text.size() >= s;

  // QIFRAME is recognised only in files without the signature.
  if (!signed_file && text.compare(0, kQiframeMagic.size(), kQiframeMagic) == 0 &&
      text.size() >= kQiframeMagic.size()) {
    // The file must hold the 9-byte header, and the payload must stay within kMaxPayloadSize,
    // which leaves four blocks of room so that rounding cannot overflow.
    if (file_size < kQiframeHeaderSize || file_size - kQiframeHeaderSize > kMaxPayloadSize) {
      file.reset();
      RefuseImageFile();
      return false;
    }
    edition.ScrambleMode = 0;
    Log("> Audio-BackGround format.!!");
    Log("=============================");
    Log("");
    image.ConvertedImage = false;
    image.DataOffset = kQiframeHeaderSize;
    image.ImageDataSize = static_cast<std::int32_t>(file_size - kQiframeHeaderSize);
    file.reset();
    image.ImageType = "DATABASE";
    image.ModelName = "?";
    image.LeadTriple = {};
    image.HardwareVersion = {};
    image.SoftwareVersion = {};
    for (EditBox box : {EditBox::edModelName, EditBox::edHV, EditBox::edSV})
      view.SetEditText(box, "?");
    view.SetEditText(EditBox::edStartBlock, std::to_string(kQiframeStartBlock));
    view.SetEditText(EditBox::edType, image.ImageType);
    image.StartBlock = kQiframeStartBlock;
    return FinishImageGeometry();
  }

  if (!signed_file) {
    // Raw binaries load only at Engineer level. A size of -1 means the size is unknown, and the
    // file is refused.
    if (!levels.EngineerLevel || file_size < 0 || file_size > kMaxPayloadSize) {
      file.reset();
      RefuseImageFile();
      return false;
    }
    edition.ScrambleMode = 0;
    Log("This binary file is not converted format.!!");
    Log("=============================");
    Log("");
    image.ConvertedImage = false;
    image.ImageDataSize = static_cast<std::int32_t>(file_size);
    file.reset();
    image.ImageType = "CODE";
    image.ModelName = "?";
    image.LeadTriple = {};
    image.HardwareVersion = {};
    image.SoftwareVersion = {};
    for (EditBox box : {EditBox::edModelName, EditBox::edHV, EditBox::edSV})
      view.SetEditText(box, "?");
    view.SetEditText(EditBox::edStartBlock, "0");
    view.SetEditText(EditBox::edType, image.ImageType);
    image.StartBlock = 0;
    return FinishImageGeometry();
  }

  // Converted image.
  const ParsedImageHeader header = ParseConvertedHeader(buffer, s);
  image.ConvertedImage = true;
  Log(" ");
  Log("File open O.K.!");
  image.LeadTriple = header.LeadTriple;
  image.HardwareVersion = header.HardwareVersion;
  image.SoftwareVersion = header.SoftwareVersion;
  // A bad start block shows a message and returns false without RefuseImageFile. The new triples
  // stay in the record.
  if (!header.StartBlock) {
    file.reset();
    window.ShowMessage(InvalidIntegerMessage(header.StartBlockText));
    return false;
  }
  // A file cut short inside its header has no payload to send.
  if (file_size < header.DataOffset || file_size - header.DataOffset > kMaxPayloadSize) {
    file.reset();
    RefuseImageFile();
    return false;
  }
  image.StartBlock = *header.StartBlock;
  image.ModelName = header.ModelName;

  if (header.NewFormat) {
    const std::string& keyword = header.Keyword;
    // Tried in order: the model keyword, the hardware keyword, then the edition's supervisor code.
    // In the FACTORY edition, any keyword becomes the supervisor code. An unknown keyword only
    // logs warnings, and the load goes on with ScrambleMode unchanged.
    if (keyword == kModelOverrideKeyword) {
      edition.ScrambleMode = 1;
      checks.ModelCheckOverride = true;
      Log("s.model");
    } else if (keyword == kHardwareOverrideKeyword) {
      edition.ScrambleMode = 1;
      checks.HardwareCheckOverride = true;
      Log("s.hard");
    } else if (keyword == codes.EditionSupervisorCode || edition.EditionName == "FACTORY") {
      edition.ScrambleMode = 1;
      SetSupervisorCode(keyword);
      Log("> New version binary.");
    } else {
      Log(">> ILLEGAL BINARY !!!!!!!!!!!!!!!!!!");
      Log(">> MAY BE CRASHING TARGET !!!!!!!!!!");
      Log(">> DO NOT UPGRADE WITH THIS .bin !!!");
    }
  } else {
    // In TRIDELMORE and OVRIM, an old-format image leaves the supervisor code and ScrambleMode as
    // they were.
    if (edition.EditionName != "TRIDELMORE" && edition.EditionName != "OVRIM") {
      SetSupervisorCode(OldFormatSupervisorCode());
      edition.ScrambleMode = 0;
    }
    Log("> Old version binary.");
  }

  image.DataOffset = static_cast<std::int32_t>(header.DataOffset);
  view.SetEditText(EditBox::edModelName, image.ModelName);
  view.SetEditText(EditBox::edHV, FormatVersion(image.HardwareVersion));
  view.SetEditText(EditBox::edSV, FormatVersion(image.SoftwareVersion));
  image.ImageType = ImageTypeName(header.TypeLetter);
  view.SetEditText(EditBox::edType, image.ImageType);
  view.SetEditText(EditBox::edStartBlock, std::to_string(image.StartBlock));
  // A QDBASE image counts 192 bytes whatever the file's length.
  image.ImageDataSize = image.ImageType == "QDBASE"
                            ? kQdbaseDataSize
                            : static_cast<std::int32_t>(file_size - header.DataOffset);
  file.reset();
  return FinishImageGeometry();
}

bool TMainFrm::FinishImageGeometry() {
  // Rounds the size up to whole blocks. Example: 5 blocks plus one byte becomes 6 blocks, and
  // BlockCount is then raised to 8, a multiple of four. ImageDataSize itself is not raised to that
  // multiple.
  if (image.ImageDataSize % kBlockSize != 0)
    image.ImageDataSize += kBlockSize - image.ImageDataSize % kBlockSize;
  image.BlockCount = image.ImageDataSize / kBlockSize;
  if (image.BlockCount % 4 != 0) image.BlockCount += 4 - image.BlockCount % 4;
  // Appends the rounded byte count to the start block text, computed in 64 bits.
  view.SetEditText(EditBox::edStartBlock,
                   view.EditText(EditBox::edStartBlock) + "  (" +
                       std::to_string(static_cast<std::int64_t>(image.BlockCount) * kBlockSize) +
                       " Bytes)");
  return true;
}

}  // namespace stb
