#pragma once

// A simulated set-top box boot-loader. It plays the box's side of the serial
// link on the master end of a pseudo-terminal (or on any file descriptor),
// on its own thread: it waits for the tool's attention byte, identifies
// itself, runs the job the tool's mode token selects, keeps the blocks it
// received as its flash contents and reports one result per job.
//
//   stb::sim::BoxSim box(*stb::sim::ProfileByName("default"));
//   std::string device = box.OpenPty();   // the tool opens this path
//   box.Start();
//   box.WaitForJobs(1, std::chrono::seconds(30));
//   auto image = box.FlashBlocks(64, 128);

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/BoxProfile.h"
#include "sim/Transcript.h"

namespace stb::sim {

struct JobResult {
  int number = 0;     // 1 for the first job since Start
  std::string token;  // mode token received, empty if none came
  std::string kind;   // "image download", "database upload", ...
  int start_block = -1;
  int block_count = 0;
  int blocks_confirmed = 0;  // blocks accepted (download) or confirmed by the tool (upload)
  int retries = 0;           // rejected blocks
  int decoded_blocks = 0;    // ZCODE: the size reported with "SEND_DECODE_SIZE"
  int tool_total = -1;       // total checksum byte the tool sent
  int own_total = -1;        // the box's sum of the accepted blocks
  bool success = false;
  bool link_dropped = false;
  std::string verdict;
  std::vector<std::string> violations;  // tool bytes the box did not expect
  std::string Summary() const;          // one line, for the program's output
};

class BoxSim {
 public:
  explicit BoxSim(BoxProfile profile);
  ~BoxSim();
  BoxSim(const BoxSim&) = delete;
  BoxSim& operator=(const BoxSim&) = delete;

  // Creates a pseudo-terminal in raw mode; the box plays on its master side.
  // Returns the slave's device path. Throws std::system_error.
  std::string OpenPty();
  // Plays on the given descriptor instead; the box takes ownership.
  void Attach(int fd);
  const std::string& SlavePath() const { return slave_path_; }

  // Runs the box on its thread; after max_jobs jobs (0: no limit) it ends.
  void Start(int max_jobs = 0);
  // Ends the thread (idempotent); the descriptor stays open until destruction.
  void Stop();

  bool WaitForJobs(std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitFinished(std::chrono::milliseconds timeout) const;
  bool Finished() const;
  std::vector<JobResult> Jobs() const;
  // Called on the box's thread after each job.
  void OnJob(std::function<void(const JobResult&)> callback);
  int ResetsSeen() const;  // 0x07 bytes received while waiting for attention

  // Flash contents: erased flash is 0xFF, the database area holds the
  // profile's database, every accepted download block lands at its number.
  std::vector<std::uint8_t> Flash() const;
  std::vector<std::uint8_t> FlashBlocks(int first, int count) const;
  bool SaveFlash(const std::string& path) const;

  std::vector<TranscriptEntry> Transcript() const;
  bool SaveTranscript(const std::string& path) const;

  const BoxProfile& Profile() const { return profile_; }

 private:
  struct Stopped {};
  struct LinkLost {};
  struct RxByte {
    std::uint8_t value;
    std::chrono::steady_clock::time_point arrival;
  };
  using Clock = std::chrono::steady_clock;

  void Run(int max_jobs);
  JobResult Session(int number);
  void Download(JobResult& job, JobKind kind);
  void Upload(JobResult& job);
  void FinishWithReboot();

  // Line I/O; Stopped or LinkLost end the thread.
  bool Fill(Clock::time_point deadline);
  bool GetByte(std::uint8_t& out, Clock::time_point deadline);
  bool GetBytes(std::size_t count, std::string& out, Clock::time_point deadline);
  bool WaitAttention(Clock::time_point deadline);
  std::string ReadToken(Clock::time_point deadline, JobResult& job);
  bool ReadWord(const std::string& word, Clock::time_point deadline, JobResult& job);
  bool ReadNumber(int& value, Clock::time_point deadline, JobResult& job);
  bool ReadToolLine(std::string& line, Clock::time_point deadline);
  void Send(const std::string& bytes);
  void SendLine(const std::string& text);
  void SendStray();
  void DropLink();
  Clock::time_point AnswerDeadline() const;
  bool ShouldCorrupt(int block);
  void FlipBit(std::string& block);
  void Record(TranscriptEntry::Direction direction, const std::string& bytes);

  BoxProfile profile_;
  int fd_ = -1;
  int slave_fd_ = -1;  // kept open so the pty does not hang up between tool sessions
  int wake_[2] = {-1, -1};
  std::string slave_path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::deque<RxByte> rx_;
  Clock::time_point rx_clock_{};
  Clock::time_point tx_clock_{};
  Clock::time_point started_{};
  std::mt19937 rng_;
  std::vector<int> corrupt_counts_;
  int eeprom_corruptions_ = 0;
  bool ended_with_notice_ = false;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<JobResult> jobs_;
  std::vector<std::uint8_t> flash_;
  std::vector<std::uint8_t> eeprom_;
  std::vector<TranscriptEntry> transcript_;
  std::function<void(const JobResult&)> on_job_;
  int resets_ = 0;
  bool finished_ = false;
};

}  // namespace stb::sim
