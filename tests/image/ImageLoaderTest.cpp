/*
 * Drives LoadImageFile through a test Rig: each case writes bytes to a scratch file, points the
 * image file name and the file-name edit box at it, then checks the image fields, edit boxes,
 * console lines, window messages and the edition and supervisor-code state the load leaves behind.
 * Headers are built with EncodeImageHeader, so their offsets follow the same layout the parser
 * tests pin. Cases cover old and new formats, QIFRAME and raw files, payload rounding into blocks,
 * refusals that must keep earlier geometry, files that cannot be opened, and two edition
 * configurations whose signatures and keyword rules differ.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Fifo.h"
#include "Rig.h"
#include "image/ImageHeader.h"

namespace stb {
namespace {

using test::Rig;
using test::ScratchDir;
using Lines = std::vector<std::string>;

// Builds a converted header with fixed version triples; with no keyword it is old-format, and with
// any keyword, even an empty one, it is new-format.
std::string Header(char type = 'C', const std::string& model = "NV-4030K",
                   std::optional<std::string> keyword = std::nullopt,
                   const std::string& signature = "QUIV", std::int32_t start_block = 64) {
  ImageHeaderFields f;
  f.Signature = signature;
  f.LeadTriple = {0x51, 0x55, 0x49};
  f.HardwareVersion = {0x24, 0x15, 0xC0};
  f.SoftwareVersion = {0x01, 0x0A, 0xFF};
  f.StartBlock = start_block;
  f.TypeLetter = type;
  f.ModelName = model;
  f.Keyword = std::move(keyword);
  return EncodeImageHeader(f);
}

class ImageLoaderTest : public ::testing::Test {
 protected:
  // The configuration is forwarded so subclasses can run the same fixture under another edition.
  explicit ImageLoaderTest(EditionConfig config = {}) : rig(std::move(config)) {}

  // Sets both the image field and the file-name box to the written path before loading, because
  // refused loads are checked for clearing both.
  bool Load(const std::string& bytes, const std::string& name = "image.bin") {
    rig->image.ImageFileName = dir.Write(name, bytes);
    rig.view.SetEditText(EditBox::edFileName, rig->image.ImageFileName);
    return rig->LoadImageFile();
  }
  std::string Edit(EditBox box) { return rig.view.EditText(box); }

  // Declared before rig, so the scratch directory is created first and destroyed only after the
  // rig.
  ScratchDir dir;
  Rig rig;
};

// The header is 4 + 30 + 8 bytes for the eight-character model, so one payload byte rounds up to
// 1024 bytes and 4 blocks, and the start block box shows 4 × 1024 = 4096 bytes.
TEST_F(ImageLoaderTest, OldFormatImageFillsFieldsBoxesAndGeometry) {
  const std::string header = Header();
  const std::string bytes = header + "P";
  ASSERT_TRUE(Load(bytes));

  EXPECT_TRUE(rig->image.ConvertedImage);
  EXPECT_EQ(rig->image.ImageType, "CODE");
  EXPECT_EQ(rig->image.ModelName, "NV-4030K");
  EXPECT_EQ(rig->image.LeadTriple, (std::array<std::int32_t, 3>{0x51, 0x55, 0x49}));
  EXPECT_EQ(rig->image.HardwareVersion, (std::array<std::int32_t, 3>{0x24, 0x15, 0xC0}));
  EXPECT_EQ(rig->image.SoftwareVersion, (std::array<std::int32_t, 3>{0x01, 0x0A, 0xFF}));
  EXPECT_EQ(rig->image.StartBlock, 64);
  EXPECT_EQ(rig->image.DataOffset, static_cast<std::int32_t>(header.size()));
  EXPECT_EQ(rig->image.DataOffset, 4 + 30 + 8);
  EXPECT_EQ(rig->image.ImageDataSize, 1024);
  EXPECT_EQ(rig->image.BlockCount, 4);
  // HeaderBytes holds the first kHeaderBytesSize bytes of the file, with zeros past its end.
  for (int i = 0; i < kHeaderBytesSize; ++i) {
    const std::uint8_t want = i < static_cast<int>(bytes.size()) ? bytes[i] : 0;
    ASSERT_EQ(rig->image.HeaderBytes[i], want) << i;
  }

  EXPECT_EQ(Edit(EditBox::edModelName), "NV-4030K");
  EXPECT_EQ(Edit(EditBox::edHV), "24.15.C0");
  EXPECT_EQ(Edit(EditBox::edSV), "01.0A.FF");
  EXPECT_EQ(Edit(EditBox::edType), "CODE");
  EXPECT_EQ(Edit(EditBox::edStartBlock), "64  (4096 Bytes)");
  EXPECT_EQ(rig.view.TakeConsole(), (Lines{" ", "File open O.K.!", "> Old version binary."}));

  // Old-format images carry the loader's own five-digit code.
  EXPECT_EQ(rig->edition.ScrambleMode, 0);
  EXPECT_EQ(rig->codes.SupervisorCode.size(), 5u);
  EXPECT_EQ(rig->codes.SupervisorCode.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(rig->codes.SupervisorCode, rig->codes.EditionSupervisorCode);
  // SupervisorCodeEnd is one past the code's length, here 6 for five digits.
  EXPECT_EQ(rig->codes.SupervisorCodeEnd, 6);
}

// Data size rounds the payload up to whole 1024-byte units, and the block count rounds the
// kilobytes up to a multiple of four: 4097 gives 5120 and 8, 5 KB gives 8, and an empty payload
// gives 0 and 0. Type S is always 1024 bytes and 4 blocks, whatever its payload.
TEST_F(ImageLoaderTest, PayloadRounding) {
  const struct {
    std::size_t payload;
    char type;
    std::int32_t data_size;
    std::int32_t blocks;
  } cases[] = {
      {1, 'C', 1024, 4},      {4096, 'C', 4096, 4},       {4097, 'C', 5120, 8},
      {0, 'C', 0, 0},         {786432, 'Z', 786432, 768}, {5 * 1024, 'C', 5120, 8},
      {100000, 'S', 1024, 4}, {0, 'S', 1024, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.payload) + c.type);
    ASSERT_TRUE(Load(Header(c.type) + std::string(c.payload, '\x5A')));
    EXPECT_EQ(rig->image.ImageDataSize, c.data_size);
    EXPECT_EQ(rig->image.BlockCount, c.blocks);
    EXPECT_EQ(Edit(EditBox::edStartBlock), "64  (" + std::to_string(c.blocks * 1024) + " Bytes)");
  }
}

// The QIFRAME signature is followed by two bytes, so the payload starts at 9 and its 4991 bytes
// round to 5120 and 8 blocks; with no converted header the file takes the DATABASE type, start
// block 4 and ? for the unknown fields.
TEST_F(ImageLoaderTest, QiframeFile) {
  std::string bytes = "QIFRAME\x01\x02";
  bytes.resize(5000, '\x33');
  ASSERT_TRUE(Load(bytes));
  EXPECT_FALSE(rig->image.ConvertedImage);
  EXPECT_EQ(rig->image.ImageType, "DATABASE");
  EXPECT_EQ(rig->image.ModelName, "?");
  EXPECT_EQ(rig->image.StartBlock, 4);
  EXPECT_EQ(rig->image.DataOffset, 9);
  EXPECT_EQ(rig->image.ImageDataSize, 5120);
  EXPECT_EQ(rig->image.BlockCount, 8);
  EXPECT_EQ(rig->image.HardwareVersion, (std::array<std::int32_t, 3>{}));
  EXPECT_EQ(Edit(EditBox::edModelName), "?");
  EXPECT_EQ(Edit(EditBox::edHV), "?");
  EXPECT_EQ(Edit(EditBox::edSV), "?");
  EXPECT_EQ(Edit(EditBox::edType), "DATABASE");
  EXPECT_EQ(Edit(EditBox::edStartBlock), "4  (8192 Bytes)");
  EXPECT_EQ(rig.view.TakeConsole(),
            (Lines{"> Audio-BackGround format.!!", "=============================", ""}));
}

// A refused raw file clears the identity fields and boxes, but keeps the start block, size, block
// count, converted flag and scramble mode of the earlier good load, whose 3000 bytes gave 3072. At
// engineer level the same file loads as raw CODE from start block 0, with 2000 bytes rounded to
// 2048 and 4 blocks. DataOffset is left as it was and scramble mode drops to 0.
TEST_F(ImageLoaderTest, RawFileOnlyAtEngineerLevel) {
  // A good load first: the refusal must keep its geometry.
  ASSERT_TRUE(Load(Header() + std::string(3000, 'P')));
  rig->edition.ScrambleMode = 1;
  rig.view.TakeConsole();

  EXPECT_FALSE(Load(std::string(2000, 'R'), "raw.bin"));
  EXPECT_EQ(rig.view.TakeConsole(), Lines{"This File is not appropriate Image!"});
  EXPECT_EQ(rig->image.ImageType, "NONE");
  EXPECT_EQ(rig->image.ModelName, " ");
  EXPECT_EQ(rig->image.HardwareVersion, (std::array<std::int32_t, 3>{}));
  EXPECT_EQ(rig->image.LeadTriple, (std::array<std::int32_t, 3>{}));
  EXPECT_EQ(rig->image.ImageFileName, "");
  for (EditBox box : {EditBox::edModelName, EditBox::edHV, EditBox::edSV, EditBox::edStartBlock,
                      EditBox::edFileName})
    EXPECT_EQ(Edit(box), "") << ControlName(box);
  EXPECT_EQ(Edit(EditBox::edType), "NONE");
  EXPECT_EQ(rig->image.StartBlock, 64);
  EXPECT_EQ(rig->image.ImageDataSize, 3072);
  EXPECT_EQ(rig->image.BlockCount, 4);
  EXPECT_TRUE(rig->image.ConvertedImage);
  EXPECT_EQ(rig->edition.ScrambleMode, 1);

  rig->levels.EngineerLevel = true;
  const std::int32_t offset_before = rig->image.DataOffset;
  ASSERT_TRUE(Load(std::string(2000, 'R'), "raw.bin"));
  EXPECT_EQ(rig.view.TakeConsole(), (Lines{"This binary file is not converted format.!!",
                                           "=============================", ""}));
  EXPECT_FALSE(rig->image.ConvertedImage);
  EXPECT_EQ(rig->image.ImageType, "CODE");
  EXPECT_EQ(rig->image.StartBlock, 0);
  EXPECT_EQ(rig->image.ImageDataSize, 2048);
  EXPECT_EQ(rig->image.BlockCount, 4);
  EXPECT_EQ(rig->image.DataOffset, offset_before);
  EXPECT_EQ(rig->edition.ScrambleMode, 0);
  EXPECT_EQ(Edit(EditBox::edStartBlock), "0  (4096 Bytes)");
}

// A failed open prints the quoted name and then the error, with the console in red; it clears the
// stored name and the file-name box but leaves other boxes untouched.
TEST_F(ImageLoaderTest, FileThatCannotBeOpened) {
  rig->image.ImageFileName = "";
  EXPECT_FALSE(rig->LoadImageFile());
  EXPECT_EQ(rig.view.TakeConsole(), (Lines{"\"\"", " File open error, please open file first!"}));
  EXPECT_EQ(rig.view.console_color, colors::kRed);

  const std::string missing = (dir.path() / "missing.bin").string();
  rig->image.ImageFileName = missing;
  rig.view.SetEditText(EditBox::edFileName, missing);
  rig.view.SetEditText(EditBox::edModelName, "kept");
  EXPECT_FALSE(rig->LoadImageFile());
  EXPECT_EQ(rig.view.TakeConsole(),
            (Lines{"\"" + missing + "\"", " File open error, please open file first!"}));
  EXPECT_EQ(rig->image.ImageFileName, "");
  EXPECT_EQ(Edit(EditBox::edFileName), "");
  EXPECT_EQ(Edit(EditBox::edModelName), "kept");

  // A directory is not an image file.
  rig->image.ImageFileName = dir.path().string();
  EXPECT_FALSE(rig->LoadImageFile());
  EXPECT_EQ(rig.view.TakeConsole().size(), 2u);
}

// A named pipe would hold the open until some program writes to it; it is
// refused at once like a file that cannot be opened, as are devices.
TEST_F(ImageLoaderTest, FilesThatAreNotRegularFailTheOpenTestWithoutWaiting) {
  const std::string fifo = (dir.path() / "pipe.bin").string();
  if (!test::MakeFifo(fifo)) GTEST_SKIP() << "no named pipes here";
  for (const std::string& name : {fifo, std::string("/dev/null")}) {
    SCOPED_TRACE(name);
    rig->image.ImageFileName = name;
    bool loaded = true;
    // Both names run under ReturnsWithoutAWriter on the pipe, which must report true for each
    // before the refusal is checked.
    ASSERT_TRUE(test::ReturnsWithoutAWriter(fifo, [&] { loaded = rig->LoadImageFile(); }));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(rig.view.TakeConsole(),
              (Lines{"\"" + name + "\"", " File open error, please open file first!"}));
    EXPECT_EQ(rig->image.ImageFileName, "");
  }
}

// The start block follows the signature and three six-character triples, at 4 + 18. After the
// refusal the console stops at File open O.K.!, the message goes to the window, ConvertedImage
// ends up true even though it was cleared beforehand, and the model and start block stay those of
// the first load, not M2.
TEST_F(ImageLoaderTest, StartBlockThatIsNotANumberStopsTheLoad) {
  ASSERT_TRUE(Load(Header() + "P"));
  rig.view.TakeConsole();
  std::string bytes = Header('C', "M2") + "P";
  bytes.replace(4 + 18, 10, "00000A0001");
  rig->image.ConvertedImage = false;
  EXPECT_FALSE(Load(bytes));
  EXPECT_EQ(rig.window.messages, Lines{"'00000A0001' is not a valid integer value"});
  EXPECT_EQ(rig.view.TakeConsole(), (Lines{" ", "File open O.K.!"}));
  EXPECT_TRUE(rig->image.ConvertedImage);
  EXPECT_EQ(rig->image.ModelName, "NV-4030K");
  EXPECT_EQ(Edit(EditBox::edModelName), "NV-4030K");
  EXPECT_EQ(rig->image.StartBlock, 64);
}

TEST_F(ImageLoaderTest, HeaderCutShortIsRefused) {
  // No terminator and nothing after the tail: the payload would start
  // beyond the end of the file.
  std::string bytes = Header();
  bytes.pop_back();
  EXPECT_FALSE(Load(bytes));
  EXPECT_EQ(rig.view.TakeConsole(),
            (Lines{" ", "File open O.K.!", "This File is not appropriate Image!"}));
  EXPECT_EQ(rig->image.ImageFileName, "");

  // A bare QIFRAME is seven bytes, short of the offset 9 where its payload would start.
  EXPECT_FALSE(Load("QIFRAME"));
}

// With the terminator removed from a 150-character model, the tail stops at 101 characters and the
// payload starts at 4 + 30 + 101 = 135, so the remaining M bytes count as payload.
TEST_F(ImageLoaderTest, NoTerminatorTakesAHundredAndOneCharacters) {
  std::string bytes = Header('C', std::string(150, 'M'));
  bytes.pop_back();
  bytes += std::string(2000, 'P');
  ASSERT_TRUE(Load(bytes));
  EXPECT_EQ(rig->image.ModelName, std::string(101, 'M'));
  EXPECT_EQ(rig->image.DataOffset, 4 + 131);
}

// On the default edition, lanternox prints s.hard, sets the hardware check override and sets
// scramble mode 1. The edition's own supervisor code prints New version binary and sets scramble
// mode 1. Any other keyword prints the illegal-binary warning yet still loads, with scramble mode
// left at 0. Each leaves the supervisor code equal to the edition's.
TEST_F(ImageLoaderTest, NewFormatKeywords) {
  const std::string edition_code = rig->codes.EditionSupervisorCode;
  ASSERT_FALSE(edition_code.empty());

  ASSERT_TRUE(Load(Header('C', "M1", "lanternox") + "P"));
  EXPECT_EQ(rig.view.TakeConsole(), (Lines{" ", "File open O.K.!", "s.hard"}));
  EXPECT_TRUE(rig->checks.HardwareCheckOverride);
  EXPECT_FALSE(rig->checks.ModelCheckOverride);
  EXPECT_EQ(rig->edition.ScrambleMode, 1);
  EXPECT_EQ(rig->codes.SupervisorCode, edition_code);
  EXPECT_EQ(rig->image.ModelName, "M1");

  // Scramble mode is reset between loads so that each keyword's own effect is seen.
  rig->edition.ScrambleMode = 0;
  ASSERT_TRUE(Load(Header('Z', "M1", edition_code) + "P"));
  EXPECT_EQ(rig.view.TakeConsole(), (Lines{" ", "File open O.K.!", "> New version binary."}));
  EXPECT_EQ(rig->edition.ScrambleMode, 1);
  EXPECT_EQ(rig->codes.SupervisorCode, edition_code);
  EXPECT_EQ(rig->image.ImageType, "ZCODE");

  rig->edition.ScrambleMode = 0;
  ASSERT_TRUE(Load(Header('C', "M1", "other") + "P"));
  EXPECT_EQ(
      rig.view.TakeConsole(),
      (Lines{" ", "File open O.K.!", ">> ILLEGAL BINARY !!!!!!!!!!!!!!!!!!",
             ">> MAY BE CRASHING TARGET !!!!!!!!!!", ">> DO NOT UPGRADE WITH THIS .bin !!!"}));
  EXPECT_EQ(rig->edition.ScrambleMode, 0);
  EXPECT_EQ(rig->codes.SupervisorCode, edition_code);
}

// Seeded random files behind a QUIV or QIFRAME signature. A successful load must leave
// whole-kilobyte sizes, blocks in fours and a payload offset within the file. A refusal must
// either clear the file name or post a window message.
TEST_F(ImageLoaderTest, AnyFileContentLoadsOrIsRefusedCleanly) {
  std::mt19937 random(2026);
  // The explicit length keeps the embedded NUL in the alphabet.
  const std::string alphabet("x\x01\x00 09AFZCS-", 12);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = round % 3 == 0 ? "QIFRAME" : "QUIV";
    const std::size_t length = random() % 160;
    for (std::size_t i = 0; i < length; ++i)
      bytes.push_back(round % 2 ? alphabet[random() % alphabet.size()]
                                : static_cast<char>(random() % 256));
    // Messages are cleared each round so the refusal check sees only this load's.
    rig.window.messages.clear();
    const bool loaded = Load(bytes);
    SCOPED_TRACE(round);
    if (loaded) {
      EXPECT_GE(rig->image.ImageDataSize, 0);
      EXPECT_EQ(rig->image.ImageDataSize % 1024, 0);
      EXPECT_EQ(rig->image.BlockCount % 4, 0);
      EXPECT_LE(rig->image.DataOffset, static_cast<std::int32_t>(bytes.size()));
      EXPECT_FALSE(rig->image.ImageFileName.empty());
    } else {
      EXPECT_TRUE(rig->image.ImageFileName.empty() || !rig.window.messages.empty());
    }
  }
}

class FactoryLoaderTest : public ImageLoaderTest {
 protected:
  FactoryLoaderTest() : ImageLoaderTest(EditionConfig{"FACTORY", true}) {}
};

// Under this edition any keyword, even an empty one, becomes the supervisor code, and
// SupervisorCodeEnd is its length plus one: 1 for empty, 4 for abc.
TEST_F(FactoryLoaderTest, AnyOtherKeywordReplacesTheSupervisorCode) {
  ASSERT_TRUE(Load(Header('C', "M1", "") + "P"));
  EXPECT_EQ(rig.view.TakeConsole(), (Lines{" ", "File open O.K.!", "> New version binary."}));
  EXPECT_EQ(rig->codes.SupervisorCode, "");
  EXPECT_EQ(rig->codes.SupervisorCodeEnd, 1);
  ASSERT_TRUE(Load(Header('C', "M1", "abc") + "P"));
  EXPECT_EQ(rig->codes.SupervisorCode, "abc");
  EXPECT_EQ(rig->codes.SupervisorCodeEnd, 4);
}

class TridelMoreLoaderTest : public ImageLoaderTest {
 protected:
  TridelMoreLoaderTest() : ImageLoaderTest(EditionConfig{"TRIDELMORE", true}) {}
};

// This edition's signature is ten bytes, so the payload starts at 10 + 30 + 2; the old-format
// header leaves the supervisor code unchanged and scramble mode at 1.
TEST_F(TridelMoreLoaderTest, TenByteSignatureAndOldFormatKeepsCodeAndScramble) {
  const std::string code = rig->codes.SupervisorCode;
  ASSERT_TRUE(Load(Header('D', "AB", std::nullopt, "TDMTDMTDM1") + "PP"));
  EXPECT_EQ(rig->image.DataOffset, 10 + 30 + 2);
  EXPECT_EQ(rig->image.ImageType, "DATABASE");
  EXPECT_EQ(rig->codes.SupervisorCode, code);
  EXPECT_EQ(rig->edition.ScrambleMode, 1);
  EXPECT_EQ(rig.view.TakeConsole(), (Lines{" ", "File open O.K.!", "> Old version binary."}));

  // A file of the default edition is not one of this edition's.
  EXPECT_FALSE(Load(Header() + "P"));
}

}  // namespace
}  // namespace stb
