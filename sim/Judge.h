#pragma once

// What the simulated box can know about the tool from the wire exchange and
// from its own make-up: which mode tokens the tool's rules could ever choose
// for this box, whether the tool's polls keep their period, and (when told
// the image file) exactly which blocks the tool must send.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stb::sim {

struct BoxProfile;

// Every mode token that some operation mode, image type and operator level
// makes the tool send to this box's loader (old loader: after
// "REQUEST_MODE"; newer: after "BL_FLASH_END" with its version and chip).
std::vector<std::string> PossibleTokens(const BoxProfile& profile);
bool TokenPossible(const BoxProfile& profile, std::string_view token);

// The tool polls every 100 ms. A loaded machine delays both sides, so the
// box checks a count instead of single gaps: by the k-th poll after the
// first, at least k periods minus a stall allowance have passed, and no gap
// is longer than the limit.
inline constexpr std::chrono::milliseconds kPollPeriod{100};
inline constexpr std::chrono::milliseconds kPollStallAllowance{250};
inline constexpr std::chrono::milliseconds kPollGapLimit{1000};
// Empty when the polls (times they were read, in order) keep the period;
// otherwise what is wrong with the first poll that does not.
struct PollFault {
  std::size_t index = 0;  // into the times
  std::string text;
};
std::optional<PollFault> CheckPollTimes(const std::vector<std::chrono::nanoseconds>& times);

// The blocks a tool must send for an image file: the payload after the
// header, zero-padded to a multiple of four blocks, with the scramble
// record added where the scramble mode puts it.
struct ExpectedTransfer {
  int start_block = 0;
  int block_count = 0;
  std::string blocks;        // block_count * 1024 bytes, as sent
  int scrambled_block = -1;  // index of the block that carries the record, -1: none
  int scramble_offset = 0;   // first byte of the record in that block
  std::string unscrambled;   // that block without the record
  std::string model;         // the model name the record carries
};
// The signature is the edition's; nullopt when the file does not carry it
// or its header is cut short. `error` says why.
std::optional<ExpectedTransfer> ExpectTransfer(const std::string& file,
                                               const std::string& signature, int scramble_mode,
                                               std::string* error = nullptr);

// The 28-byte record: signature, model name, the 21 header bytes after the
// signature, cut at 28 bytes and zero where the three are shorter.
std::string ScrambleRecord(const std::string& signature, const std::string& model,
                           const std::string& header_after_signature);

// Order statistics of reaction times (seconds); 0 for none.
double Median(std::vector<double> values);
double Percentile(std::vector<double> values, double fraction);

}  // namespace stb::sim
