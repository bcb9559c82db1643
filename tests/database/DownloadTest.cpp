/*
 * Drives the image and database download handshake through the controller by feeding box keywords
 * into the recording serial double. Each test then checks what goes back on the wire, the progress
 * bar and label, console lines, logo trace and error messages. A typical test loads a file with
 * LoadImage and says REQUEST_DOWNLOAD to open it. It then alternates RequestBlock with a
 * 1024DOWN_SUCCESS or 1024DOWN_ERR confirmation. A block on the wire is 1024 bytes followed by one
 * byte holding their sum mod 256, and ScrambleTest reuses the DownloadTest fixture with parameters
 * to check where the signature record is added into a block.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

#include "Fifo.h"
#include "TransferFixture.h"

namespace stb::test {
namespace {

// "QUIV", lead triple, versions, start block, type letter, model, end mark.
const std::string kHeader =
    "QUIV010000104508022800"
    "0000000064"
    "C"
    "QV"
    "x";

// Slice `index` of the payload, padded with NUL bytes to 1024 as the tool sends it; a slice past
// the end yields a whole block of zeros. For a 2500-byte payload, index 2 gives 452 payload bytes
// and 572 zeros, and index 3 gives 1024 zeros.
std::string Block(const std::string& payload, std::size_t index) {
  std::string block = index * 1024 < payload.size() ? payload.substr(index * 1024, 1024) : "";
  block.resize(1024, '\0');
  return block;
}

class DownloadTest : public TransferFixture {
 protected:
  // Requests the block in hand and returns what went on the wire.
  std::string RequestBlock() {
    // Drains earlier replies first so the returned string holds only the bytes answering this
    // request; it is empty when no file is open.
    serial.TakeWritten();
    Say("REQUEST_1024DOWN", "0000");
    return serial.TakeWritten();
  }
};

// Four blocks are announced for a 2500-byte payload, so the tool pads the third block and sends a
// fourth of pure zeros; the REQUEST_TOTALCRC reply is the low byte of all block sums added
// together.
TEST_F(DownloadTest, PayloadOf2500BytesGoesOutAsFourPaddedBlocks) {
  const std::string payload = Pattern(2500);
  LoadImage("box.bin", kHeader, payload, 4);
  // Baseline taken before the download opens the file, so equality at the end shows the file was
  // closed again.
  const int descriptors = OpenDescriptorCount();

  Say("REQUEST_BLOCK");
  EXPECT_EQ(serial.TakeWritten(), "0004");
  Say("REQUEST_START_BLOCK");
  EXPECT_EQ(serial.TakeWritten(), "0064");
  Say("REQUEST_DOWNLOAD");
  // REQUEST_DOWNLOAD writes nothing back; it only opens the file and logs the start.
  EXPECT_EQ(serial.TakeWritten(), "");
  EXPECT_EQ(view.TakeConsole(), std::vector<std::string>{"DownLoad Start"});

  const std::string expected_blocks[4] = {payload.substr(0, 1024), payload.substr(1024, 1024),
                                          payload.substr(2048, 452) + std::string(572, '\0'),
                                          std::string(1024, '\0')};
  // The bar lags the label by one block: after the first confirmation the bar reads 0 while the
  // label already shows 1024 of 4096, and 100 arrives only with DOWN_SUCCESS.
  const int expected_bar[4] = {0, 25, 50, 75};
  // The label total is the announced block count times 1024, not the 2500 payload bytes.
  const char* expected_label[4] = {"(1024 / 4096)", "(2048 / 4096)", "(3072 / 4096)",
                                   "(4096 / 4096)"};
  unsigned total = 0;
  for (int i = 0; i < 4; ++i) {
    const std::string sent = RequestBlock();
    ASSERT_EQ(sent.size(), 1025u) << i;
    EXPECT_EQ(sent.substr(0, 1024), expected_blocks[i]) << i;
    EXPECT_EQ(static_cast<std::uint8_t>(sent[1024]), Sum(expected_blocks[i])) << i;
    // Summed in an unsigned and masked only when compared, matching the one-byte total the tool
    // sends.
    total += Sum(expected_blocks[i]);
    Say("1024DOWN_SUCCESS", "0000");
    EXPECT_EQ(view.progress[0], expected_bar[i]) << i;
    EXPECT_EQ(view.labels[Label::labelFileSize], expected_label[i]) << i;
  }
  Say("REQUEST_TOTALCRC");
  EXPECT_EQ(serial.TakeWritten(), std::string(1, static_cast<char>(total & 0xFF)));
  Say("DOWN_SUCCESS");
  EXPECT_EQ(view.progress[0], 100);
  Say("RAMCRC_SUCCESS");
  EXPECT_EQ(view.TakeConsole(),
            (std::vector<std::string>{"DownLoad Success", "DownLoad CRC Check OK"}));
  // RAMCRC_SUCCESS ends the download by closing the read stream.
  EXPECT_FALSE(frm->transfer.ReadStream);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// A 1024DOWN_ERR makes the next request resend the same block, sum byte included, and the rejected
// attempt adds nothing to the checksum or the block count.
TEST_F(DownloadTest, RejectedBlockIsSentAgainByteForByteAndCountedOnce) {
  const std::string payload = Pattern(4096, 3);
  LoadImage("box.bin", kHeader, payload, 4);
  Say("REQUEST_DOWNLOAD");
  RequestBlock();
  Say("1024DOWN_SUCCESS", "0064");
  const std::string first = RequestBlock();
  // The argument is echoed into the console retry line.
  Say("1024DOWN_ERR", "0065");
  EXPECT_EQ(view.TakeConsole().back(), "0065 Block Retry");
  const std::string again = RequestBlock();
  EXPECT_EQ(again, first);
  EXPECT_EQ(again.substr(0, 1024), payload.substr(1024, 1024));
  Say("1024DOWN_SUCCESS", "0065");
  EXPECT_EQ(
      frm->transfer.TotalChecksum,
      static_cast<std::uint8_t>(Sum(payload.substr(0, 1024)) + Sum(payload.substr(1024, 1024))));
  EXPECT_EQ(frm->transfer.BlocksSent, 2);
}

// Counts and start blocks are written zero-padded to four digits, but wider values such as 12345
// are not cut.
TEST_F(DownloadTest, GeometryRepliesUseAtLeastFourDigits) {
  LoadImage("box.bin", kHeader, "x", 12345, "CODE", 1024);
  // REQUEST_BLOCK clears both override flags as a side effect.
  frm->checks.ModelCheckOverride = frm->checks.HardwareCheckOverride = true;
  Say("REQUEST_BLOCK");
  EXPECT_EQ(serial.TakeWritten(), "12345");
  EXPECT_FALSE(frm->checks.ModelCheckOverride);
  EXPECT_FALSE(frm->checks.HardwareCheckOverride);
  Say("REQDATA_BLOCK");
  EXPECT_EQ(serial.TakeWritten(), "12345");
  Say("REQUEST_START_BLOCK");
  EXPECT_EQ(serial.TakeWritten(), "1024");
  Say("REQDATA_START_BLOCK");
  EXPECT_EQ(serial.TakeWritten(), "1024");
  // After these changes the reply follows the new start block 4, padded to 0004.
  frm->edition.ScrambleMode = 1;
  frm->image.StartBlock = 4;
  Say("REQDATA_START_BLOCK");
  EXPECT_EQ(serial.TakeWritten(), "0004");
  // The console gets exactly these two scramble-mode lines over the whole sequence and nothing for
  // the other replies.
  EXPECT_EQ(view.TakeConsole(),
            (std::vector<std::string>{"scramble mode = 0000", "scramble mode = 1"}));
}

// One case: image type, blocks in the file, index of the block expected to carry the record (-1
// for none) and the byte offset in that block where the record starts.
struct ScrambleCase {
  const char* type;
  int block_count;
  int changed_block;  // -1: none
  int base;
};

class ScrambleTest : public DownloadTest, public ::testing::WithParamInterface<ScrambleCase> {};

// With scramble on, the 28-byte record is added byte by byte, wrapping mod 256, into one block;
// every other byte goes out unchanged and the sum byte covers the altered block.
TEST_P(ScrambleTest, OnlyTheRecordBytesOfOneBlockChange) {
  const ScrambleCase c = GetParam();
  frm->edition.ImageSignature = "TDMTDMTDM1";
  frm->edition.ImageSignatureLength = 10;
  frm->edition.ScrambleMode = 1;
  const std::string header =
      "TDMTDMTDM1"
      "0A0B0C"
      "112233"
      "445566"
      "0000000064"
      "Z"
      "STB-7000"
      "x";
  const std::string payload = Pattern(static_cast<std::size_t>(c.block_count) * 1024, 11);
  LoadImage("box.bin", header, payload, c.block_count, c.type);
  view.SetEditText(EditBox::edModelName, "STB-7000");
  // Signature (10 bytes), model name from the edit box (8) and header bytes 10..19 (10), which
  // must total 28 to match the range the expected block is altered over.
  const std::string record =
      "TDMTDMTDM1"
      "STB-7000" +
      header.substr(10, 10);
  ASSERT_EQ(record.size(), 28u);

  Say("REQUEST_DOWNLOAD");
  for (int i = 0; i < c.block_count; ++i) {
    std::string expected = Block(payload, static_cast<std::size_t>(i));
    if (i == c.changed_block) {
      // char addition wraps, so the expected bytes match the tool's mod-256 addition.
      for (int k = 0; k < 28; ++k)
        expected[static_cast<std::size_t>(c.base + k)] =
            static_cast<char>(expected[static_cast<std::size_t>(c.base + k)] + record[k]);
    }
    const std::string sent = RequestBlock();
    EXPECT_EQ(sent.substr(0, 1024), expected) << "block " << i;
    EXPECT_EQ(static_cast<std::uint8_t>(sent[1024]), Sum(expected)) << "block " << i;
    Say("1024DOWN_SUCCESS");
  }
}

// ZCODE carries the record at the start of block 0, CODE and DATABASE at offset 996 of the last
// block, which leaves exactly 28 bytes to the block end; a one-block CODE image gets no record at
// all.
INSTANTIATE_TEST_SUITE_P(Types, ScrambleTest,
                         ::testing::Values(ScrambleCase{"ZCODE", 4, 0, 0},
                                           ScrambleCase{"ZCODE", 1, 0, 0},
                                           ScrambleCase{"CODE", 4, 3, 996},
                                           ScrambleCase{"DATABASE", 8, 7, 996},
                                           ScrambleCase{"CODE", 1, -1, 0}),
                         [](const auto& info) {
                           // Type and count together keep each generated name unique, e.g.
                           // ZCODE_4_blocks and ZCODE_1_blocks.
                           return std::string(info.param.type) + "_" +
                                  std::to_string(info.param.block_count) + "_blocks";
                         });

// ScrambleMode is not set here, so even a ZCODE first block goes out unaltered.
TEST_F(DownloadTest, ScrambleOffSendsTheFileAsItIs) {
  const std::string payload = Pattern(4096, 5);
  LoadImage("box.bin", kHeader, payload, 4, "ZCODE");
  Say("REQUEST_DOWNLOAD");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(RequestBlock().substr(0, 1024), Block(payload, static_cast<std::size_t>(i)));
    Say("1024DOWN_SUCCESS");
  }
}

// The record still starts at offset 996 of the last block although only 1000 of its bytes come
// from the file; additions that would land on the padding are dropped, so bytes 1000 onward stay
// zero.
TEST_F(DownloadTest, LastBlockShorterThanTheRecordLosesTheAdditionsAtThePadding) {
  frm->edition.ImageSignature = "QUIV";
  frm->edition.ImageSignatureLength = 4;
  frm->edition.ScrambleMode = 1;
  const std::string payload = Pattern(3 * 1024 + 1000, 13);  // last block: 1000 file bytes
  LoadImage("box.bin", kHeader, payload, 4, "CODE");
  view.SetEditText(EditBox::edModelName, "QV");
  Say("REQUEST_DOWNLOAD");
  for (int i = 0; i < 3; ++i) {
    RequestBlock();
    Say("1024DOWN_SUCCESS");
  }
  const std::string last = RequestBlock().substr(0, 1024);
  EXPECT_EQ(last.substr(0, 996), payload.substr(3072, 996));
  // Bytes 996..999 are file bytes with the record added; the rest is padding.
  EXPECT_NE(last.substr(996, 4), payload.substr(3072 + 996, 4));
  EXPECT_EQ(last.substr(1000), std::string(24, '\0'));
}

// After RAMCRC_SUCCESS a new REQUEST_DOWNLOAD sends the same block unscrambled, and the total
// checksum keeps the first run's value and adds onto it, truncated to one byte.
TEST_F(DownloadTest, SecondDownloadWithoutResetContinuesTheOldSums) {
  frm->edition.ImageSignature = "QUIV";
  frm->edition.ImageSignatureLength = 4;
  frm->edition.ScrambleMode = 1;
  const std::string payload = Pattern(1024, 17);
  LoadImage("box.bin", kHeader, payload, 1, "ZCODE");
  view.SetEditText(EditBox::edModelName, "QV");
  Say("REQUEST_DOWNLOAD");
  const std::string first = RequestBlock();
  Say("1024DOWN_SUCCESS");
  Say("RAMCRC_SUCCESS");
  const std::uint8_t after_first = frm->transfer.TotalChecksum;

  Say("REQUEST_DOWNLOAD");
  const std::string second = RequestBlock();
  EXPECT_EQ(second.substr(0, 1024), payload);  // no first-block scramble now
  EXPECT_NE(first, second);
  Say("1024DOWN_SUCCESS");
  EXPECT_EQ(frm->transfer.TotalChecksum, static_cast<std::uint8_t>(after_first + Sum(payload)));
}

// At engineer level an unconverted file is sent from byte 0 regardless of a stale DataOffset,
// while a converted one still starts after its header.
TEST_F(DownloadTest, EngineerSendsAnUnconvertedFileFromItsFirstByte) {
  const std::string raw = Pattern(1500, 19);
  LoadImage("raw.bin", "", raw, 4);
  frm->image.ConvertedImage = false;
  frm->image.DataOffset = 77;  // left over from an earlier load
  frm->levels.EngineerLevel = true;
  Say("REQUEST_DOWNLOAD");
  EXPECT_EQ(RequestBlock().substr(0, 1024), raw.substr(0, 1024));

  frm->levels.EngineerLevel = false;  // a converted file skips its header
  LoadImage("conv.bin", kHeader, raw, 4);
  frm->levels.EngineerLevel = true;
  Say("REQUEST_DOWNLOAD");
  EXPECT_EQ(RequestBlock().substr(0, 1024), raw.substr(0, 1024));
}

// Download shows "Downloading..." black on cyan; RAMCRC_SUCCESS turns it to "UnCompressing..."
// white on blue.
TEST_F(DownloadTest, StatusLogoInFactoryAndQuivOnly) {
  LoadImage("box.bin", kHeader, Pattern(10), 4, "ZCODE");
  Say("REQUEST_DOWNLOAD");
  Say("RAMCRC_SUCCESS");
  const std::vector<std::string> expected = {
      "#label lblLogoName Downloading...", "#logo shown 0,255,255 0,0,0",
      "#label lblLogoName UnCompressing...", "#logo shown 0,0,255 255,255,255"};
  std::vector<std::string> logo;
  // rfind at position 0 is a prefix test.
  for (const auto& t : view.trace)
    if (t.find("lblLogoName") != std::string::npos || t.rfind("#logo", 0) == 0) logo.push_back(t);
  EXPECT_EQ(logo, expected);
  EXPECT_EQ(view.console.back(), ">> Wait a moment..., target un-compressing...");
}

class OtherEditionDownloadTest : public TransferFixture {
 protected:
  OtherEditionDownloadTest() : TransferFixture(EditionConfig{"TRIDELMORE", true}) {}
};

// This edition sets no logo label while downloading; at RAMCRC_SUCCESS the label text still
// changes, but the trace records the logo as hidden.
TEST_F(OtherEditionDownloadTest, ShowsNoDownloadLogoButStillTheUncompressNotice) {
  LoadImage("box.bin", kHeader, Pattern(10), 4, "ZCODE");
  Say("REQUEST_DOWNLOAD");
  EXPECT_EQ(view.labels.count(Label::lblLogoName), 0u);
  Say("RAMCRC_SUCCESS");
  EXPECT_EQ(view.labels[Label::lblLogoName], "UnCompressing...");
  // The edition hides the logo label: the new text and colours stay hidden.
  ASSERT_FALSE(view.trace.empty());
  EXPECT_EQ(view.trace.back(), "#logo hidden 0,0,255 255,255,255");
}

// A missing file gives one message with its path and the system error text, sends no block, moves
// no counter on confirmations, leaks no descriptor, and a later download of the restored file
// starts normally.
TEST_F(DownloadTest, UnopenableFileIsReportedAndNoBlockIsMadeUp) {
  LoadImage("box.bin", kHeader, Pattern(4096), 4);
  // Removed after LoadImage so the image fields still point at it.
  std::filesystem::remove(Path("box.bin"));
  const int descriptors = OpenDescriptorCount();
  Say("REQUEST_DOWNLOAD");
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_NE(window.messages[0].find(Path("box.bin")), std::string::npos);
  EXPECT_NE(window.messages[0].find("No such file or directory"), std::string::npos);
  EXPECT_EQ(view.labels.count(Label::lblLogoName), 0u);

  EXPECT_EQ(RequestBlock(), "");
  Say("1024DOWN_SUCCESS");
  EXPECT_EQ(frm->transfer.BlocksSent, 0);
  EXPECT_EQ(frm->transfer.TotalChecksum, 0);
  Say("RAMCRC_SUCCESS");
  EXPECT_EQ(OpenDescriptorCount(), descriptors);

  // Once the file is back, the next download works as usual.
  const std::string payload = Pattern(2048, 23);
  LoadImage("box.bin", kHeader, payload, 4);
  Say("REQUEST_DOWNLOAD");
  EXPECT_EQ(RequestBlock().substr(0, 1024), payload.substr(0, 1024));
}

TEST_F(DownloadTest, FileThatCannotBeReadIsReportedAndNothingIsSent) {
  // A regular file that opens but fails the read (its first page is unmapped).
  const std::string unreadable = "/proc/self/mem";
  // Skipped where the process has no /proc/self/mem.
  if (!std::filesystem::exists(unreadable)) GTEST_SKIP() << "no such file on this system";
  // Set directly rather than through LoadImage, which would write to the file.
  frm->image.ImageFileName = unreadable;
  frm->image.BlockCount = 4;
  const int descriptors = OpenDescriptorCount();
  Say("REQUEST_DOWNLOAD");
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_NE(window.messages[0].find("Cannot read file \"" + unreadable + "\""), std::string::npos)
      << window.messages[0];
  EXPECT_EQ(RequestBlock(), "");
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// A named pipe would hold the open until a writer came; it and a directory
// are refused at the open, for the image and for the database download's
// fixed file alike.
TEST_F(DownloadTest, FilesThatAreNotRegularAreRefusedAtTheOpen) {
  LoadImage("box.bin", kHeader, Pattern(4096, 31), 4);
  const std::string fifo = Path("pipe.bin");
  // Skipped where named pipes can't be created.
  if (!test::MakeFifo(fifo)) GTEST_SKIP() << "no named pipes here";
  std::filesystem::create_directory(Path("dir.bin"));
  // In DbToStb mode the tool opens this fixed relative name, which lands in the temp directory
  // because that is the current directory.
  ASSERT_TRUE(test::MakeFifo(Path("~temp_dsr.qdb")));
  // Each case: image file name, mode, and the name the refusal must quote; the database case
  // quotes the relative name, not the image.
  const struct {
    std::string image;
    OperationMode mode;
    std::string refused;
  } cases[] = {
      {fifo, OperationMode::Upgrade, fifo},
      {Path("dir.bin"), OperationMode::Upgrade, Path("dir.bin")},
      {Path("box.bin"), OperationMode::DbToStb, "~temp_dsr.qdb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    frm->image.ImageFileName = c.image;
    frm->rx.OperationMode = c.mode;
    // Cleared per case so each check sees only its own message.
    window.messages.clear();
    // Picks the FIFO that the case's mode would open for ReturnsWithoutAWriter; the directory case
    // reuses the image FIFO.
    const std::string pipe = c.mode == OperationMode::DbToStb ? Path("~temp_dsr.qdb") : fifo;
    ASSERT_TRUE(test::ReturnsWithoutAWriter(pipe, [&] { Say("REQUEST_DOWNLOAD"); }));
    EXPECT_EQ(window.messages, std::vector<std::string>{"Cannot open file \"" + c.refused +
                                                        "\". not a regular file"});
    EXPECT_EQ(RequestBlock(), "");
  }
}

// Success confirmations arriving before any REQUEST_DOWNLOAD must not send, count, move the bar or
// raise a message.
TEST_F(DownloadTest, ConfirmationsWithNoFileOpenChangeNothing) {
  LoadImage("box.bin", kHeader, Pattern(4096), 4);
  Say("1024DOWN_SUCCESS");
  Say("RAMCRC_SUCCESS");
  Say("1024DOWN_SUCCESS");
  EXPECT_EQ(RequestBlock(), "");
  EXPECT_EQ(frm->transfer.BlocksSent, 0);
  EXPECT_EQ(view.progress[0], 0);
  EXPECT_TRUE(window.messages.empty());
}

// Repeated REQUEST_DOWNLOAD closes the previous stream before reopening, so the descriptor count
// stays at its one-open-file level and sending restarts at block 0.
TEST_F(DownloadTest, NewDownloadClosesTheOldFileFirst) {
  const std::string payload = Pattern(4096, 29);
  LoadImage("box.bin", kHeader, payload, 4);
  Say("REQUEST_DOWNLOAD");
  const int descriptors = OpenDescriptorCount();
  RequestBlock();
  Say("1024DOWN_SUCCESS");
  for (int i = 0; i < 5; ++i) Say("REQUEST_DOWNLOAD");
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_EQ(RequestBlock().substr(0, 1024), payload.substr(0, 1024));
}

// RESPONSE_DOWNLOAD_FAIL only logs; the stream is left open.
TEST_F(DownloadTest, FailedDownloadIsOnlyLogged) {
  LoadImage("box.bin", kHeader, Pattern(4096), 4);
  Say("REQUEST_DOWNLOAD");
  Say("RESPONSE_DOWNLOAD_FAIL");
  EXPECT_EQ(view.console.back(), "DownLoad Failed");
  EXPECT_TRUE(frm->transfer.ReadStream);
}

// In DbToStb the block count and start block come from the loaded image (4 and 768), but the data
// is ~temp_dsr.qdb from its first byte: 1500 bytes fill one block and 476 of the second, and the
// rest is zeros.
TEST_F(DownloadTest, DatabaseDownloadSendsTempDsrFromItsFirstByteWithPadding) {
  LoadImage("db.qdf", kHeader, Pattern(192), 4, "QDBASE", 768);
  frm->rx.OperationMode = OperationMode::DbToStb;
  const std::string database = Pattern(1500, 31);
  WriteWholeFile(Path("~temp_dsr.qdb"), database);
  Say("REQUEST_BLOCK");
  Say("REQUEST_START_BLOCK");
  // No TakeWritten between the two requests, so both four-digit replies appear back to back.
  EXPECT_EQ(serial.TakeWritten(), "00040768");
  Say("REQUEST_DOWNLOAD");
  for (int i = 0; i < 4; ++i) {
    const std::string expected = Block(database, static_cast<std::size_t>(i));
    const std::string sent = RequestBlock();
    EXPECT_EQ(sent.substr(0, 1024), expected) << i;
    EXPECT_EQ(static_cast<std::uint8_t>(sent[1024]), Sum(expected)) << i;
    Say("1024DOWN_SUCCESS");
  }
}

// With a CODE image and scramble on, the first database block goes out as written while the last
// keeps only its first 996 bytes.
TEST_F(DownloadTest, DatabaseDownloadScramblesTheLastBlockForANonZcodeImage) {
  frm->edition.ImageSignature = "QUIV";
  frm->edition.ImageSignatureLength = 4;
  frm->edition.ScrambleMode = 1;
  LoadImage("box.bin", kHeader, Pattern(100), 2, "CODE");
  view.SetEditText(EditBox::edModelName, "QV");
  frm->rx.OperationMode = OperationMode::DbToStb;
  const std::string database = Pattern(2048, 37);
  WriteWholeFile(Path("~temp_dsr.qdb"), database);
  Say("REQUEST_DOWNLOAD");
  EXPECT_EQ(RequestBlock().substr(0, 1024), database.substr(0, 1024));
  Say("1024DOWN_SUCCESS");
  const std::string last = RequestBlock().substr(0, 1024);
  EXPECT_EQ(last.substr(0, 996), database.substr(1024, 996));
  EXPECT_NE(last.substr(996), database.substr(2020));
}

// With ~temp_dsr.qdb never written, the open fails, the message names it and no stream is left
// open.
TEST_F(DownloadTest, MissingTempDsrIsReportedByName) {
  LoadImage("box.bin", kHeader, Pattern(100), 4);
  frm->rx.OperationMode = OperationMode::DbToStb;
  Say("REQUEST_DOWNLOAD");
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_NE(window.messages[0].find("~temp_dsr.qdb"), std::string::npos);
  EXPECT_EQ(RequestBlock(), "");
  EXPECT_FALSE(frm->transfer.ReadStream);
}

}  // namespace
}  // namespace stb::test
