#include <array>
#include <cstring>
#include <exception>

#include "main/MainFrm.h"
#include "protocol/LinkMessage.h"

namespace stb {

namespace {

constexpr char kUnknownErrorText[] = "Unknown error";

using Handler = void (TMainFrm::*)(const std::string& argument);

struct DispatchEntry {
  std::string_view keyword;
  Handler handler;
};

// Every message the loader sends, in the order they are tested. The entry
// for the bad flash CRC line carries the whole line; it is matched by
// IsBadFlashCrc because framing splits it at its colon.
const std::array<DispatchEntry, 30> kDispatchTable{{
    {"FLASH_WRITE_ERROR", &TMainFrm::OnFlashWriteError},
    {"TargetInfo", &TMainFrm::OnTargetInfo},
    {"5518 DVB-T STB Boot-Loader SW\t Version 2.0.2(new)", &TMainFrm::OnLoaderBanner},
    {"REQUEST_MODE", &TMainFrm::OnRequestMode},
    {kLoaderVersionKeyword, &TMainFrm::OnRequestV},
    {"BL_FLASH_INFO", &TMainFrm::OnBlFlashInfo},
    {kFlashInfoKeyword, &TMainFrm::OnFlashInfo},
    {"BL_FLASH_END", &TMainFrm::OnBlFlashEnd},
    {kRequestVersionKeyword, &TMainFrm::OnRequestVersion},
    {"ACK", &TMainFrm::OnAck},
    {"REQUEST_BLOCK", &TMainFrm::OnRequestBlock},
    {"REQUEST_START_BLOCK", &TMainFrm::OnRequestStartBlock},
    {"REQDATA_START_BLOCK", &TMainFrm::OnReqDataStartBlock},
    {"REQDATA_BLOCK", &TMainFrm::OnReqDataBlock},
    {"ack", &TMainFrm::OnDbAck},
    {"REQUEST_DOWNLOAD", &TMainFrm::OnRequestDownload},
    {"REQUEST_1024DOWN", &TMainFrm::OnRequest1024Down},
    {"1024DOWN_ERR", &TMainFrm::On1024DownErr},
    {"1024DOWN_SUCCESS", &TMainFrm::On1024DownSuccess},
    {"REQUEST_TOTALCRC", &TMainFrm::OnRequestTotalCrc},
    {"DOWN_SUCCESS", &TMainFrm::OnDownSuccess},
    {"RAMCRC_SUCCESS", &TMainFrm::OnRamCrcSuccess},
    {"SEND_DECODE_SIZE", &TMainFrm::OnSendDecodeSize},
    {"FLASHCRC_SUCCESS", &TMainFrm::OnFlashCrcSuccess},
    {kBadFlashCrcLine, &TMainFrm::OnBadFlashCrc},
    {"FLASH_WRITE", &TMainFrm::OnFlashWrite},
    {"4096FLASH_WRITE", &TMainFrm::On4096FlashWrite},
    {"UPGRADE_SUCCESS", &TMainFrm::OnUpgradeSuccess},
    {"RESPONSE_DOWNLOAD_FAIL", &TMainFrm::OnResponseDownloadFail},
    {"NO_ACKNOWLEDGE with PC.", &TMainFrm::OnNoAcknowledge},
}};

bool Matches(const DispatchEntry& entry, const LinkMessage& message) {
  if (entry.keyword == kBadFlashCrcLine) return IsBadFlashCrc(message);
  return entry.keyword == message.keyword;
}

}  // namespace

int LinkEntryNumber(const LinkMessage& message) {
  for (std::size_t i = 0; i < kDispatchTable.size(); ++i) {
    if (Matches(kDispatchTable[i], message)) return static_cast<int>(i) + 1;
  }
  return 0;
}

void TMainFrm::ScComm1RxChar(int) {
  if (rx.InReceive) {
    rx.ReceiveDeferred = true;
    return;
  }
  rx.InReceive = true;
  do {
    rx.ReceiveDeferred = false;
    ReceivePending();
  } while (rx.ReceiveDeferred);
  rx.InReceive = false;
}

void TMainFrm::ReceivePending() {
  // Nothing raised while handling the bytes may reach the serial component:
  // the operator is told, the partial line and the rest of this read are
  // dropped, and the next notification starts clean.
  try {
    if (rx.RawReceive) {
      if (rx.E2promPhase) {
        ReceiveE2promBlock();
      } else {
        ReceiveDatabaseBlock();
      }
      return;
    }
    std::string received;
    ScComm1.ReadText(received);
    FrameBytes(received.data(), received.size());
  } catch (const std::exception& e) {
    ReportReceiveFailure(e.what());
  } catch (...) {
    ReportReceiveFailure(kUnknownErrorText);
  }
}

void TMainFrm::ReportReceiveFailure(const std::string& text) {
  if (!rx.RawReceive) rx.LineBuffer.clear();
  if (ScComm1.IsOpen()) {
    ReportChannelFailure(text);  // the read may have failed for a device that has gone
  } else {
    window.ShowMessage(text);
  }
}

// Lines are framed a run at a time: everything up to the next line feed is
// appended at once, carriage returns left out. The flash report is captured
// byte by byte, since a handler may start it in the middle of a read.
void TMainFrm::FrameBytes(const char* bytes, std::size_t count) {
  const char* p = bytes;
  const char* const end = bytes + count;
  while (p < end) {
    if (rx.FlashInfoCapture) {
      FrameByte(static_cast<std::uint8_t>(*p++));
      continue;
    }
    const auto* lf =
        static_cast<const char*>(std::memchr(p, kLineFeed, static_cast<std::size_t>(end - p)));
    const char* const stop = lf != nullptr ? lf : end;
    while (p < stop) {
      const auto* cr = static_cast<const char*>(
          std::memchr(p, kCarriageReturn, static_cast<std::size_t>(stop - p)));
      const char* const run_end = cr != nullptr ? cr : stop;
      rx.LineBuffer.append(p, run_end);
      p = cr != nullptr ? cr + 1 : stop;
    }
    if (lf == nullptr) break;
    FrameByte(static_cast<std::uint8_t>(kLineFeed));
    p = lf + 1;
  }
}

void TMainFrm::FrameByte(std::uint8_t byte) {
  if (rx.FlashInfoCapture) {
    // A count outside the record (never set by the handshake) restarts it.
    if (rx.FlashInfoCount < 0 || rx.FlashInfoCount >= kFlashInfoSize) rx.FlashInfoCount = 0;
    rx.RxBuffer[static_cast<std::size_t>(rx.FlashInfoCount)] = byte;
    ++rx.FlashInfoCount;
    if (rx.FlashInfoCount == kFlashInfoSize) {
      rx.LineBuffer = kFlashInfoKeyword;
      rx.FlashInfoCapture = false;
      HandleLinkMessage(std::string(kFlashInfoKeyword), std::string());
      rx.LineBuffer.clear();
    }
    return;
  }
  const char c = static_cast<char>(byte);
  if (c == kLineFeed) {
    LinkMessage message = SplitLine(rx.LineBuffer);
    HandleLinkMessage(std::move(message.keyword), std::move(message.argument));
    rx.LineBuffer.clear();
  } else if (c != kCarriageReturn) {
    rx.LineBuffer.push_back(c);
  }
}

void TMainFrm::HandleLinkMessage(std::string keyword, std::string argument) {
  const LinkMessage message =
      RewriteLoaderVersion(LinkMessage{std::move(keyword), std::move(argument)});
  if (OnLinkMessage) OnLinkMessage(message.keyword, message.argument);
  const int entry = LinkEntryNumber(message);
  if (entry == 0) return;  // unknown keywords are ignored
  (this->*kDispatchTable[static_cast<std::size_t>(entry - 1)].handler)(message.argument);
}

}  // namespace stb
