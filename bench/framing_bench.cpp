// Throughput of the receive entry: the box's side of a whole recorded
// upgrade (handshake, flash report, 64 blocks, flash phase) fed through
// ScComm1RxChar on a recording channel, one notification per piece the box
// wrote, with every handler doing its real work (file reads, block sends).
// The reference is a plain memchr scan for the line feeds of the same bytes.
// After the runs the program prints the ratio as a ROW line for bench/run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(rec.bytes));
}

// The same bytes with every line's keyword made unknown (first letter
// changed), so that only framing and the keyword lookup run.
void BM_ReceiveEntryNoHandlers(benchmark::State& state) {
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
  Rig rig;
  for (auto _ : state) {
    for (const auto& piece : pieces) rig.serial.Feed(piece);
    rig.serial.written.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(Stream().bytes));
}

void BM_MemchrScan(benchmark::State& state) {
  const Recording& rec = Stream();
  for (auto _ : state) {
    std::size_t lines = 0;
    for (const auto& piece : rec.pieces) {
      const char* p = piece.data();
      const char* end = p + piece.size();
      while (const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        ++lines;
        p = static_cast<const char*>(hit) + 1;
      }
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(rec.bytes));
}

BENCHMARK(BM_ReceiveEntry)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReceiveEntryNoHandlers)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MemchrScan)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the median bytes per second of each benchmark.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median_bps;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name != "median") continue;
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) median_bps[run.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("recorded box stream: %zu bytes in %zu pieces\n", Stream().bytes,
              Stream().pieces.size());
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  const double entry = collector.median_bps["BM_ReceiveEntry"];
  const double scan = collector.median_bps["BM_MemchrScan"];
  if (entry <= 0 || scan <= 0) return 1;
  const double ratio = entry / scan;
  const double lookup = collector.median_bps["BM_ReceiveEntryNoHandlers"];
  std::printf(
      "\nNOTE\tframing: with no handler running (unknown keywords, same bytes) %.1f MB/s, %.4f of "
      "memchr\n",
      lookup / 1e6, lookup / scan);
  std::printf(
      "\nROW\tframing (bytes/s through ScComm1RxChar vs memchr)\t%.1f MB/s\t%.1f MB/s "
      "memchr\t%.4f\t>= 0.25\t%s\n",
      entry / 1e6, scan / 1e6, ratio, ratio >= 0.25 ? "yes" : "NO");
  return 0;
}
