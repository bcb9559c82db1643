#pragma once

// What a simulated box is: its boot-loader kind, flash, stored identity,
// database contents, timing and the faults it injects. Profiles are plain
// data; named ones are shared by the tests and the tool's simulate option.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Judge.h"

namespace stb::sim {

// Bytes and texts of the box's side of the line.
inline constexpr std::uint8_t kAttentionByte = 0x1F;  // the tool's poll
inline constexpr std::uint8_t kResetByte = 0x07;      // sent by every tool reset
inline constexpr int kBlockSize = 1024;               // bytes of one flash block
inline constexpr int kFlashReportSize = 33;           // raw bytes after "BL_FLASH_INFO"
inline constexpr int kFlashStepBlocks = 4;            // one "4096FLASH_WRITE" per 4 blocks
inline constexpr char kOldLoaderBanner[] = "5518 DVB-T STB Boot-Loader SW\t Version 2.0.2(new)";
inline constexpr char kNoAcknowledge[] = "NO_ACKNOWLEDGE with PC.";
inline constexpr char kBadFlashCrc[] = "BAD CRC : Flash image !!";

// Flash size class byte of the flash report.
inline constexpr std::uint8_t kFlash1M = 0x11;
inline constexpr std::uint8_t kFlash2M = 0x21;
inline constexpr std::uint8_t kFlash4M = 0x41;

struct Faults {
  // Received (download) or sent (upload) blocks spoilt by one flipped bit.
  std::vector<int> corrupt_blocks;  // block numbers
  int corrupt_times = 1;            // how often each listed block is spoilt
  double corrupt_rate = 0.0;     // chance for any image or database block (not the EEPROM), 0 to 1
  unsigned seed = 1;             // for the rate and the spoilt bit
  int corrupt_eeprom_times = 0;  // EEPROM block of the database upload
  int drop_at_block = -1;        // the box closes its end when this block is due
  bool bad_flash_crc = false;    // "BAD CRC : Flash image !!" after writing
  int flash_error_step = -1;     // 4 KB step (from 0) that fails with FLASH_WRITE_ERROR
  std::string flash_error_text = "0x00010000";
  bool omit_ack = false;     // the box never sends its "ACK" / "ack" lines
  bool stray_lines = false;  // unknown lines before the handshake and between blocks
};

struct BoxProfile {
  std::string name = "default";
  // Boot-loader: an old loader answers "REQUEST_MODE", a newer one its
  // version and flash report.
  bool old_loader = false;
  bool old_banner = true;      // old loader: banner line first (loader 2.02)
  int loader_version = 0x217;  // newer loader: sent as three hex digits
  std::uint8_t flash_class = kFlash2M;
  // Flash size in blocks when larger than the class says (benchmarks of big
  // images); the report still carries flash_class. 0: as the class says.
  int flash_blocks = 0;
  std::uint16_t chip_code = 0x2782;  // SST 2 MB
  // Stored identity, sent as "%2.2x" fields; a blank box sends "ff" everywhere.
  std::array<std::uint8_t, 3> identity_lead{0x01, 0x00, 0x00};
  std::string model = "QV-9000";
  std::array<std::uint8_t, 3> hardware{0x10, 0x45, 0x08};
  std::array<std::uint8_t, 3> software{0x02, 0x21, 0x00};
  bool blank = false;
  bool reqdata = false;         // asks with the "REQDATA_" keywords
  std::string line_end = "\n";  // "\r\n" exercises the tool's CR dropping
  double decode_ratio = 2.0;    // ZCODE: decoded blocks = received blocks x ratio
  // Database area contents and the EEPROM block; empty means a fixed pattern.
  std::vector<std::uint8_t> database;
  std::vector<std::uint8_t> eeprom;
  int answer_timeout_ms = 5000;  // the loader's wait for each answer of the tool
  int boot_window_ms = 1000;     // after a job: wait for attention, then start the software
  // A rejected block is asked for again at most this often: the box gives up
  // when the copy after the last retry is bad too (10: at the 11th bad copy).
  int max_block_retries = 10;
  int baud = 0;             // line pacing in bit/s (10 bits a byte), 0 = none
  int flash_step_ms = 0;    // time one 4 KB flash step takes, listening to the line
  bool transcript = false;  // record both directions with time stamps
  // Attention: the box answers the n-th poll byte it hears, so that a test
  // can have the period between polls checked (1: the first poll).
  int attention_polls = 1;
  // A session whose attention came without a reset byte (0x07) since the
  // previous job is a violation. Off by default: a box switched on while
  // the tool already polls never hears the tool's reset.
  bool require_reset = false;
  // When set, every block the tool sends is compared with these.
  std::optional<ExpectedTransfer> expect;
  Faults faults;
};

// Named profiles; "default" matches the bundled demo image.
std::optional<BoxProfile> ProfileByName(std::string_view name);
std::vector<std::string> ProfileNames();

// Pure parts of the box's side.
std::uint8_t BlockSum(const std::uint8_t* data, std::size_t size);  // 8-bit additive
int FlashSizeBlocks(std::uint8_t flash_class);                      // flash size in blocks
int FlashSizeBlocks(const BoxProfile& profile);                     // with the profile's override
struct BlockRange {
  int first = 0;
  int count = 0;
};
BlockRange DatabaseArea(std::uint8_t flash_class);
std::string VersionReport(const BoxProfile& profile);  // argument of "REQUEST_VERSION"
std::string LoaderVersionText(int version);            // three upper-case hex digits
std::string FlashReport(const BoxProfile& profile);    // the 33 raw bytes
std::string BlockNumber(int block);                    // "%4.4d"

enum class JobKind { None, Download, ZcodeDownload, LoaderDownload, DatabaseUpload };
std::optional<JobKind> JobForToken(std::string_view token);  // nullopt: not a mode token
const std::vector<std::string>& ModeTokens();

}  // namespace stb::sim
