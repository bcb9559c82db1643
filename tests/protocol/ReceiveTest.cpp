/*
 * Checks the receive path of TMainFrm: bytes fed through a recording serial fake are framed into
 * lines, split, rewritten and dispatched one by one, while the flash report capture, raw receive
 * and error handling take bytes out of that framing. The fixture records each dispatch through
 * OnLinkMessage and runs an optional hook at the same point, so a test can change the receive
 * state the way a handler would. Many cases feed the same bytes in many pieces to show that where
 * a read is cut never changes the result.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Fakes.h"
#include "main/MainFrm.h"
#include "protocol/LinkMessage.h"

namespace stb {
namespace {

using namespace std::string_literals;
using Messages = std::vector<LinkMessage>;

// The controller with a recording channel; every dispatched message is
// recorded through the controller's dispatch observer.
class ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The message is recorded before the hook runs, so one whose hook throws is still in the list.
    frm.OnLinkMessage = [this](const std::string& keyword, const std::string& argument) {
      dispatched.push_back({keyword, argument});
      if (on_message) on_message(keyword);
    };
  }

  // Feeds the stream as several notifications, cut at the given positions.
  void FeedCut(const std::string& stream, const std::vector<std::size_t>& cuts) {
    // Each piece runs from the previous cut to this one and the last takes the rest, so cuts must
    // rise.
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
      serial.Feed(stream.substr(from, cut - from));
      from = cut;
    }
    serial.Feed(stream.substr(from));
  }

  // Feeds the stream whole, cut once at every position, and byte by byte,
  // and expects the same dispatch each time.
  void ExpectSameDispatchAtEveryCut(const std::string& stream, const Messages& expected) {
    // A stream of n bytes is fed n + 1 ways: whole, at each of the n - 1 single cuts, and one byte
    // at a time.
    std::vector<std::vector<std::size_t>> ways{{}};
    for (std::size_t cut = 1; cut < stream.size(); ++cut) ways.push_back({cut});
    std::vector<std::size_t> bytes;
    for (std::size_t cut = 1; cut < stream.size(); ++cut) bytes.push_back(cut);
    ways.push_back(bytes);
    for (const auto& cuts : ways) {
      SCOPED_TRACE(cuts.size() == 1 ? "cut at " + std::to_string(cuts[0])
                                    : std::to_string(cuts.size() + 1) + " pieces");
      // Each run starts from the controller's reset state with an empty record of dispatches.
      frm.ResetController();
      dispatched.clear();
      FeedCut(stream, cuts);
      EXPECT_EQ(dispatched, expected);
      // Every run must end with nothing half framed and nothing left unread in the channel.
      EXPECT_TRUE(frm.rx.LineBuffer.empty());
      EXPECT_EQ(serial.Pending(), 0u);
    }
  }

  test::RecordingView view;
  test::ManualWindow window;
  test::RecordingSerial serial;
  // Members are built in declaration order, so the three fakes exist before frm is constructed
  // with them.
  TMainFrm frm{view, window, serial, EditionConfig{"QUIV", false}};
  Messages dispatched;
  std::function<void(const std::string&)> on_message;
};

TEST_F(ReceiveTest, LinesDispatchTheSameHoweverTheyArrive) {
  // A carriage return is dropped wherever it falls, even inside a word; an empty line dispatches
  // as an empty pair; NUL, 0x01 and 0xff pass through untouched.
  const std::string stream =
      "REQUEST_BLOCK\r\n"
      "1024DOWN_ERR:0012\n"
      "Target\rInfo:a:b\n"
      "\n"
      "BAD CRC : Flash image !!\n"
      "REQUEST_V217\n"
      "REQUEST_VERSION:01,02\r\n"
      "x\0y\x01\xff\n"s;
  ExpectSameDispatchAtEveryCut(stream, {{"REQUEST_BLOCK", ""},
                                        {"1024DOWN_ERR", "0012"},
                                        {"TargetInfo", "a:b"},
                                        {"", ""},
                                        {"BAD CRC ", " Flash image !!"},
                                        {"REQUEST_V", "217"},
                                        {"REQUEST_VERSION", "01,02"},
                                        {"x\0y\x01\xff"s, ""}});
}

TEST_F(ReceiveTest, PartialLineWaitsForItsLineFeed) {
  serial.Feed("REQUEST_BL");
  EXPECT_TRUE(dispatched.empty());
  EXPECT_EQ(frm.rx.LineBuffer, "REQUEST_BL");
  serial.Feed("OCK\n");
  EXPECT_EQ(dispatched, (Messages{{"REQUEST_BLOCK", ""}}));
}

TEST_F(ReceiveTest, LongArgumentIsCutAt300) {
  serial.Feed("TargetInfo:" + std::string(400, 'a') + "\n");
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(dispatched[0].argument, std::string(300, 'a'));
}

// The handshake's handler for the flash report starts the capture; the
// observer plays that part here whether or not the handler is present.
class FlashReportTest : public ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    on_message = [this](const std::string& keyword) {
      if (keyword == "BL_FLASH_INFO") {
        frm.rx.FlashInfoCapture = true;
        frm.rx.FlashInfoCount = 0;
      }
    };
  }

  static std::string Report() {
    std::string report;
    // Line feed, carriage return, NUL and colon sit inside the report, so only a capture that
    // bypasses framing keeps it whole; writing index 32 needs kFlashInfoSize above 32.
    for (int i = 0; i < kFlashInfoSize; ++i) report.push_back(static_cast<char>(i * 7 + 1));
    report[3] = '\n';
    report[4] = '\r';
    report[10] = '\0';
    report[20] = ':';
    report[32] = '\n';
    return report;
  }
};

TEST_F(FlashReportTest, ReportBytesAreCapturedUnchanged) {
  const std::string report = Report();
  // After kFlashInfoSize bytes the capture ends and a FLASH_INFO message with no argument is
  // dispatched before framing resumes.
  ExpectSameDispatchAtEveryCut("BL_FLASH_INFO\n" + report + "BL_FLASH_END\n",
                               {{"BL_FLASH_INFO", ""}, {"FLASH_INFO", ""}, {"BL_FLASH_END", ""}});
  EXPECT_EQ(std::string(frm.rx.RxBuffer.begin(), frm.rx.RxBuffer.begin() + kFlashInfoSize), report);
  EXPECT_FALSE(frm.rx.FlashInfoCapture);
  EXPECT_EQ(frm.rx.FlashInfoCount, kFlashInfoSize);
}

TEST_F(FlashReportTest, ShortReportSwallowsTheStartOfTheNextLine) {
  // The capture runs past the 30 bytes into ACK, whose three bytes land at RxBuffer offsets 30 to
  // 32; the line feed left over frames an empty line.
  serial.Feed("BL_FLASH_INFO\n" + std::string(30, 'r') + "ACK\nREQUEST_BLOCK\n");
  EXPECT_EQ(dispatched,
            (Messages{{"BL_FLASH_INFO", ""}, {"FLASH_INFO", ""}, {"", ""}, {"REQUEST_BLOCK", ""}}));
  EXPECT_EQ(std::string(frm.rx.RxBuffer.begin() + 30, frm.rx.RxBuffer.begin() + 33), "ACK");
}

TEST_F(FlashReportTest, ResetEndsACapture) {
  serial.Feed("BL_FLASH_INFO\n0123");
  // A reset mid-capture makes the following bytes framed as lines again.
  frm.ResetController();
  serial.Feed("ACK\n");
  EXPECT_EQ(dispatched, (Messages{{"BL_FLASH_INFO", ""}, {"ACK", ""}}));
}

TEST_F(ReceiveTest, RawReceiveBypassesFramingFromTheNextNotification) {
  on_message = [this](const std::string& keyword) {
    if (keyword == "ack") frm.rx.RawReceive = true;
  };
  // The flag set while handling ack does not stop the rest of that read being framed; it applies
  // from the next notification.
  serial.Feed("ack\nREQUEST_BLOCK\nREQ");
  EXPECT_EQ(dispatched, (Messages{{"ack", ""}, {"REQUEST_BLOCK", ""}}));
  EXPECT_EQ(frm.rx.LineBuffer, "REQ");

  // Both raw receivers, chosen by E2promPhase, consume their bytes without touching the partial
  // line.
  for (bool e2prom : {false, true}) {
    frm.rx.E2promPhase = e2prom;
    serial.Feed("UEST_MODE\n");
  }
  EXPECT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(frm.rx.LineBuffer, "REQ");
  // The raw receivers took the waiting bytes themselves (with no database
  // file open they are written nowhere); framing saw none of them.
  EXPECT_EQ(serial.Pending(), 0u);
}

TEST_F(ReceiveTest, HandlerFailureIsReportedAndTheRestOfTheReadDropped) {
  on_message = [](const std::string& keyword) {
    if (keyword == "REQUEST_BLOCK") throw std::runtime_error("Cannot open file x.bin");
  };
  // The throw is caught inside the receive path: its text goes to the window, the rest of the read
  // is dropped and the partial line cleared.
  serial.Feed("ACK\nREQUEST_BLOCK\nREQUEST_MODE\nREQ");  // must not throw to the channel
  EXPECT_EQ(window.messages, std::vector<std::string>{"Cannot open file x.bin"});
  EXPECT_EQ(dispatched, (Messages{{"ACK", ""}, {"REQUEST_BLOCK", ""}}));
  EXPECT_TRUE(frm.rx.LineBuffer.empty());

  // Later reads are framed as usual and show no further message.
  serial.Feed("ACK\n");
  EXPECT_EQ(dispatched.back(), (LinkMessage{"ACK", ""}));
  EXPECT_EQ(window.messages.size(), 1u);
}

TEST_F(ReceiveTest, NotificationDuringAHandlerIsFramedAfterIt) {
  // A handler that shows a message box lets the window deliver the next
  // notification before it returns.
  on_message = [this](const std::string& keyword) {
    // A feed from inside a handler is framed only after the current read is dispatched, so
    // REQUEST_BLOCK comes last.
    if (keyword == "ACK") serial.Feed("REQUEST_BLOCK\n");
  };
  serial.Feed("ACK\nREQUEST_MODE\n");
  EXPECT_EQ(dispatched, (Messages{{"ACK", ""}, {"REQUEST_MODE", ""}, {"REQUEST_BLOCK", ""}}));
  EXPECT_EQ(serial.Pending(), 0u);
}

TEST_F(ReceiveTest, NothingWaitingDoesNothing) {
  frm.rx.LineBuffer = "REQ";
  // A notification for zero waiting bytes leaves the partial line as it was.
  frm.ScComm1RxChar(0);
  EXPECT_TRUE(dispatched.empty());
  EXPECT_EQ(frm.rx.LineBuffer, "REQ");
}

}  // namespace
}  // namespace stb
