/*
 * Drives the controller through whole serial exchanges: text and blocks fed to the fixture's
 * serial object as the box would send them, then the written replies, progress bars, console
 * lines, messages and saved files are checked. The cases cover a download that the box abandons,
 * Enter after an upgrade's success, a full upgrade scripted from the simulated box's profile, and,
 * in the database edition, an upload to a file and a download of the saved database.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransferFixture.h"
#include "sim/BoxProfile.h"

// Whole exchanges as the box drives them: bytes in through the receive
// entry, bytes out on the recording channel.

namespace stb::test {
namespace {

// Blocks travel as 1024 data bytes plus this check byte, the low byte of Sum(data): 1025 bytes on
// the wire.
std::string WithCheckByte(const std::string& data) {
  return data + std::string(1, static_cast<char>(Sum(data)));
}

// The replies checked below, "00040064" for 4 blocks and "00080064" for 8, put the block count
// first, then start block 64 from this header.
const std::string kHeader =
    "QUIV010000104508022800"
    "0000000064"
    "C"
    "QV"
    "x";

// Index 5 of a 6000-byte payload gives bytes 5120..5999 plus 144 zero bytes; any index past the
// end gives 1024 zeros.
std::string Block(const std::string& payload, std::size_t index) {
  std::string block = index * 1024 < payload.size() ? payload.substr(index * 1024, 1024) : "";
  block.resize(1024, '\0');
  return block;
}

class ConversationTest : public TransferFixture {};

TEST_F(ConversationTest, DownloadInOddPiecesThenTheBoxGivesUpAndEnterResets) {
  const std::string payload = Pattern(3000, 41);
  LoadImage("box.bin", kHeader, payload, 4);
  const std::string box =
      "REQUEST_BLOCK\r\nREQUEST_START_BLOCK\r\nREQUEST_DOWNLOAD\r\nREQUEST_1024DOWN:0064\r\n"
      "1024DOWN_SUCCESS:0064\r\nREQUEST_1024DOWN:0065\r\n";
  // Feeding seven bytes at a time splits lines across reads, so the controller has to reassemble
  // them before answering.
  for (std::size_t at = 0; at < box.size(); at += 7) serial.Feed(box.substr(at, 7));
  const std::string sent = serial.TakeWritten();
  // The 8-byte start reply, then one 1025-byte block for each of the two block requests, 0064 and
  // 0065.
  ASSERT_EQ(sent.size(), 8u + 2 * 1025u);
  EXPECT_EQ(sent.substr(0, 8), "00040064");
  EXPECT_EQ(sent.substr(8, 1024), payload.substr(0, 1024));
  // The second block starts at 8 + 1025, past the first block's check byte.
  EXPECT_EQ(sent.substr(8 + 1025, 1024), payload.substr(1024, 1024));

  // The port is closed inside the notification; the rest of the read is
  // still framed, and its replies go nowhere.
  serial.Feed("NO_ACKNOWLEDGE with PC.\nREQUEST_BLOCK\n");
  EXPECT_FALSE(serial.open);
  EXPECT_EQ(serial.TakeWritten(), "\x07");  // the reset's byte, sent before the port closed
  EXPECT_FALSE(frm->transfer.ReadStream);
  EXPECT_EQ(view.connect_caption, "Disconnected");

  // Clears the console so that front() below is the first line Enter prints.
  view.TakeConsole();
  frm->FormKeyPress('\r');
  EXPECT_EQ(view.TakeConsole().front(), "[ Upgrade mode. ]");
  EXPECT_EQ(frm->rx.OperationMode, OperationMode::Upgrade);
}

TEST_F(ConversationTest, EnterDoesNothingWhileThePortIsStillOpenAfterUpgradeSuccess) {
  frm->image.BlockCount = 4;
  serial.Feed("UPGRADE_SUCCESS\n");
  view.TakeConsole();
  frm->FormKeyPress('\r');
  EXPECT_TRUE(view.TakeConsole().empty());
  // Only after the box's notice closes the port does Enter reset to upgrade mode.
  serial.Feed("NO_ACKNOWLEDGE with PC.\n");
  EXPECT_FALSE(serial.open);
  view.TakeConsole();
  frm->FormKeyPress('\r');
  EXPECT_EQ(view.TakeConsole().front(), "[ Upgrade mode. ]");
}

// The box's side written from the simulated box's own description of it.
TEST_F(ConversationTest, WholeUpgradeFromHandshakeToTheEndOfTheJob) {
  const sim::BoxProfile box = *sim::ProfileByName("default");
  const std::string payload = Pattern(6000, 43);  // 6 blocks, sent as 8
  const std::string header =
      "QUIV010000104508022800"
      "0000000064"
      "C"
      "QV-9000"
      "x";
  WriteWholeFile(Path("demo.bin"), header + payload);
  frm->image.ImageFileName = Path("demo.bin");
  frm->ResetController();
  ASSERT_EQ(frm->image.BlockCount, 8);
  ASSERT_EQ(frm->image.StartBlock, 64);
  serial.TakeWritten();

  // The handshake text comes from the profile, so this case follows whatever the simulated box
  // would send.
  serial.Feed("REQUEST_V" + sim::LoaderVersionText(box.loader_version) + "\n");
  serial.Feed("BL_FLASH_INFO\n" + sim::FlashReport(box) + "BL_FLASH_END\n");
  const std::string token = serial.TakeWritten();
  // The reply to the flash report must be a token that the simulated box maps to a job.
  ASSERT_TRUE(sim::JobForToken(token).has_value()) << token;
  serial.Feed("REQUEST_VERSION:" + sim::VersionReport(box) + "\n");
  EXPECT_EQ(serial.TakeWritten(), "ack");
  serial.Feed("ACK\n");
  EXPECT_FALSE(view.controls_enabled);

  serial.Feed("REQUEST_BLOCK\nREQUEST_START_BLOCK\nREQUEST_DOWNLOAD\n");
  EXPECT_EQ(serial.TakeWritten(), "00080064");
  // Only the data bytes are summed, never the check bytes; the reply to REQUEST_TOTALCRC is the
  // low byte of this total.
  unsigned total = 0;
  for (int i = 0; i < 8; ++i) {
    serial.Feed("REQUEST_1024DOWN:" + sim::BlockNumber(64 + i) + "\n");
    const std::string sent = serial.TakeWritten();
    ASSERT_EQ(sent.size(), 1025u);
    EXPECT_EQ(sent.substr(0, 1024), Block(payload, static_cast<std::size_t>(i))) << i;
    total += Sum(sent.substr(0, 1024));
    serial.Feed("1024DOWN_SUCCESS:" + sim::BlockNumber(64 + i) + "\n");
  }
  serial.Feed("REQUEST_TOTALCRC\n");
  EXPECT_EQ(serial.TakeWritten(), std::string(1, static_cast<char>(total & 0xFF)));
  serial.Feed("DOWN_SUCCESS\nRAMCRC_SUCCESS\nFLASH_WRITE\n4096FLASH_WRITE\n4096FLASH_WRITE\n");
  EXPECT_EQ(view.progress[0], 100);
  EXPECT_EQ(view.progress[1], 50);
  serial.Feed("FLASHCRC_SUCCESS\nUPGRADE_SUCCESS\n");
  EXPECT_EQ(view.progress[1], 100);
  // The controls, disabled since ACK, are enabled again by UPGRADE_SUCCESS.
  EXPECT_TRUE(view.controls_enabled);
  EXPECT_EQ(view.console.back(), "  ");
  EXPECT_EQ(serial.TakeWritten(), "");
}

class DbRxConversationTest : public TransferFixture {
 protected:
  DbRxConversationTest() : TransferFixture(EditionConfig{"QUIV", false}) {}
};

TEST_F(DbRxConversationTest, TypedCodeThenTheBoxsAckGivesASavedDatabase) {
  // Typing this code key by key switches the controller to DbToPc mode.
  frm->SetDbRxCode("kwpfmuv");
  frm->image.ImageFileName = Path("shop.bin");
  frm->image.LeadTriple = {1, 2, 3};
  view.SetEditText(EditBox::edModelName, "QV-9000");
  for (char key : std::string("kwpfmuv")) frm->FormKeyPress(key);
  ASSERT_EQ(frm->rx.OperationMode, OperationMode::DbToPc);
  frm->image.ImageFileName = Path("shop.bin");  // the loader had no such file to load
  view.SetControlsEnabled(false);               // as the box's "ACK" left them

  serial.TakeWritten();
  serial.Feed("ack\n");
  // The answer to "ack" requests the first block at the area's start, 1024.
  EXPECT_EQ(serial.TakeWritten(), "REQUEST_DOWNLOAD\nREQUEST_1024DOWN:1024\n");
  // Saved header: edition prefix, lead triple 01 02 03, zero hardware and software versions, start
  // block 1024 in ten digits, S, the model name, then x.
  std::string expected =
      "QUIV010203000000000000"
      "0000001024"
      "S"
      "QV-9000"
      "x";
  // Blocks 1024 to 1279, each split into reads of 600 and 425 bytes, so a block's framing must
  // carry across reads.
  for (int block = 1024; block < 1280; ++block) {
    const std::string data = Pattern(1024, static_cast<unsigned>(block));
    const std::string wire = WithCheckByte(data);
    serial.Feed(wire.substr(0, 600));
    serial.Feed(wire.substr(600));
    expected += data;
  }
  const std::string requests = serial.TakeWritten();
  const std::string last =
      "1024DOWN_SUCCESS:1279\nREQUEST_TOTALCRC\nDOWN_SUCCESS\nREQUEST_E2PROM\n";
  // Only the tail is compared, from the last block's acknowledgement through the E2PROM request.
  ASSERT_GE(requests.size(), last.size());
  EXPECT_EQ(requests.substr(requests.size() - last.size()), last);
  const std::string eeprom = Pattern(1024, 77);
  // The E2PROM block uses the same check-byte framing and is appended after the flash blocks.
  serial.Feed(WithCheckByte(eeprom));
  EXPECT_EQ(serial.TakeWritten(), "E2PROMDOWN_SUCCESS\n");
  EXPECT_EQ(ReadWholeFile(Path("shop.qdf")), expected + eeprom);
  EXPECT_TRUE(view.controls_enabled);
  EXPECT_EQ(window.messages, std::vector<std::string>{"DB upload finished !"});
  EXPECT_TRUE(frm->rx.RawReceive);  // until the next reset
}

// A database saved by the upload, loaded again, gives the geometry of a
// database download; the bytes sent come from "~temp_dsr.qdb".
TEST_F(DbRxConversationTest, SavedDatabaseLoadsForTheDownloadOfTempDsr) {
  frm->rx.OperationMode = OperationMode::DbToPc;
  frm->box.FlashKind = 0;
  frm->image.ImageFileName = Path("shop.bin");
  view.SetEditText(EditBox::edModelName, "QV-9000");
  serial.Feed("ack\n");
  // With flash kind 0, 192 database blocks plus the E2PROM block make 193.
  for (int block = 0; block < 193; ++block) serial.Feed(WithCheckByte(Pattern(1024, block)));
  ASSERT_EQ(frm->image.ImageFileName, Path("shop.qdf"));

  // Selecting database-to-box loads the saved .qdf and takes it as a QDBASE image.
  frm->rdDBtoSTBClick();
  ASSERT_EQ(frm->rx.OperationMode, OperationMode::DbToStb);
  EXPECT_EQ(frm->image.ImageType, "QDBASE");
  const std::string database = Pattern(2500, 99);
  WriteWholeFile(Path("~temp_dsr.qdb"), database);
  serial.TakeWritten();
  serial.Feed("REQUEST_BLOCK\nREQUEST_START_BLOCK\nREQUEST_DOWNLOAD\n");
  EXPECT_EQ(serial.TakeWritten(), "00040768");
  for (int i = 0; i < 4; ++i) {
    serial.Feed("REQUEST_1024DOWN\n");
    // Blocks past the 2500 bytes of the database are zero-padded before their check byte is added.
    EXPECT_EQ(serial.TakeWritten(), WithCheckByte(Block(database, static_cast<std::size_t>(i))))
        << i;
    serial.Feed("1024DOWN_SUCCESS\n");
  }
  // The box giving up ends the read stream.
  serial.Feed("NO_ACKNOWLEDGE with PC.\n");
  EXPECT_FALSE(frm->transfer.ReadStream);
}

}  // namespace
}  // namespace stb::test
