/*
 * Exercises the image tool's pack and info commands through RunImageTool with captured output
 * streams, and reads packed files back with InspectImageFile, the same loader view that info
 * prints. The fixture packs a fixed 3000-byte payload with fixed version triples and start block
 * 64 into a per-test scratch directory, so each test passes only the options it varies. The checks
 * cover exit codes (kExitOk, kExitUsage, kExitRefused), what reaches stdout and what reaches
 * stderr, and that refused packs leave no output file. A final test checks the build's demo image
 * against the simulated box's default profile.
 */
#include "tools/ImageTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Fifo.h"
#include "Rig.h"
#include "image/ImageHeader.h"
#include "main/AccessCodes.h"
#include "sim/BoxProfile.h"

namespace stb::imagetool {
namespace {

using test::ScratchDir;

// Exit code and both streams of one tool run; code stays -1 only if it is never filled.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the tool in-process with fresh string streams, so each call starts with empty output and
// nothing reaches the terminal.
Result Tool(std::vector<std::string> args) {
  std::ostringstream out, err;
  Result r;
  r.code = RunImageTool(args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Reads the whole file as bytes; a missing file yields an empty string rather than an error.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ImageToolTest : public ::testing::Test {
 protected:
  // Path inside the scratch directory; the file need not exist yet.
  std::string Path(const std::string& name) const { return (dir.path() / name).string(); }

  // Packs a converted image from a 3000-byte payload file; returns its path.
  std::string Pack(const std::string& name, std::vector<std::string> extra) {
    // The payload file is named after the image, so packing the same name again overwrites both
    // files in place.
    const std::string payload = dir.Write(name + ".payload", std::string(3000, '\x5A'));
    std::vector<std::string> args = {"pack",  "--lead",   "01.00.00", "--hw", "10.45.08",
                                     "--sw",  "02.28.00", "--start",  "64",   "--payload",
                                     payload, "-o",       Path(name)};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result r = Tool(args);
    // EXPECT rather than ASSERT: a failed pack still returns the path, and the caller's own checks
    // then fail on the missing or stale file.
    EXPECT_EQ(r.code, kExitOk) << r.err;
    return Path(name);
  }

  // A fresh directory for each test, removed along with the fixture.
  ScratchDir dir;
};

// Every type, both header formats: what pack writes, the real loader reads
// back field for field.
TEST_F(ImageToolTest, PackThenInfoRoundTripsEveryTypeInBothFormats) {
  // Tries every nonzero 7-bit character as a type letter; letters that ImageTypeName maps to
  // "NONE" are not types and are skipped. Odd codes are packed by type name and even codes by
  // letter.
  for (int c = 1; c < 128; ++c) {
    const std::string letter(1, static_cast<char>(c));
    const std::string type = ImageTypeName(letter);
    if (type == "NONE") continue;
    for (const char* format : {"old", "new"}) {
      SCOPED_TRACE(type + " " + format);
      // Types given by name and by letter alike.
      const std::string path =
          Pack("img.bin", {"--model", "QV-9000", "--type", c % 2 ? type : letter, "--format",
                           format, "--signature", "QUIV"});
      // The edition passed matches the QUIV signature written, so the image must load.
      const ImageReport r = InspectImageFile(path, "QUIV", false);
      ASSERT_TRUE(r.Loaded);
      EXPECT_EQ(r.Kind, "converted");
      EXPECT_EQ(r.Signature, "QUIV");
      EXPECT_EQ(r.ImageType, type);
      EXPECT_EQ(r.TypeLetter, letter[0]);
      EXPECT_EQ(r.ModelName, "QV-9000");
      EXPECT_EQ(r.LeadTriple, (VersionBytes{0x01, 0x00, 0x00}));
      EXPECT_EQ(r.HardwareVersion, (VersionBytes{0x10, 0x45, 0x08}));
      EXPECT_EQ(r.SoftwareVersion, (VersionBytes{0x02, 0x28, 0x00}));
      EXPECT_EQ(r.StartBlock, 64);
      // The old header is 4 + 30 + 7 = 41 bytes and the new one adds 3, giving 44. The data
      // follows the header directly, so the file size is the header plus 3000.
      const std::int32_t header = std::string(format) == "old" ? 4 + 30 + 7 : 4 + 30 + 7 + 3;
      EXPECT_EQ(r.DataOffset, header);
      EXPECT_EQ(r.FileSize, header + 3000);
      // For the 3000-byte payload the loader reports 3072 bytes of image data, or 1024 for QDBASE,
      // yet four blocks either way.
      EXPECT_EQ(r.ImageDataSize, type == "QDBASE" ? 1024 : 3072);
      EXPECT_EQ(r.BlockCount, 4);
      EXPECT_EQ(r.HeaderFormat, format);
    }
  }
}

// Pack is given no --format here and the output says old, so the keyword line reads none and the
// old-version notice appears; a data offset of 41 matches the old header.
TEST_F(ImageToolTest, InfoPrintsTheLoadersViewAndExitsZero) {
  const std::string path = Pack("img.bin", {"--model", "QV-9000", "--type", "Z"});
  const Result r = Tool({"info", path});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  for (const char* expected :
       {"result:       loaded\n", "kind:         converted\n", "signature:    QUIV\n",
        "type:         ZCODE (letter Z)\n", "model:        QV-9000\n", "lead:         01.00.00\n",
        "hardware:     10.45.08\n", "software:     02.28.00\n", "start block:  64\n",
        "data offset:  41\n", "blocks:       4 (4096 bytes sent)\n", "format:       old\n",
        "keyword:      none (old format)\n", "  | > Old version binary.\n"})
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
}

// Each case packs a new-format image with a keyword under an edition, then checks the verdict
// twice: from the loader and in the info text.
TEST_F(ImageToolTest, KeywordVerdictsWithoutShowingTheKeyword) {
  const struct {
    const char* edition;
    const char* keyword;
    const char* verdict;
  } cases[] = {
      {"QUIV", "lanternox", "hardware check override"},
      {"QUIV", "", "not accepted (the loader warns: illegal binary)"},
      {"QUIV", "otherword", "not accepted (the loader warns: illegal binary)"},
      {"FACTORY", "secretkey", "accepted as the Supervisor code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.edition) + " " + c.keyword);
    const std::string path =
        Pack("kw.bin", {"--model", "QV-9000", "--type", "CODE", "--format", "new", "--keyword",
                        c.keyword, "--edition", c.edition});
    EXPECT_EQ(InspectImageFile(path, c.edition, false).KeywordVerdict, c.verdict);
    const Result r = Tool({"info", path, "--edition", c.edition});
    EXPECT_EQ(r.code, kExitOk);
    EXPECT_NE(r.out.find(std::string("keyword:      ") + c.verdict), std::string::npos) << r.out;
    // Skipped for the empty keyword, because finding an empty string always succeeds at position
    // 0.
    if (*c.keyword) {
      // Only the verdict may be printed; the keyword itself must appear on neither stream.
      EXPECT_EQ(r.out.find(c.keyword), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(c.keyword), std::string::npos) << r.err;
    }
  }
}

// The loader judges a keyword against the code start-up has built; an
// edition that keeps that code must accept it as the program does.
TEST_F(ImageToolTest, InfoRunsStartUpBeforeJudgingTheKeyword) {
  // The keyword is the code that start-up builds, so the verdict can match only if inspection runs
  // start-up for OVRIM before judging.
  const std::string path =
      Pack("ovrim.bin", {"--model", "QV-9000", "--type", "CODE", "--format", "new", "--keyword",
                         StartupSupervisorCode(), "--edition", "OVRIM"});
  EXPECT_EQ(InspectImageFile(path, "OVRIM", false).KeywordVerdict,
            "accepted as the Supervisor code");
}

TEST_F(ImageToolTest, UnknownEditionIsRefusedWithTheKnownNames) {
  const std::string path = Pack("any.bin", {"--model", "QV-9000", "--type", "CODE"});
  // An unknown edition is a usage error: stdout stays empty and stderr names every known edition.
  const Result r = Tool({"info", path, "--edition", "BOGUS"});
  EXPECT_EQ(r.code, kExitUsage);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("unknown edition 'BOGUS' (known: QUIV, TRIDELMORE, ELBU, FROSTINA, OVRIM, "
                       "MORIVANE, VORTAQ, FACTORY)"),
            std::string::npos)
      << r.err;
}

// The header text ends at its first NUL byte: a type letter after it is not
// what the loader read.
TEST_F(ImageToolTest, TypeLetterBeyondTheHeaderTextIsNotReported) {
  // Builds the header bytes directly instead of packing, so the text can be cut.
  ImageHeaderFields f;
  f.Signature = "QUIV";
  f.StartBlock = 64;
  f.TypeLetter = 'C';
  f.ModelName = "QV-9000";
  // 2048 bytes of 0x11 follow the header as its data.
  std::string bytes = EncodeImageHeader(f) + std::string(2048, '\x11');
  // Offsets count from after the 4-byte signature, so the NUL lands at text offset 27 and the type
  // letter after it goes unread.
  bytes[4 + 27] = '\0';  // the last digit of the start block
  const std::string path = dir.Write("cut.bin", bytes);
  const Result r = Tool({"info", path});
  // With no letter read, the type is NONE and no "(letter" suffix is printed.
  EXPECT_NE(r.out.find("type:         NONE\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("(letter"), std::string::npos) << r.out;
}

TEST_F(ImageToolTest, NamedPipeIsRefusedWithoutWaitingForAWriter) {
  const std::string fifo = Path("pipe.bin");
  // Skipped where MakeFifo cannot create a pipe.
  if (!test::MakeFifo(fifo)) GTEST_SKIP() << "no named pipes here";
  Result r;
  // Opening a FIFO for reading normally blocks until a writer appears. Here the run must return
  // without one and refuse the file with the loader's open-error line.
  ASSERT_TRUE(test::ReturnsWithoutAWriter(fifo, [&] { r = Tool({"info", fifo}); }));
  EXPECT_EQ(r.code, kExitRefused);
  EXPECT_NE(r.out.find(" File open error, please open file first!"), std::string::npos) << r.out;
}

TEST_F(ImageToolTest, TenByteSignatureOfAnEditionRoundTrips) {
  const std::string path =
      Pack("td.bin", {"--model", "TD-1", "--type", "CODE", "--edition", "TRIDELMORE"});
  // The first 10 bytes hold the edition's signature.
  EXPECT_EQ(ReadFile(path).substr(0, 10), "TDMTDMTDM1");
  const ImageReport r = InspectImageFile(path, "ELBU", false);
  ASSERT_TRUE(r.Loaded);
  EXPECT_EQ(r.ModelName, "TD-1");
  // A 10-byte signature plus 30 plus 4 puts the data at offset 44.
  EXPECT_EQ(r.DataOffset, 10 + 30 + 4);
  // Another edition's signature is not an image of this edition.
  EXPECT_EQ(Tool({"info", path, "--edition", "QUIV"}).code, kExitRefused);
}

TEST_F(ImageToolTest, QiframeAndRawFilesThroughTheLoader) {
  // A qiframe pack takes no model or type. Below, 4991 random bytes are reported as 5120 bytes of
  // image data in 8 blocks.
  Result r = Tool({"pack", "--qiframe", "--random-payload", "4991", "-o", Path("q.bin")});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // The header is QIFRAME followed by two NUL bytes, nine bytes in all, which matches the data
  // offset of 9.
  EXPECT_EQ(ReadFile(Path("q.bin")).substr(0, 9), std::string("QIFRAME\0\0", 9));
  ImageReport q = InspectImageFile(Path("q.bin"), "QUIV", false);
  ASSERT_TRUE(q.Loaded);
  EXPECT_EQ(q.Kind, "qiframe");
  EXPECT_EQ(q.ImageType, "DATABASE");
  EXPECT_EQ(q.StartBlock, 4);
  EXPECT_EQ(q.DataOffset, 9);
  EXPECT_EQ(q.ImageDataSize, 5120);
  EXPECT_EQ(q.BlockCount, 8);

  // A 2500-byte file with no header.
  const std::string raw = dir.Write("raw.bin", std::string(2500, '\x11'));
  r = Tool({"info", raw});
  // Without --engineer, a raw file is refused with the loader's message.
  EXPECT_EQ(r.code, kExitRefused);
  EXPECT_NE(r.out.find("  | This File is not appropriate Image!"), std::string::npos) << r.out;
  // With --engineer, the same file loads as raw and sends four blocks.
  r = Tool({"info", raw, "--engineer"});
  EXPECT_EQ(r.code, kExitOk) << r.out;
  EXPECT_NE(r.out.find("kind:         raw\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("blocks:       4 (4096 bytes sent)\n"), std::string::npos) << r.out;
}

TEST_F(ImageToolTest, RefusedFilesExitOne) {
  // A start block that is not a number stops the load with a message box.
  ImageHeaderFields f;
  f.Signature = "QUIV";
  f.ModelName = "QV-9000";
  std::string bytes = EncodeImageHeader(f) + "payload";
  // The 10-character start block field gets text that does not parse as an integer. The loader's
  // message box text is captured on stdout.
  bytes.replace(4 + kStartBlockOffset, 10, "00000000-1");
  const std::string bad_start = dir.Write("start.bin", bytes);
  Result r = Tool({"info", bad_start});
  EXPECT_EQ(r.code, kExitRefused);
  EXPECT_NE(r.out.find("message box: '00000000-1' is not a valid integer value"), std::string::npos)
      << r.out;

  // Cut short inside its header.
  r = Tool({"info", dir.Write("short.bin", EncodeImageHeader(f).substr(0, 30))});
  EXPECT_EQ(r.code, kExitRefused);

  r = Tool({"info", Path("missing.bin")});
  EXPECT_EQ(r.code, kExitRefused);
  EXPECT_NE(r.out.find(" File open error, please open file first!"), std::string::npos);
}

TEST_F(ImageToolTest, BadUsageExitsTwoAndWritesNothing) {
  const std::string payload = dir.Write("p.bin", "abc");
  const std::string out = Path("out.bin");
  // A valid pack command; each case below breaks one thing about it or about info. Only the usage
  // exit and the hint are checked, not why a case fails.
  const std::vector<std::string> base = {"pack",      "--model", "QV-9000", "--type", "C",
                                         "--payload", payload,   "-o",      out};
  // Copies base and appends the extra options, so each case starts from the valid set.
  const auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"info"},
      {"info", "a.bin", "b.bin"},
      {"info", payload, "--edition"},
      {"info", payload, "--edition", "BOGUS"},
      {"info", payload, "--edition", "quiv"},
      {"info", payload, "--colour"},
      {"pack", "--model", "QV-9000", "--type", "C", "--payload", payload},
      {"pack", "--type", "C", "--payload", payload, "-o", out},
      {"pack", "--model", "QV-9000", "--payload", payload, "-o", out},
      {"pack", "--model", "QV-9000", "--type", "C", "-o", out},
      with({"--random-payload", "10"}),
      with({"--edition", "BOGUS"}),
      with({"--seed", "3"}),
      with({"--type", "C"}),
      with({"--format", "newest"}),
      with({"--keyword", "k"}),
      with({"--lead", "1.2"}),
      with({"--hw", "10.45.GG"}),
      with({"--sw", "100.00.00"}),
      with({"--start", "-1"}),
      with({"--start", "99999999999"}),
      with({"--signature", "QUIV", "--edition", "QUIV"}),
      with({"--format", "new", "--keyword", "quietorbit"}),  // 't' codes to NUL
      with({"--qiframe"}),
      with({"stray"}),
      {"pack", "--model", "QVxY", "--type", "C", "--payload", payload, "-o", out},
      {"pack", "--model", "", "--type", "C", "--payload", payload, "-o", out},
      {"pack", "--model", std::string(102, 'M'), "--type", "C", "--payload", payload, "-o", out},
      {"pack", "--model", "QV", "--type", "Q", "--payload", payload, "-o", out},
      {"pack", "--model", "QV", "--type", "zcode", "--payload", payload, "-o", out},
      {"pack", "--qiframe", "--random-payload", "2G", "-o", out},
      {"pack", "--qiframe", "--random-payload", "12X", "-o", out},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Result r = Tool(args);
    EXPECT_EQ(r.code, kExitUsage);
    EXPECT_NE(r.err.find("Try 'stbupgrade-image --help'."), std::string::npos) << r.err;
    // Checked after every case, so no refused command may leave the output file behind.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_F(ImageToolTest, HelpListsCommandsOptionsAndTypes) {
  // Help goes to stdout with exit 0 and must name each command and option, sample type names and
  // an edition.
  const Result r = Tool({"--help"});
  EXPECT_EQ(r.code, kExitOk);
  for (const char* word :
       {"info FILE",        "--edition", "--engineer", "pack",      "--qiframe",
        "--signature",      "--lead",    "--hw",       "--sw",      "--start",
        "--type",           "--model",   "--format",   "--keyword", "--payload",
        "--random-payload", "--seed",    "--output",   "ZCODE",     "NA_LOADER256K",
        "FACTORY"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  // Help given after a command also succeeds.
  EXPECT_EQ(Tool({"pack", "--help"}).code, kExitOk);
}

TEST_F(ImageToolTest, RandomPayloadIsFixedBySeedAndSize) {
  const auto pack = [&](const std::string& name, const std::string& seed) {
    EXPECT_EQ(
        Tool({"pack", "--qiframe", "--random-payload", "128K", "--seed", seed, "-o", Path(name)})
            .code,
        kExitOk);
    return ReadFile(Path(name));
  };
  const std::string a = pack("a.bin", "7");
  // Nine header bytes plus 128K, which is 131072 payload bytes.
  EXPECT_EQ(a.size(), 9u + 131072u);
  // The same seed and size give identical files; another seed gives different bytes.
  EXPECT_EQ(pack("b.bin", "7"), a);
  EXPECT_NE(pack("c.bin", "8"), a);
}

TEST_F(ImageToolTest, UnreadablePayloadOrUnwritableOutputExitOne) {
  // The payload file does not exist, and the pack is refused before any output file appears.
  Result r = Tool({"pack", "--qiframe", "--payload", Path("none.bin"), "-o", Path("o.bin")});
  EXPECT_EQ(r.code, kExitRefused);
  EXPECT_FALSE(std::filesystem::exists(Path("o.bin")));
  // The output directory does not exist; stderr reports the failure with "cannot write".
  r = Tool({"pack", "--qiframe", "--random-payload", "1", "-o", Path("no/such/dir/o.bin")});
  EXPECT_EQ(r.code, kExitRefused);
  EXPECT_NE(r.err.find("cannot write"), std::string::npos);
}

// The demo image of the build loads in the default edition and suits the
// simulated box's default profile.
TEST(DemoImage, LoadsInTheDefaultEditionAndSuitsTheDefaultBox) {
  // STB_BIN_DIR comes from the build; the demo image is read from the share directory beside the
  // binaries.
  const std::string path = std::string(STB_BIN_DIR) + "/../share/stbupgrade/demo.bin";
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  const ImageReport r = InspectImageFile(path, "QUIV", false);
  ASSERT_TRUE(r.Loaded);
  EXPECT_EQ(r.Signature, "QUIV");
  EXPECT_EQ(r.ImageType, "ZCODE");
  EXPECT_EQ(r.HeaderFormat, "old");  // loads without the unknown-keyword warning
  EXPECT_EQ(r.StartBlock, 64);
  EXPECT_EQ(r.ImageDataSize, 128 * 1024);
  // 128 KiB of image data goes out as 128 blocks.
  EXPECT_EQ(r.BlockCount, 128);
  EXPECT_EQ(r.SoftwareVersion, (VersionBytes{0x02, 0x28, 0x00}));

  // The default box profile supplies the model, lead and hardware triples the image must equal.
  const auto box = sim::ProfileByName("default");
  ASSERT_TRUE(box);
  EXPECT_EQ(r.ModelName, box->model);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.LeadTriple[i], box->identity_lead[i]);
    EXPECT_EQ(r.HardwareVersion[i], box->hardware[i]);
  }
  // The box runs older software than the image brings.
  const auto value = [](auto v) { return (v[0] << 16) | (v[1] << 8) | v[2]; };
  EXPECT_LT(value(box->software), value(r.SoftwareVersion));
}

}  // namespace
}  // namespace stb::imagetool
