#pragma once

// The pure pieces of a block transfer: checksums, the four-digit numbers the
// box asks for, progress rounding and the scramble record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace stb {

inline constexpr int kScrambleRecordSize = 28;   // bytes added to one block in scramble mode
inline constexpr int kScrambleHeaderBytes = 21;  // header bytes after the signature in the record
inline constexpr int kLastBlockScrambleBase = 996;  // kBlockSize - kScrambleRecordSize

using ScrambleRecord = std::array<std::uint8_t, kScrambleRecordSize>;

// Sum of the bytes modulo 256.
std::uint8_t ByteSum(std::span<const std::uint8_t> bytes);

// The decimal number with at least four digits, zero-padded on the left
// ("0064", "1024", "12345"); a negative number keeps its sign in front.
std::string FourDigits(long long value);

// Nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
long long RoundHalfEven(double value);

// round(part * 100 / whole), halves to even, clamped to 0..100; none when
// whole is not positive (the bar keeps what it shows). Computed in integers:
// a half such as 57.5 (23 of 40) is not exact in binary floating point.
std::optional<int> PercentOf(long long part, long long whole);

// "(<bytes confirmed> / <bytes in all>)" of the download's byte label.
std::string ByteCountLabel(double blocks_sent, std::int32_t block_count);

// Composes the record into `work`: the signature, the model name, then the
// 21 header bytes that follow the signature; cut at 28 bytes. Bytes of
// `work` beyond a shorter composition keep their previous values. Header
// bytes past the end of `header` are taken as 0.
void ComposeScrambleRecord(ScrambleRecord& work, std::string_view signature,
                           std::string_view model_name, std::span<const std::uint8_t> header);

// block[i] += record[i] modulo 256 for the 28 record bytes.
void AddScrambleRecord(std::span<std::uint8_t, kScrambleRecordSize> block,
                       const ScrambleRecord& record);

}  // namespace stb
