// stbupgrade-boxsim: plays a set-top box boot-loader on a new
// pseudo-terminal. The first line of standard output is the device path the
// tool should open; then one summary line per job, each followed by its
// violations; at the end the violations outside jobs and the reset count.

#include <signal.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/BoxSim.h"
#include "sim/Replay.h"

namespace {

// These are the exit statuses that kUsage documents: success, a failed job or violation or
// unwritable file, and bad options.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadOption = 2;

const char kUsage[] =
    "Usage: stbupgrade-boxsim [OPTION]...\n"
    "Plays a set-top box boot-loader on a new pseudo-terminal. The first output line\n"
    "is the device to open; then one line per job, each followed by a line per\n"
    "violation (\"  violation: byte N: ...\", N counting every byte the box received).\n"
    "At the end: violations outside any job and \"reset bytes seen: N\". Ends on\n"
    "SIGINT or SIGTERM, after --jobs jobs, or when --drop-at has closed the line.\n"
    "\n"
    "The box judges the tool as a boot-loader would: a job fails on any violation\n"
    "(a wrong or early byte, a poll out of place or period, a token the tool never\n"
    "chooses for this box, a block count not a multiple of 4, requests out of order).\n"
    "\n"
    "Exit status: 0 when every job succeeded with no violation, 1 when a job failed\n"
    "or any violation was seen (or an output file could not be written), 2 for bad\n"
    "options.\n"
    "\n"
    "Box:\n"
    "  --profile=NAME        start from a named profile (default: default)\n"
    "  --list-profiles       print the profile names and exit\n"
    "  --loader=KIND         old (banner, loader 2.02), old-106 (no banner), or the\n"
    "                        newer loader's version in hex, e.g. 217\n"
    "  --flash=SIZE          1, 2 or 4 (MB), or the size byte in hex as 0xNN\n"
    "  --chip=HEX            flash chip code, e.g. 2782, 2781, 22C4, 2249, 16\n"
    "  --model=TEXT          stored model name\n"
    "  --hw=XX.XX.XX         stored hardware version (hex)\n"
    "  --sw=XX.XX.XX         stored software version (hex)\n"
    "  --blank               blank box: every identity field \"ff\"\n"
    "  --reqdata             ask with the REQDATA_ keywords\n"
    "  --crlf                end lines with CR LF\n"
    "  --decode-ratio=R      ZCODE decoded size = received blocks x R (default 2)\n"
    "  --database=FILE       contents of the database area\n"
    "  --eeprom=FILE         contents of the EEPROM block\n"
    "Faults:\n"
    "  --corrupt=N[,N...]    spoil these blocks (received or sent)\n"
    "  --corrupt-times=N     how often each listed block is spoilt (default 1)\n"
    "  --corrupt-rate=R      spoil each image or database block with chance R (0 to 1);\n"
    "                        the EEPROM block only with --corrupt-eeprom\n"
    "  --corrupt-eeprom=N    spoil the EEPROM block N times\n"
    "  --seed=N              seed for the random faults\n"
    "  --drop-at=N           close the line when block N is due; the program ends\n"
    "  --retries=N           ask for a rejected block again at most N times, giving\n"
    "                        up when copy N+1 is bad too (default 10)\n"
    "  --bad-crc             report a bad flash CRC\n"
    "  --flash-error=STEP[:TEXT]  FLASH_WRITE_ERROR at this 4 KB step\n"
    "  --no-ack              never send the box's ACK / ack lines\n"
    "  --stray               send unknown lines now and then\n"
    "Line and run:\n"
    "  --baud=N              pace the line at N bit/s (10 bits a byte); 0 = off\n"
    "  --timeout=MS          the box's wait for each answer (default 5000)\n"
    "  --attention-polls=N   answer the N-th poll byte, checking the 100 ms period\n"
    "                        between them (default 1)\n"
    "  --require-reset       a job whose attention came without a reset byte (0x07)\n"
    "                        is a violation\n"
    "  --expect-image=FILE   the image the tool sends: every block is compared with it\n"
    "  --signature=TEXT      the edition's image signature (default QUIV)\n"
    "  --scramble=0|1        the scramble mode of the transfer (default 0)\n"
    "  --boot-window=MS      wait for attention after a job (default 1000)\n"
    "  --flash-step=MS       time one 4 KB flash write step takes (default 0)\n"
    "  --transcript=FILE     write both directions at the end, each entry stamped with\n"
    "                        the time its last byte was on the line (under --baud the\n"
    "                        box's line model, else when the box read or wrote it)\n"
    "  --flash-out=FILE      write the flash contents at the end\n"
    "  --jobs=N              end after N jobs (default: run until a signal)\n"
    "Replay:\n"
    "  --replay=FILE         play the box's side of a transcript instead, reporting\n"
    "                        the first byte where the tool differs\n"
    "  --replay-speed=X      play X times as fast as recorded (default 1)\n"
    "  --help                show this help\n";

// Thrown by the parsing helpers and caught in main, which prints the message and exits with
// kExitBadOption.
struct BadOption {
  std::string message;
};

// Accepts only a whole string in the given base, from -1 to 1,000,000,000. Empty text, trailing
// characters such as "12x", and strtol overflow (errno) all throw. With base 16, "22C4" gives
// 8900.
int ToInt(const std::string& text, int base = 10) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, base);
  if (text.empty() || *end != '\0' || errno != 0 || value < -1 || value > 1'000'000'000)
    throw BadOption{"not a number: " + text};
  return static_cast<int>(value);
}

// Rejects empty text, trailing characters and negative values. Callers that need an upper bound
// check it themselves.
double ToDouble(const std::string& text) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || value < 0) throw BadOption{"not a number: " + text};
  return value;
}

// Needs exactly three dot-separated hex parts, each from 0 to FF. For example, "01.2A.FF" gives
// {0x01, 0x2A, 0xFF}; two parts or a fourth part throw.
std::array<std::uint8_t, 3> ToVersion(const std::string& text) {
  std::array<std::uint8_t, 3> version{};
  std::istringstream in(text);
  std::string part;
  for (int i = 0; i < 3; ++i) {
    if (!std::getline(in, part, '.')) throw BadOption{"version must be XX.XX.XX: " + text};
    int v = ToInt(part, 16);
    if (v < 0 || v > 0xFF) throw BadOption{"version must be XX.XX.XX: " + text};
    version[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
  }
  if (std::getline(in, part)) throw BadOption{"version must be XX.XX.XX: " + text};
  return version;
}

// Reads the whole file as raw bytes. A file that cannot be opened is a bad option, so it exits
// with status 2 rather than 1.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BadOption{"cannot read " + path};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The run's settings apart from the profile: the output files, the expected-image inputs (file,
// signature, scramble) and the job limit. A job limit of 0 means run until a signal.
struct Options {
  stb::sim::BoxProfile profile;
  std::string transcript_file;
  std::string flash_file;
  std::string expect_file;
  std::string signature = "QUIV";
  int scramble = 0;
  int jobs = 0;
};

// Works in three passes. The first splits each argument at its first '=' into a name and an
// optional value, and rejects anything not starting with "--". The second applies --profile. The
// third applies every other option in command-line order, so a later option overrides an earlier
// one, except --corrupt, whose lists add up.
Options Parse(int argc, char** argv) {
  std::vector<std::pair<std::string, std::optional<std::string>>> args;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!arg.starts_with("--")) throw BadOption{"unexpected argument: " + arg};
    auto eq = arg.find('=');
    if (eq == std::string::npos) {
      args.emplace_back(arg, std::nullopt);
    } else {
      args.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    }
  }
  Options o;
  // The profile first, so that the other options change it.
  for (auto& [name, value] : args) {
    if (name != "--profile") continue;
    auto p = stb::sim::ProfileByName(value.value_or(""));
    if (!p) throw BadOption{"unknown profile: " + value.value_or("")};
    o.profile = *p;
  }
  // These options must appear without '='. Every name in `valued` must carry a value.
  static const std::vector<std::string> flags = {
      "--blank", "--reqdata", "--crlf", "--bad-crc", "--no-ack", "--stray", "--require-reset"};
  auto& p = o.profile;
  auto& f = p.faults;
  static const std::vector<std::string> valued = {"--profile",
                                                  "--loader",
                                                  "--flash",
                                                  "--chip",
                                                  "--model",
                                                  "--hw",
                                                  "--sw",
                                                  "--decode-ratio",
                                                  "--database",
                                                  "--eeprom",
                                                  "--corrupt",
                                                  "--corrupt-times",
                                                  "--corrupt-rate",
                                                  "--corrupt-eeprom",
                                                  "--seed",
                                                  "--drop-at",
                                                  "--flash-error",
                                                  "--baud",
                                                  "--timeout",
                                                  "--boot-window",
                                                  "--transcript",
                                                  "--flash-out",
                                                  "--jobs",
                                                  "--retries",
                                                  "--attention-polls",
                                                  "--expect-image",
                                                  "--signature",
                                                  "--scramble",
                                                  "--flash-step"};
  for (auto& [name, value] : args) {
    if (std::find(flags.begin(), flags.end(), name) == flags.end() &&
        std::find(valued.begin(), valued.end(), name) == valued.end())
      throw BadOption{"unknown option: " + name};
    // An option listed in neither table was already rejected above, so anything that is not a flag
    // here is a valued option.
    const bool is_flag = std::find(flags.begin(), flags.end(), name) != flags.end();
    if (is_flag && value) throw BadOption{name + " takes no value"};
    if (!is_flag && !value) throw BadOption{name + " needs a value (" + name + "=...)"};
    const std::string v = value.value_or("");
    // --profile was applied in the first pass. It stays in `valued` only so that its value is
    // checked like the others.
    if (name == "--profile") {
    } else if (name == "--loader") {
      // "old" and "old-106" both select the old loader and differ only in the banner. Any other
      // text is read as the newer loader's version in hex; for example, "217" gives 0x217, up to
      // 0xFFF.
      if (v == "old") {
        p.old_loader = true;
        p.old_banner = true;
      } else if (v == "old-106") {
        p.old_loader = true;
        p.old_banner = false;
      } else {
        p.old_loader = false;
        p.loader_version = ToInt(v, 16);
        if (p.loader_version < 0 || p.loader_version > 0xFFF) throw BadOption{"loader: " + v};
      }
    } else if (name == "--flash") {
      if (v == "1") {
        p.flash_class = stb::sim::kFlash1M;
      } else if (v == "2") {
        p.flash_class = stb::sim::kFlash2M;
      } else if (v == "4") {
        p.flash_class = stb::sim::kFlash4M;
      } else if (v.starts_with("0x")) {
        // For example, "0x20" stores 0x20 as the size byte directly, bypassing the three named
        // classes.
        int b = ToInt(v.substr(2), 16);
        if (b < 0 || b > 0xFF) throw BadOption{"flash: " + v};
        p.flash_class = static_cast<std::uint8_t>(b);
      } else {
        throw BadOption{"flash must be 1, 2, 4 or 0xNN: " + v};
      }
    } else if (name == "--chip") {
      int c = ToInt(v, 16);
      if (c < 0 || c > 0xFFFF) throw BadOption{"chip: " + v};
      p.chip_code = static_cast<std::uint16_t>(c);
    } else if (name == "--model") {
      if (v.find(',') != std::string::npos) throw BadOption{"model may not contain a comma"};
      p.model = v;
    } else if (name == "--hw") {
      p.hardware = ToVersion(v);
    } else if (name == "--sw") {
      p.software = ToVersion(v);
    } else if (name == "--blank") {
      p.blank = true;
    } else if (name == "--reqdata") {
      p.reqdata = true;
    } else if (name == "--crlf") {
      p.line_end = "\r\n";
    } else if (name == "--decode-ratio") {
      p.decode_ratio = ToDouble(v);
    } else if (name == "--database") {
      p.database = ReadFile(v);
    } else if (name == "--eeprom") {
      p.eeprom = ReadFile(v);
    } else if (name == "--corrupt") {
      // Each comma-separated part is a decimal block number. For example, "3,7" adds blocks 3 and
      // 7, and a part that is not a number throws.
      std::istringstream in(v);
      std::string part;
      while (std::getline(in, part, ',')) f.corrupt_blocks.push_back(ToInt(part));
    } else if (name == "--corrupt-times") {
      f.corrupt_times = ToInt(v);
    } else if (name == "--corrupt-rate") {
      f.corrupt_rate = ToDouble(v);
      if (f.corrupt_rate > 1) throw BadOption{"corrupt-rate must be 0 to 1"};
    } else if (name == "--corrupt-eeprom") {
      f.corrupt_eeprom_times = ToInt(v);
    } else if (name == "--seed") {
      f.seed = static_cast<unsigned>(ToInt(v));
    } else if (name == "--drop-at") {
      f.drop_at_block = ToInt(v);
    } else if (name == "--bad-crc") {
      f.bad_flash_crc = true;
    } else if (name == "--flash-error") {
      // For example, "12:TEXT" gives step 12 with text "TEXT". Without a colon, substr up to npos
      // takes the whole value as the step and leaves the profile's text unchanged.
      auto colon = v.find(':');
      f.flash_error_step = ToInt(v.substr(0, colon));
      if (colon != std::string::npos) f.flash_error_text = v.substr(colon + 1);
    } else if (name == "--no-ack") {
      f.omit_ack = true;
    } else if (name == "--stray") {
      f.stray_lines = true;
    } else if (name == "--baud") {
      p.baud = ToInt(v);
    } else if (name == "--timeout") {
      p.answer_timeout_ms = ToInt(v);
    } else if (name == "--boot-window") {
      p.boot_window_ms = ToInt(v);
    } else if (name == "--transcript") {
      // Naming a file also switches recording on in the profile, since a file alone would have
      // nothing to write.
      o.transcript_file = v;
      p.transcript = true;
    } else if (name == "--flash-out") {
      o.flash_file = v;
    } else if (name == "--jobs") {
      o.jobs = ToInt(v);
    } else if (name == "--flash-step") {
      p.flash_step_ms = ToInt(v);
    } else if (name == "--retries") {
      p.max_block_retries = ToInt(v);
    } else if (name == "--attention-polls") {
      // Values of 0 or -1, which ToInt accepts, are refused here.
      p.attention_polls = ToInt(v);
      if (p.attention_polls < 1) throw BadOption{"attention-polls must be 1 or more"};
    } else if (name == "--require-reset") {
      p.require_reset = true;
    } else if (name == "--expect-image") {
      o.expect_file = v;
    } else if (name == "--signature") {
      if (v.empty()) throw BadOption{"signature may not be empty"};
      o.signature = v;
    } else if (name == "--scramble") {
      if (v != "0" && v != "1") throw BadOption{"scramble must be 0 or 1"};
      o.scramble = v == "1" ? 1 : 0;
    } else {
      throw BadOption{"unknown option: " + name};
    }
  }
  // Runs after every option has been read, so --signature and --scramble apply whatever their
  // position. ExpectTransfer's reason is reported as a bad option.
  if (!o.expect_file.empty()) {
    const auto bytes = ReadFile(o.expect_file);
    std::string why;
    p.expect = stb::sim::ExpectTransfer(std::string(bytes.begin(), bytes.end()), o.signature,
                                        o.scramble, &why);
    if (!p.expect) throw BadOption{o.expect_file + ": " + why};
  }
  return o;
}

}  // namespace

// Handles --help and --list-profiles, then replay mode, then a normal run. A normal run opens a
// pseudo-terminal box, prints its path, streams job reports, waits for a stop, and finally prints
// the remaining violations and the reset count, saving any requested files.
int main(int argc, char** argv) {
  // These two options are found before any other parsing, so they answer even when other arguments
  // are invalid.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::cout << kUsage;
      return 0;
    }
    if (std::strcmp(argv[i], "--list-profiles") == 0) {
      for (const auto& name : stb::sim::ProfileNames()) std::cout << name << '\n';
      return 0;
    }
  }
  std::string replay_error;
  // Replay options are read from all the arguments first. A non-empty error means a bad option,
  // and a value selects replay mode, which bypasses Parse entirely.
  const auto replay =
      stb::sim::ParseReplayOptions(std::vector<std::string>(argv + 1, argv + argc), replay_error);
  if (!replay_error.empty()) {
    std::cerr << "stbupgrade-boxsim: " << replay_error << "\nTry --help.\n";
    return kExitBadOption;
  }
  if (replay) return stb::sim::RunReplay(*replay, std::cout, std::cerr);

  Options options;
  try {
    options = Parse(argc, argv);
  } catch (const BadOption& bad) {
    std::cerr << "stbupgrade-boxsim: " << bad.message << "\nTry --help.\n";
    return kExitBadOption;
  }

  // Signals are taken synchronously below; the box's thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocking happens before BoxSim exists. If it came after Start, a signal could reach the box's
  // thread and take its default action, which ends the process.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  stb::sim::BoxSim box(options.profile);
  std::string device;
  try {
    // A pseudo-terminal that cannot be opened is a run failure with status 1, not a bad option.
    device = box.OpenPty();
  } catch (const std::exception& error) {
    std::cerr << "stbupgrade-boxsim: " << error.what() << '\n';
    return kExitFailed;
  }
  // Serialises the job reports from OnJob with the device line, so their output lines never
  // interleave. std::endl flushes each line for a program reading standard output.
  std::mutex out;
  box.OnJob([&](const stb::sim::JobResult& job) {
    std::lock_guard lock(out);
    std::cout << job.Report() << std::endl;
  });
  // Switched on before the path is told, so that nothing the tool sends is lost.
  box.Start(options.jobs);
  {
    std::lock_guard lock(out);
    std::cout << device << std::endl;
  }

  // sigtimedwait returns a signal number above zero when SIGINT or SIGTERM is pending, and -1
  // after the 200 ms tick. The tick lets the loop notice Finished() between signals.
  const timespec tick{0, 200'000'000};
  while (!box.Finished()) {
    if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) break;
  }
  box.Stop();
  int status = kExitOk;
  const auto jobs = box.Jobs();
  // Counts the violations already printed with their jobs. The loop below treats the first in_jobs
  // entries of Violations() as those, and reports the rest as outside any job.
  std::size_t in_jobs = 0;
  for (const auto& job : jobs) {
    in_jobs += job.violations.size();
    // A job that reports success still fails the run if it carries any violation.
    if (!job.success || !job.violations.empty()) status = kExitFailed;
  }
  const auto violations = box.Violations();
  for (std::size_t i = in_jobs; i < violations.size(); ++i) {
    std::cout << "violation outside a job: " << violations[i] << '\n';
    status = kExitFailed;
  }
  std::cout << "reset bytes seen: " << box.ResetsSeen() << std::endl;
  // A file that cannot be saved sets status 1 but does not stop the other outputs from being
  // written.
  if (!options.transcript_file.empty() && !box.SaveTranscript(options.transcript_file)) {
    std::cerr << "stbupgrade-boxsim: cannot write " << options.transcript_file << '\n';
    status = kExitFailed;
  }
  if (!options.flash_file.empty() && !box.SaveFlash(options.flash_file)) {
    std::cerr << "stbupgrade-boxsim: cannot write " << options.flash_file << '\n';
    status = kExitFailed;
  }
  return status;
}
