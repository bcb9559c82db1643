#pragma once

// Shared pieces of the end-to-end tests: image files, the tool (the real
// controller with the real serial component on a window thread of its own),
// the headless program in-process and as a child process, simulated boxes on
// pseudo-terminals reachable under a stable name, and resource probes.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "app/CliApp.h"
#include "image/ImageHeader.h"
#include "main/MainFrm.h"
#include "main/SettingsStore.h"
#include "serial/ScComm.h"
#include "sim/BoxSim.h"
#include "ui/HeadlessLoop.h"
#include "ui/HeadlessView.h"

extern char** environ;

namespace stb::e2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: the suite runs on busy machines; a passing test never waits this long.
inline constexpr auto kDeadline = std::chrono::seconds(30);

// ---- image files ----

struct ImageSpec {
  std::string signature = "QUIV";
  char type = 'C';
  std::int32_t start_block = 64;
  std::string model = "QV-9000";
  VersionBytes lead{0x01, 0x00, 0x00};
  VersionBytes hardware{0x10, 0x45, 0x08};
  VersionBytes software{0x02, 0x28, 0x00};
};

inline std::string ImageHeaderFor(const ImageSpec& spec) {
  ImageHeaderFields fields;
  fields.Signature = spec.signature;
  fields.LeadTriple = spec.lead;
  fields.HardwareVersion = spec.hardware;
  fields.SoftwareVersion = spec.software;
  fields.StartBlock = spec.start_block;
  fields.TypeLetter = spec.type;
  fields.ModelName = spec.model;
  return EncodeImageHeader(fields);  // old format: no keyword
}

// Reproducible bytes that are not all alike.
inline std::string Payload(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(rng() & 0xFF);
  return bytes;
}

// Writes header and payload; returns the header.
inline std::string WriteImage(const std::string& path, const ImageSpec& spec,
                              const std::string& payload) {
  const std::string header = ImageHeaderFor(spec);
  test::WriteFile(path, header + payload);
  return header;
}

// Blocks the tool announces for a payload: whole blocks, then a multiple of four.
inline int BlockCountFor(std::size_t payload_size) {
  int blocks = static_cast<int>((payload_size + 1023) / 1024);
  return (blocks + 3) / 4 * 4;
}

// What the box's flash must hold after a download of `payload`.
inline std::string PaddedBlocks(const std::string& payload) {
  std::string padded = payload;
  padded.resize(static_cast<std::size_t>(BlockCountFor(payload.size())) * 1024, '\0');
  return padded;
}

// The 28 bytes a scrambling edition adds: its signature, the model name and
// the header bytes after the signature, cut at 28.
inline std::string ScrambleRecordFor(const std::string& signature, const std::string& model,
                                     const std::string& header) {
  std::string record = signature + model + header.substr(signature.size(), 21);
  record.resize(28, '\0');
  return record;
}

inline std::string AsString(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Empty when the bytes are alike; otherwise where they first differ, so that
// a failure does not print kilobytes.
inline std::string Diff(const std::string& actual, const std::string& expected) {
  if (actual == expected) return {};
  std::size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  char text[160];
  std::snprintf(text, sizeof text, "sizes %zu and %zu, first difference at byte %zu (block %zu)",
                actual.size(), expected.size(), i, i / 1024);
  return text;
}

// ---- lines that arrive from other threads ----

class LineLog {
 public:
  void Add(const std::string& line) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    }
    changed_.notify_all();
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Forgets the lines so far (long runs keep the log small).
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  std::size_t Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }
  int Count(const std::string& line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
  }
  bool Contains(const std::string& line) const { return Count(line) > 0; }
  // Waits until at least `count` lines have come.
  bool WaitForSize(std::size_t count, std::chrono::milliseconds timeout = kDeadline) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
  }
  // Waits until `line` appears at index `from` or later; its index, or none
  // at the deadline.
  std::optional<std::size_t> WaitFor(const std::string& line, std::size_t from = 0,
                                     std::chrono::milliseconds timeout = kDeadline) const {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<std::size_t> found;
    changed_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i] == line) {
          found = i;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Waits until `line` has appeared `times` times.
  bool WaitCount(const std::string& line, int times,
                 std::chrono::milliseconds timeout = kDeadline) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(
        lock, timeout, [&] { return std::count(lines_.begin(), lines_.end(), line) >= times; });
  }
  std::string Text() const {
    std::string text;
    for (const auto& line : Lines()) text += line + "\n";
    return text;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// ---- the tool: real controller, real serial component, own window thread ----

class ToolRig {
 public:
  // `settings` is the settings file; `port` overrides the stored port when given.
  ToolRig(EditionConfig edition, const std::string& settings, const std::string& port = "")
      : loop_([this](const std::string& text) { messages.Add(text); }),
        view_(discard_, discard_, false) {
    view_.OnConsoleLine = [this](const std::string& line) { console.Add(line); };
    thread_ = std::thread([this] { loop_.Run(); });
    WaitUntilRunning();
    Call([&] {
      comm_ = std::make_unique<TScComm>(loop_);
      ConfigureToolChannel(*comm_);
      frm_ = std::make_unique<TMainFrm>(view_, loop_, *comm_, edition);
      frm_->settings.SettingsPath = settings;
      frm_->settings.PortOverride = port;
      frm_->CloseWindow = [this] { frm_->FormClose(); };
    });
  }
  ~ToolRig() {
    Call([&] {
      frm_.reset();
      comm_.reset();
    });
    loop_.Quit();
    thread_.join();
  }
  ToolRig(const ToolRig&) = delete;
  ToolRig& operator=(const ToolRig&) = delete;

  // Runs f on the window thread and returns its result.
  template <typename F>
  auto Call(F f) -> decltype(f()) {
    if constexpr (std::is_void_v<decltype(f())>) {
      loop_.Invoke(f);
    } else {
      std::optional<decltype(f())> result;
      loop_.Invoke([&] { result.emplace(f()); });
      return std::move(*result);
    }
  }

  // The program's start: settings, file, port.
  void Start(const std::string& file_argument = "") {
    Call([&] { frm_->FormCreate(file_argument); });
  }
  void Enter() {
    Call([&] { frm_->FormKeyPress(13); });
  }
  void Keys(const std::string& keys) {
    Call([&] {
      for (char key : keys) frm_->FormKeyPress(key);
    });
  }
  // The operator picks a device in the port list.
  void ChoosePort(const std::string& name) {
    Call([&] {
      view_.SetPortItems({name});
      view_.SetPortIndex(0);
      frm_->cbPortChange();
    });
  }
  void Exit() {
    Call([&] { frm_->Exit1Click(); });
  }
  bool PortOpen() {
    return Call([&] { return comm_->IsOpen(); });
  }
  TMainFrm& Frm() { return *frm_; }

  LineLog console;
  LineLog messages;

 private:
  void WaitUntilRunning() {
    std::mutex m;
    std::condition_variable cv;
    bool running = false;
    loop_.Post([&] {
      std::lock_guard<std::mutex> lock(m);
      running = true;
      cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return running; });
  }

  HeadlessLoop loop_;
  std::ostream discard_{nullptr};  // the console is kept in `console`
  HeadlessView view_;
  std::thread thread_;
  std::unique_ptr<TScComm> comm_;
  std::unique_ptr<TMainFrm> frm_;
};

// ---- the headless program in-process, on a thread of its own ----

// Standard input of the program: lines the test sends, end of input when
// the test closes it.
class InputFeed : public std::streambuf {
 public:
  void Send(const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_ += text;
    }
    changed_.notify_all();
  }
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

 protected:
  int_type underflow() override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !pending_.empty() || closed_; });
    if (pending_.empty()) return traits_type::eof();
    current_.swap(pending_);
    pending_.clear();
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  std::string current_;
  bool closed_ = false;
};

// An output stream of the program, split into lines as they are written.
class LineSink : public std::streambuf {
 public:
  explicit LineSink(LineLog& log) : log_(log) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard<std::mutex> lock(mutex_);
    Put(static_cast<char>(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::streamsize i = 0; i < n; ++i) Put(s[i]);
    return n;
  }

 private:
  void Put(char c) {
    if (c == '\n') {
      log_.Add(partial_);
      partial_.clear();
    } else {
      partial_ += c;
    }
  }
  LineLog& log_;
  std::mutex mutex_;
  std::string partial_;
};

class CliRunner {
 public:
  // `prepare` sees the program before it runs.
  CliRunner(std::vector<std::string> args, EditionConfig edition = {},
            const std::function<void(CliApp&)>& prepare = {})
      : out_buf_(out),
        err_buf_(err),
        in_(&input_),
        out_stream_(&out_buf_),
        err_stream_(&err_buf_),
        app_(in_, out_stream_, err_stream_, std::move(edition)) {
    if (prepare) prepare(app_);
    thread_ = std::thread([this, args = std::move(args)] {
      const int status = app_.Run(args);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
      }
      done_.notify_all();
    });
  }
  ~CliRunner() {
    input_.Close();
    if (!Wait(0ms)) app_.RequestStop();
    thread_.join();
  }
  CliRunner(const CliRunner&) = delete;
  CliRunner& operator=(const CliRunner&) = delete;

  // One operator action line.
  void Send(const std::string& line) { input_.Send(line + "\n"); }
  void CloseInput() { input_.Close(); }
  void Stop() { app_.RequestStop(); }
  // The exit status once the program has ended (its standard input must be
  // closed for it to return), none at the deadline.
  std::optional<int> Wait(std::chrono::milliseconds timeout = kDeadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait_for(lock, timeout, [&] { return status_.has_value(); });
    return status_;
  }

  LineLog out;
  LineLog err;

 private:
  InputFeed input_;
  LineSink out_buf_;
  LineSink err_buf_;
  std::istream in_;
  std::ostream out_stream_;
  std::ostream err_stream_;
  CliApp app_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<int> status_;
  std::thread thread_;
};

// ---- the built program as a child process ----

class ChildProcess {
 public:
  // Runs args[0] with the arguments; in `cwd` when given.
  explicit ChildProcess(const std::vector<std::string>& args, const std::string& cwd = "") {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The child starts with default signal handling and an empty mask.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      ::close(err[0]);
      throw std::runtime_error("posix_spawn " + args[0]);
    }
    stdin_ = in[1];
    reader_ = std::thread([this, o = out[0], e = err[0]] { Read(o, e); });
  }
  ~ChildProcess() {
    CloseInput();
    if (!Wait(0ms)) ::kill(pid_, SIGKILL);
    reader_.join();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] auto n = ::write(stdin_, text.data(), text.size());
  }
  void CloseInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void Signal(int signal) { ::kill(pid_, signal); }
  // The raw wait status once the child has ended and closed its outputs.
  std::optional<int> Wait(std::chrono::milliseconds timeout = kDeadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait_for(lock, timeout, [&] { return status_.has_value(); });
    return status_;
  }

  LineLog out;
  LineLog err;

 private:
  void Read(int out_fd, int err_fd) {
    LineSink out_sink(out), err_sink(err);
    std::ostream out_stream(&out_sink), err_stream(&err_sink);
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          (i == 0 ? out_stream : err_stream).write(buffer, n);
        } else if (n == 0 || errno != EINTR) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      status_ = status;
    }
    done_.notify_all();
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<int> status_;
};

inline std::string CliBinary() {
  return std::string(STB_BIN_DIR) + "/stbupgrade-cli";
}

// ---- simulated boxes under a stable device name ----

// A simulated box's profile for fast tests: no line pacing, short waits.
inline sim::BoxProfile FastProfile(const std::string& name = "default") {
  sim::BoxProfile profile = *sim::ProfileByName(name);
  profile.answer_timeout_ms = 2000;
  profile.boot_window_ms = 150;
  return profile;
}

// Every simulated box judges the tool's bytes as a boot-loader would; an
// end-to-end test expects no violation unless one is its point.
inline void ExpectNoViolation(const sim::BoxSim& box) {
  std::string all;
  for (const auto& v : box.Violations()) all += "\n  " + v;
  EXPECT_EQ(all, "") << "the box saw the tool break the exchange";
}

// A fast box that, after a job, waits for the tool's next poll as long as a
// test waits for anything: for tests whose operator starts a second job (or
// a second run) after the first, however late a loaded machine lets them.
inline sim::BoxProfile PatientProfile() {
  sim::BoxProfile profile = FastProfile();
  profile.boot_window_ms =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline).count());
  return profile;
}

// The socket a box is plugged into: a symbolic link that names the box's
// pseudo-terminal, as a USB adapter's by-id name names its tty. A box can be
// unplugged (its line goes dead and its tty vanishes) and another plugged in
// under the same name.
class BoxSocket {
 public:
  explicit BoxSocket(const std::string& link) : link_(link) {}
  ~BoxSocket() { Unplug(); }

  const std::string& Device() const { return link_; }

  sim::BoxSim& Plug(const sim::BoxProfile& profile, bool start = true, int max_jobs = 0) {
    Unplug();
    box_ = std::make_unique<sim::BoxSim>(profile);
    const std::string tty = box_->OpenPty();
    const std::string temp = link_ + ".new";
    std::filesystem::remove(temp);
    std::filesystem::create_symlink(tty, temp);
    std::filesystem::rename(temp, link_);
    if (start) box_->Start(max_jobs);
    return *box_;
  }
  // Unplugging a box checks that it saw no violation, unless allowed.
  void Unplug() {
    if (box_) {
      box_->Stop();
      if (!allow_violations_) ExpectNoViolation(*box_);
    }
    box_.reset();
  }
  sim::BoxSim& Box() { return *box_; }
  void AllowViolations() { allow_violations_ = true; }

 private:
  std::string link_;
  std::unique_ptr<sim::BoxSim> box_;
  bool allow_violations_ = false;
};

// One serial line that stays while boxes come and go on it, as the factory
// line's cable does: each box plays on the line until its job is done.
class BoxLine {
 public:
  BoxLine() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty");
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    path_ = ::ttyname(slave_);
  }
  ~BoxLine() {
    Unplug();
    ::close(master_);
    ::close(slave_);
  }
  BoxLine(const BoxLine&) = delete;
  BoxLine& operator=(const BoxLine&) = delete;

  const std::string& Device() const { return path_; }
  // The next box: it plays one job, then starts its own software.
  sim::BoxSim& NextBox(const sim::BoxProfile& profile) {
    Unplug();
    box_ = std::make_unique<sim::BoxSim>(profile);
    box_->Attach(::fcntl(master_, F_DUPFD_CLOEXEC, 0));
    box_->Start(1);
    return *box_;
  }
  void Unplug() {
    if (box_) {
      box_->Stop();
      ExpectNoViolation(*box_);
    }
    box_.reset();
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::unique_ptr<sim::BoxSim> box_;
};

// ---- settings ----

inline constexpr const char* kQuivKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\BRELLOWAY\\SOFTWAREUPGRADE_QZIP";

inline void WriteSettings(const std::string& path, const std::string& file, const std::string& port,
                          const std::string& index = "0", const std::string& key = kQuivKey) {
  SettingsStore store(path);
  store.CreateKey(key);
  store.Write(key, "FileName", file);
  store.Write(key, "ComPort", port);
  store.Write(key, "PortIndex", index);
  store.Save();
}

inline std::optional<std::string> ReadSetting(const std::string& path, const std::string& name,
                                              const std::string& key = kQuivKey) {
  SettingsStore store(path);
  store.Load();
  return store.Read(key, name);
}

// ---- resource probes of this process ----

inline int CountEntries(const char* dir) {
  int count = 0;
  if (DIR* d = ::opendir(dir)) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') ++count;
    }
    ::closedir(d);
  }
  return count;
}
inline int OpenFdCount() {
  return CountEntries("/proc/self/fd") - 1;
}  // less the probe's own
inline int ThreadCount() {
  return CountEntries("/proc/self/task");
}
inline long ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// What a long run (a soak) must not accumulate.
struct Resources {
  int fds = 0;
  int threads = 0;
  long resident_kb = 0;
  static Resources Now() { return {OpenFdCount(), ThreadCount(), ResidentKb()}; }
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif

// The same descriptors and threads at the end as after the first unit of
// work, and resident memory within `tolerance_kb`; `unit` names that work
// in the messages ("box", "round").
inline void ExpectNothingAccumulated(const Resources& first, const Resources& last, int units,
                                     long tolerance_kb, const std::string& unit) {
  EXPECT_EQ(last.fds, first.fds);
  EXPECT_EQ(last.threads, first.threads);
  // A sanitizer's runtime keeps freed memory in quarantine and shadow
  // pages of its own, so resident memory says nothing about the tool there.
  if (!kUnderSanitizer) {
    EXPECT_LE(last.resident_kb, first.resident_kb + tolerance_kb)
        << "resident after the first " << unit << " " << first.resident_kb << " kB, after " << unit
        << " " << units << " " << last.resident_kb << " kB";
  }
}

// A soak's length from the environment: `fallback` when unset or below 2.
inline int SoakLength(const char* variable, int fallback) {
  const char* text = std::getenv(variable);
  if (!text || !*text) return fallback;
  const int n = std::atoi(text);
  return n >= 2 ? n : fallback;
}
inline double ProcessCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The console line that invites the Enter key once the port is off.
inline std::string OffLine(const std::string& device) {
  return device + " Off !!! (\"Enter\" key to reconnect.)";
}

// The same line in a run that ends after its job (--once): no invitation.
inline std::string OnceOffLine(const std::string& device) {
  return device + " Off !!!";
}

// A test with its own directory (also the current one's keeper), settings
// and image paths in it, and a simulated box's socket.
class BoxTest : public ::testing::Test {
 protected:
  std::string Settings() const { return dir / "settings.ini"; }
  std::string Image() const { return dir / "image.bin"; }

  std::string Records() const { return dir / "data/stbupgrade/records.sqlite"; }

  test::CwdGuard cwd;
  test::TempDir dir;
  // The programs' default records database lies in the test's directory.
  test::EnvGuard data_home{"XDG_DATA_HOME", dir / "data"};
  BoxSocket socket{dir / "ttyBOX"};
};

}  // namespace stb::e2e
