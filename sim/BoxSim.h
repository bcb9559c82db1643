#pragma once

// A simulated set-top box boot-loader. It plays the box's side of the serial
// link on the master end of a pseudo-terminal (or on any file descriptor),
// on its own thread: it waits for the tool's attention byte, identifies
// itself, runs the job the tool's mode token selects, keeps the blocks it
// received as its flash contents and reports one result per job. It judges
// the tool as a boot-loader would: every byte out of place is a violation
// that fails the job. Bytes the tool sent before Start are lost, as on a
// line whose box was switched off.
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
  int resets = 0;            // reset bytes (0x07) heard since the previous job
  // A job succeeds only when the box got what it needed and the tool broke
  // no rule of the exchange.
  bool success = false;
  bool link_dropped = false;
  std::string verdict;
  // What the tool did wrong, each "byte N: ..." with N the offset of the
  // offending byte in everything the box received since Start.
  std::vector<std::string> violations;
  // Paced line only (0 or empty otherwise), in seconds: per answer, from the
  // request's last byte on the line to the answer's first byte as the box
  // read it; the line time of every byte of the job; attention to the job's
  // last message, as it really took.
  std::vector<double> reactions;
  double wire_seconds = 0;
  double wall_seconds = 0;
  // The box's own share of the wall time beyond the wire time and the
  // tool's reactions, as a fraction of the wire time.
  double BoxShare() const;
  std::string Summary() const;  // one line, for the program's output
  std::string Report() const;   // the summary and a line per violation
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
  // Violations of every job, and of the waits between jobs (such as bytes
  // that are neither a reset nor a poll while the box waits for attention).
  std::vector<std::string> Violations() const;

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
  using Clock = std::chrono::steady_clock;
  struct RxByte {
    std::uint8_t value;
    Clock::time_point read_at;  // when the box read it
    Clock::time_point line_at;  // paced: when its last bit was on the line, in the box's model
    std::int64_t offset;        // since Start
  };
  // One answer being read: a byte that came before the box asked is noted once.
  struct Answer {
    const char* what;
    bool early_noted = false;
  };

  void Run(int max_jobs);
  JobResult Session(int number);
  void EndSession(JobResult& job);
  void Download(JobResult& job, JobKind kind);
  void Upload(JobResult& job);
  void FinishWithReboot();

  // Line I/O; Stopped or LinkLost end the thread.
  bool Fill(Clock::time_point deadline);
  void Drain();
  void Listen(std::chrono::milliseconds busy);
  bool Next(RxByte& out, Clock::time_point deadline);
  bool WaitAttention(Clock::time_point deadline);
  bool Take(std::size_t count, std::string& out, Answer& answer, Clock::time_point deadline,
            bool polls_may_lead);
  std::string ReadToken(Clock::time_point deadline);
  bool ReadAck(Clock::time_point deadline);
  bool ReadNumber(int& value, const char* what, Clock::time_point deadline);
  bool ReadToolLine(std::string& line, Clock::time_point deadline);
  void Quiet(const char* phase, Clock::time_point until);
  void Send(const std::string& bytes);
  void SendLine(const std::string& text);
  void SendStray();
  void DropLink();
  Clock::time_point AnswerDeadline() const;
  bool ShouldCorrupt(int block);
  void FlipBit(std::string& block);
  void Record(TranscriptEntry::Direction direction, const std::string& bytes, Clock::time_point at);
  void Violate(std::int64_t offset, const std::string& text);
  bool PollInPlace(const RxByte& byte);
  void CheckBlock(int index, int block, const std::string& data);

  BoxProfile profile_;
  int fd_ = -1;
  int slave_fd_ = -1;  // kept open so the pty does not hang up between tool sessions
  int wake_[2] = {-1, -1};
  std::string slave_path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::deque<RxByte> rx_;
  std::int64_t rx_offset_ = 0;
  std::int64_t answer_offset_ = -1;  // first byte of the answer read last
  Clock::time_point started_{};
  // The box's model of a paced line: each direction is busy until its last
  // byte's line time; the box reacts at the line time of what it heard, not
  // when its thread woke, so late wake-ups do not add up.
  Clock::time_point tx_free_{};
  Clock::time_point rx_free_{};
  Clock::time_point model_now_{};
  Clock::duration model_offset_{};  // model time minus real time of the last hand-over
  Clock::time_point asked_at_{};    // real time the box's last message was handed over
  bool reaction_open_ = false;      // the next answer's first byte is the tool's reaction
  // Judging: the job in progress, and what came before it.
  JobResult* job_ = nullptr;
  std::vector<std::string> pending_;  // violations waiting for the next job
  int pending_resets_ = 0;
  std::vector<Clock::duration> poll_times_;  // since Start, in this attention
  bool polls_welcome_ = false;               // attention answered, no token yet
  Clock::time_point job_started_{};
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
  std::vector<std::string> idle_violations_;
  std::function<void(const JobResult&)> on_job_;
  int resets_ = 0;
  bool finished_ = false;
};

}  // namespace stb::sim
