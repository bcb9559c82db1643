#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TransferFixture.h"

namespace stb::test {
namespace {

std::string WithCheckByte(const std::string& data) {
  return data + std::string(1, static_cast<char>(Sum(data)));
}

std::string Line(const std::string& text) {
  return text + "\n";
}

std::string FourDigits(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", n);
  return text;
}

class DatabaseUploadTest : public TransferFixture {
 protected:
  // The geometry of the database area as selected for the box's flash.
  void BoxWithFlash(std::uint8_t kind) {
    frm->box.FlashKind = kind;
    frm->rx.OperationMode = OperationMode::DbToPc;
    const bool two_mb = kind == 1 || kind == 2;
    frm->image.StartBlock = frm->image.CurrentBlock = two_mb ? 1024 : 768;
    frm->image.BlockCount = two_mb ? 256 : 192;
  }

  void LoadedFile(const std::string& name) {
    frm->image.ImageFileName = name.empty() ? "" : Path(name);
    frm->image.LeadTriple = {1, 0, 0};
    frm->image.HardwareVersion = {0x10, 0x45, 0x08};
    frm->image.SoftwareVersion = {0x02, 0x28, 0x00};
    view.SetEditText(EditBox::edModelName, "QV-9000");
  }

  // Sends `bytes` in pieces of random sizes, each piece one notification.
  void SendInPieces(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1 + rng_() % 400);
      SendRaw(bytes.substr(at, n));
      at += n;
    }
  }

  // Starts an upload of box.bin's database and sends `blocks` blocks from
  // 768 while writes beyond `limit` bytes fail, as on a full disk; false
  // where the system has no such limit.
  bool UploadUnderSizeLimit(long limit, int blocks) {
    BoxWithFlash(0);
    LoadedFile("box.bin");
    FileSizeLimit size_limit(limit);
    if (!size_limit.Active()) return false;
    Say("ack");
    for (int block = 768; block < 768 + blocks; ++block)
      SendInPieces(WithCheckByte(Pattern(1024, block)));
    return true;
  }

  // A box whose flash kind leaves the area as set: blocks 768 and 769.
  void BoxWithSmallArea() {
    frm->box.FlashKind = 4;
    frm->rx.OperationMode = OperationMode::DbToPc;
    frm->image.StartBlock = frm->image.CurrentBlock = 768;
    frm->image.BlockCount = 2;
  }

  // The operator's reset (Enter with the port closed, a mode selection).
  void OperatorReset() {
    frm->ResetController();
    frm->DiscardPartialUpload();
    EXPECT_FALSE(frm->rx.RawReceive);
  }

  std::mt19937 rng_{12345};
};

TEST_F(DatabaseUploadTest, WholeUploadFromA1MbBox) {
  BoxWithFlash(0);
  LoadedFile("box_v3.bin");
  std::vector<std::pair<std::int64_t, std::int64_t>> told;  // bytes done, of total
  frm->OnUploadBytes = [&](std::int64_t done, std::int64_t total) {
    told.emplace_back(done, total);
  };
  Say("ack");
  EXPECT_EQ(view.TakeConsole(), std::vector<std::string>{"ack"});
  EXPECT_TRUE(frm->rx.RawReceive);
  EXPECT_EQ(serial.TakeWritten(), Line("REQUEST_DOWNLOAD") + Line("REQUEST_1024DOWN:0768"));

  std::string expected_file =
      "QUIV010000104508022800"
      "0000000768"
      "S"
      "QV-9000"
      "x";
  for (int block = 768; block < 960; ++block) {
    const std::string data = Pattern(1024, static_cast<unsigned>(block));
    if (block == 800) {  // one block arrives damaged and is asked for again
      std::string bad = WithCheckByte(data);
      bad[1024] = static_cast<char>(bad[1024] + 1);
      SendInPieces(bad);
      EXPECT_EQ(serial.TakeWritten(), Line("1024DOWN_ERR:0800") + Line("REQUEST_1024DOWN:0800"));
    }
    const int bar_before = view.progress[0];
    SendInPieces(WithCheckByte(data));
    expected_file += data;
    std::string reply = Line("1024DOWN_SUCCESS:" + FourDigits(block));
    if (block == 959) {
      reply += Line("REQUEST_TOTALCRC") + Line("DOWN_SUCCESS") + Line("REQUEST_E2PROM");
    } else {
      reply += Line("REQUEST_1024DOWN:" + FourDigits(block + 1));
    }
    ASSERT_EQ(serial.TakeWritten(), reply) << block;
    EXPECT_GE(view.progress[0], bar_before);
    if (block == 768) {
      EXPECT_EQ(view.progress[0], 1);
    }
  }
  EXPECT_EQ(view.progress[0], 100);
  EXPECT_TRUE(frm->rx.E2promPhase);
  EXPECT_TRUE(window.messages.empty());
  EXPECT_FALSE(std::filesystem::exists(Path("box_v3.qdf")));  // not in place before the end

  const std::string eeprom = Pattern(1024, 999);
  SendInPieces(WithCheckByte(eeprom));
  expected_file += eeprom;
  EXPECT_EQ(serial.TakeWritten(), Line("E2PROMDOWN_SUCCESS"));
  // Each accepted block, then the E2PROM block, of the 193 blocks in all;
  // the damaged copy counts for nothing.
  constexpr std::int64_t kAll = 193 * 1024;
  ASSERT_EQ(told.size(), 193u);
  for (std::size_t n = 0; n < told.size(); ++n) {
    EXPECT_EQ(told[n], std::make_pair(static_cast<std::int64_t>(n + 1) * 1024, kAll)) << n;
  }
  EXPECT_EQ(ReadWholeFile(Path("box_v3.qdf")), expected_file);
  EXPECT_EQ(DirectoryEntries(dir_), std::vector<std::string>{"box_v3.qdf"});
  EXPECT_EQ(frm->image.ImageFileName, Path("box_v3.qdf"));
  EXPECT_EQ(view.edits[EditBox::edFileName], Path("box_v3.qdf"));
  EXPECT_EQ(view.TakeConsole(),
            (std::vector<std::string>{"DB saved on", "\"" + Path("box_v3.qdf") + "\""}));
  EXPECT_EQ(window.messages, std::vector<std::string>{"DB upload finished !"});
  EXPECT_FALSE(frm->transfer.WriteStream);

  // Whatever the box sends afterwards goes nowhere and is not answered.
  SendRaw(WithCheckByte(Pattern(1024, 5)));
  EXPECT_EQ(serial.TakeWritten(), "");
  EXPECT_EQ(ReadWholeFile(Path("box_v3.qdf")), expected_file);
  EXPECT_EQ(window.messages.size(), 1u);
}

TEST_F(DatabaseUploadTest, WholeUploadFromA2MbBoxWithABadEepromBlock) {
  BoxWithFlash(1);
  LoadedFile("");  // no file loaded: the default name in the current directory
  view.SetEditText(EditBox::edModelName, "");
  Say("ack");
  EXPECT_EQ(serial.TakeWritten(), Line("REQUEST_DOWNLOAD") + Line("REQUEST_1024DOWN:1024"));
  std::string expected_file =
      "QUIV010000104508022800"
      "0000001024"
      "S"
      "x";
  ASSERT_EQ(expected_file.size(), 34u);
  // Each block in one read of all its 1025 bytes.
  for (int block = 1024; block < 1280; ++block) {
    const std::string data = Pattern(1024, static_cast<unsigned>(block));
    SendRaw(WithCheckByte(data));
    expected_file += data;
  }
  const std::string written = serial.TakeWritten();
  EXPECT_NE(written.find(Line("1024DOWN_SUCCESS:1279") + Line("REQUEST_TOTALCRC")),
            std::string::npos);
  EXPECT_EQ(written.find("1024DOWN_ERR"), std::string::npos);

  std::string eeprom = WithCheckByte(Pattern(1024, 4242));
  std::string bad = eeprom;
  bad[3] = static_cast<char>(bad[3] ^ 0x40);
  SendInPieces(bad);
  EXPECT_EQ(serial.TakeWritten(), Line("E2PROMDOWN_ERROR"));
  EXPECT_TRUE(window.messages.empty());
  SendInPieces(eeprom);
  EXPECT_EQ(serial.TakeWritten(), Line("E2PROMDOWN_SUCCESS"));
  EXPECT_EQ(ReadWholeFile(Path("~temp_db.qdf")), expected_file + eeprom.substr(0, 1024));
}

TEST_F(DatabaseUploadTest, BytesAfterTheCheckByteInTheSameReadAreDropped) {
  BoxWithFlash(0);
  LoadedFile("box.bin");
  Say("ack");
  serial.TakeWritten();
  const std::string data = Pattern(1024, 1);
  SendRaw(WithCheckByte(data) + "\n\n\n");
  EXPECT_EQ(serial.TakeWritten(), Line("1024DOWN_SUCCESS:0768") + Line("REQUEST_1024DOWN:0769"));
  EXPECT_EQ(frm->transfer.ReceiveCount, 0);
}

TEST_F(DatabaseUploadTest, InterruptedUploadLeavesThePreviousFileIntact) {
  WriteWholeFile(Path("box.qdf"), "the operator's last good copy");
  BoxWithFlash(0);
  LoadedFile("box.bin");
  Say("ack");
  for (int block = 768; block < 800; ++block) SendInPieces(WithCheckByte(Pattern(1024, block)));
  SendRaw(Pattern(300));                         // cut off in the middle of a block
  EXPECT_EQ(DirectoryEntries(dir_).size(), 2u);  // the old file and the upload in progress

  OperatorReset();
  EXPECT_EQ(DirectoryEntries(dir_), std::vector<std::string>{"box.qdf"});
  EXPECT_EQ(ReadWholeFile(Path("box.qdf")), "the operator's last good copy");
  EXPECT_TRUE(window.messages.empty());
}

TEST_F(DatabaseUploadTest, UnfinishedUploadIsRemovedWhenTheToolEnds) {
  WriteWholeFile(Path("box.qdf"), "old");
  BoxWithFlash(0);
  LoadedFile("box.bin");
  Say("ack");
  SendInPieces(WithCheckByte(Pattern(1024, 3)));
  frm.reset();
  EXPECT_EQ(DirectoryEntries(dir_), std::vector<std::string>{"box.qdf"});
  EXPECT_EQ(ReadWholeFile(Path("box.qdf")), "old");
}

TEST_F(DatabaseUploadTest, UploadAfterAResetStartsOverAndReplacesTheFirst) {
  const std::string header =
      "QUIV010000104508022800"
      "0000000768"
      "S"
      "QV-9000"
      "x";
  auto upload = [&](unsigned seed, int blocks) {
    BoxWithSmallArea();
    LoadedFile("box.bin");
    Say("ack");
    for (int b = 0; b < blocks; ++b) SendInPieces(WithCheckByte(Pattern(1024, seed + b)));
  };
  upload(10, 3);
  EXPECT_EQ(ReadWholeFile(Path("box.qdf")),
            header + Pattern(1024, 10) + Pattern(1024, 11) + Pattern(1024, 12));

  OperatorReset();
  upload(20, 1);  // cut short by the operator
  OperatorReset();
  EXPECT_EQ(DirectoryEntries(dir_), std::vector<std::string>{"box.qdf"});
  EXPECT_EQ(ReadWholeFile(Path("box.qdf")),
            header + Pattern(1024, 10) + Pattern(1024, 11) + Pattern(1024, 12));

  upload(30, 3);
  EXPECT_EQ(ReadWholeFile(Path("box.qdf")),
            header + Pattern(1024, 30) + Pattern(1024, 31) + Pattern(1024, 32));
  EXPECT_EQ(window.messages,
            (std::vector<std::string>{"DB upload finished !", "DB upload finished !"}));
}

// A temporary file left by an upload whose process was killed is taken over
// by the next upload; one that a running upload holds is left alone.
TEST_F(DatabaseUploadTest, TemporaryFileOfAnEndedProcessIsReusedOneInUseIsNot) {
  const std::string header =
      "QUIV010000104508022800"
      "0000000768"
      "S"
      "QV-9000"
      "x";
  auto upload = [&](unsigned seed) {
    BoxWithSmallArea();
    LoadedFile("box.bin");
    Say("ack");
    for (int b = 0; b < 3; ++b) SendInPieces(WithCheckByte(Pattern(1024, seed + b)));
  };
  const auto saved = [&](unsigned seed) {
    return header + Pattern(1024, seed) + Pattern(1024, seed + 1) + Pattern(1024, seed + 2);
  };
  WriteWholeFile(Path("box.qdf.partial"), "left by a killed upload");
  upload(40);
  EXPECT_EQ(DirectoryEntries(dir_), std::vector<std::string>{"box.qdf"});
  EXPECT_EQ(ReadWholeFile(Path("box.qdf")), saved(40));

  // Another process's upload in progress holds its temporary file locked.
  WriteWholeFile(Path("box.qdf.partial"), "another upload in progress");
  {
    HeldFileLock held(Path("box.qdf.partial"));
    if (!held.Active()) GTEST_SKIP() << "this system keeps no lock on a file in use";
    OperatorReset();
    upload(50);
  }
  EXPECT_EQ(DirectoryEntries(dir_), (std::vector<std::string>{"box.qdf", "box.qdf.partial"}));
  EXPECT_EQ(ReadWholeFile(Path("box.qdf.partial")), "another upload in progress");
  EXPECT_EQ(ReadWholeFile(Path("box.qdf")), saved(50));
  EXPECT_EQ(window.messages,
            (std::vector<std::string>{"DB upload finished !", "DB upload finished !"}));
}

TEST_F(DatabaseUploadTest, FileThatCannotBeCreatedIsReportedAndNoBlockIsRequested) {
  BoxWithFlash(0);
  frm->image.ImageFileName = Path("missing-dir/box.bin");
  Say("ack");
  EXPECT_EQ(serial.TakeWritten(), Line("REQUEST_DOWNLOAD"));
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_NE(window.messages[0].find(Path("missing-dir/box.qdf")), std::string::npos);
  EXPECT_NE(window.messages[0].find("No such file or directory"), std::string::npos);
  EXPECT_TRUE(frm->rx.RawReceive);
  SendInPieces(WithCheckByte(Pattern(1024, 1)));
  EXPECT_EQ(serial.TakeWritten(), "");
  EXPECT_TRUE(DirectoryEntries(dir_).empty());
}

// A write that fails part-way (here: the file size limit, as a full disk
// would) is reported, ends the upload and never announces success.
TEST_F(DatabaseUploadTest, WriteErrorIsReportedAndThePreviousFileKept) {
  WriteWholeFile(Path("box.qdf"), "previous");
  // The header and two blocks fit.
  if (!UploadUnderSizeLimit(3000, 4)) GTEST_SKIP() << "no file-size limit on this system";

  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_NE(window.messages[0].find("Cannot write file \"" + Path("box.qdf") + "\""),
            std::string::npos);
  const std::string written = serial.TakeWritten();
  EXPECT_NE(written.find("1024DOWN_SUCCESS:0769"), std::string::npos);
  EXPECT_EQ(written.find("1024DOWN_SUCCESS:0770"), std::string::npos);
  EXPECT_EQ(DirectoryEntries(dir_), std::vector<std::string>{"box.qdf"});
  EXPECT_EQ(ReadWholeFile(Path("box.qdf")), "previous");

  frm->rx.E2promPhase = true;
  SendInPieces(WithCheckByte(Pattern(1024, 7)));
  EXPECT_EQ(window.messages.size(), 1u);
  for (const auto& line : view.console) EXPECT_NE(line, "DB saved on");
}

// After an abandoned upload the box gives up on its own: its notice is a
// line again, which ends the job as for any box that gives up.
TEST_F(DatabaseUploadTest, AfterAWriteErrorTheBoxsNoticeIsReadAsALine) {
  // The header and one block fit.
  if (!UploadUnderSizeLimit(2000, 2)) GTEST_SKIP() << "this system has no file-size limit";
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_FALSE(frm->rx.RawReceive);

  Say("NO_ACKNOWLEDGE with PC.");
  EXPECT_NE(std::find(view.console.begin(), view.console.end(), "STB normal start."),
            view.console.end());
  EXPECT_FALSE(serial.open);
}

TEST_F(DatabaseUploadTest, NewFileGetsTheUsersDefaultPermissions) {
  {
    CreationMask mask(027);
    if (!mask.Active()) GTEST_SKIP() << "no creation mask on this system";
    BoxWithSmallArea();
    LoadedFile("box.bin");
    Say("ack");
    for (unsigned seed : {1u, 2u, 3u}) SendInPieces(WithCheckByte(Pattern(1024, seed)));
  }
  const auto perms = std::filesystem::status(Path("box.qdf")).permissions();
  EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                       std::filesystem::perms::group_read);
}

}  // namespace
}  // namespace stb::test
