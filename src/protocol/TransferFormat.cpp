/*
 * Pure helpers of block transfer: a byte checksum, zero-padded numbers for the box, half-to-even
 * rounding for progress and byte labels, and the scramble record that is composed once and added
 * bytewise onto a block.
 */
#include "protocol/TransferFormat.h"

#include <cmath>
#include <cstdio>

namespace stb {

std::uint8_t ByteSum(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  // Only the low byte is kept, so 200 and 100 sum to 44.
  return static_cast<std::uint8_t>(sum & 0xFFu);
}

std::string FourDigits(long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%4.4lld", value);
  return text;
}

// -2.5 gives floor -3, diff 0.5, and -3 is odd, so the result is -2.
long long RoundHalfEven(double value) {
  const double lower = std::floor(value);
  const double diff = value - lower;
  double result = lower;
  if (diff > 0.5) {
    result = lower + 1;
  } else if (diff == 0.5) {
    result = std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
  }
  return static_cast<long long>(result);
}

std::optional<int> PercentOf(long long part, long long whole) {
  constexpr long long kFull = 100;  // percent
  if (whole <= 0) return std::nullopt;
  if (part <= 0) return 0;
  if (part >= whole) return static_cast<int>(kFull);
  // 0 < part < whole, and both fit 32 bits where they come from, so the
  // product cannot overflow.
  const long long scaled = part * kFull;
  // 23 of 40: scaled 2300, percent 57, twice_rest 40 equals whole and 57 is odd, so 58.
  long long percent = scaled / whole;
  const long long twice_rest = 2 * (scaled % whole);
  if (twice_rest > whole || (twice_rest == whole && percent % 2 != 0)) ++percent;
  return static_cast<int>(percent);
}

std::string ByteCountLabel(double blocks_sent, std::int32_t block_count) {
  // Built by appending: a literal put in front of a string trips a false
  // -Wrestrict in the optimised standard library.
  std::string label(1, '(');
  // 2.5 blocks sent out of 10 gives "(2560 / 10240)".
  label += std::to_string(RoundHalfEven(blocks_sent * 1024.0));
  label += " / ";
  label += std::to_string(static_cast<long long>(block_count) * 1024);
  label += ')';
  return label;
}

void ComposeScrambleRecord(ScrambleRecord& work, std::string_view signature,
                           std::string_view model_name, std::span<const std::uint8_t> header) {
  std::size_t at = 0;
  // put counts past the end without writing, so a long signature or model name shortens what
  // follows.
  auto put = [&](std::uint8_t b) {
    if (at < work.size()) work[at] = b;
    ++at;
  };
  for (char c : signature) put(static_cast<std::uint8_t>(c));
  for (char c : model_name) put(static_cast<std::uint8_t>(c));
  for (std::size_t i = 0; i < kScrambleHeaderBytes && at < work.size(); ++i) {
    // Header bytes are taken from the position just after the signature's length, not from the
    // start of header.
    const std::size_t index = signature.size() + i;
    put(index < header.size() ? header[index] : 0);
  }
}

void AddScrambleRecord(std::span<std::uint8_t, kScrambleRecordSize> block,
                       const ScrambleRecord& record) {
  for (std::size_t i = 0; i < record.size(); ++i)
    block[i] = static_cast<std::uint8_t>(block[i] + record[i]);
}

}  // namespace stb
