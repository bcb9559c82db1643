// Figures of the headless program against the simulated box, each a ratio
// against a reference measured in the same run. The program under test runs
// as a child process on one end of a pseudo-terminal; the box plays on the
// other end in this process, so that the child's memory and CPU time are the
// tool's alone.
//
//   upgrade_bench CLI WORKDIR line|turnaround|idle|memory
//   upgrade_bench CLI WORKDIR pair BOX_END TOOL_END   (a pair made by socat)
//
// Each figure is printed as one tab-separated line
//   ROW <figure> <value> <reference> <ratio> <target> <met>
// and details as "NOTE <text>"; bench/run collects them into a table.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/ImageHeader.h"
#include "sim/BoxSim.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kBitsPerByte = 10;   // start, 8 data, stop
constexpr int kLineBaud = 115200;  // bit/s of the paced line
constexpr int kStartBlock = 64;    // where the images go in the box's flash
constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kBlockAnswer = 1025;  // block and its checksum byte
constexpr int kBigFlashBlocks = 32 * 1024;  // room for a 16 MiB image
constexpr auto kJobLimit = std::chrono::minutes(5);
constexpr auto kIdleWindow = std::chrono::seconds(10);
constexpr int kBareWarmUp = 200;  // round trips not measured
constexpr int kBareRoundTrips = 2000;
constexpr int kTurnaroundRounds = 5;
const std::string kRequestLine = "REQUEST_1024DOWN:0001\n";
constexpr const char* kRequestKeyword = "REQUEST_1024DOWN";

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string Fmt(const char* fmt, double v) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, v);
  return text;
}

void Row(const char* figure, const std::string& value, const std::string& reference, double ratio,
         const char* target, bool met) {
  // A negative ratio: the figure is only reported.
  const std::string r = ratio < 0 ? std::string("-") : Fmt("%.4f", ratio);
  std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", figure, value.c_str(), reference.c_str(), r.c_str(),
              target, met ? "yes" : "NO");
  std::fflush(stdout);
}

void Note(const std::string& text) {
  std::printf("NOTE\t%s\n", text.c_str());
  std::fflush(stdout);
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

// The headless program as a child, its output kept in the work directory.
struct Child {
  pid_t pid = -1;
  Clock::time_point started;
  rusage usage{};
  int status = -1;
  // Peak resident size of the program's own memory (VmHWM). ru_maxrss would
  // also count this process's size at the spawn (the box and its flash).
  long peak_kib = 0;

  Child(const std::string& cli, const fs::path& dir, const std::string& port,
        const std::string& image, bool once = true) {
    const std::string settings = (dir / "settings.ini").string();
    const std::string log = (dir / "cli-output.txt").string();
    std::vector<std::string> args = {cli, "--settings", settings, "--port", port};
    if (once) args.push_back("--once");
    args.push_back(image);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                       0644);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    started = Clock::now();
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
  }

  // Waits up to `limit` for the child to end; kills it after that.
  bool Wait(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      peak_kib = std::max(peak_kib, StatusKib("VmHWM:"));
      pid_t r = ::wait4(pid, &status, WNOHANG, &usage);
      if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (Clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &usage);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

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
};

double CpuOf(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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
  // Cores busy with other work, given the CPU seconds our child used.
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
  double wall = 0;                  // first poll byte received to the end of the job (s)
  double from_spawn = 0;            // program start to the end of the job (s)
  std::size_t line_bytes = 0;       // bytes both sides sent in that span
  std::vector<double> round_trips;  // per block: request sent to 1025 bytes back (s)
  double per_block = 0;             // download phase divided by the blocks (s)
  double reaction = 0;  // paced: sum over blocks of request's end on the line to the answer (s)
  double child_cpu = 0;
  long max_rss_kib = 0;
  std::string verdict;
};

// Reads the box's transcript: the span from the first attention byte on,
// and the block round trips.
void Analyse(const std::vector<stb::sim::TranscriptEntry>& t, double job_end, int baud,
             Upgrade& u) {
  using Dir = stb::sim::TranscriptEntry::Direction;
  std::size_t first = t.size();
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].direction == Dir::ToolToBox &&
        t[i].bytes.find(static_cast<char>(stb::sim::kAttentionByte)) != std::string::npos) {
      first = i;
      break;
    }
  }
  if (first == t.size()) return;
  u.wall = job_end - t[first].seconds;
  for (std::size_t i = first; i < t.size(); ++i) u.line_bytes += t[i].bytes.size();
  double first_request = -1, total_crc = -1;
  int blocks = 0;
  for (std::size_t i = first; i < t.size(); ++i) {
    if (t[i].direction != Dir::BoxToTool) continue;
    const auto at = t[i].bytes.find(kRequestKeyword);
    if (t[i].bytes.find("REQUEST_TOTALCRC") != std::string::npos && total_crc < 0)
      total_crc = t[i].seconds;
    if (at == std::string::npos) continue;
    if (first_request < 0) first_request = t[i].seconds;
    ++blocks;
    std::size_t got = 0;
    for (std::size_t j = i + 1; j < t.size(); ++j) {
      if (t[j].direction != Dir::ToolToBox) continue;
      if (got == 0 && baud > 0) {
        // Paced entries carry the line time of their last byte: the request
        // ends at its stamp, the answer starts its bytes' line time earlier.
        const double answer_start =
            t[j].seconds - static_cast<double>(t[j].bytes.size()) * kBitsPerByte / baud;
        u.reaction += std::max(0.0, answer_start - t[i].seconds);
      }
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
                   stb::sim::BoxProfile profile, int box_fd = -1, std::string tool_end = {}) {
  profile.transcript = true;
  stb::sim::BoxSim box(profile);
  if (box_fd >= 0) {
    box.Attach(box_fd);
  } else {
    tool_end = box.OpenPty();
  }
  Clock::time_point job_end{};
  box.OnJob([&](const stb::sim::JobResult&) { job_end = Clock::now(); });
  const auto box_start = Clock::now();
  box.Start(1);
  Child child(cli, dir, tool_end, image);
  Upgrade u;
  const bool exited_ok = child.Wait(std::chrono::duration_cast<std::chrono::seconds>(kJobLimit));
  box.WaitForJobs(1, std::chrono::seconds(5));
  box.Stop();
  // For a closer look: STB_BENCH_TRANSCRIPT=1 keeps the box's transcript.
  if (std::getenv("STB_BENCH_TRANSCRIPT")) box.SaveTranscript((dir / "transcript.txt").string());
  const auto jobs = box.Jobs();
  u.verdict = jobs.empty() ? "no job" : jobs.front().Summary();
  u.ok = exited_ok && !jobs.empty() && jobs.front().success && jobs.front().violations.empty();
  u.child_cpu = CpuOf(child.usage);
  u.max_rss_kib = child.peak_kib;
  if (job_end != Clock::time_point{}) {
    u.from_spawn = Seconds(job_end - child.started);
    Analyse(box.Transcript(), Seconds(job_end - box_start), profile.baud, u);
  }
  if (!u.ok)
    Note("upgrade failed: " + u.verdict + " (see " + (dir / "cli-output.txt").string() + ")");
  return u;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

// ---- the bare loop: the same exchange with nothing but read and write ----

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

// Round trips over an openpty pair, the device side in a child process.
// Returns the median round trip in seconds.
double BareLoop() {
  int master = -1, slave = -1;
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return 0;
  pid_t device = ::fork();
  if (device == 0) {
    ::close(master);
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
  std::vector<double> trips;
  trips.reserve(kBareRoundTrips);
  for (int i = 0; i < kBareWarmUp + kBareRoundTrips; ++i) {
    const auto t0 = Clock::now();
    WriteAll(master, kRequestLine.data(), kRequestLine.size());
    if (!ReadExactly(master, answer, sizeof answer)) break;
    if (i >= kBareWarmUp) trips.push_back(Seconds(Clock::now() - t0));
  }
  ::close(master);
  ::kill(device, SIGKILL);
  ::waitpid(device, nullptr, 0);
  return Median(trips);
}

// ---- figures ----

int LineEfficiency(const std::string& cli, const fs::path& dir) {
  auto profile = *stb::sim::ProfileByName("slow-line");
  profile.baud = kLineBaud;
  const std::string image = MakeImage(dir, kMiB);
  const Upgrade u = RunUpgrade(cli, dir, image, profile);
  const double bound = static_cast<double>(u.line_bytes) * kBitsPerByte / kLineBaud;
  const double ratio = bound > 0 ? u.wall / bound : 0;
  Row("line efficiency (1 MiB at 115200 bit/s)", Fmt("%.3f s", u.wall),
      Fmt("%.3f s wire time", bound), ratio, "<= 1.01", u.ok && ratio <= 1.01);
  const double blocks = static_cast<double>(kMiB / 1024);
  Note(Fmt("line efficiency: %.0f bytes on the line", static_cast<double>(u.line_bytes)) +
       Fmt(", %.3f ms a block beyond the wire time", (u.wall - bound) * 1000.0 / blocks) +
       Fmt(", of which %.3f ms from a request's end on the line to the first byte of the answer",
           u.reaction * 1000.0 / blocks) +
       " (the tool's reaction, as the box sees it; the rest is the box's own pacing)");
  return u.ok ? 0 : 1;
}

int Turnaround(const std::string& cli, const fs::path& dir) {
  const std::string image = MakeImage(dir, kMiB);
  auto profile = *stb::sim::ProfileByName("default");
  // Upgrades and bare loops take turns, so that both meet the same state of
  // a shared machine; each figure is the median over the rounds.
  std::vector<double> bare, trips, means, cycles, others;
  bool ok = true;
  for (int round = 0; round < kTurnaroundRounds; ++round) {
    bare.push_back(BareLoop());
    OtherLoad load;
    const Upgrade u = RunUpgrade(cli, dir, image, profile);
    others.push_back(load.Cores(u.child_cpu));
    ok = ok && u.ok;
    trips.push_back(Median(u.round_trips));
    means.push_back(Mean(u.round_trips));
    cycles.push_back(u.per_block);
  }
  const double trip = Median(trips);
  const double reference = Median(bare);
  const double ratio = reference > 0 ? trip / reference : 0;
  const double other = Median(others);
  Row("turnaround (us a block round trip, unpaced pty)", Fmt("%.1f us", trip * 1e6),
      Fmt("%.1f us bare loop", reference * 1e6), ratio, "<= 1.5", ok && ratio <= 1.5);
  Note(
      "turnaround: " + std::to_string(kTurnaroundRounds) + " rounds" +
      Fmt("; mean round trip %.1f us", Median(means) * 1e6) +
      Fmt(", whole block cycle (success line, next request, block) %.1f us", Median(cycles) * 1e6) +
      Fmt("; bare loop best %.1f us", *std::min_element(bare.begin(), bare.end()) * 1e6) +
      Fmt(", upgrade best %.1f us", *std::min_element(trips.begin(), trips.end()) * 1e6));
  Note(Fmt("turnaround: other work on the machine during the upgrades: %.2f cores", other) +
       (other < 0.1 ? " (the second core was idle)" : " (the second core was NOT idle)"));
  return ok ? 0 : 1;
}

// The upgrade over a pair made by socat; bench/run sets it against lrzsz.
int OverPair(const std::string& cli, const fs::path& dir, const std::string& box_end,
             const std::string& tool_end) {
  const std::string image = MakeImage(dir, kMiB);
  int fd = ::open(box_end.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) {
    Note("cannot open " + box_end);
    return 1;
  }
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
  const Upgrade u = RunUpgrade(cli, dir, image, *stb::sim::ProfileByName("default"), fd, tool_end);
  // Values for bench/run: seconds of the job on the line, from the program's
  // start, and seconds a block in the download phase.
  std::printf("VALUE\tpair_job\t%.6f\nVALUE\tpair_from_start\t%.6f\nVALUE\tpair_block\t%.9f\n",
              u.wall, u.from_spawn, u.per_block);
  return u.ok ? 0 : 1;
}

// Start-up to the first poll byte, then CPU time while nothing answers.
int Idle(const std::string& cli, const fs::path& dir) {
  int master = -1, slave = -1;
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return 1;
  const std::string path = ::ttyname(slave);
  // With an image loaded the program opens the port and polls.
  Child child(cli, dir, path, MakeImage(dir, kMiB), false);
  double first_byte = -1, first_poll = -1;
  std::size_t polls = 0;
  double cpu_start = 0;
  Clock::time_point window_start{};
  for (;;) {
    const auto now = Clock::now();
    if (window_start != Clock::time_point{} && now - window_start >= kIdleWindow) break;
    if (now - child.started > kIdleWindow + std::chrono::seconds(20)) break;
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
  const double window = Seconds(Clock::now() - window_start);
  const double cpu = child.CpuSeconds() - cpu_start;
  ::kill(child.pid, SIGTERM);
  const bool ended = child.Wait(std::chrono::seconds(10));
  ::close(master);
  ::close(slave);
  if (first_poll < 0) {
    Note("idle: the program never polled");
    return 1;
  }
  const double fraction = cpu / window;
  Row("idle cost (CPU share while polling a silent box)", Fmt("%.2f ms CPU", cpu * 1e3),
      Fmt("%.2f s wall", window), fraction, "<= 0.002", fraction <= 0.002);
  Row("start (to the first poll byte)", Fmt("%.1f ms", first_poll * 1e3),
      Fmt("%.1f ms to the first byte", first_byte * 1e3), -1, "reported", true);
  Note(Fmt("idle: %.0f poll bytes in the window", static_cast<double>(polls)) +
       (ended ? ", the program ended cleanly on SIGTERM" : ", the program did NOT end on SIGTERM"));
  return ended ? 0 : 1;
}

int Memory(const std::string& cli, const fs::path& dir) {
  auto profile = *stb::sim::ProfileByName("big-flash");
  profile.flash_blocks = std::max(profile.flash_blocks, kBigFlashBlocks);
  const std::string small = MakeImage(dir, kMiB);
  const std::string big = MakeImage(dir, 16 * kMiB);
  const Upgrade a = RunUpgrade(cli, dir, small, profile);
  const Upgrade b = RunUpgrade(cli, dir, big, profile);
  fs::remove(big);
  const double ratio = a.max_rss_kib > 0 ? static_cast<double>(b.max_rss_kib) / a.max_rss_kib : 0;
  Row("memory (peak RSS, 16 MiB image / 1 MiB image)",
      Fmt("%.0f KiB", static_cast<double>(b.max_rss_kib)),
      Fmt("%.0f KiB", static_cast<double>(a.max_rss_kib)), ratio, "<= 1.05",
      a.ok && b.ok && ratio <= 1.05);
  Note(Fmt("memory: 16 MiB upgrade took %.2f s", b.wall) +
       Fmt(" (%.1f us a block)", b.per_block * 1e6));
  return a.ok && b.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s CLI WORKDIR line|turnaround|idle|memory|pair BOX TOOL\n",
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
  if (what == "pair" && argc >= 6) return OverPair(cli, dir, argv[4], argv[5]);
  std::fprintf(stderr, "unknown figure '%s'\n", what.c_str());
  return 2;
}
