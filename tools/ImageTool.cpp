/*
 * Implements a command-line tool for upgrade images with two commands. Info loads a file through
 * the program's own loader, inside a TMainFrm built on views that record console lines and
 * messages but draw nothing, and reports the image fields and console output that result. Pack
 * encodes a header from options, appends a payload read from a file or made from a seed, and
 * checks that the header parses back before writing. Every usage fault, raised by the option
 * parser or the value parsers, is thrown as UsageError and turned into an error text and
 * kExitUsage at the single entry point.
 */
#include "tools/ImageTool.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <system_error>

#include "app/BuildConfig.h"
#include "image/ImageHeader.h"
#include "main/MainFrm.h"

namespace stb::imagetool {

namespace {

// Upper bound on --random-payload, 2^30 bytes, checked both before and after the K or M unit is
// applied.
constexpr std::int64_t kMaxRandomPayload = std::int64_t{1} << 30;  // bytes
constexpr std::uint32_t kDefaultSeed = 1;
// Appended after kQiframeMagic by pack --qiframe. It is built with an explicit length of sizeof,
// since text read from a zero-filled array up to its first NUL would be empty.
constexpr char kQiframeExtra[2] = {0, 0};  // the two bytes after the magic

// Loader console lines the report is read from.
constexpr const char* kQiframeLine = "> Audio-BackGround format.!!";
// InspectImageFile matches these by whole-line equality, so any change to the loader's wording
// must be made here too.
constexpr const char* kRawLine = "This binary file is not converted format.!!";
constexpr const char* kOldFormatLine = "> Old version binary.";
constexpr const char* kNewFormatLine = "> New version binary.";
constexpr const char* kModelOverrideLine = "s.model";
constexpr const char* kHardwareOverrideLine = "s.hard";
constexpr const char* kIllegalLine = ">> ILLEGAL BINARY !!!!!!!!!!!!!!!!!!";

// The names --edition accepts; PrintHelp and the unknown-edition error also list them.
const char* const kEditionNames[] = {"QUIV",  "TRIDELMORE", "ELBU",   "FROSTINA",
                                     "OVRIM", "MORIVANE",   "VORTAQ", "FACTORY"};

// ---- Silent stand-ins for the window and the port ----

class SilentView : public IView {
 public:
  // Every console line appended, in order. InspectImageFile clears it after start-up, so only the
  // load's output remains.
  std::vector<std::string> lines;

  void AppendConsoleLine(const std::string& line) override { lines.push_back(line); }
  void SetConsoleColor(Rgb) override {}
  void SetLabelText(Label, const std::string&) override {}
  void SetLabelColor(Label, Rgb) override {}
  void SetLogoLook(bool, Rgb, Rgb) override {}
  void SetProgress(ProgressBar, int) override {}
  // Edit texts are kept, so the loader can read back the file name put into edFileName; a box
  // never set reads as empty.
  void SetEditText(EditBox box, const std::string& text) override { edits_[box] = text; }
  std::string EditText(EditBox box) const override {
    const auto it = edits_.find(box);
    return it == edits_.end() ? std::string() : it->second;
  }
  void SetControlsEnabled(bool) override {}
  void SetConnectButton(bool, const std::string&) override {}
  void SetPortItems(const std::vector<std::string>&) override {}
  void SetPortIndex(int) override {}
  int PortIndex() const override { return -1; }
  std::string PortText() const override { return {}; }
  void SetCaption(const std::string&) override {}
  void ClearIcon() override {}
  void Beep() override {}

 private:
  std::map<EditBox, std::string> edits_;
};

class StoppedTimer : public ITimer {
 public:
  // Only records the interval; nothing ever calls the timer's callback.
  void SetInterval(int milliseconds) override { interval_ = milliseconds; }
  int Interval() const override { return interval_; }

 private:
  int interval_ = 0;
};

class SilentWindow : public IWindowThread {
 public:
  std::vector<std::string> messages;

  // Posted work is dropped, while Invoke runs work at once on the calling thread, which always
  // counts as the window thread.
  void Post(std::function<void()>) override {}
  void Invoke(std::function<void()> work) override { work(); }
  bool IsWindowThread() const override { return true; }
  std::unique_ptr<ITimer> CreateTimer(std::function<void()>) override {
    return std::make_unique<StoppedTimer>();
  }
  // Message box texts are collected for the report instead of being shown.
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
};

// A port that is never opened; the loader does not use it.
class UnopenedSerial : public ISerialChannel {
 public:
  // Opening throws, so any attempt to open a port ends the run with EScCommError.
  void Open() override { throw EScCommError("the image tool opens no port"); }
  void Close() override {}
  bool IsOpen() const override { return false; }
  int WriteBytes(const void*, int) override { return 0; }
  bool WriteText(const std::string&) override { return false; }
  bool WriteChar(char) override { return false; }
  int ReadBytes(void*, int) override { return 0; }
  void ReadText(std::string& text) override { text.clear(); }
  std::string DeviceName() const override { return {}; }
  void SetDeviceName(const std::string&) override {}
  int PortNum() const override { return 0; }
  void SetPortNum(int) override {}
  void SetOnRxChar(RxCharHandler) override {}
};

bool HasLine(const std::vector<std::string>& lines, const char* line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The signature an edition's images begin with, as its profile sets it.
std::string EditionSignature(const std::string& edition) {
  // Builds a whole TMainFrm only to apply the edition's profile and read the signature it sets; no
  // file is loaded.
  SilentView view;
  SilentWindow window;
  UnopenedSerial serial;
  TMainFrm frm(view, window, serial, EditionConfig{edition, build::kNormalUserBuild});
  frm.ApplyEditionProfile();
  return frm.edition.ImageSignature;
}

// ---- Command line ----

struct UsageError {
  std::string text;
};

// --edition: one of the editions the profiles know, or the build's own when
// not given. Any other name would silently load as the default edition.
std::string EditionOption(const std::string& given, bool present) {
  // When not given, the build's own edition is used without checking it against the list.
  if (!present) return build::kEdition;
  for (const char* name : kEditionNames) {
    if (given == name) return given;
  }
  std::string known;
  for (const char* name : kEditionNames) known += (known.empty() ? "" : ", ") + std::string(name);
  throw UsageError{"unknown edition '" + given + "' (known: " + known + ")"};
}

// Options of one command: "--name value", "--name=value" or a flag.
class Options {
 public:
  // Scans args from index first. "-o" is treated as --output, and any argument not starting with
  // "--", including a bare "--", is positional. A value follows "=" or is the next argument. Flags
  // may repeat, but a flag given a value, a valued option given twice, a value missing at the end,
  // or an unknown name each throw. For example, "--edition=QUIV" sets values_["edition"] to
  // "QUIV".
  Options(const std::vector<std::string>& args, std::size_t first,
          const std::set<std::string>& valued, const std::set<std::string>& flags) {
    for (std::size_t i = first; i < args.size(); ++i) {
      std::string arg = args[i];
      if (arg == "-o") arg = "--output";
      if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
        positional_.push_back(arg);
        continue;
      }
      std::string name = arg.substr(2);
      std::optional<std::string> value;
      if (const auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      if (flags.count(name)) {
        if (value) throw UsageError{"option --" + name + " takes no value"};
        flags_.insert(name);
      } else if (valued.count(name)) {
        if (!value) {
          if (i + 1 >= args.size()) throw UsageError{"option --" + name + " needs a value"};
          // Takes the next argument as the value even if it starts with "--".
          value = args[++i];
        }
        if (values_.count(name)) throw UsageError{"option --" + name + " given twice"};
        values_[name] = *value;
      } else {
        // args[i] keeps the spelling as given, so a stray -o under info is reported as -o, not
        // --output.
        throw UsageError{"unknown option " + args[i]};
      }
    }
  }

  bool Flag(const std::string& name) const { return flags_.count(name) != 0; }
  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  std::string Value(const std::string& name, const std::string& fallback = {}) const {
    const auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
  }
  const std::vector<std::string>& Positional() const { return positional_; }

 private:
  std::map<std::string, std::string> values_;
  std::set<std::string> flags_;
  std::vector<std::string> positional_;
};

void PrintHelp(std::ostream& out) {
  out << "Usage: stbupgrade-image COMMAND [OPTIONS]\n"
         "\n"
         "Commands:\n"
         "  info FILE [--edition NAME] [--engineer]\n"
         "      Load FILE with the tool's image loader and show what it makes of it:\n"
         "      kind, signature, type, model, versions, start block, data offset,\n"
         "      payload size, block count, header format and whether the header's\n"
         "      keyword is accepted (the keyword itself is never shown).\n"
         "      --edition NAME   load as this edition does (default: "
      << build::kEdition
      << ")\n"
         "      --engineer       load at the Engineer level (accepts raw files)\n"
         "      Exit status: 0 loaded, 1 refused, 2 bad usage.\n"
         "\n"
         "  pack --model NAME --type TYPE (--payload FILE | --random-payload SIZE) -o OUT\n"
         "       [--edition NAME | --signature TEXT] [--lead AA.BB.CC] [--hw AA.BB.CC]\n"
         "       [--sw AA.BB.CC] [--start N] [--format old|new] [--keyword K] [--seed N]\n"
         "      Write a converted image: header, then the payload.\n"
         "      --signature TEXT   leading text (default: the edition's signature)\n"
         "      --edition NAME     take the signature of this edition\n"
         "      --lead, --hw, --sw three hexadecimal bytes, e.g. 10.45.08 (default 00.00.00)\n"
         "      --start N          first flash block (decimal, default 0)\n"
         "      --type TYPE        type letter or type name:\n";
  // Lists every single-character letter from 1 to 127 that ImageTypeName names, skipping those it
  // calls NONE.
  for (int c = 1; c < 128; ++c) {
    const std::string letter(1, static_cast<char>(c));
    const std::string name = ImageTypeName(letter);
    if (name != "NONE") out << "                           " << letter << "  " << name << "\n";
  }
  out << "      --model NAME       model name the box must carry\n"
         "      --format old|new   header format (default old); new carries a keyword\n"
         "      --keyword K        keyword of a new-format header (default empty)\n"
         "\n"
         "  pack --qiframe (--payload FILE | --random-payload SIZE) -o OUT\n"
         "      Write a QIFRAME (Audio-BackGround) file: \"QIFRAME\", two zero bytes,\n"
         "      then the payload.\n"
         "\n"
         "  Payload options of pack:\n"
         "      --payload FILE          the bytes sent to the box\n"
         "      --random-payload SIZE   SIZE pseudo-random bytes (suffix K or M for KiB, MiB)\n"
         "      --seed N                seed of the random payload (default 1); the same\n"
         "                              seed and size always give the same bytes\n"
         "      -o, --output OUT        file to write (replaced if it exists)\n"
         "  Exit status of pack: 0 written, 1 cannot read or write a file, 2 bad usage.\n"
         "\n"
         "  --help     show this text\n"
         "  --version  show the program's version\n"
         "\n"
         "Editions:";
  for (const char* name : kEditionNames) out << ' ' << name;
  out << "\n";
}

// ---- info ----

void PrintReport(const std::string& path, const std::string& edition, const ImageReport& r,
                 std::ostream& out) {
  // Prints "name:" padded to 14 columns, then the value.
  const auto field = [&out](const char* name, const std::string& value) {
    out << std::left << std::setw(14) << (std::string(name) + ":") << value << "\n";
  };
  field("file", path);
  field("edition", edition);
  field("result", r.Loaded ? "loaded" : "refused");
  field("kind", r.Kind);
  // Header fields are printed only for a loaded file; console lines and message texts follow in
  // every case.
  if (r.Loaded) {
    field("signature", r.Signature.empty() ? "-" : r.Signature);
    std::string type = r.ImageType;
    // A zero letter means none was read from the header text, so the "(letter …)" part is left
    // out.
    if (r.TypeLetter != 0) type += std::string(" (letter ") + r.TypeLetter + ")";
    field("type", type);
    field("model", r.ModelName);
    field("lead", FormatVersion(r.LeadTriple));
    field("hardware", FormatVersion(r.HardwareVersion));
    field("software", FormatVersion(r.SoftwareVersion));
    field("start block", std::to_string(r.StartBlock));
    field("data offset", std::to_string(r.DataOffset));
    field("file size", std::to_string(r.FileSize));
    field("data size", std::to_string(r.ImageDataSize) + " (payload rounded to 1024)");
    // The block count is widened to 64 bits before it is multiplied by kBlockSize.
    field("blocks", std::to_string(r.BlockCount) + " (" +
                        std::to_string(static_cast<std::int64_t>(r.BlockCount) * kBlockSize) +
                        " bytes sent)");
    field("format", r.HeaderFormat.empty() ? "-" : r.HeaderFormat);
    field("keyword", r.KeywordVerdict.empty() ? "-" : r.KeywordVerdict);
  }
  out << "loader console:\n";
  for (const auto& line : r.ConsoleLines) out << "  | " << line << "\n";
  for (const auto& text : r.Messages) out << "  message box: " << text << "\n";
}

int RunInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Options are read from index 1, after the command name.
  const Options options(args, 1, {"edition"}, {"engineer", "help"});
  if (options.Flag("help")) {
    PrintHelp(out);
    return kExitOk;
  }
  if (options.Positional().size() != 1) throw UsageError{"info needs exactly one FILE"};
  const std::string path = options.Positional()[0];
  const std::string edition =
      EditionOption(options.Value("edition", build::kEdition), options.Has("edition"));
  const ImageReport report = InspectImageFile(path, edition, options.Flag("engineer"));
  PrintReport(path, edition, report, out);
  // A refusal still prints the full report, then also writes a line to err and exits with
  // kExitRefused.
  if (!report.Loaded) {
    err << "stbupgrade-image: " << path << ": refused by the loader\n";
    return kExitRefused;
  }
  return kExitOk;
}

// ---- pack ----

VersionBytes ParseVersion(const std::string& option, const std::string& text) {
  VersionBytes v{};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = text.find('.', pos);
    if (i == 2) end = text.size();
    if (end == std::string::npos) break;
    const std::string part = text.substr(pos, end - pos);
    const bool hex =
        !part.empty() && part.size() <= 2 && std::all_of(part.begin(), part.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c));
        });
    if (!hex)
      throw UsageError{"--" + option + " wants three hexadecimal bytes like 10.45.08, not '" +
                       text + "'"};
    v[static_cast<std::size_t>(i)] = ReadHexNumber(part);
    if (i == 2) return v;
    pos = end + 1;
  }
  throw UsageError{"--" + option + " wants three hexadecimal bytes like 10.45.08, not '" + text +
                   "'"};
}

std::int64_t ParseNumber(const std::string& option, const std::string& text, std::int64_t max) {
  std::int64_t value = 0;
  // At most 12 digits keeps the value below 10^12, so stoll cannot overflow. Signs and spaces are
  // refused, and zero is allowed.
  if (text.empty() || text.size() > 12 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw UsageError{"--" + option + " wants a decimal number, not '" + text + "'"};
  value = std::stoll(text);
  if (value > max) throw UsageError{"--" + option + " is larger than " + std::to_string(max)};
  return value;
}

std::int64_t ParseSize(const std::string& text) {
  std::string digits = text;
  std::int64_t unit = 1;
  // A trailing K or M, in either case, scales by 1024 or 1024 × 1024 and is removed before the
  // digits are parsed.
  if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) {
    unit = 1024;
    digits.pop_back();
  } else if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) {
    unit = 1024 * 1024;
    digits.pop_back();
  }
  const std::int64_t count = ParseNumber("random-payload", digits, kMaxRandomPayload);
  // count is at most 2^30 and unit at most 2^20, so the product fits in 64 bits before this check.
  // "1024M" is exactly 2^30 and passes, while "1025M" is refused.
  if (count * unit > kMaxRandomPayload)
    throw UsageError{"--random-payload is larger than " + std::to_string(kMaxRandomPayload)};
  return count * unit;
}

// Deterministic for a seed: the Mersenne twister's sequence is fixed by the
// language, and each 32-bit value gives four bytes, low byte first.
std::string RandomPayload(std::int64_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A size that is not a multiple of 4 uses only the low bytes of the last value drawn.
    if (i % 4 == 0) value = static_cast<std::uint32_t>(engine());
    bytes[i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return bytes;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::error_code ec;
  // Directories are refused up front. An error from is_directory is ignored, and the open below
  // decides instead.
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file gives an empty string, not nullopt; only a failed read is refused.
  if (in.bad()) return std::nullopt;
  return bytes.str();
}

// Written beside the target first, so that a failed write leaves any
// existing file as it was.
bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  // The temporary name is the target plus ".part"; a file already there is truncated.
  const std::string temp = path + ".part";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    // close flushes, so a failed write or flush shows in the stream state here, and the partial
    // file is removed.
    if (!file) {
      std::remove(temp.c_str());
      return false;
    }
  }
  std::error_code ec;
  // rename replaces a file already at path, so the target changes only once the bytes are fully
  // written.
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

// The header must read back exactly as written, or the box would get
// something else than asked for.
void CheckReadsBack(const ImageHeaderFields& f, const std::string& header,
                    const std::string& payload) {
  // Fills a zero-padded buffer of kImageReadSize bytes with the start of header plus payload, then
  // parses it with ParseConvertedHeader using the signature's length.
  std::vector<std::uint8_t> buffer(kImageReadSize, 0);
  const std::string start = (header + payload).substr(0, kImageReadSize);
  std::copy(start.begin(), start.end(), buffer.begin());
  const ParsedImageHeader back = ParseConvertedHeader(buffer, f.Signature.size());
  // c_str stops at the first NUL, so a signature that holds a NUL fails the comparison below, and
  // so does an empty one.
  const std::string text(start.c_str());  // up to the first NUL
  std::string problem;
  // The checks run in this order, and only the first problem found is reported.
  if (text.compare(0, f.Signature.size(), f.Signature) != 0 || f.Signature.empty())
    problem = "the signature must be non-empty text without NUL bytes";
  else if (back.LeadTriple != f.LeadTriple || back.HardwareVersion != f.HardwareVersion ||
           back.SoftwareVersion != f.SoftwareVersion || back.StartBlock != f.StartBlock ||
           back.TypeLetter != std::string(1, f.TypeLetter))
    problem = "the fixed fields do not read back";
  else if (back.ModelName != f.ModelName)
    problem =
        "the model name does not read back (it must be 1 to 100 characters without "
        "NUL, without a lowercase x after its first character and not ending in 0x01)";
  else if (back.NewFormat != f.Keyword.has_value())
    problem = "the header format does not read back";
  else if (f.Keyword && back.Keyword != *f.Keyword)
    problem =
        "the keyword does not read back (too long, or a character the coding turns "
        "into a NUL or the terminator)";
  else if (back.DataOffset != static_cast<std::int64_t>(header.size()))
    problem = "the header is too long";
  if (!problem.empty()) throw UsageError{"cannot write this header: " + problem};
}

int RunPack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The header options are named together so that --qiframe can refuse every one of them.
  const std::set<std::string> header_options = {
      "signature", "edition", "lead", "hw", "sw", "start", "type", "model", "format", "keyword"};
  std::set<std::string> valued = header_options;
  valued.insert({"payload", "random-payload", "seed", "output"});
  const Options options(args, 1, valued, {"qiframe", "help"});
  if (options.Flag("help")) {
    PrintHelp(out);
    return kExitOk;
  }
  if (!options.Positional().empty())
    throw UsageError{"unexpected argument '" + options.Positional()[0] + "'"};
  if (!options.Has("output")) throw UsageError{"pack needs -o OUT"};
  // Exactly one payload source is allowed: giving both or neither throws.
  if (options.Has("payload") == options.Has("random-payload"))
    throw UsageError{"pack needs one of --payload FILE and --random-payload SIZE"};
  if (options.Has("seed") && !options.Has("random-payload"))
    throw UsageError{"--seed goes with --random-payload"};

  const bool qiframe = options.Flag("qiframe");
  std::string header;
  ImageHeaderFields f;
  if (qiframe) {
    for (const auto& name : header_options)
      if (options.Has(name)) throw UsageError{"--" + name + " does not apply to --qiframe"};
    header = std::string(kQiframeMagic) + std::string(kQiframeExtra, sizeof kQiframeExtra);
  } else {
    if (!options.Has("model")) throw UsageError{"pack needs --model NAME"};
    if (!options.Has("type")) throw UsageError{"pack needs --type TYPE"};
    if (options.Has("signature") && options.Has("edition"))
      throw UsageError{"give --signature or --edition, not both"};
    // Without --signature, the edition's profile supplies the signature; an unknown --edition
    // throws first.
    f.Signature = options.Has("signature")
                      ? options.Value("signature")
                      : EditionSignature(EditionOption(options.Value("edition", build::kEdition),
                                                       options.Has("edition")));
    f.LeadTriple = ParseVersion("lead", options.Value("lead", "00.00.00"));
    f.HardwareVersion = ParseVersion("hw", options.Value("hw", "00.00.00"));
    f.SoftwareVersion = ParseVersion("sw", options.Value("sw", "00.00.00"));
    // Limited to 0 through INT32_MAX, so the cast to 32 bits keeps the value.
    f.StartBlock = static_cast<std::int32_t>(ParseNumber("start", options.Value("start", "0"),
                                                         std::numeric_limits<std::int32_t>::max()));
    const std::string type = options.Value("type");
    // A single character that ImageTypeName knows is the letter itself. Anything else is looked up
    // as a type name, and if that finds nothing it is a usage error.
    if (type.size() == 1 && ImageTypeName(type) != "NONE") {
      f.TypeLetter = type[0];
    } else if (const auto letter = ImageTypeLetter(type)) {
      f.TypeLetter = *letter;
    } else {
      throw UsageError{"unknown image type '" + type + "' (see --help)"};
    }
    f.ModelName = options.Value("model");
    const std::string format = options.Value("format", "old");
    if (format == "new") {
      // A missing --keyword gives an empty keyword in the new format.
      f.Keyword = options.Value("keyword");
    } else if (format != "old") {
      throw UsageError{"--format wants old or new, not '" + format + "'"};
    } else if (options.Has("keyword")) {
      throw UsageError{"--keyword needs --format new"};
    }
    header = EncodeImageHeader(f);
  }

  std::string payload;
  if (options.Has("payload")) {
    auto bytes = ReadWholeFile(options.Value("payload"));
    if (!bytes) {
      err << "stbupgrade-image: cannot read payload file " << options.Value("payload") << "\n";
      // An unreadable payload exits with kExitRefused, the same status as a failed write.
      return kExitRefused;
    }
    payload = std::move(*bytes);
  } else {
    const std::int64_t size = ParseSize(options.Value("random-payload"));
    const auto seed = static_cast<std::uint32_t>(
        ParseNumber("seed", options.Value("seed", std::to_string(kDefaultSeed)), 0xFFFFFFFFll));
    payload = RandomPayload(size, seed);
  }
  // The check runs after the payload is known, since the readback covers the start of header plus
  // payload. A failure throws before anything is written.
  if (!qiframe) CheckReadsBack(f, header, payload);

  const std::string output = options.Value("output");
  if (!WriteWholeFile(output, header + payload)) {
    err << "stbupgrade-image: cannot write " << output << "\n";
    return kExitRefused;
  }
  out << "wrote " << output << ": " << (qiframe ? "QIFRAME" : "converted image") << ", header "
      << header.size() << " bytes, payload " << payload.size() << " bytes\n";
  return kExitOk;
}

}  // namespace

// Runs the loader inside a TMainFrm built on recording views. It then fills an ImageReport from
// the frame's image state, the file's size and the console lines and message texts the load
// produced.
ImageReport InspectImageFile(const std::string& path, const std::string& edition, bool engineer) {
  SilentView view;
  SilentWindow window;
  UnopenedSerial serial;
  TMainFrm frm(view, window, serial, EditionConfig{edition, build::kNormalUserBuild});
  // The loader judges a keyword against the codes start-up has built, so
  // start-up runs here as far as the program runs it before loading.
  frm.PrepareBeforeSettings();
  // Set after start-up and before the load, so the load sees the Engineer level.
  if (engineer) frm.levels.EngineerLevel = true;
  // Drops start-up's console output, so the report and the HasLine checks see only the load's
  // lines.
  view.lines.clear();
  frm.image.ImageFileName = path;
  // The file name is given both as the image field and as the file-name edit text.
  view.SetEditText(EditBox::edFileName, path);

  ImageReport r;
  r.Loaded = frm.LoadImageFile();
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // If the size cannot be read, for example because the file is missing, FileSize keeps its
  // default.
  if (!ec) r.FileSize = static_cast<std::int64_t>(size);
  r.ConsoleLines = view.lines;
  r.Messages = window.messages;

  // Image fields are copied even for a refused file, whatever the loader left in them.
  const auto& image = frm.image;
  r.ImageType = image.ImageType;
  r.ModelName = image.ModelName;
  r.LeadTriple = image.LeadTriple;
  r.HardwareVersion = image.HardwareVersion;
  r.SoftwareVersion = image.SoftwareVersion;
  r.StartBlock = image.StartBlock;
  r.DataOffset = image.DataOffset;
  r.ImageDataSize = image.ImageDataSize;
  r.BlockCount = image.BlockCount;
  if (!r.Loaded) {
    r.Kind = "refused";
  } else if (image.ConvertedImage) {
    r.Kind = "converted";
    r.Signature = frm.edition.ImageSignature;
    // The letter sits kTypeLetterOffset bytes past the end of the signature, counted from the
    // start of HeaderBytes.
    const auto letter_at =
        static_cast<std::size_t>(frm.edition.ImageSignatureLength) + kTypeLetterOffset;
    // The loader takes the letter from the header text, which ends at the
    // first NUL byte: a letter beyond it was never read.
    const auto text_end = std::find(image.HeaderBytes.begin(), image.HeaderBytes.end(), 0);
    // If a NUL comes before letter_at, TypeLetter stays 0 and the report prints no letter.
    if (letter_at < static_cast<std::size_t>(text_end - image.HeaderBytes.begin()))
      r.TypeLetter = static_cast<char>(image.HeaderBytes[letter_at]);
    // The old format is recognised only by its console line; anything else counts as new. The
    // keyword verdict is the first line found, in this order. If none is found, the verdict stays
    // empty and prints as "-".
    if (HasLine(r.ConsoleLines, kOldFormatLine)) {
      r.HeaderFormat = "old";
      r.KeywordVerdict = "none (old format)";
    } else {
      r.HeaderFormat = "new";
      if (HasLine(r.ConsoleLines, kModelOverrideLine))
        r.KeywordVerdict = "model check override";
      else if (HasLine(r.ConsoleLines, kHardwareOverrideLine))
        r.KeywordVerdict = "hardware check override";
      else if (HasLine(r.ConsoleLines, kNewFormatLine))
        r.KeywordVerdict = "accepted as the Supervisor code";
      else if (HasLine(r.ConsoleLines, kIllegalLine))
        r.KeywordVerdict = "not accepted (the loader warns: illegal binary)";
    }
  } else if (HasLine(r.ConsoleLines, kQiframeLine)) {
    r.Kind = "qiframe";
  } else if (HasLine(r.ConsoleLines, kRawLine)) {
    r.Kind = "raw";
  }
  return r;
}

// args[0] is the command. Help and version are answered before any command runs. Every UsageError
// thrown below, from Options or any parser, ends here with kExitUsage and a hint to run --help.
int RunImageTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    if (args.empty()) throw UsageError{"no command given"};
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
      PrintHelp(out);
      return kExitOk;
    }
    if (command == "--version") {
      out << "stbupgrade-image " << build::kVersion << "\n";
      return kExitOk;
    }
    if (command == "info") return RunInfo(args, out, err);
    if (command == "pack") return RunPack(args, out, err);
    throw UsageError{"unknown command '" + command + "'"};
  } catch (const UsageError& e) {
    err << "stbupgrade-image: " << e.text << "\nTry 'stbupgrade-image --help'.\n";
    return kExitUsage;
  }
}

}  // namespace stb::imagetool
