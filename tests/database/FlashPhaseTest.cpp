/*
 * Tests the flash phase that follows a download, as seen in the progress bars, console, logo
 * trace, connect button and serial port state. It covers decode size, flash-write steps, CRC
 * results, upgrade end and loss of acknowledgement. FlashPhaseTest runs a full ZCODE download with
 * DownloadAll before sending flash keywords, and FactoryFlashPhaseTest repeats some of these steps
 * under the FACTORY edition. EditionLogoTest builds its own controller per edition and calls
 * handlers directly to show which editions update the logo. ProgressTrace and LogoTrace pull the
 * relevant entries out of the view's trace in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransferFixture.h"

namespace stb::test {
namespace {

const std::string kHeader =
    "QUIV010000104508022800"
    "0000000064"
    "Z"
    "QV"
    "x";

// Collects, in order, the values a bar was set to from entries of the form "#progress <bar>
// <value>".
std::vector<int> ProgressTrace(const RecordingView& view, const std::string& bar) {
  std::vector<int> values;
  const std::string prefix = "#progress " + bar + " ";
  for (const auto& t : view.trace)
    if (t.rfind(prefix, 0) == 0) values.push_back(std::stoi(t.substr(prefix.size())));
  return values;
}

// Keeps logo label text and logo colour entries, in order.
std::vector<std::string> LogoTrace(const RecordingView& view) {
  std::vector<std::string> out;
  for (const auto& t : view.trace)
    if (t.find("lblLogoName") != std::string::npos || t.rfind("#logo", 0) == 0) out.push_back(t);
  return out;
}

class FlashPhaseTest : public TransferFixture {
 protected:
  using TransferFixture::TransferFixture;

  // Walks the whole handshake for an image of exactly blocks*1024 bytes, leaving BlocksSent equal
  // to blocks and the download bar at 100.
  void DownloadAll(int blocks) {
    LoadImage("box.bin", kHeader, Pattern(static_cast<std::size_t>(blocks) * 1024), blocks,
              "ZCODE");
    Say("REQUEST_DOWNLOAD");
    for (int i = 0; i < blocks; ++i) {
      Say("REQUEST_1024DOWN");
      Say("1024DOWN_SUCCESS");
    }
    Say("REQUEST_TOTALCRC");
    Say("DOWN_SUCCESS");
    Say("RAMCRC_SUCCESS");
  }
};

TEST_F(FlashPhaseTest, BothBarsOverAWholeUpgrade) {
  DownloadAll(8);
  // Each confirmation shows the blocks counted before it, so eight blocks give 0/8..7/8 and
  // DOWN_SUCCESS adds 100; halves go to the even neighbour, 12.5 to 12 and 37.5 to 38.
  EXPECT_EQ(ProgressTrace(view, "pb1"), (std::vector<int>{0, 12, 25, 38, 50, 62, 75, 88, 100}));

  Say("SEND_DECODE_SIZE", "2048");
  EXPECT_EQ(frm->image.BlockCount, 2048);
  Say("FLASH_WRITE");
  // Each 4096FLASH_WRITE counts four 1024-byte blocks, so 512 steps cover the 2048 decoded blocks.
  for (int i = 0; i < 512; ++i) Say("4096FLASH_WRITE");
  const std::vector<int> flash = ProgressTrace(view, "pb2");
  ASSERT_EQ(flash.size(), 512u);
  // FLASH_WRITE restarts the count at zero and each step shows the count before it: the fourth
  // step reads 12/2048, about 0.59%, rounded to 1.
  EXPECT_EQ(std::vector<int>(flash.begin(), flash.begin() + 6),
            (std::vector<int>{0, 0, 0, 1, 1, 1}));
  // Step 257 shows 1024 of 2048.
  EXPECT_EQ(flash[256], 50);
  EXPECT_EQ(flash.back(), 100);  // 2044 of 2048 blocks
  EXPECT_TRUE(std::is_sorted(flash.begin(), flash.end()));
  Say("FLASHCRC_SUCCESS");
  Say("UPGRADE_SUCCESS");
  EXPECT_EQ(view.progress[1], 100);
  const auto console = view.console;
  // Last six console lines, from the flash start to the spacer after the port-off notice.
  const std::vector<std::string> tail(console.end() - 6, console.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"Flash Write Start", "Flash CRC Check OK", "Upgrade End", "",
                                      "COM1 Off !!! (\"Enter\" key to reconnect.)", "  "}));
}

// SEND_DECODE_SIZE takes a whole decimal number, allowing a leading space; trailing junk, empty
// text and values too big for an int give 0, and the console echoes the raw argument.
TEST_F(FlashPhaseTest, DecodedSizeThatIsNoNumberReadsAsZeroAndTheBarHolds) {
  const struct {
    const char* argument;
    int block_count;
  } cases[] = {{"abc", 0}, {"", 0}, {"12x", 0}, {" 64", 64}, {"0", 0}, {"99999999999", 0}};
  for (const auto& c : cases) {
    frm->image.BlockCount = 7;
    Say("SEND_DECODE_SIZE", c.argument);
    EXPECT_EQ(frm->image.BlockCount, c.block_count) << c.argument;
    EXPECT_EQ(view.console.back(), std::string("D.Cod block size :") + c.argument);
  }
  // With a decoded size of 0 the flash bar stays where it was, here 42, while BlocksSent still
  // grows by four per step.
  Say("SEND_DECODE_SIZE", "0");
  view.SetProgress(ProgressBar::pb2, 42);
  Say("FLASH_WRITE");
  for (int i = 0; i < 3; ++i) Say("4096FLASH_WRITE");
  EXPECT_EQ(view.progress[1], 42);
  EXPECT_EQ(frm->transfer.BlocksSent, 12);
}

// Without FLASH_WRITE the count is not reset, so the first step shows the 4 download blocks
// against 16 decoded, 25%, and the count becomes 8.
TEST_F(FlashPhaseTest, FlashStepsWithoutFlashWriteCountOnFromTheDownload) {
  DownloadAll(4);
  EXPECT_EQ(frm->transfer.BlocksSent, 4);
  Say("SEND_DECODE_SIZE", "16");
  Say("4096FLASH_WRITE");
  EXPECT_EQ(view.progress[1], 25);
  EXPECT_EQ(frm->transfer.BlocksSent, 8);
}

// Flash writing is white on red; at FLASHCRC_SUCCESS the logo goes back to the white-on-blue pair
// the download ended with.
TEST_F(FlashPhaseTest, FlashWritingLogoKeepsTheTextColourOfTheDownload) {
  DownloadAll(4);  // ZCODE: "UnCompressing..." white on blue
  Say("FLASH_WRITE");
  Say("FLASHCRC_SUCCESS");
  const auto logo = LogoTrace(view);
  const std::vector<std::string> tail(logo.end() - 4, logo.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "#label lblLogoName FLASH writing...!", "#logo shown 255,0,0 255,255,255",
                      "#label lblLogoName Upgrade End!", "#logo shown 0,0,255 255,255,255"}));
}

// Outside the factory edition UPGRADE_SUCCESS beeps once, fills the flash bar, shows the connect
// button as Disconnected and names the port from serial.device_name, yet leaves the port open.
TEST_F(FlashPhaseTest, UpgradeSuccessAnnouncesThePortOffOnTheDevicesName) {
  serial.device_name = "COM3";
  frm->image.BlockCount = 4;
  Say("UPGRADE_SUCCESS");
  EXPECT_EQ(view.TakeConsole(),
            (std::vector<std::string>{"Upgrade End", "",
                                      "COM3 Off !!! (\"Enter\" key to reconnect.)", "  "}));
  EXPECT_EQ(view.beeps, 1);
  EXPECT_EQ(view.progress[1], 100);
  EXPECT_TRUE(view.connect_visible);
  EXPECT_EQ(view.connect_caption, "Disconnected");
  EXPECT_TRUE(serial.open);  // the box's "NO_ACKNOWLEDGE with PC." still reaches the tool
}

// NO_ACKNOWLEDGE closes both the ~temp_dsr.qdb stream opened by the database download and the
// serial port.
TEST_F(FlashPhaseTest, NoAcknowledgeClosesTheOpenFileAndThePort) {
  LoadImage("box.bin", kHeader, Pattern(100), 4, "CODE");
  frm->rx.OperationMode = OperationMode::DbToStb;
  WriteWholeFile(Path("~temp_dsr.qdb"), Pattern(3000));
  Say("REQUEST_DOWNLOAD");
  ASSERT_TRUE(frm->transfer.ReadStream);
  view.TakeConsole();
  Say("NO_ACKNOWLEDGE with PC.");
  EXPECT_FALSE(frm->transfer.ReadStream);
  EXPECT_FALSE(serial.open);
  const auto console = view.TakeConsole();
  ASSERT_GE(console.size(), 4u);
  EXPECT_EQ(console.front(), "STB normal start.");
  EXPECT_EQ(std::vector<std::string>(console.end() - 3, console.end()),
            (std::vector<std::string>{"", "COM1 Off !!! (\"Enter\" key to reconnect.)", "  "}));
  EXPECT_EQ(view.labels[Label::lblLogoName], "Disconnected !");
  EXPECT_EQ(view.connect_caption, "Disconnected");
  // The closed file can be opened again by the next download.
  EXPECT_NO_THROW(std::filesystem::remove(Path("~temp_dsr.qdb")));
}

class FactoryFlashPhaseTest : public FlashPhaseTest {
 protected:
  FactoryFlashPhaseTest() : FlashPhaseTest(EditionConfig{"FACTORY", true}) {}
};

// The factory edition logs only "Upgrade End" and keeps the connect caption at Connected.
TEST_F(FactoryFlashPhaseTest, UpgradeSuccessOnlyEndsTheFlashPhase) {
  frm->image.BlockCount = 4;
  Say("UPGRADE_SUCCESS");
  EXPECT_EQ(view.TakeConsole(), std::vector<std::string>{"Upgrade End"});
  EXPECT_EQ(view.beeps, 1);
  EXPECT_EQ(view.progress[1], 100);
  EXPECT_EQ(view.connect_caption, "Connected");
}

// The factory edition keeps the port open and shows FACTORY ONLY instead of ending with the
// disconnect notice lines.
TEST_F(FactoryFlashPhaseTest, NoAcknowledgeKeepsThePortForTheNextBox) {
  Say("NO_ACKNOWLEDGE with PC.");
  EXPECT_TRUE(serial.open);
  EXPECT_EQ(view.labels[Label::lblLogoName], "FACTORY ONLY");
  EXPECT_EQ(view.console.front(), "STB normal start.");
  EXPECT_NE(view.console.back(), "  ");
}

// Per edition, whether the flash-CRC-OK and bad-CRC handlers set the logo label.
struct EditionLogoCase {
  const char* edition;
  bool crc_ok_logo;
  bool bad_crc_logo;
};

class EditionLogoTest : public ::testing::TestWithParam<EditionLogoCase> {};

// A bare controller without the fixture or ApplyEditionProfile, so labels start empty; console
// lines are the same for every edition, and only QUIV shows "Disconnected !" on NO_ACKNOWLEDGE.
TEST_P(EditionLogoTest, VerifyLogosByEdition) {
  const EditionLogoCase c = GetParam();
  RecordingSerial serial;
  serial.open = true;
  ManualWindow window;
  RecordingView view;
  TMainFrm frm(view, window, serial, EditionConfig{c.edition, true});
  frm.OnFlashCrcSuccess("");
  EXPECT_EQ(view.labels.count(Label::lblLogoName) == 1, c.crc_ok_logo);
  if (c.crc_ok_logo) {
    EXPECT_EQ(view.labels[Label::lblLogoName], "Upgrade End!");
  }
  // Cleared so the count below reflects only OnBadFlashCrc.
  view.labels.clear();
  frm.OnBadFlashCrc(" Flash image !!");
  EXPECT_EQ(view.labels.count(Label::lblLogoName) == 1, c.bad_crc_logo);
  if (c.bad_crc_logo) {
    EXPECT_EQ(view.labels[Label::lblLogoName], "Flash CRC Error !!!");
    EXPECT_NE(std::find(view.trace.begin(), view.trace.end(), "#logo shown 128,0,0 255,255,255"),
              view.trace.end());
  }
  EXPECT_EQ(view.console, (std::vector<std::string>{"Flash CRC Check OK", "Flash CRC Check BAD !!!",
                                                    "Please check target."}));
  view.labels.clear();
  frm.OnNoAcknowledge("");
  const bool quiv = std::string(c.edition) == "QUIV";
  EXPECT_EQ(view.labels[Label::lblLogoName] == "Disconnected !", quiv);
}

// A FLASH_WRITE_ERROR line logs keyword and argument joined, then the argument alone (empty when
// there is none); only QUIV and FACTORY set the error logo, and the tool neither writes nor closes
// the port.
TEST_P(EditionLogoTest, FlashWriteErrorIsReportedAndNothingElseChanges) {
  const EditionLogoCase c = GetParam();
  RecordingSerial serial;
  serial.open = true;
  ManualWindow window;
  RecordingView view;
  TMainFrm frm(view, window, serial, EditionConfig{c.edition, true});
  serial.Feed("FLASH_WRITE_ERROR:3\nFLASH_WRITE_ERROR\n");
  EXPECT_EQ(view.console, (std::vector<std::string>{"FLASH_WRITE_ERROR3", "3", "FLASH_WRITE_ERROR", ""}));
  const bool logo = std::string(c.edition) == "QUIV" || std::string(c.edition) == "FACTORY";
  EXPECT_EQ(view.labels.count(Label::lblLogoName) == 1, logo);
  if (logo) {
    EXPECT_EQ(view.labels[Label::lblLogoName], "FLASH Write error !");
  }
  EXPECT_EQ(serial.written, "") << "the tool sends nothing";
  EXPECT_TRUE(serial.IsOpen());
}

// Generated test names are the edition strings.
INSTANTIATE_TEST_SUITE_P(Editions, EditionLogoTest,
                         ::testing::Values(EditionLogoCase{"QUIV", true, false},
                                           EditionLogoCase{"FACTORY", true, true},
                                           EditionLogoCase{"TRIDELMORE", false, false},
                                           EditionLogoCase{"VORTAQ", false, false}),
                         [](const auto& info) { return std::string(info.param.edition); });

}  // namespace
}  // namespace stb::test
