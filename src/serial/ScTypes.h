#pragma once

// Types shared by the serial component: the settings enumerations, the line
// event and line error bits, the status record and the line-settings record.

#include <cstdint>
#include <initializer_list>

namespace stb {

enum TScBaudrate {
  brUser,
  br110,
  br300,
  br600,
  br1200,
  br2400,
  br4800,
  br9600,
  br14400,
  br19200,
  br38400,
  br56000,
  br57600,
  br115200,
  br128000,
  br256000
};

enum TScParity { paNone, paOdd, paEven, paMark, paSpace };
enum TScDatabits { db4, db5, db6, db7, db8 };
enum TScStopbits { sb1, sb15, sb2 };
enum TScControlDtr { dtrDisabled, dtrEnabled, dtrHandshake };
enum TScControlRts { rtsDisabled, rtsEnabled, rtsHandshake, rtsToggle };
enum TScCommOption { coErrorChar, coNullStrip };
enum TScCommEvent {
  ceBreak,
  ceCts,
  ceDsr,
  ceError,
  ceRing,
  ceRlsd,
  ceRxChar,
  ceTxEmpty,
  ceRxFlag,
  cePErr,
  ceRx80Full,
  ceEvent1,
  ceEvent2
};
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A small set of enumeration members, one bit each.
template <typename E>
class TScSet {
 public:
  constexpr TScSet() = default;
  constexpr TScSet(std::initializer_list<E> members) {
    for (E m : members) bits_ |= Bit(m);
  }
  constexpr bool Has(E m) const { return (bits_ & Bit(m)) != 0; }
  constexpr void Include(E m) { bits_ |= Bit(m); }
  constexpr void Exclude(E m) { bits_ &= ~Bit(m); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const TScSet&) const = default;

 private:
  static constexpr std::uint32_t Bit(E m) { return std::uint32_t{1} << static_cast<int>(m); }
  std::uint32_t bits_ = 0;
};

using TScCommOptions = TScSet<TScCommOption>;
using TScCommEvents = TScSet<TScCommEvent>;

// Line event bits (the component's event mask and the reported-events word).
inline constexpr std::uint32_t EV_RXCHAR = 0x0001;
inline constexpr std::uint32_t EV_RXFLAG = 0x0002;
inline constexpr std::uint32_t EV_TXEMPTY = 0x0004;
inline constexpr std::uint32_t EV_CTS = 0x0008;
inline constexpr std::uint32_t EV_DSR = 0x0010;
inline constexpr std::uint32_t EV_RLSD = 0x0020;
inline constexpr std::uint32_t EV_BREAK = 0x0040;
inline constexpr std::uint32_t EV_ERR = 0x0080;
inline constexpr std::uint32_t EV_RING = 0x0100;
inline constexpr std::uint32_t EV_PERR = 0x0200;
inline constexpr std::uint32_t EV_RX80FULL = 0x0400;
inline constexpr std::uint32_t EV_EVENT1 = 0x0800;
inline constexpr std::uint32_t EV_EVENT2 = 0x1000;

// Line error bits of the error word passed to OnError.
inline constexpr std::uint32_t CE_RXOVER = 0x0001;    // input queue overflow
inline constexpr std::uint32_t CE_OVERRUN = 0x0002;   // character overrun
inline constexpr std::uint32_t CE_RXPARITY = 0x0004;  // parity error
inline constexpr std::uint32_t CE_FRAME = 0x0008;     // framing error
inline constexpr std::uint32_t CE_BREAK = 0x0010;     // break received
inline constexpr std::uint32_t CE_IOE = 0x0400;       // the device failed or has gone

// Status of the port: flags (none on this platform) and queue counts in bytes.
struct TScComStat {
  std::uint32_t Flags = 0;
  std::uint32_t cbInQue = 0;
  std::uint32_t cbOutQue = 0;
};

// The complete line-settings record, built from zero by ApplySettings and
// handed to the platform in one step.
struct TScLineSettings {
  std::uint32_t BaudRate = 0;  // bit/s
  bool fBinary = false;
  bool fParity = false;
  bool fOutxCtsFlow = false;
  bool fOutxDsrFlow = false;
  int fDtrControl = 0;  // 0 off, 1 on, 2 input handshake
  bool fDsrSensitivity = false;
  bool fTXContinueOnXoff = false;
  bool fOutX = false;
  bool fInX = false;
  bool fErrorChar = false;
  bool fNull = false;
  int fRtsControl = 0;  // 0 off, 1 on, 2 input handshake, 3 on while transmitting
  bool fAbortOnError = false;
  std::uint16_t XonLim = 0;   // bytes
  std::uint16_t XoffLim = 0;  // bytes
  std::uint8_t ByteSize = 0;  // data bits
  std::uint8_t Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
  char XonChar = 0;
  char XoffChar = 0;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;

  bool operator==(const TScLineSettings&) const = default;
};

}  // namespace stb
