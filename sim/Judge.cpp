/*
 * Works out what the simulated box checks against the tool: the mode tokens its loader profile
 * admits, whether a series of poll times keeps the poll period, and the exact block stream an
 * image file should produce. PossibleTokens builds a duplicate-free token list from the profile's
 * old_loader flag, loader version and chip code, and TokenPossible searches that list.
 * ExpectTransfer parses the fields after the signature and sizes the payload into blocks, rounded
 * up to a multiple of four. In scramble mode 1 it adds the ScrambleRecord bytes into one block.
 * Percentile and Median sort copies of their inputs.
 */
#include "sim/Judge.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "sim/BoxProfile.h"

namespace stb::sim {

namespace {

constexpr int kNewLoaderRelease = 22;         // loader releases below this take the "BL" tokens
constexpr std::uint16_t kSst2MChip = 0x2782;  // the chip the newer loader tokens need
constexpr int kSignatureFieldsLength = 29;    // triples, start block, type letter
constexpr int kStartBlockOffset = 18;         // after the signature
constexpr int kStartBlockDigits = 10;
constexpr int kTypeLetterOffset = 28;
constexpr int kMaxModelLength = 100;       // terminator search range
constexpr int kHeaderBufferSize = 1024;    // the tool reads this much of the header
constexpr int kHeaderBytes = 101;          // kept for the scramble record
constexpr int kHeaderAfterSignature = 21;  // bytes of the record taken from the header
constexpr int kRecordSize = 28;
constexpr int kLastBlockRecordOffset = 996;  // 1024 - 28
constexpr int kQdbasePayload = 192;          // bytes a "QDBASE" file counts as payload
constexpr int kBlocksMultiple = 4;

// Appends only when absent, so the list keeps first-seen order even though several rules below add
// the same token, e.g. "BL___" from both the LOADER and S-LOADER rules.
void Add(std::vector<std::string>& tokens, const char* token) {
  if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.emplace_back(token);
}

bool In(int value, std::initializer_list<int> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

}  // namespace

std::vector<std::string> PossibleTokens(const BoxProfile& p) {
  std::vector<std::string> tokens;
  // Database upload, database download at either level: any loader.
  Add(tokens, "QDATA");
  Add(tokens, "SUPER");
  Add(tokens, "PC___");
  // Old loaders stop after the three common tokens plus "BL___"; version and chip are never
  // consulted.
  if (p.old_loader) {
    Add(tokens, "BL___");  // a loader image
    return tokens;
  }
  const int version = p.loader_version;
  // v is the version's low byte and w its low 12 bits: version 0x1617 gives v = 0x17 (23) and w =
  // 0x617, which is in the n_set list.
  const int v = version & 0xFF;
  const int w = version & 0xFFF;
  const bool n_set = In(w, {0x217, 0x517, 0x617, 0x717, 0x817});
  const bool sst = p.chip_code == kSst2MChip;
  // "LOADER"
  if (v < kNewLoaderRelease) {
    Add(tokens, "BL___");
  } else if (sst) {
    Add(tokens, "LD___");
  }
  // "LOADER128K"
  if (v < kNewLoaderRelease) {
    Add(tokens, "BL128");
  } else if (sst) {
    if (v <= 23) {
      Add(tokens, "LD128");
    } else if (In(v, {24, 40, 56})) {
      Add(tokens, "NL128");
    }
  }
  // "LOADER256K"
  if (sst) {
    // The w checks come first: version 0x517 has v = 23, which the v <= 23 branch would map to
    // "BL256", but the w match gives "NL256".
    if (w == 0x217) {
      Add(tokens, "BL256");
    } else if (In(w, {0x817, 0x717, 0x617, 0x517})) {
      Add(tokens, "NL256");
    } else if (v <= 23) {
      Add(tokens, "BL256");
    } else if (v == 24) {
      Add(tokens, "NL256");
    }
  }
  // "S-LOADER"
  if (v < kNewLoaderRelease) {
    Add(tokens, "BL___");
  } else if (v == 22) {
    Add(tokens, "LD___");
  }
  // "S-LOADER128K"
  if (v < kNewLoaderRelease) {
    Add(tokens, "BL128");
  } else if (v == 22) {
    Add(tokens, "LD128");
  } else if (v == 23) {
    Add(tokens, "NL128");
  } else if (In(v, {40, 56, 24}) && In(p.chip_code, {0x2782, 0x22C4, 0x2249})) {
    Add(tokens, "NL128");
  }
  // "NA_LOADER128K" and "NA_LOADER256K"
  for (const auto& [bl, nl, ld] :
       {std::tuple{"BL128", "NL128", "LD128"}, std::tuple{"BL256", "NL256", "LD256"}}) {
    if (v <= 20) {
      Add(tokens, bl);
    } else if (n_set) {
      Add(tokens, nl);
    } else if (v < 23) {
      Add(tokens, ld);
    } else if (In(v, {24, 40, 56})) {
      Add(tokens, nl);
    }
  }
  Add(tokens, "NADAT");
  Add(tokens, "OVSKY");
  Add(tokens, "JIGLD");
  Add(tokens, "JIGCD");
  Add(tokens, "zpSPR");  // at the Supervisor level any loader gets it
  // Without the Supervisor level a 0x29x loader still gets "zpSPR" and
  // "SUPER"; only the others get "UPZIP" and "NONE".
  if ((version & 0xFF0) != 0x290) {
    Add(tokens, "UPZIP");
    Add(tokens, "NONE");
  }
  return tokens;
}

bool TokenPossible(const BoxProfile& profile, std::string_view token) {
  // The whole list is rebuilt on each call.
  const auto tokens = PossibleTokens(profile);
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

std::optional<PollFault> CheckPollTimes(const std::vector<std::chrono::nanoseconds>& times) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // With fewer than two times the loop does not run and the result is empty.
  for (std::size_t k = 1; k < times.size(); ++k) {
    const auto since_first = times[k] - times[0];
    // Cumulative bound: the 4th poll (k = 3) may come no earlier than 300 - 250 = 50 ms after the
    // first, so short gaps pass while the count keeps up; the early check runs before the gap
    // check.
    const auto earliest = kPollPeriod * static_cast<long>(k) - kPollStallAllowance;
    if (since_first < earliest) {
      // index is k into times, while the message counts polls from 1, hence k + 1.
      return PollFault{k, "poll " + std::to_string(k + 1) + " came " +
                              std::to_string(duration_cast<milliseconds>(since_first).count()) +
                              " ms after the first; a 100 ms period allows it no earlier than " +
                              std::to_string(duration_cast<milliseconds>(earliest).count()) +
                              " ms"};
    }
    const auto gap = times[k] - times[k - 1];
    if (gap > kPollGapLimit) {
      return PollFault{k, "poll " + std::to_string(k + 1) + " came " +
                              std::to_string(duration_cast<milliseconds>(gap).count()) +
                              " ms after the one before; a 100 ms period allows at most " +
                              std::to_string(kPollGapLimit.count()) + " ms"};
    }
  }
  return std::nullopt;
}

std::string ScrambleRecord(const std::string& signature, const std::string& model,
                           const std::string& header_after_signature) {
  std::string record = signature + model + header_after_signature;
  // Cuts anything past 28 bytes or pads with zero bytes.
  record.resize(kRecordSize, '\0');
  return record;
}

std::optional<ExpectedTransfer> ExpectTransfer(const std::string& file,
                                               const std::string& signature, int scramble_mode,
                                               std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<ExpectedTransfer> {
    if (error) *error = why;
    return std::nullopt;
  };
  const int s = static_cast<int>(signature.size());
  // Padding to 1024 bytes keeps the buffer reads below in range; text stops at the first zero
  // byte, so fields are taken only from before any NUL.
  std::string buffer = file.substr(0, kHeaderBufferSize);
  buffer.resize(kHeaderBufferSize, '\0');
  const std::string text = buffer.substr(0, buffer.find('\0'));
  if (signature.empty() || text.compare(0, signature.size(), signature) != 0)
    return fail("the file does not begin with the signature \"" + signature + "\"");
  // The fixed fields fill 29 bytes after the signature; the type letter at offset 28 is the last
  // of them.
  if (static_cast<int>(text.size()) < s + kSignatureFieldsLength)
    return fail("the header ends before the type letter");

  ExpectedTransfer expected;
  const std::string start = text.substr(static_cast<std::size_t>(s + kStartBlockOffset),
                                        static_cast<std::size_t>(kStartBlockDigits));
  // Leading spaces are skipped and the rest must be all digits, so a blank field or trailing
  // spaces fail.
  const auto first = start.find_first_not_of(' ');
  if (first == std::string::npos ||
      !std::all_of(start.begin() + static_cast<long>(first), start.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return fail("the start block \"" + start + "\" is not a decimal number");
  expected.start_block = std::stoi(start.substr(first));
  const char type_letter = text[static_cast<std::size_t>(s + kTypeLetterOffset)];

  // m = 101 stands for no terminator found. The scan starts at position 1, so the model has at
  // least one byte. With 'x' at s + 34, m = 5, the model is bytes s + 29 to s + 33 and the payload
  // starts at s + 35.
  int m = kMaxModelLength + 1;
  for (int i = 1; i <= kMaxModelLength; ++i) {
    if (buffer[static_cast<std::size_t>(s + kSignatureFieldsLength + i)] == 'x') {
      m = i;
      break;
    }
  }
  // Taken from text, so a model cut by a NUL comes out shorter than m.
  expected.model = text.substr(static_cast<std::size_t>(s + kSignatureFieldsLength),
                               static_cast<std::size_t>(m));
  const long data_offset = s + kSignatureFieldsLength + 1 + m;
  // Type 'S' counts a fixed 192 bytes whatever the file size; other types count everything after
  // the header.
  long size = type_letter == 'S' ? kQdbasePayload : static_cast<long>(file.size()) - data_offset;
  if (size < 0) return fail("the header runs past the end of the file");
  // Rounds up twice: a payload of five blocks and one byte becomes 6 blocks, then 8; an empty
  // payload gives 0 blocks.
  size = (size + kBlockSize - 1) / kBlockSize * kBlockSize;
  int count = static_cast<int>(size / kBlockSize);
  count = (count + kBlocksMultiple - 1) / kBlocksMultiple * kBlocksMultiple;
  expected.block_count = count;

  // The tool reads block after block from the payload on, to the end of the
  // file; what a block's read does not fill goes out as zeros.
  expected.blocks.assign(static_cast<std::size_t>(count) * kBlockSize, '\0');
  const std::string payload =
      static_cast<std::size_t>(data_offset) < file.size() ? file.substr(data_offset) : "";
  // A payload longer than the blocks, possible with type 'S', is cut; a shorter one leaves zeros
  // at the end.
  const std::size_t copied = std::min(payload.size(), expected.blocks.size());
  std::copy_n(payload.begin(), copied, expected.blocks.begin());

  // Other modes leave the plain payload and scrambled_block at -1.
  if (scramble_mode == 1) {
    // The first 101 bytes, zero padded; the record takes 21 of them starting right after the
    // signature.
    std::string header = file.substr(0, kHeaderBytes);
    header.resize(kHeaderBytes, '\0');
    const std::string record =
        ScrambleRecord(signature, expected.model,
                       header.substr(static_cast<std::size_t>(s),
                                     static_cast<std::size_t>(kHeaderAfterSignature)));
    int block = -1;
    int offset = 0;
    if (type_letter == 'Z') {
      block = 0;
    } else if (count >= 2) {
      block = count - 1;
      offset = kLastBlockRecordOffset;
    }
    if (block >= 0) {
      const std::size_t base = static_cast<std::size_t>(block) * kBlockSize;
      expected.scrambled_block = block;
      expected.scramble_offset = offset;
      // Saved before the addition so callers can compare both forms.
      expected.unscrambled = expected.blocks.substr(base, kBlockSize);
      // Bytes past what the block's read placed are zeroed when it is sent.
      const std::size_t read = payload.size() > base ? payload.size() - base : 0;
      for (int i = 0; i < kRecordSize; ++i) {
        const std::size_t at = static_cast<std::size_t>(offset + i);
        if (at >= read) break;
        auto& byte = expected.blocks[base + at];
        // Byte-wise addition modulo 256 through unsigned char: 0xF0 + 0x20 gives 0x10.
        byte = static_cast<char>(static_cast<unsigned char>(byte) +
                                 static_cast<unsigned char>(record[static_cast<std::size_t>(i)]));
      }
    }
  }
  return expected;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank: the smallest value with at least that share at or below it.
  auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  rank = std::clamp<std::size_t>(rank, 1, values.size());
  return values[rank - 1];
}

double Median(std::vector<double> values) {
  // An even count gives the lower middle value, not an average: four values give ceil(2.0) = 2,
  // the second smallest.
  return Percentile(std::move(values), 0.5);
}

}  // namespace stb::sim
