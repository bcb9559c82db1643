// Throughput of the receive entry: the box's side of a whole recorded
// upgrade (handshake, flash report, 64 blocks, flash phase) fed through
// ScComm1RxChar on a recording channel, one notification per piece the box
// wrote. Two variants: with every line's keyword made unknown, so that only
// framing and the keyword lookup run, set against a reference that splits
// the same bytes into lines and looks each keyword up; and the whole entry
// with every handler doing its real work (file reads, block sends), whose
// sent bytes are checked against the image's blocks. After the runs the
// program prints ROW and HOW lines for bench/run; both figures are reported,
// without a target.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Fakes.h"
#include "ScriptedTool.h"
#include "image/ImageHeader.h"
#include "main/MainFrm.h"
#include "sim/BoxSim.h"

namespace {

constexpr int kBlocks = 64;
constexpr int kStartBlock = 64;
constexpr char kEndLine[] = "UPGRADE_SUCCESS\n";

struct Recording {
  std::vector<std::string> pieces;  // as the box wrote them
  std::size_t bytes = 0;
  std::string payload;
};

// Records the box's bytes of one upgrade driven by the scripted tool.
Recording Record() {
  auto profile = *stb::sim::ProfileByName("default");
  profile.transcript = true;
  stb::sim::BoxSim box(profile);
  const std::string device = box.OpenPty();
  stb::sim::testing::ScriptedTool tool(device);
  box.Start(1);
  stb::sim::testing::Script script;
  script.token = "PC___";
  script.payload = stb::sim::testing::Pattern(static_cast<std::size_t>(kBlocks) * 1024, 3);
  stb::sim::testing::Drive(tool, script);
  box.Stop();
  Recording r;
  r.payload = script.payload;
  for (const auto& e : box.Transcript()) {
    if (e.direction != stb::sim::TranscriptEntry::Direction::BoxToTool) continue;
    r.pieces.push_back(e.bytes);
    r.bytes += e.bytes.size();
    if (e.bytes.find(kEndLine) != std::string::npos) break;
  }
  return r;
}

const Recording& Stream() {
  static const Recording r = Record();
  return r;
}

// What the runs saw, for the checks after them.
std::size_t g_entry_sent = 0;
bool g_entry_blocks_sent = false;
std::size_t g_no_handler_sent = 0;

// Whether every block of the payload, with its checksum byte, was sent in
// order: the whole entry did its work.
bool BlocksInOrder(const std::string& written, const std::string& payload) {
  std::size_t at = 0;
  for (std::size_t off = 0; off < payload.size(); off += 1024) {
    std::string block = payload.substr(off, 1024);
    unsigned sum = 0;
    for (unsigned char c : block) sum += c;
    block.push_back(static_cast<char>(sum & 0xFF));
    at = written.find(block, at);
    if (at == std::string::npos) return false;
    at += block.size();
  }
  return !payload.empty();
}

// The controller on the recording doubles with the image loaded.
struct Rig {
  stb::test::RecordingView view;
  stb::test::ManualWindow window;
  stb::test::RecordingSerial serial;
  std::unique_ptr<stb::TMainFrm> frm;
  std::string dir;

  Rig() {
    char pattern[] = "/tmp/stb_framing_XXXXXX";
    dir = ::mkdtemp(pattern);
    stb::ImageHeaderFields f;
    f.Signature = "QUIV";
    f.ModelName = "QV-9000";
    f.LeadTriple = {0x01, 0x00, 0x00};
    f.HardwareVersion = {0x10, 0x45, 0x08};
    f.SoftwareVersion = {0x02, 0x28, 0x00};
    f.StartBlock = kStartBlock;
    f.TypeLetter = 'C';
    const std::string image = dir + "/image.bin";
    const std::string bytes = stb::EncodeImageHeader(f) + Stream().payload;
    std::ofstream(image, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    serial.open = true;
    frm = std::make_unique<stb::TMainFrm>(view, window, serial, stb::EditionConfig{});
    frm->ApplyEditionProfile();
    frm->image.ImageFileName = image;
  }
  ~Rig() {
    frm.reset();
    std::filesystem::remove_all(dir);
  }
  // A fresh job: reset (loads the image again), recorders emptied.
  void Fresh() {
    frm->ResetController();
    serial.open = true;
    serial.written.clear();
    view.console.clear();
    view.trace.clear();
  }
};

void BM_ReceiveEntry(benchmark::State& state) {
  const Recording& rec = Stream();
  Rig rig;
  std::size_t sent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.Fresh();
    state.ResumeTiming();
    for (const auto& piece : rec.pieces) rig.serial.Feed(piece);
    sent = rig.serial.written.size();
    benchmark::DoNotOptimize(sent);
  }
  state.counters["tool_bytes_sent"] = static_cast<double>(sent);
  g_entry_sent = sent;
  g_entry_blocks_sent = BlocksInOrder(rig.serial.written, rec.payload);
}

// The same bytes with every line's keyword made unknown (first letter
// changed), so that only framing and the keyword lookup run.
const std::vector<std::string>& UnknownKeywordPieces() {
  static const std::vector<std::string> pieces = [] {
    std::vector<std::string> out = Stream().pieces;
    for (auto& piece : out) {
      bool line_start = true;
      for (char& c : piece) {
        if (line_start && c >= 'A' && c <= 'Z')
          c = static_cast<char>(c + 32);
        else if (line_start && c >= 'a' && c <= 'z')
          c = static_cast<char>(c - 32);
        line_start = c == '\n';
      }
    }
    return out;
  }();
  return pieces;
}

void BM_ReceiveEntryNoHandlers(benchmark::State& state) {
  const auto& pieces = UnknownKeywordPieces();
  Rig rig;
  std::size_t sent = 0;
  for (auto _ : state) {
    for (const auto& piece : pieces) rig.serial.Feed(piece);
    sent += rig.serial.written.size();
    rig.serial.written.clear();
  }
  g_no_handler_sent = sent;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(Stream().bytes));
}

// The reference: the same bytes kept across pieces, split at line feeds,
// carriage returns dropped, and each line's keyword (up to a colon) looked
// up among the keywords of the recording.
void BM_SplitAndLookup(benchmark::State& state) {
  const auto& pieces = UnknownKeywordPieces();
  std::set<std::string, std::less<>> keywords;
  for (const auto& piece : Stream().pieces) {
    std::size_t start = 0;
    for (std::size_t lf; (lf = piece.find('\n', start)) != std::string::npos; start = lf + 1)
      keywords.insert(piece.substr(start, piece.find_first_of(":\r\n", start) - start));
  }
  std::string pending;
  for (auto _ : state) {
    std::size_t known = 0;
    for (const auto& piece : pieces) {
      pending.append(piece);
      const char* p = pending.data();
      const char* end = p + pending.size();
      while (const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        std::string_view line(p, static_cast<std::size_t>(static_cast<const char*>(hit) - p));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        known += keywords.count(line.substr(0, line.find(':')));
        p = static_cast<const char*>(hit) + 1;
      }
      pending.erase(0, static_cast<std::size_t>(p - pending.data()));
    }
    benchmark::DoNotOptimize(known);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(Stream().bytes));
}

BENCHMARK(BM_ReceiveEntry)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReceiveEntryNoHandlers)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SplitAndLookup)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the median bytes per second and time per iteration of each benchmark.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median_bps;
  std::map<std::string, double> median_ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name != "median") continue;
      const std::string name = run.run_name.function_name;
      median_ns[name] = run.GetAdjustedRealTime();
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) median_bps[name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const Recording& rec = Stream();
  std::printf("recorded box stream: %zu bytes in %zu pieces\n", rec.bytes, rec.pieces.size());
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  const double lookup = collector.median_bps["BM_ReceiveEntryNoHandlers"];
  const double split = collector.median_bps["BM_SplitAndLookup"];
  // With every keyword unknown no handler may answer: nothing is sent.
  const bool framing_ok = lookup > 0 && split > 0 && g_no_handler_sent == 0;
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.4f", framing_ok ? lookup / split : 0.0);
  std::printf(
      "\nROW\tframing, no handler running (bytes/s)\t%.1f MB/s\t%.1f MB/s split and "
      "look up\t%s\treported\t%s\n",
      lookup / 1e6, split / 1e6, framing_ok ? ratio : "-", framing_ok ? "-" : "BROKEN");
  std::printf(
      "HOW\tframing\treceived bytes of a recorded 64-block upgrade, keywords made unknown, "
      "through ScComm1RxChar; reference splits the same pieces into lines and looks each "
      "keyword up; median of 5 repetitions (Google Benchmark)\n");
  const double entry_ns = collector.median_ns["BM_ReceiveEntry"];
  const bool entry_ok = entry_ns > 0 && g_entry_blocks_sent;
  std::printf(
      "ROW\treceive entry, whole upgrade with handlers\t%.1f us\t%zu bytes in, %zu out"
      "\t-\treported\t%s\n",
      entry_ns / 1e3, rec.bytes, g_entry_sent, entry_ok ? "-" : "BROKEN");
  std::printf(
      "HOW\treceive entry\tthe same recording with every handler working (image reads, "
      "block sends, checked: all 64 blocks sent in order); median time per upgrade of 5 "
      "repetitions\n");
  if (g_no_handler_sent != 0)
    std::printf("NOTE\tframing: BROKEN: %zu bytes sent with no handler running\n",
                g_no_handler_sent);
  if (!g_entry_blocks_sent) std::printf("NOTE\treceive entry: BROKEN: the blocks were not sent\n");
  return framing_ok && entry_ok ? 0 : 1;
}
