// The handshake as the box drives it, through the receive entry: bytes fed
// to the recording channel are framed, dispatched and answered.

#include <gtest/gtest.h>

#include <vector>

#include "Rig.h"
#include "image/ImageHeader.h"

namespace stb {
namespace {

using test::Rig;
using test::ScratchDir;
using Lines = std::vector<std::string>;

// Builds the raw record that follows BL_FLASH_INFO: a four-byte lead, the size class, the chip
// id's high then low byte, and 26 line feeds of filler, 33 bytes in all. The receive side has to
// take these by count, since the lead and filler would otherwise read as empty lines.
std::string FlashRecord(std::uint8_t size_class, std::uint8_t chip_high, std::uint8_t chip_low) {
  // Line feeds and carriage returns inside the record are data.
  std::string record = "\n\r\n\r";
  record += static_cast<char>(size_class);
  record += static_cast<char>(chip_high);
  record += static_cast<char>(chip_low);
  record += std::string(26, '\n');
  return record;
}

class HandshakeConversationTest : public ::testing::Test {
 protected:
  // The config defaults to an empty EditionConfig and is moved into the Rig.
  explicit HandshakeConversationTest(EditionConfig config = {}) : rig(std::move(config)) {}

  // Writes an image whose header carries the current edition's signature, fixed versions and start
  // block 64, followed by payload bytes, then loads it. Console lines from loading are discarded
  // and the poll timer restarted, so each test starts with an empty console and a running poll.
  void LoadImage(char type, const std::string& model, std::size_t payload) {
    ImageHeaderFields f;
    f.Signature = rig->edition.ImageSignature;
    f.HardwareVersion = {0x24, 0x15, 0xC0};
    f.SoftwareVersion = {0x01, 0x02, 0x03};
    f.StartBlock = 64;
    f.TypeLetter = type;
    f.ModelName = model;
    rig->image.ImageFileName =
        dir.Write("image.bin", EncodeImageHeader(f) + std::string(payload, '\x5A'));
    ASSERT_TRUE(rig->LoadImageFile());
    rig.view.TakeConsole();
    rig->Timer1->SetInterval(kPollIntervalMs);
  }
  std::string Label3() { return rig.view.labels[Label::Label3]; }

  ScratchDir dir;
  Rig rig;
};

TEST_F(HandshakeConversationTest, NewerLoaderUpgradeUpToAck) {
  LoadImage('C', "NV-4030K", 786432);
  rig.serial.Feed("REQUEST_V117\r\n");
  // The version request alone stops the poll: the last interval set is 0.
  EXPECT_EQ(rig.window.LastTimerInterval(), 0);
  EXPECT_EQ(rig->box.LoaderVersion, 0x117);

  // A 1M record: size class 0x11 gives flash kind 0, and bytes 0x27 and 0x81 join into chip id
  // 0x2781. Framing runs across the whole feed, so the answer is written before the next message
  // arrives.
  rig.serial.Feed("BL_FLASH_INFO\r\n" + FlashRecord(0x11, 0x27, 0x81) + "BL_FLASH_END\r\n");
  EXPECT_EQ(rig->box.FlashKind, 0);
  EXPECT_EQ(rig->box.FlashChipId, 0x2781);
  EXPECT_EQ(rig.serial.TakeWritten(), "PC___");
  EXPECT_EQ(rig.view.TakeConsole(),
            (Lines{"-. Target loader version :L 117",
                   "-----------> Front :: MICOM used (connector: 11pin)",
                   "-----------> Target 1M Flash.", "-----------> Target SST FLASH-1M."}));

  // The version report may arrive in pieces.
  rig.serial.Feed("REQUEST_VERSION:51,55,49,NV-40");
  // Nothing is answered until the report's line end arrives; the model name split across the two
  // feeds is joined back together.
  EXPECT_EQ(rig.serial.TakeWritten(), "");
  rig.serial.Feed("30K,01,02,03,24,15,C0\r\n");
  const std::string target = "L 117, u-C[1] , FLS[1M], NV-4030K, H/W(24.15.C0), S/W(01.02.03)";
  EXPECT_EQ(Label3(), target);
  EXPECT_EQ(
      rig.view.TakeConsole(),
      (Lines{"//==================================================", "// Target: " + target,
             "//==================================================", "-. STB Model   : NV-4030K",
             "-. STB H/W Ver : 24.15.C0", "-. STB S/W Ver : 01.02.03"}));
  // Model, hardware and software versions agree with the loaded header, so the box is
  // acknowledged.
  EXPECT_EQ(rig.serial.TakeWritten(), "ack");

  // The box's ACK completes the connection and leaves the controls disabled.
  rig.serial.Feed("ACK\n");
  EXPECT_EQ(rig.view.TakeConsole(), Lines{"Connect Success"});
  EXPECT_FALSE(rig.view.controls_enabled);
}

TEST_F(HandshakeConversationTest, OldLoaderWithBanner) {
  LoadImage('L', "NV-4030K", 1000);
  // An older loader announces itself with a TargetInfo line and a banner instead of REQUEST_V; the
  // banner's 2.0.2 becomes 0x202.
  rig.serial.Feed(
      "TargetInfo:5518 ready\r\n5518 DVB-T STB Boot-Loader SW\t Version 2.0.2(new)\r\n");
  EXPECT_EQ(rig->box.LoaderVersion, 0x202);
  rig.serial.Feed("REQUEST_MODE\r\n");
  EXPECT_EQ(rig.view.TakeConsole(),
            (Lines{":>5518 ready", "-. Target loader version : 2.02", "Target 1M Flash."}));
  EXPECT_EQ(Label3(), "L 202, u-C[0], FLS[1M]");
  EXPECT_EQ(rig.serial.TakeWritten(), "BL___");
  EXPECT_EQ(rig.window.LastTimerInterval(), 0);
}

// The same loader version is answered by chip: BL256 with chip 0x2782, and no answer at all with
// 0x22C4.
TEST_F(HandshakeConversationTest, NewerLoaderAnswersLoaderImagesByChip) {
  LoadImage('m', "NV-4030K", 1000);
  rig.serial.Feed("REQUEST_V217\nBL_FLASH_INFO\n" + FlashRecord(0x21, 0x27, 0x82) +
                  "BL_FLASH_END\n");
  EXPECT_EQ(rig->box.FlashKind, 1);
  EXPECT_EQ(rig.serial.TakeWritten(), "BL256");

  rig.serial.Feed("REQUEST_V217\nBL_FLASH_INFO\n" + FlashRecord(0x21, 0x22, 0xC4) +
                  "BL_FLASH_END\n");
  EXPECT_EQ(rig.serial.TakeWritten(), "");
}

TEST_F(HandshakeConversationTest, RefusedBoxEndsTheJobWithoutAnswer) {
  LoadImage('C', "NV-4030K", 786432);
  rig.serial.Feed("REQUEST_V117\nBL_FLASH_INFO\n" + FlashRecord(0x11, 0, 0x16) + "BL_FLASH_END\n");
  rig.serial.TakeWritten();
  rig.view.TakeConsole();
  // Controls are disabled first so the test can see the refusal turn them back on.
  rig.view.SetControlsEnabled(false);
  rig.serial.Feed("REQUEST_VERSION:1,2,3,AB-4100,01,02,03,24,15,C0\n");
  const Lines lines = rig.view.TakeConsole();
  ASSERT_GE(lines.size(), 2u);
  // The mismatch line comes just before the closing failure line, and no ack is written.
  EXPECT_EQ(lines[lines.size() - 2], "Target Model Mismatch : AB-4100");
  EXPECT_EQ(lines.back(), "Upgrade Fail");
  EXPECT_EQ(rig.serial.TakeWritten(), "");
  EXPECT_TRUE(rig.view.controls_enabled);
}

// In database upload mode size class 0x41 sets flash kind 4, and the answer is QDATA even though a
// code image is loaded.
TEST_F(HandshakeConversationTest, DatabaseUploadModeAsksForTheDataArea) {
  LoadImage('C', "NV-4030K", 786432);
  rig->rx.OperationMode = OperationMode::DbToPc;
  rig.serial.Feed("REQUEST_V117\nBL_FLASH_INFO\n" + FlashRecord(0x41, 0, 0x16) + "BL_FLASH_END\n");
  EXPECT_EQ(rig->box.FlashKind, 4);
  EXPECT_EQ(rig.serial.TakeWritten(), "QDATA");
}

// Runs the whole start-up path: ResetController reopens the closed port, loads the image named in
// ImageFileName and starts talking to the box.
TEST_F(HandshakeConversationTest, ResetLoadsTheImageOpensThePortAndTheBoxIsAnswered) {
  ImageHeaderFields f;
  f.Signature = "QUIV";
  f.HardwareVersion = {0x24, 0x15, 0xC0};
  f.TypeLetter = 'Z';
  f.ModelName = "NV-4030K";
  // The header's keyword carries the edition supervisor code.
  f.Keyword = rig->codes.EditionSupervisorCode;
  rig->image.ImageFileName = dir.Write("zcode.bin", EncodeImageHeader(f) + std::string(5000, 'Z'));
  rig.serial.open = false;

  rig->ResetController();
  EXPECT_TRUE(rig.serial.IsOpen());
  EXPECT_EQ(rig->image.ImageType, "ZCODE");
  EXPECT_EQ(rig->edition.ScrambleMode, 1);
  // Reset writes one byte at once and another on the first timer tick.
  EXPECT_EQ(rig.serial.TakeWritten(), "\x07");
  rig.window.TickTimers();
  EXPECT_EQ(rig.serial.TakeWritten(), "\x1F");

  rig.serial.Feed("REQUEST_V117\nBL_FLASH_INFO\n" + FlashRecord(0x21, 0x27, 0x82) +
                  "BL_FLASH_END\n");
  // Output is collected only after a timer tick, so a poll byte written by that tick would appear
  // in the same string; only UPZIP does.
  rig.window.TickTimers();
  EXPECT_EQ(rig.serial.TakeWritten(), "UPZIP");
  // The version report and the ACK arrive in one feed and are handled in order.
  rig.serial.Feed("REQUEST_VERSION:1,2,3,NV-4030K,00,00,01,24,15,C0\nACK\n");
  EXPECT_EQ(rig.serial.TakeWritten(), "ack");
  EXPECT_FALSE(rig.view.controls_enabled);
}

}  // namespace
}  // namespace stb
