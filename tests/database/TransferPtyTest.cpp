/*
 * Drives a whole exchange from the box's side of a pseudo-terminal: each test posts its setup onto
 * the window thread, drains what the tool has already sent, then alternates sending box lines with
 * reading the exact bytes the tool must answer. SetUp starts the loop thread first, since every
 * window-thread call waits on that loop. It then builds and configures the serial component,
 * builds the controller and opens the port last. TearDown destroys both on the window thread
 * before quitting the loop. BoxSimPtyTest replaces the hand-played box with a simulated one found
 * through the virtual Device().
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Fakes.h"
#include "TransferFixture.h"
#include "main/MainFrm.h"
#include "serial/ScComm.h"
#include "sim/BoxSim.h"
#include "ui/HeadlessLoop.h"

// The database upload and an image download end to end: the real serial
// component on a pseudo-terminal, the controller on the headless window
// loop, and the test playing the box on the master side.

namespace stb::test {
namespace {

// Bounds every wait below: reading from the tool, window-thread calls and waiting for a status
// message.
constexpr auto kDeadline = std::chrono::seconds(10);

class Pty {
 public:
  // The test keeps the master end; the tool opens the slave by its path. The master is
  // non-blocking, so Drain ends on an empty buffer and Send falls back to poll instead of
  // blocking.
  Pty() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty");
    path_ = ::ttyname(slave_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    ::close(master_);
    ::close(slave_);
  }
  const std::string& Path() const { return path_; }

  // Repeats partial writes until all bytes are out. When write makes no progress it waits up to 10
  // s for room, and throws if none comes.
  void Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      pollfd p{master_, POLLOUT, 0};
      if (::poll(&p, 1, 10000) <= 0) throw std::runtime_error("pty not writable");
    }
  }

  // Exactly `count` bytes from the tool, or fewer at the deadline.
  std::string Receive(std::size_t count) {
    // The deadline covers the whole call, not each read, and each poll waits only for the time
    // left.
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    char buffer[4096];
    while (out.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      // Reads at most the bytes still wanted, so bytes beyond `count` stay in the terminal for the
      // next Receive.
      const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - out.size()));
      if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  // Drops whatever the tool has sent so far (its reset and poll bytes).
  void Drain() {
    // Ends when the non-blocking read finds nothing and fails.
    char buffer[4096];
    while (::read(master_, buffer, sizeof buffer) > 0) {
    }
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// Window-thread status messages are collected under `mutex_` and announced on `changed_`.
class TransferPtyTest : public ::testing::Test {
 protected:
  // The channel's device; a test with a simulated box names its own.
  virtual std::string Device() { return pty_.Path(); }

  // SetUp runs after the derived object is fully built. Device() therefore reaches an override
  // whose members already exist.
  void SetUp() override {
    char pattern[] = "/tmp/stb_transfer_pty_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Runs on the window thread; the lock and notify let WaitForMessage on the test thread see
    // each message.
    loop_ = std::make_unique<HeadlessLoop>([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(text);
      changed_.notify_all();
    });
    thread_ = std::thread([this] { loop_->Run(); });
    OnWindow([this] {
      comm_ = std::make_unique<TScComm>(*loop_);
      ConfigureToolChannel(*comm_);
      comm_->SetDeviceName(Device());
      frm_ = std::make_unique<TMainFrm>(view_, *loop_, *comm_, EditionConfig{"QUIV", false});
      frm_->ApplyEditionProfile();
      comm_->Open();
    });
  }

  void TearDown() override {
    // The controller goes before the serial component it was built with. Both are destroyed on the
    // window thread before the loop stops and its thread is joined.
    OnWindow([this] {
      frm_.reset();
      comm_.reset();
    });
    loop_->Quit();
    thread_.join();
    std::filesystem::remove_all(dir_);
  }

  // Runs work on the window thread once the loop runs, and waits for it.
  void OnWindow(std::function<void()> work) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // The flag is set under the mutex, so the waiting predicate cannot miss the notification.
    loop_->Post([&] {
      work();
      std::lock_guard<std::mutex> lock(m);
      done = true;
      cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, kDeadline, [&] { return done; }));
  }

  // Searches every message so far, so one that arrived before the call counts. Returns false at
  // the deadline.
  bool WaitForMessage(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] {
      return std::find(messages_.begin(), messages_.end(), text) != messages_.end();
    });
  }

  Pty pty_;
  std::string dir_;
  RecordingView view_;
  std::unique_ptr<HeadlessLoop> loop_;
  std::thread thread_;
  std::unique_ptr<TScComm> comm_;
  std::unique_ptr<TMainFrm> frm_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
};

// Appends the low byte of Sum over the data, the way the box sends a block.
std::string WithCheckByte(const std::string& data) {
  return data + std::string(1, static_cast<char>(Sum(data)));
}

TEST_F(TransferPtyTest, DatabaseUploadOverTheSerialComponent) {
  // Mode DbToPc with two blocks from 768. The first two blocks, then the EEPROM block, should land
  // in box.qdf after a header named from box.bin.
  OnWindow([this] {
    frm_->rx.OperationMode = OperationMode::DbToPc;
    frm_->box.FlashKind = 4;  // the area stays as set here
    frm_->image.StartBlock = frm_->image.CurrentBlock = 768;
    frm_->image.BlockCount = 2;
    frm_->image.ImageFileName = dir_ + "/box.bin";
    view_.SetEditText(EditBox::edModelName, "QV-9000");
  });
  // The "ack" line draws the download request and the request for block 0768, with the number in
  // four digits.
  pty_.Drain();
  pty_.Send("ack\n");
  const std::string start = "REQUEST_DOWNLOAD\nREQUEST_1024DOWN:0768\n";
  EXPECT_EQ(pty_.Receive(start.size()), start);

  const std::string first = WithCheckByte(Pattern(1024, 1));
  // The first block arrives in two writes, so the tool must join a block from separate reads.
  pty_.Send(first.substr(0, 100));
  pty_.Send(first.substr(100));
  const std::string next = "1024DOWN_SUCCESS:0768\nREQUEST_1024DOWN:0769\n";
  EXPECT_EQ(pty_.Receive(next.size()), next);
  pty_.Send(WithCheckByte(Pattern(1024, 2)));
  // After the last block the tool asks for the total CRC, reports success and asks for the EEPROM
  // block, which is answered with a 19-byte line.
  const std::string end = "1024DOWN_SUCCESS:0769\nREQUEST_TOTALCRC\nDOWN_SUCCESS\nREQUEST_E2PROM\n";
  EXPECT_EQ(pty_.Receive(end.size()), end);
  pty_.Send(WithCheckByte(Pattern(1024, 3)));
  EXPECT_EQ(pty_.Receive(19), "E2PROMDOWN_SUCCESS\n");
  ASSERT_TRUE(WaitForMessage("DB upload finished !"));
  // The header has all-zero versions after "QUIV" (22 bytes), then block 768, "S", the model and
  // "x". The three received blocks follow in order without their check bytes.
  EXPECT_EQ(ReadWholeFile(dir_ + "/box.qdf"), std::string("QUIV000000000000000000"
                                                          "0000000768"
                                                          "S"
                                                          "QV-9000"
                                                          "x") +
                                                  Pattern(1024, 1) + Pattern(1024, 2) +
                                                  Pattern(1024, 3));
}

TEST_F(TransferPtyTest, ImageBlocksGoOutWithTheirCheckBytes) {
  // DataOffset 4 skips "HEAD". The 1500-byte payload spans block 64 (1024 bytes) and block 65 (476
  // bytes, zero-padded to 1024).
  const std::string payload = Pattern(1500, 9);
  WriteWholeFile(dir_ + "/box.bin", "HEAD" + payload);
  OnWindow([this] {
    frm_->image.ImageFileName = dir_ + "/box.bin";
    frm_->image.DataOffset = 4;
    frm_->image.ConvertedImage = true;
    frm_->image.BlockCount = 4;
    frm_->image.StartBlock = 64;
  });
  pty_.Drain();
  pty_.Send("REQUEST_BLOCK\nREQUEST_START_BLOCK\n");
  // The block count and start block answer the two requests as "0004" and "0064" back to back,
  // with no line ends.
  EXPECT_EQ(pty_.Receive(8), "00040064");
  pty_.Send("REQUEST_DOWNLOAD\nREQUEST_1024DOWN:0064\n");
  const std::string block0 = pty_.Receive(1025);
  EXPECT_EQ(block0, WithCheckByte(payload.substr(0, 1024)));
  pty_.Send("1024DOWN_SUCCESS:0064\nREQUEST_1024DOWN:0065\n");
  std::string second = payload.substr(1024);
  second.resize(1024, '\0');
  EXPECT_EQ(pty_.Receive(1025), WithCheckByte(second));
}

// The whole jobs against the simulated box: the tool polls, identifies the
// box, and the box drives the job to its end.
class BoxSimPtyTest : public TransferPtyTest {
 protected:
  // The box is built from its profile in the constructor, so it exists before SetUp calls
  // Device().
  BoxSimPtyTest() : box_(Profile()) {}
  // Takes the "default" profile with faults on blocks 1030 and 66 and one on the EEPROM, plus a
  // 200 ms boot window. The two jobs below expect retries from these.
  static sim::BoxProfile Profile() {
    sim::BoxProfile profile = *sim::ProfileByName("default");
    profile.faults.corrupt_blocks = {1030, 66};
    profile.faults.corrupt_eeprom_times = 1;
    profile.boot_window_ms = 200;
    return profile;
  }
  // The box gets its terminal and starts for one job before the tool opens the port.
  std::string Device() override {
    std::string device = box_.OpenPty();
    box_.Start(1);
    return device;
  }
  // The box stops before its violations are read, and before the tool's side is torn down.
  void TearDown() override {
    box_.Stop();
    EXPECT_EQ(box_.Violations(), std::vector<std::string>{})
        << "the box saw the tool break the exchange";
    TransferPtyTest::TearDown();
  }

  sim::BoxSim box_;
};

TEST_F(BoxSimPtyTest, DatabaseUploadByTheTypedCode) {
  OnWindow([this] {
    // Typing the code after setting it starts the upload. The database file is named after
    // shop.bin, even though that file does not exist.
    frm_->SetDbRxCode("kwpfmuv");
    for (char key : std::string("kwpfmuv")) frm_->FormKeyPress(key);
    frm_->image.ImageFileName = dir_ + "/shop.bin";  // no such file: only names the upload
    view_.SetEditText(EditBox::edModelName, "QV-9000");
  });
  ASSERT_TRUE(box_.WaitForJobs(1, std::chrono::seconds(30)));
  ASSERT_TRUE(WaitForMessage("DB upload finished !"));
  const sim::JobResult job = box_.Jobs().at(0);
  EXPECT_TRUE(job.success) << job.Report();
  EXPECT_EQ(job.retries, 2);  // one database block and the EEPROM block
  const std::string saved = ReadWholeFile(dir_ + "/shop.qdf");
  // The header is 34 bytes plus the 7-byte model, with start block 1024. The file holds 257
  // blocks: the 256-block area compared with the box's flash from block 1024, then one more.
  const std::string header = saved.substr(0, 34 + 7);
  EXPECT_EQ(header.substr(22), "0000001024SQV-9000x");
  ASSERT_EQ(saved.size(), header.size() + 257u * 1024u);
  const auto area = box_.FlashBlocks(1024, 256);
  EXPECT_EQ(saved.substr(header.size(), 256 * 1024), std::string(area.begin(), area.end()));
}

TEST_F(BoxSimPtyTest, UpgradeOfTheBoxsFlash) {
  // The image header gives start block 64 and type 'C'. Twenty blocks are already a multiple of
  // four, so the box's flash from 64 must equal the payload with no padding. Block 66 is the one
  // retry.
  const std::string payload = Pattern(20 * 1024, 77);
  WriteWholeFile(dir_ + "/demo.bin", std::string("QUIV010000104508022800"
                                                 "0000000064"
                                                 "C"
                                                 "QV-9000"
                                                 "x") +
                                         payload);
  OnWindow([this] {
    frm_->image.ImageFileName = dir_ + "/demo.bin";
    frm_->ResetController();
  });
  ASSERT_TRUE(box_.WaitForJobs(1, std::chrono::seconds(30)));
  const sim::JobResult job = box_.Jobs().at(0);
  EXPECT_TRUE(job.success) << job.Report();
  EXPECT_EQ(job.retries, 1);
  EXPECT_EQ(job.tool_total, job.own_total);
  const auto flash = box_.FlashBlocks(64, 20);
  EXPECT_EQ(std::string(flash.begin(), flash.end()), payload);
}

}  // namespace
}  // namespace stb::test
