// Figures of the headless program against the simulated box, each against a
// reference measured in the same run. The program under test runs as a child
// process on one end of a pseudo-terminal; the boxes play on the other ends in
// this process, so that the child's memory and CPU time are the tool's alone.
//
//   upgrade_bench CLI WORKDIR line|turnaround|idle|memory|versus|station|station-idle [IMAGE]
//
// Each figure is printed as one tab-separated line
//   ROW <figure> <value> <reference> <ratio> <target> <verdict>
// with the verdict "yes" or "NO" against a target, "-" for a figure that is
// only reported and "BROKEN" when the figure or its reference could not be
// measured; "HOW <figure> <text>" says how a figure was measured and
// "NOTE <text>" gives details. bench/run collects them into a table.
//
// STB_BENCH_BREAK=bare or =lrzsz makes that reference fail on purpose, to
// show that a failed reference is reported as broken.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedTool.h"
#include "image/ImageHeader.h"
#include "sim/BoxSim.h"
#include "sim/Judge.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kBitsPerByte = 10;   // start, 8 data, stop
constexpr int kLineBaud = 115200;  // bit/s of the paced line
constexpr int kStartBlock = 64;    // where the images go in the box's flash
constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
constexpr std::size_t kQuarterMiB = kMiB / 4;
constexpr double kBlocksBetweenSizes = static_cast<double>(kMiB - kQuarterMiB) / kKiB;  // 768
constexpr std::size_t kBlockAnswer = 1025;  // block and its checksum byte
constexpr int kBigFlashBlocks = 32 * 1024;  // room for a 16 MiB image
constexpr auto kJobLimit = std::chrono::seconds(300);
constexpr auto kIdleWindow = std::chrono::seconds(10);
constexpr auto kIdleStartLimit = std::chrono::seconds(20);  // spawn to the first poll byte
constexpr auto kStopLimit = std::chrono::seconds(10);       // SIGTERM to the program's end
// sx alone: a clean MiB takes about 1.2 s here. In many runs rx receives the
// whole file but sx never hears the last acknowledgement and waits for it
// (lrzsz's own 10 s waits): such a run is cut at this limit, counted as
// stalled and tried again.
constexpr auto kLrzszLimit = std::chrono::seconds(3);
constexpr auto kRxEndLimit = std::chrono::seconds(5);       // rx after sx ended
constexpr auto kPairLimit = std::chrono::seconds(5);        // socat's links to appear
constexpr auto kPairCheck = std::chrono::milliseconds(10);  // period of looking for them
constexpr auto kMemorySample = std::chrono::milliseconds(1);
constexpr int kLrzszTries = 3;       // per run, when sx stalls
constexpr double kStallFactor = 3;   // a run slower than this times the best of its kind
constexpr int kCleanRunsNeeded = 3;  // of kVersusRounds, for a median that is not a stall's
constexpr int kVersusRounds = 5;
constexpr int kBareWarmUp = 200;  // round trips not measured
constexpr int kBareRoundTrips = 2000;
constexpr int kTurnaroundRounds = 5;
constexpr int kStationBoxes = 16;
const std::string kRequestLine = "REQUEST_1024DOWN:0001\n";
constexpr const char* kRequestKeyword = "REQUEST_1024DOWN";
constexpr const char* kIdealToken = "PC___";  // the stand-in tool's download token

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string Fmt(const char* fmt, double v) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, v);
  return text;
}

const char* BreakSwitch() {
  const char* b = std::getenv("STB_BENCH_BREAK");
  return b ? b : "";
}

enum class Verdict { Met, Missed, Reported, Broken };

Verdict Judge(bool measured, bool met) {
  return !measured ? Verdict::Broken : met ? Verdict::Met : Verdict::Missed;
}
Verdict Report(bool measured) {
  return measured ? Verdict::Reported : Verdict::Broken;
}

std::optional<double> Ratio(bool measured, double value) {
  return measured ? std::optional<double>(value) : std::nullopt;
}

// A figure without a ratio (nullopt) shows "-" in its place.
void Row(const std::string& figure, const std::string& value, const std::string& reference,
         std::optional<double> ratio, const char* target, Verdict verdict) {
  const std::string r = ratio && std::isfinite(*ratio) ? Fmt("%.4f", *ratio) : std::string("-");
  const char* v = verdict == Verdict::Met      ? "yes"
                  : verdict == Verdict::Missed ? "NO"
                  : verdict == Verdict::Broken ? "BROKEN"
                                               : "-";
  std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), value.c_str(), reference.c_str(),
              r.c_str(), target, v);
  std::fflush(stdout);
}

void How(const std::string& figure, const std::string& text) {
  std::printf("HOW\t%s\t%s\n", figure.c_str(), text.c_str());
  std::fflush(stdout);
}

void Note(const std::string& text) {
  std::printf("NOTE\t%s\n", text.c_str());
  std::fflush(stdout);
}

std::optional<double> Median(std::vector<double> v) {
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

// An image of the demo box's model with `payload` bytes of a pattern.
std::string MakeImage(const fs::path& dir, std::size_t payload) {
  stb::ImageHeaderFields f;
  f.Signature = "QUIV";
  f.ModelName = "QV-9000";
  f.LeadTriple = {0x01, 0x00, 0x00};
  f.HardwareVersion = {0x10, 0x45, 0x08};
  f.SoftwareVersion = {0x02, 0x28, 0x00};
  f.StartBlock = kStartBlock;
  f.TypeLetter = 'C';
  std::string bytes = stb::EncodeImageHeader(f);
  bytes.reserve(bytes.size() + payload);
  for (std::size_t i = 0; i < payload; ++i)
    bytes.push_back(static_cast<char>((i * 131 + i / 1024) & 0xFF));
  const fs::path path = dir / ("image-" + std::to_string(payload / 1024) + "k.bin");
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

double CpuOf(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A child process. Its end is seen through a process descriptor, so that the
// time from spawn to end carries no sampling period.
struct Child {
  pid_t pid = -1;
  int pidfd = -1;
  Clock::time_point started;
  Clock::time_point ended;
  rusage usage{};
  int status = -1;
  // Peak resident size of the program's own memory (VmHWM), when sampled.
  // ru_maxrss would also count this process's size at the spawn.
  long peak_kib = 0;

  struct Io {
    std::string in_out;  // path for standard input and output (empty: /dev/null and the log)
    std::string log;     // standard error, and standard output without in_out
    std::string cwd;
  };

  Child(std::vector<std::string> args, const Io& io) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (io.in_out.empty()) {
      ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      ::posix_spawn_file_actions_addopen(&actions, 1, io.log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
    } else {
      ::posix_spawn_file_actions_addopen(&actions, 0, io.in_out.c_str(), O_RDWR | O_NOCTTY, 0);
      ::posix_spawn_file_actions_adddup2(&actions, 0, 1);
    }
    ::posix_spawn_file_actions_addopen(&actions, 2, io.log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                       0644);
    if (!io.cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, io.cwd.c_str());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    started = Clock::now();
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  }
  ~Child() {
    if (pid > 0 && status == -1) Wait(std::chrono::seconds(0));
    if (pidfd >= 0) ::close(pidfd);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits up to `limit` for the child to end; kills it after that. With
  // `sample_memory` the peak memory is read every kMemorySample meanwhile.
  bool Wait(std::chrono::seconds limit, bool sample_memory = false) {
    if (pid <= 0) return false;
    if (status != -1) return Succeeded();
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (sample_memory) peak_kib = std::max(peak_kib, StatusKib("VmHWM:"));
      const auto now = Clock::now();
      if (now >= deadline) break;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      pollfd p{pidfd, POLLIN, 0};
      const int wait_ms =
          sample_memory ? static_cast<int>(kMemorySample.count()) : static_cast<int>(left.count());
      if (::poll(&p, 1, wait_ms) > 0) {
        ended = Clock::now();
        ::wait4(pid, &status, 0, &usage);
        return Succeeded();
      }
    }
    ::kill(pid, SIGKILL);
    ::wait4(pid, &status, 0, &usage);
    ended = Clock::now();
    status = status == -1 ? 1 : status;
    killed = true;
    return false;
  }

  bool Succeeded() const { return !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
  double SpawnToEnd() const { return Seconds(ended - started); }

  long StatusKib(const std::string& field) const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    long kib = 0;
    while (in >> word) {
      if (word == field) {
        in >> kib;
        break;
      }
    }
    return kib;
  }

  // CPU time of every thread so far, in seconds (nanosecond counters).
  double CpuSeconds() const {
    double total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::ifstream in(task.path() / "schedstat");
      double run_ns = 0;
      if (in >> run_ns) total += run_ns / 1e9;
    }
    return total;
  }

  bool killed = false;
};

// The headless program's arguments: settings and job records in the work
// directory, never the user's.
std::vector<std::string> CliArgs(const std::string& cli, const fs::path& dir) {
  return {cli, "--settings", (dir / "settings.ini").string(), "--records",
          (dir / "records.sqlite").string()};
}

Child::Io CliIo(const fs::path& dir) {
  return {{}, (dir / "cli-output.txt").string(), {}};
}

// Busy and total jiffies of all cores, from /proc/stat.
struct CpuTimes {
  double busy = 0, total = 0;
  static CpuTimes Now() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    double v[8] = {};
    in >> cpu;
    for (double& x : v) in >> x;
    CpuTimes t;
    for (double x : v) t.total += x;
    t.busy = t.total - v[3] - v[4];  // less idle and iowait
    return t;
  }
};

// Work of other processes on the machine while something of ours ran:
// cores kept busy beyond our own CPU time.
struct OtherLoad {
  CpuTimes before = CpuTimes::Now();
  rusage self_before = Self();
  Clock::time_point start = Clock::now();
  static rusage Self() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u;
  }
  double Cores(double child_cpu) const {
    const CpuTimes after = CpuTimes::Now();
    const double wall = Seconds(Clock::now() - start);
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double busy = (after.busy - before.busy) / tick;
    const double ours = CpuOf(Self()) - CpuOf(self_before) + child_cpu;
    return std::max(0.0, (busy - ours) / wall);
  }
};

struct Upgrade {
  bool ok = false;
  double spawn_to_end = 0;          // the program's spawn to its exit (s)
  std::vector<double> round_trips;  // per block: request sent to 1025 bytes back (s)
  double per_block = 0;             // download phase divided by the blocks (s)
  double child_cpu = 0;
  long peak_kib = 0;
  stb::sim::JobResult job;
};

// Block round trips from the box's transcript, and the download phase's
// time a block.
void Analyse(const std::vector<stb::sim::TranscriptEntry>& t, Upgrade& u) {
  using Dir = stb::sim::TranscriptEntry::Direction;
  double first_request = -1, total_crc = -1;
  int blocks = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].direction != Dir::BoxToTool) continue;
    if (t[i].bytes.find("REQUEST_TOTALCRC") != std::string::npos && total_crc < 0)
      total_crc = t[i].seconds;
    if (t[i].bytes.find(kRequestKeyword) == std::string::npos) continue;
    if (first_request < 0) first_request = t[i].seconds;
    ++blocks;
    std::size_t got = 0;
    for (std::size_t j = i + 1; j < t.size(); ++j) {
      if (t[j].direction != Dir::ToolToBox) continue;
      got += t[j].bytes.size();
      if (got >= kBlockAnswer) {
        u.round_trips.push_back(t[j].seconds - t[i].seconds);
        break;
      }
    }
  }
  if (blocks > 0 && total_crc > first_request) u.per_block = (total_crc - first_request) / blocks;
}

// One upgrade of `image` by the program against a box on `box_fd` (or on a
// new pseudo-terminal when box_fd < 0).
Upgrade RunUpgrade(const std::string& cli, const fs::path& dir, const std::string& image,
                   stb::sim::BoxProfile profile, bool sample_memory, int box_fd = -1,
                   std::string tool_end = {}) {
  profile.transcript = true;
  stb::sim::BoxSim box(profile);
  if (box_fd >= 0) {
    box.Attach(box_fd);
  } else {
    tool_end = box.OpenPty();
  }
  box.Start(1);
  auto args = CliArgs(cli, dir);
  for (const char* a : {"--port", tool_end.c_str(), "--once", image.c_str()}) args.push_back(a);
  Child child(args, CliIo(dir));
  Upgrade u;
  const bool exited_ok = child.Wait(kJobLimit, sample_memory);
  box.WaitForJobs(1, std::chrono::seconds(5));
  box.Stop();
  // For a closer look: STB_BENCH_TRANSCRIPT=1 keeps the box's transcript.
  if (std::getenv("STB_BENCH_TRANSCRIPT")) box.SaveTranscript((dir / "transcript.txt").string());
  const auto jobs = box.Jobs();
  if (!jobs.empty()) u.job = jobs.front();
  u.ok = exited_ok && !jobs.empty() && u.job.success && u.job.violations.empty();
  u.spawn_to_end = child.SpawnToEnd();
  u.child_cpu = CpuOf(child.usage);
  u.peak_kib = child.peak_kib;
  Analyse(box.Transcript(), u);
  if (!u.ok)
    Note("upgrade failed: " + (jobs.empty() ? std::string("no job") : u.job.Summary()) + " (see " +
         (dir / "cli-output.txt").string() + ")");
  return u;
}

// ---- the bare loop: the same exchange with nothing but read and write ----

bool WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w > 0) {
      data += w;
      n -= static_cast<std::size_t>(w);
    } else if (w < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool ReadExactly(int fd, char* data, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, data, n);
    if (r > 0) {
      data += r;
      n -= static_cast<std::size_t>(r);
    } else if (r == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

// As ReadExactly, but waits as the simulated box does: poll on the line and
// on a second descriptor (the box's stop pipe) before each read.
bool ReadAsTheBox(int fd, int wake, char* data, std::size_t n) {
  while (n > 0) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    if (fds[0].revents == 0) continue;
    ssize_t r = ::read(fd, data, n);
    if (r > 0) {
      data += r;
      n -= static_cast<std::size_t>(r);
    } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
      return false;
    }
  }
  return true;
}

// Round trips over an openpty pair, the tool's side in a child process; the
// box's side waits as the simulated box does. Returns the round trips (s),
// none when the loop failed.
std::vector<double> BareLoop() {
  std::vector<double> trips;
  int master = -1, slave = -1;
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return trips;
  int wake[2];
  if (::pipe(wake) != 0) return trips;
  const bool broken = std::string(BreakSwitch()) == "bare";
  pid_t device = ::fork();
  if (device == 0) {
    ::close(master);
    // Broken on purpose: the tool's side ends at once.
    if (broken) std::_Exit(0);
    char block[kBlockAnswer];
    std::memset(block, 'B', sizeof block);
    char line[64];
    for (;;) {
      if (!ReadExactly(slave, line, kRequestLine.size())) std::_Exit(0);
      if (!WriteAll(slave, block, sizeof block)) std::_Exit(0);
    }
  }
  ::close(slave);
  char answer[kBlockAnswer];
  trips.reserve(kBareRoundTrips);
  for (int i = 0; i < kBareWarmUp + kBareRoundTrips; ++i) {
    const auto t0 = Clock::now();
    WriteAll(master, kRequestLine.data(), kRequestLine.size());
    if (!ReadAsTheBox(master, wake[0], answer, sizeof answer)) break;
    if (i >= kBareWarmUp) trips.push_back(Seconds(Clock::now() - t0));
  }
  if (trips.size() < static_cast<std::size_t>(kBareRoundTrips)) trips.clear();
  ::close(master);
  ::close(wake[0]);
  ::close(wake[1]);
  ::kill(device, SIGKILL);
  ::waitpid(device, nullptr, 0);
  return trips;
}

// ---- a socat pair, for the figures against lrzsz ----

struct SocatPair {
  std::string a, b;
  std::unique_ptr<Child> socat;
  SocatPair(const fs::path& dir) : a((dir / "pty-a").string()), b((dir / "pty-b").string()) {
    fs::remove(a);
    fs::remove(b);
    socat = std::make_unique<Child>(
        std::vector<std::string>{"socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b},
        Child::Io{{}, (dir / "socat.txt").string(), {}});
  }
  bool Ready() const {
    const auto deadline = Clock::now() + kPairLimit;
    while (Clock::now() < deadline) {
      if (fs::exists(a) && fs::exists(b)) return true;
      std::this_thread::sleep_for(kPairCheck);
    }
    return false;
  }
  ~SocatPair() {
    if (socat->pid > 0) ::kill(socat->pid, SIGTERM);
    socat->Wait(std::chrono::seconds(5));
  }
};

// The program's upgrade over a socat pair, spawn to exit; nullopt on failure.
std::optional<double> ToolOverPair(const std::string& cli, const fs::path& dir,
                                   const std::string& image) {
  SocatPair pair(dir);
  if (!pair.Ready()) return std::nullopt;
  int fd = ::open(pair.a.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
  const Upgrade u =
      RunUpgrade(cli, dir, image, *stb::sim::ProfileByName("default"), false, fd, pair.b);
  if (!u.ok) return std::nullopt;
  return u.spawn_to_end;
}

// XMODEM-1K of `file` by sx into rx over a socat pair: rx (the receiver,
// like the box) is started first, sx is timed from its spawn to its exit.
// No seconds when sx failed, ran out of time or the received file differs.
struct LrzszRun {
  std::optional<double> seconds;
  bool timed_out = false;  // sx stalled in one of its waits
};

LrzszRun LrzszOverPair(const fs::path& dir, const std::string& file) {
  SocatPair pair(dir);
  if (!pair.Ready()) return {};
  const fs::path rx_dir = dir / "rx";
  fs::remove_all(rx_dir);
  fs::create_directories(rx_dir);
  const std::string log = (dir / "lrzsz-output.txt").string();
  Child rx({"rx", "-c", "received"}, {pair.b, log, rx_dir.string()});
  // Broken on purpose: sx is given a file that is not there.
  const std::string sent = std::string(BreakSwitch()) == "lrzsz" ? file + ".missing" : file;
  Child sx({"sx", "-k", sent}, {pair.a, log, {}});
  const bool sx_ok = sx.Wait(kLrzszLimit);
  // rx can hang at its end: its exit status does not count, only the file.
  rx.Wait(kRxEndLimit);
  std::ifstream want(file, std::ios::binary), got(rx_dir / "received", std::ios::binary);
  const std::string a((std::istreambuf_iterator<char>(want)), std::istreambuf_iterator<char>());
  const std::string b((std::istreambuf_iterator<char>(got)), std::istreambuf_iterator<char>());
  if (!sx_ok || a != b) return {std::nullopt, sx.killed};
  return {sx.SpawnToEnd(), false};
}

// Runs of one kind. Left out of the median: failed runs, stalled ones (cut
// at their limit) and slow ones (over kStallFactor times the best).
struct Runs {
  std::vector<double> all;
  int failed = 0;
  int stalled = 0;
  std::vector<double> Clean() const {
    std::vector<double> out;
    if (all.empty()) return out;
    const double best = *std::min_element(all.begin(), all.end());
    for (double s : all)
      if (s <= best * kStallFactor) out.push_back(s);
    return out;
  }
  int Slow() const { return static_cast<int>(all.size() - Clean().size()); }
  std::optional<double> Median() const {
    const auto clean = Clean();
    if (static_cast<int>(clean.size()) < kCleanRunsNeeded) return std::nullopt;
    return ::Median(clean);
  }
  void Add(std::optional<double> s, bool timed_out = false) {
    if (s) {
      all.push_back(*s);
    } else if (timed_out) {
      ++stalled;
    } else {
      ++failed;
    }
  }
  std::string Describe(const char* what) const {
    std::ostringstream o;
    o << what << ": " << Clean().size() << " clean of " << all.size() + failed + stalled
      << " tries (" << failed << " failed, " << stalled << " stalled, " << Slow()
      << " slow; seconds";
    for (double s : all) o << Fmt(" %.3f", s);
    o << ")";
    return o.str();
  }
};

// ---- figures ----

int Versus(const std::string& cli, const fs::path& dir) {
  const std::string whole = MakeImage(dir, kMiB);
  const std::string quarter = MakeImage(dir, kQuarterMiB);
  const std::string whole_raw = (dir / "lrzsz-1024k.bin").string();
  const std::string quarter_raw = (dir / "lrzsz-256k.bin").string();
  for (auto [path, size] : {std::pair{whole_raw, kMiB}, std::pair{quarter_raw, kQuarterMiB}}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 1024));
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Rounds take turns so that both sides meet the same state of the machine;
  // within a round the side that goes first alternates.
  Runs tool_whole, tool_quarter, lrzsz_whole, lrzsz_quarter;
  for (int round = 0; round < kVersusRounds; ++round) {
    auto tool = [&] {
      tool_whole.Add(ToolOverPair(cli, dir, whole));
      tool_quarter.Add(ToolOverPair(cli, dir, quarter));
    };
    // A run that stalled (sx killed at the limit) is tried again, up to
    // kLrzszTries times; every try counts in the note.
    auto lrzsz_run = [&](Runs& runs, const std::string& file) {
      for (int attempt = 0; attempt < kLrzszTries; ++attempt) {
        const LrzszRun run = LrzszOverPair(dir, file);
        runs.Add(run.seconds, run.timed_out);
        if (!run.timed_out) return;
      }
    };
    auto lrzsz = [&] {
      lrzsz_run(lrzsz_whole, whole_raw);
      lrzsz_run(lrzsz_quarter, quarter_raw);
    };
    if (round % 2 == 0) {
      tool();
      lrzsz();
    } else {
      lrzsz();
      tool();
    }
  }
  Note("against lrzsz: " + tool_whole.Describe("program, MiB") + "; " +
       tool_quarter.Describe("program, quarter MiB") + "; " + lrzsz_whole.Describe("lrzsz, MiB") +
       "; " + lrzsz_quarter.Describe("lrzsz, quarter MiB"));
  const auto tw = tool_whole.Median(), tq = tool_quarter.Median();
  const auto lw = lrzsz_whole.Median(), lq = lrzsz_quarter.Median();
  const bool whole_measured = tw && lw && *tw > 0 && *lw > 0;
  if (!lw) Note("against lrzsz: BROKEN reference: lrzsz's whole MiB has too few clean runs");
  if (!tw) Note("against lrzsz: BROKEN: the program's whole MiB has too few clean runs");
  const double ratio = whole_measured ? *lw / *tw : 0;
  Row("against lrzsz, whole MiB (times faster)", tw ? Fmt("%.3f s", *tw) : "-",
      lw ? Fmt("%.3f s sx -k", *lw) : "-", Ratio(whole_measured, ratio), ">= 5",
      Judge(whole_measured, ratio >= 5));
  How("against lrzsz, whole MiB",
      "spawn to exit of the sender (the program; sx -k), receiver (simulated box; rx) ready "
      "before, over a socat pair; median of " +
          std::to_string(kVersusRounds) +
          " interleaved rounds, stalls and failures left out (a stalled sx run is tried again)");
  const double tool_block = tw && tq ? (*tw - *tq) / kBlocksBetweenSizes : 0;
  const double lrzsz_block = lw && lq ? (*lw - *lq) / kBlocksBetweenSizes : 0;
  if (lw && lq && lrzsz_block <= 0)
    Note("against lrzsz: BROKEN reference: lrzsz's MiB took no longer than its quarter MiB");
  const bool block_measured = tool_block > 0 && lrzsz_block > 0;
  const double block_ratio = block_measured ? lrzsz_block / tool_block : 0;
  Row("against lrzsz, per block (times faster)",
      tool_block > 0 ? Fmt("%.1f us", tool_block * 1e6) : "-",
      lrzsz_block > 0 ? Fmt("%.1f us sx -k", lrzsz_block * 1e6) : "-",
      Ratio(block_measured, block_ratio), "> 1", Judge(block_measured, block_ratio > 1));
  How("against lrzsz, per block",
      "(MiB - quarter MiB) / 768 blocks on each side, each the median spawn-to-exit time as above");
  return 0;
}

// The real program and the stand-in tool, each through its own paced box at
// the same time, each the box's own account of its job.
int LineEfficiency(const std::string& cli, const fs::path& dir) {
  auto profile = *stb::sim::ProfileByName("slow-line");
  profile.baud = kLineBaud;
  const std::string image = MakeImage(dir, kMiB);

  stb::sim::JobResult ideal;
  bool ideal_ok = false;
  std::thread stand_in([&] {
    stb::sim::BoxSim box(profile);
    const std::string device = box.OpenPty();
    stb::sim::testing::ScriptedTool tool(device);
    box.Start(1);
    stb::sim::testing::Script script;
    script.token = kIdealToken;
    script.payload = stb::sim::testing::Pattern(kMiB, 1);
    const auto run = stb::sim::testing::Drive(tool, script);
    box.WaitForJobs(1, std::chrono::seconds(5));
    box.Stop();
    const auto jobs = box.Jobs();
    if (!jobs.empty()) ideal = jobs.front();
    ideal_ok = run.Has("UPGRADE_SUCCESS") && ideal.success && ideal.violations.empty();
  });
  const Upgrade u = RunUpgrade(cli, dir, image, profile, false);
  stand_in.join();
  if (!ideal_ok) Note("line efficiency: BROKEN reference: the stand-in tool's job failed");

  const auto& t = u.job;
  const bool measured = u.ok && ideal_ok && t.wire_seconds > 0 && ideal.wire_seconds > 0;
  const double tool_ratio = t.wire_seconds > 0 ? t.wall_seconds / t.wire_seconds : 0;
  const double ideal_ratio = ideal.wire_seconds > 0 ? ideal.wall_seconds / ideal.wire_seconds : 0;
  const double share = tool_ratio - ideal_ratio;
  Row("line efficiency: the program's share (1 MiB at 115200 bit/s)",
      Fmt("wall/wire %.4f", tool_ratio), Fmt("%.4f stand-in tool", ideal_ratio),
      Ratio(measured, share), "<= 0.005", Judge(measured, share <= 0.005));
  How("line efficiency",
      "per tool: attention byte to the job's last message over the line time of every byte, as "
      "its paced box counts; ratio = program's minus stand-in tool's (both at once, one run each)");
  Row("line efficiency: the box's pacing share (program's run / stand-in's)",
      Fmt("%.5f", t.BoxShare()), Fmt("%.5f", ideal.BoxShare()), Ratio(measured, t.BoxShare()),
      "<= 0.002", Judge(measured, t.BoxShare() <= 0.002 && ideal.BoxShare() <= 0.002));
  How("box's pacing share",
      "wall beyond wire time and the tool's reactions, over the wire time, in each paced run "
      "above");
  const auto med = stb::sim::Median(t.reactions);
  const auto p99 = stb::sim::Percentile(t.reactions, 0.99);
  const bool reacted = u.ok && !t.reactions.empty();
  Row("tool reaction, paced (median; p99 beside)",
      Fmt("%.3f ms", med * 1e3) + Fmt(" (p99 %.3f ms)", p99 * 1e3),
      Fmt("%.3f ms stand-in", stb::sim::Median(ideal.reactions) * 1e3) +
          Fmt(" (p99 %.3f ms)", stb::sim::Percentile(ideal.reactions, 0.99) * 1e3),
      std::nullopt, "median <= 0.2 ms", Judge(reacted, med <= 0.2e-3));
  How("tool reaction",
      "per answer of the line-efficiency run: request's last byte on the box's line clock to the "
      "answer's first byte read by the box; median and 99th percentile over " +
          std::to_string(t.reactions.size()) + " answers");
  const double blocks = static_cast<double>(kMiB / kKiB);
  Note(
      Fmt("line efficiency: the program %.3f s wall", t.wall_seconds) +
      Fmt(" over %.3f s wire", t.wire_seconds) +
      Fmt(", %.3f ms a block beyond it;", (t.wall_seconds - t.wire_seconds) * 1e3 / blocks) +
      Fmt(" the stand-in tool %.3f s over", ideal.wall_seconds) +
      Fmt(" %.3f s", ideal.wire_seconds) +
      Fmt(", %.3f ms a block beyond it", (ideal.wall_seconds - ideal.wire_seconds) * 1e3 / blocks));
  return 0;
}

int Turnaround(const std::string& cli, const fs::path& dir) {
  const std::string image = MakeImage(dir, kMiB);
  auto profile = *stb::sim::ProfileByName("default");
  // Upgrades and bare loops take turns, so that both meet the same state of
  // a shared machine; each figure is the median over the rounds.
  std::vector<double> bare, trips, means, cycles, others;
  bool ok = true, bare_ok = true;
  for (int round = 0; round < kTurnaroundRounds; ++round) {
    const auto loop = BareLoop();
    const auto bare_median = Median(loop);
    bare_ok = bare_ok && bare_median.has_value();
    if (bare_median) bare.push_back(*bare_median);
    OtherLoad load;
    const Upgrade u = RunUpgrade(cli, dir, image, profile, false);
    others.push_back(load.Cores(u.child_cpu));
    const auto trip = Median(u.round_trips);
    ok = ok && u.ok && trip.has_value();
    if (trip) trips.push_back(*trip);
    means.push_back(Mean(u.round_trips));
    cycles.push_back(u.per_block);
  }
  if (!bare_ok) Note("turnaround: BROKEN reference: the bare loop failed");
  const auto trip = Median(trips);
  const auto reference = Median(bare);
  const bool measured = ok && bare_ok && trip && reference && *reference > 0;
  Row("turnaround, unpaced (block round trip)", trip ? Fmt("%.1f us", *trip * 1e6) : "-",
      reference ? Fmt("%.1f us bare loop", *reference * 1e6) : "-",
      Ratio(measured, measured ? *trip / *reference : 0), "reported", Report(measured));
  How("turnaround",
      "box's request written to the 1025-byte answer read; the bare loop's box waits as the "
      "simulated box does (poll on two descriptors); median of the medians of " +
          std::to_string(kTurnaroundRounds) + " interleaved rounds, no memory sampling");
  if (measured) {
    Note("turnaround: " + std::to_string(kTurnaroundRounds) + " rounds" +
         Fmt("; mean round trip %.1f us", *Median(means) * 1e6) +
         Fmt(", whole block cycle (success line, next request, block) %.1f us",
             *Median(cycles) * 1e6) +
         Fmt("; bare loop best %.1f us", *std::min_element(bare.begin(), bare.end()) * 1e6) +
         Fmt(", upgrade best %.1f us", *std::min_element(trips.begin(), trips.end()) * 1e6));
  }
  const double other = *Median(others);
  Note(Fmt("turnaround: other work on the machine during the upgrades: %.2f cores", other) +
       (other < 0.1 ? " (the second core was idle)" : " (the second core was NOT idle)"));
  return 0;
}

// Start-up to the first byte on the line, then CPU time while nothing answers.
int Idle(const std::string& cli, const fs::path& dir) {
  int master = -1, slave = -1;
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return 1;
  const std::string path = ::ttyname(slave);
  // With an image loaded the program opens the port and polls.
  auto args = CliArgs(cli, dir);
  for (const auto& a : {std::string("--port"), path, MakeImage(dir, kMiB)}) args.push_back(a);
  Child child(args, CliIo(dir));
  double first_byte = -1, first_poll = -1;
  std::size_t polls = 0;
  double cpu_start = 0;
  Clock::time_point window_start{};
  for (;;) {
    const auto now = Clock::now();
    if (window_start != Clock::time_point{} && now - window_start >= kIdleWindow) break;
    if (window_start == Clock::time_point{} && now - child.started > kIdleStartLimit) break;
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(master, buf, sizeof buf);
    const double at = Seconds(Clock::now() - child.started);
    for (ssize_t i = 0; i < n; ++i) {
      if (first_byte < 0) first_byte = at;
      if (static_cast<std::uint8_t>(buf[i]) == stb::sim::kAttentionByte) {
        ++polls;
        if (first_poll < 0) {
          first_poll = at;
          // The idle window starts once the program is up and polling.
          window_start = Clock::now();
          cpu_start = child.CpuSeconds();
        }
      }
    }
  }
  const bool polled = first_poll >= 0;
  const double window = polled ? Seconds(Clock::now() - window_start) : 0;
  const double cpu = polled ? child.CpuSeconds() - cpu_start : 0;
  ::kill(child.pid, SIGTERM);
  const bool ended = child.Wait(kStopLimit);
  ::close(master);
  ::close(slave);
  if (!polled) Note("idle: BROKEN: the program never polled");
  const double fraction = polled ? cpu / window : 0;
  Row("idle cost (CPU share while polling a silent box)", Fmt("%.2f ms CPU", cpu * 1e3),
      Fmt("%.2f s wall", window), Ratio(polled, fraction), "<= 0.002",
      Judge(polled, fraction <= 0.002));
  How("idle cost",
      "scheduler time of all the program's threads from its first poll byte for 10 s, one run");
  Row("start (spawn to the first byte on the line)",
      first_byte >= 0 ? Fmt("%.1f ms", first_byte * 1e3) : "-",
      first_poll >= 0 ? Fmt("%.1f ms first poll byte", first_poll * 1e3) : "-", std::nullopt,
      "reported", Report(first_byte >= 0));
  How("start",
      "posix_spawn of the program to its first byte read on the other end of the pty, one run");
  Note(Fmt("idle: %.0f poll bytes in the window", static_cast<double>(polls)) +
       (ended ? ", the program ended cleanly on SIGTERM" : ", the program did NOT end on SIGTERM"));
  return 0;
}

int Memory(const std::string& cli, const fs::path& dir) {
  auto profile = *stb::sim::ProfileByName("big-flash");
  profile.flash_blocks = std::max(profile.flash_blocks, kBigFlashBlocks);
  const std::string small = MakeImage(dir, kMiB);
  const std::string big = MakeImage(dir, 16 * kMiB);
  const Upgrade a = RunUpgrade(cli, dir, small, profile, true);
  const Upgrade b = RunUpgrade(cli, dir, big, profile, true);
  fs::remove(big);
  const bool measured = a.ok && b.ok && a.peak_kib > 0 && b.peak_kib > 0;
  if (a.peak_kib <= 0) Note("memory: BROKEN reference: the 1 MiB run's peak was not read");
  const double ratio = measured ? static_cast<double>(b.peak_kib) / a.peak_kib : 0;
  Row("memory (peak RSS, 16 MiB image / 1 MiB image)",
      Fmt("%.0f KiB", static_cast<double>(b.peak_kib)),
      Fmt("%.0f KiB", static_cast<double>(a.peak_kib)), Ratio(measured, ratio), "<= 1.05",
      Judge(measured, ratio <= 1.05));
  How("memory",
      "the program's own VmHWM read every 1 ms during each upgrade (runs of their own), one run of "
      "each size against the same box profile");
  Note(Fmt("memory: 16 MiB upgrade took %.2f s", b.spawn_to_end) +
       Fmt(" spawn to exit (%.1f us a block)", b.per_block * 1e6));
  return 0;
}

// Pseudo-terminals whose master ends stay in this process.
struct PtySet {
  std::vector<int> masters, slaves;
  std::vector<std::string> paths;
  explicit PtySet(int count) {
    termios raw{};
    ::cfmakeraw(&raw);
    for (int i = 0; i < count; ++i) {
      int m = -1, s = -1;
      if (::openpty(&m, &s, nullptr, &raw, nullptr) != 0) continue;
      masters.push_back(m);
      slaves.push_back(s);
      paths.push_back(::ttyname(s));
    }
  }
  ~PtySet() {
    for (int fd : masters) ::close(fd);
    for (int fd : slaves) ::close(fd);
  }
};

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

// One station run of kStationBoxes paced boxes upgrading the demo image.
int Station(const std::string& cli, const fs::path& dir, const std::string& image) {
  auto profile = *stb::sim::ProfileByName("slow-line");
  profile.baud = kLineBaud;
  std::vector<std::unique_ptr<stb::sim::BoxSim>> boxes;
  std::vector<std::string> names;
  std::vector<Clock::time_point> ends(kStationBoxes);
  for (int i = 0; i < kStationBoxes; ++i) {
    boxes.push_back(std::make_unique<stb::sim::BoxSim>(profile));
    names.push_back(boxes.back()->OpenPty());
    boxes.back()->OnJob([&ends, i](const stb::sim::JobResult&) { ends[i] = Clock::now(); });
    boxes.back()->Start(1);
  }
  auto args = CliArgs(cli, dir);
  for (const auto& a : {std::string("--station"), Joined(names), std::string("--once"), image})
    args.push_back(a);
  Child station(args, CliIo(dir));
  const bool exited_ok = station.Wait(kJobLimit);
  bool ok = exited_ok;
  std::vector<double> walls;
  Clock::time_point first_start = Clock::time_point::max(), last_end = Clock::time_point::min();
  for (int i = 0; i < kStationBoxes; ++i) {
    boxes[i]->WaitForJobs(1, std::chrono::seconds(5));
    boxes[i]->Stop();
    const auto jobs = boxes[i]->Jobs();
    if (jobs.empty() || !jobs.front().success || !jobs.front().violations.empty()) {
      ok = false;
      Note("station: box " + std::to_string(i + 1) + ": " +
           (jobs.empty() ? std::string("no job") : jobs.front().Summary()));
      continue;
    }
    const auto& job = jobs.front();
    walls.push_back(job.wall_seconds);
    // The box reports its job right after the job's last message.
    const auto start = ends[i] - std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(job.wall_seconds));
    first_start = std::min(first_start, start);
    last_end = std::max(last_end, ends[i]);
  }
  if (!exited_ok) Note("station: the program did not end with status 0 (see cli-output.txt)");
  const bool measured = ok && !walls.empty();
  const double one = measured ? *std::min_element(walls.begin(), walls.end()) : 0;
  const double span = measured ? Seconds(last_end - first_start) : 0;
  const double scaling = measured ? span / one : 0;
  Row("station scaling (16 paced boxes, wall / one box's wall)", Fmt("%.3f s", span),
      Fmt("%.3f s fastest box", one), Ratio(measured, scaling), "<= 1.02",
      Judge(measured, scaling <= 1.02));
  How("station scaling",
      "one station run of 16 boxes at 115200 bit/s, demo image: first box's attention byte to the "
      "last box's last message, over the shortest single box's attention-to-last-message");
  const double wall = station.SpawnToEnd();
  const double cpu = CpuOf(station.usage);
  const double per_box = measured && wall > 0 ? cpu / wall / kStationBoxes : 0;
  Row("station CPU (share of one core per box)", Fmt("%.3f s CPU", cpu), Fmt("%.3f s wall", wall),
      Ratio(measured, per_box), "<= 0.005", Judge(measured, per_box <= 0.005));
  How("station CPU",
      "user+system time of the station process (boxes live in the bench process) over its spawn "
      "to exit, divided by 16, same run");
  if (measured) {
    Note(Fmt("station: box walls %.3f s", one) +
         Fmt(" to %.3f s", *std::max_element(walls.begin(), walls.end())) +
         Fmt(", median %.3f s", *Median(walls)));
  }
  return 0;
}

// kStationBoxes ports of one station polling boxes that never answer.
int StationIdle(const std::string& cli, const fs::path& dir) {
  PtySet ptys(kStationBoxes);
  if (static_cast<int>(ptys.paths.size()) != kStationBoxes) {
    Note("station idle: BROKEN: not enough pseudo-terminals");
    Row("idle polling per port (16 silent ports, share of one core)", "-", "-", std::nullopt,
        "<= 0.001", Verdict::Broken);
    return 0;
  }
  auto args = CliArgs(cli, dir);
  for (const auto& a : {std::string("--station"), Joined(ptys.paths), MakeImage(dir, kMiB)})
    args.push_back(a);
  Child station(args, CliIo(dir));
  std::vector<bool> polled(kStationBoxes, false);
  int polling = 0;
  double cpu_start = 0;
  Clock::time_point window_start{};
  for (;;) {
    const auto now = Clock::now();
    if (window_start != Clock::time_point{} && now - window_start >= kIdleWindow) break;
    if (window_start == Clock::time_point{} && now - station.started > kIdleStartLimit) break;
    std::vector<pollfd> fds;
    for (int fd : ptys.masters) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (int i = 0; i < kStationBoxes; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      char buf[256];
      const ssize_t n = ::read(ptys.masters[i], buf, sizeof buf);
      for (ssize_t k = 0; k < n && !polled[i]; ++k) {
        if (static_cast<std::uint8_t>(buf[k]) != stb::sim::kAttentionByte) continue;
        polled[i] = true;
        // The window starts once every port polls.
        if (++polling == kStationBoxes) {
          window_start = Clock::now();
          cpu_start = station.CpuSeconds();
        }
      }
    }
  }
  const bool measured = polling == kStationBoxes;
  const double window = measured ? Seconds(Clock::now() - window_start) : 0;
  const double cpu = measured ? station.CpuSeconds() - cpu_start : 0;
  ::kill(station.pid, SIGTERM);
  const bool ended = station.Wait(kStopLimit);
  if (!measured)
    Note("station idle: BROKEN: only " + std::to_string(polling) + " of 16 ports polled");
  const double per_port = measured ? cpu / window / kStationBoxes : 0;
  Row("idle polling per port (16 silent ports, share of one core)", Fmt("%.2f ms CPU", cpu * 1e3),
      Fmt("%.2f s wall", window), Ratio(measured, per_port), "<= 0.001",
      Judge(measured, per_port <= 0.001));
  How("idle polling per port",
      "scheduler time of all the station's threads from the moment all 16 ports have polled, for "
      "10 s, divided by the window and by 16; one run");
  Note(std::string("station idle: ") +
       (ended ? "the station ended cleanly on SIGTERM" : "the station did NOT end on SIGTERM"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s CLI WORKDIR "
                 "line|turnaround|idle|memory|versus|station IMAGE|station-idle\n",
                 argv[0]);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const std::string cli = argv[1];
  const fs::path dir = argv[2];
  const std::string what = argv[3];
  fs::create_directories(dir);
  if (what == "line") return LineEfficiency(cli, dir);
  if (what == "turnaround") return Turnaround(cli, dir);
  if (what == "idle") return Idle(cli, dir);
  if (what == "memory") return Memory(cli, dir);
  if (what == "versus") return Versus(cli, dir);
  if (what == "station" && argc >= 5) return Station(cli, dir, argv[4]);
  if (what == "station-idle") return StationIdle(cli, dir);
  std::fprintf(stderr, "unknown figure '%s'\n", what.c_str());
  return 2;
}
