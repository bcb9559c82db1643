// The settings model without a port: defaults, setter rules, the groups'
// notifications and the line-settings record.

#include <gtest/gtest.h>
#include <termios.h>

#include <cerrno>
#include <utility>

#include "Fakes.h"
#include "serial/ScComm.h"

namespace stb {
namespace {

// Checks the serial component's settings with no port open, each test building its own TScComm on
// a test::ManualWindow. One group of tests covers the defaults, the setters and the line-settings
// record that BuildLineSettings derives from them. Another covers the change notifications of the
// event-character, flow-control and buffer groups, including Assign and BeginUpdate/EndUpdate. The
// ScTerminal test turns line settings into a terminal record with ScBuildTerminalRecord and checks
// both the flags it produces and the settings it refuses with EINVAL. The ScUtils tests cover
// device-path building, placeholder formatting and deadlines across a wrapping 32-bit millisecond
// counter.
TEST(ScSettings, NewComponentHasTheDocumentedDefaults) {
  test::ManualWindow window;
  TScComm comm(window);
  EXPECT_FALSE(comm.IsOpen());
  EXPECT_FALSE(comm.AutoOpen());
  EXPECT_EQ(comm.Baudrate(), br1200);
  EXPECT_EQ(comm.Databits(), db8);
  EXPECT_EQ(comm.Parity(), paNone);
  EXPECT_EQ(comm.Stopbits(), sb1);
  EXPECT_FALSE(comm.ParityCheck());
  EXPECT_EQ(comm.EventChars().XonChar(), 17);
  EXPECT_EQ(comm.EventChars().XoffChar(), 19);
  EXPECT_EQ(comm.Buffers().ReadSize(), 4096);
  EXPECT_EQ(comm.Buffers().WriteSize(), 2048);
  EXPECT_EQ(comm.Buffers().ReadTimeout(), 1000);
  EXPECT_EQ(comm.Buffers().WriteTimeout(), 1000);
  EXPECT_EQ(comm.DeviceName(), "COM%d");
  EXPECT_EQ(comm.PortNum(), 0);
  EXPECT_EQ(comm.MonitorEvents(), (TScCommEvents{ceError, ceRxChar, ceTxEmpty}));
  EXPECT_EQ(comm.EventPriority(), tpNormal);
  EXPECT_EQ(comm.WritePriority(), tpHighest);
  EXPECT_FALSE(comm.DirectWrite());
  EXPECT_TRUE(comm.UpdateDCB());
  EXPECT_EQ(comm.UserBaudrate(), 0);
}

// ConfigureToolChannel raises the event priority and sets 115200 baud; all other fields must match
// a default-built record, apart from the ones assigned below.
TEST(ScSettings, ToolConfigurationBuildsTheExpectedRecord) {
  test::ManualWindow window;
  TScComm comm(window);
  ConfigureToolChannel(comm);
  EXPECT_EQ(comm.EventPriority(), tpHighest);

  // Parity 0 and StopBits 0 are the record's codes for no parity and one stop bit. The next test
  // shows mark parity as 3 and two stop bits as 2.
  TScLineSettings want;
  want.BaudRate = 115200;
  want.fBinary = true;
  // The limits here and in the next test fit a quarter of the read-buffer size capped at 1024: the
  // default 4096 gives 1024, 1000 gives 250, and 8192 is capped to 1024.
  want.XonLim = 1024;
  want.XoffLim = 1024;
  want.ByteSize = 8;
  want.Parity = 0;
  want.StopBits = 0;
  want.XonChar = 17;
  want.XoffChar = 19;
  EXPECT_EQ(comm.BuildLineSettings(), want);
}

// Changes every group at once, so each setter must reach its own record field. The enum codes
// become numbers: dtrHandshake gives 2 and rtsToggle gives 3.
TEST(ScSettings, RecordFollowsEverySetting) {
  test::ManualWindow window;
  TScComm comm(window);
  comm.SetParity(paMark);
  comm.SetParityCheck(true);
  comm.SetDatabits(db7);
  comm.SetStopbits(sb2);
  comm.FlowControl().SetOutCtsFlow(true);
  comm.FlowControl().SetOutDsrFlow(true);
  comm.FlowControl().SetControlDtr(dtrHandshake);
  comm.FlowControl().SetControlRts(rtsToggle);
  comm.FlowControl().SetXonXoffOut(true);
  comm.FlowControl().SetXonXoffIn(true);
  comm.FlowControl().SetDsrSensitivity(true);
  comm.FlowControl().SetTxContinueOnXoff(true);
  comm.SetOptions({coErrorChar, coNullStrip});
  comm.EventChars().SetErrorChar('?');
  comm.EventChars().SetEofChar(26);
  comm.EventChars().SetEventChar('\n');
  comm.Buffers().SetReadSize(1000);

  TScLineSettings r = comm.BuildLineSettings();
  // The rate was not touched, so the default br1200 gives 1200.
  EXPECT_EQ(r.BaudRate, 1200u);
  EXPECT_TRUE(r.fParity);
  EXPECT_EQ(r.Parity, 3);
  EXPECT_EQ(r.ByteSize, 7);
  EXPECT_EQ(r.StopBits, 2);
  EXPECT_TRUE(r.fOutxCtsFlow && r.fOutxDsrFlow && r.fOutX && r.fInX);
  EXPECT_TRUE(r.fDsrSensitivity && r.fTXContinueOnXoff && r.fErrorChar && r.fNull);
  EXPECT_EQ(r.fDtrControl, 2);
  EXPECT_EQ(r.fRtsControl, 3);
  // No option given here sets abort-on-error, so the flag stays clear.
  EXPECT_FALSE(r.fAbortOnError);
  EXPECT_EQ(r.XonLim, 250);
  EXPECT_EQ(r.XoffLim, 250);
  EXPECT_EQ(r.ErrorChar, '?');
  EXPECT_EQ(r.EofChar, 26);
  EXPECT_EQ(r.EvtChar, '\n');

  // 8192 / 4 would be 2048, but the record holds 1024.
  comm.Buffers().SetReadSize(8192);
  EXPECT_EQ(comm.BuildLineSettings().XonLim, 1024);
}

// The two setters overwrite each other. A user rate switches Baudrate to brUser and is copied into
// the record, and a standard rate resets the user rate to 0.
TEST(ScSettings, BaudrateAndUserBaudrateKeepEachOtherConsistent) {
  test::ManualWindow window;
  TScComm comm(window);
  comm.SetUserBaudrate(250000);
  EXPECT_EQ(comm.Baudrate(), brUser);
  EXPECT_EQ(comm.BuildLineSettings().BaudRate, 250000u);
  comm.SetBaudrate(br115200);
  EXPECT_EQ(comm.UserBaudrate(), 0);
  EXPECT_EQ(comm.BuildLineSettings().BaudRate, 115200u);
}

// The groups are used on their own, with no TScComm, so only their own OnChange handlers count the
// notifications.
TEST(ScSettings, GroupsNotifyByTheirRules) {
  TScEventChars chars;
  TScFlowControl flow;
  TScBuffers buffers;
  int chars_changes = 0, flow_changes = 0, buffer_changes = 0;
  chars.SetOnChange([&](TScPersistent&) { ++chars_changes; });
  flow.SetOnChange([&](TScPersistent&) { ++flow_changes; });
  buffers.SetOnChange([&](TScPersistent&) { ++buffer_changes; });

  chars.SetXonChar(chars.XonChar());  // unchanged still notifies
  EXPECT_EQ(chars_changes, 1);
  flow.SetXonXoffIn(false);  // unchanged: no notification
  EXPECT_EQ(flow_changes, 0);
  flow.SetXonXoffIn(true);
  EXPECT_EQ(flow_changes, 1);
  buffers.SetReadTimeout(5);  // time-outs never notify
  buffers.SetWriteTimeout(5);
  EXPECT_EQ(buffer_changes, 0);
  buffers.SetWriteSize(4096);
  EXPECT_EQ(buffer_changes, 1);

  // Assign copies every member of the source, including the ones left at their defaults.
  // XonXoffIn, which flow had turned on above, is therefore set back to false.
  TScFlowControl other;
  other.SetOutCtsFlow(true);
  other.SetControlDtr(dtrEnabled);
  other.SetControlRts(rtsHandshake);
  flow.Assign(other);  // several members change, one notification
  EXPECT_EQ(flow_changes, 2);
  EXPECT_TRUE(flow.OutCtsFlow());
  EXPECT_FALSE(flow.XonXoffIn());
  EXPECT_EQ(flow.ControlRts(), rtsHandshake);

  // The event-character group also notifies once on Assign.
  TScEventChars other_chars;
  other_chars.SetErrorChar('e');
  chars.Assign(other_chars);
  EXPECT_EQ(chars_changes, 2);
  EXPECT_EQ(chars.ErrorChar(), 'e');

  // Between BeginUpdate and EndUpdate the two setter calls raise nothing. EndUpdate raises the one
  // deferred notification.
  chars.BeginUpdate();
  chars.SetEofChar(1);
  chars.SetEofChar(2);
  EXPECT_EQ(chars_changes, 2);
  chars.EndUpdate();
  EXPECT_EQ(chars_changes, 3);
}

// None of these calls touches a device.
TEST(ScSettings, SettingsWhileClosedOnlyStore) {
  test::ManualWindow window;
  TScComm comm(window);
  comm.SetDeviceName("COM3");
  comm.SetPortNum(7);
  comm.SetMonitorEvents({});
  comm.SetDirectWrite(true);
  comm.SetUpdateDCB(false);
  comm.Buffers().SetReadSize(100);
  TScBuffers b;
  b.SetWriteSize(10);
  // SetBuffers replaces the whole group. The read size of 100 set above is lost and b's default of
  // 4096 takes its place.
  comm.SetBuffers(b);
  EXPECT_EQ(comm.Buffers().WriteSize(), 10);
  EXPECT_EQ(comm.Buffers().ReadSize(), 4096);
  // "COM3" has no placeholder, so port 7 is not used and COM3 becomes ttyS2, as in the path test
  // below.
  EXPECT_EQ(comm.DevicePath(), "/dev/ttyS2");
}

// The terminal record each setting turns into on this system.
TEST(ScTerminal, RecordCarriesFramingFlowAndRate) {
  test::ManualWindow window;
  // Only the bits inside each mask are compared, so a case checks just the flags its own setting
  // affects. A mask of 0 checks nothing in that word.
  struct Case {
    const char* name;
    std::function<void(TScComm&)> apply;
    std::uint32_t cflag_mask, cflag;
    std::uint32_t iflag_mask, iflag;
  } cases[] = {
      {"tool line", [](TScComm&) {},
       CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CREAD | CLOCAL, CS8 | CREAD | CLOCAL,
       IXON | IXOFF | INPCK | IGNBRK | ICRNL | ISTRIP, IGNBRK},
      {"5 data bits", [](TScComm& c) { c.SetDatabits(db5); }, CSIZE, CS5, 0, 0},
      {"6 data bits", [](TScComm& c) { c.SetDatabits(db6); }, CSIZE, CS6, 0, 0},
      {"7 data bits", [](TScComm& c) { c.SetDatabits(db7); }, CSIZE, CS7, 0, 0},
      {"odd", [](TScComm& c) { c.SetParity(paOdd); }, PARENB | PARODD | CMSPAR, PARENB | PARODD,
       INPCK, 0},
      {"even", [](TScComm& c) { c.SetParity(paEven); }, PARENB | PARODD | CMSPAR, PARENB, 0, 0},
      {"mark", [](TScComm& c) { c.SetParity(paMark); }, PARENB | PARODD | CMSPAR,
       PARENB | PARODD | CMSPAR, 0, 0},
      {"space", [](TScComm& c) { c.SetParity(paSpace); }, PARENB | PARODD | CMSPAR, PARENB | CMSPAR,
       0, 0},
      // Checked parity alone keeps a bad byte as received (the error is
      // counted); only with the error character is it replaced, by NUL.
      {"checked parity", [](TScComm& c) { c.SetParityCheck(true); }, 0, 0, INPCK | IGNPAR | PARMRK,
       0},
      {"checked parity, error char NUL",
       [](TScComm& c) {
         c.SetParityCheck(true);
         c.SetOptions({coErrorChar});
       },
       0, 0, INPCK | IGNPAR | PARMRK, INPCK},
      {"error char without parity check", [](TScComm& c) { c.SetOptions({coErrorChar}); }, 0, 0,
       INPCK | IGNPAR | PARMRK, 0},
      {"1.5 stop bits, 5 data bits",
       [](TScComm& c) {
         c.SetDatabits(db5);
         c.SetStopbits(sb15);
       },
       CSTOPB | CSIZE, CSTOPB | CS5, 0, 0},
      {"2 stop bits", [](TScComm& c) { c.SetStopbits(sb2); }, CSTOPB, CSTOPB, 0, 0},
      {"cts flow", [](TScComm& c) { c.FlowControl().SetOutCtsFlow(true); }, CRTSCTS, CRTSCTS, 0, 0},
      {"xon/xoff both",
       [](TScComm& c) {
         c.FlowControl().SetXonXoffOut(true);
         c.FlowControl().SetXonXoffIn(true);
       },
       0, 0, IXON | IXOFF, IXON | IXOFF},
  };
  // Every case starts from a fresh tool-configured component, so only the one change in apply
  // differs from the "tool line" case. The raw-mode fields and the 115200 rate must hold in every
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScComm comm(window);
    ConfigureToolChannel(comm);
    c.apply(comm);
    ScTerminalRecord r;
    ASSERT_TRUE(ScBuildTerminalRecord(comm.BuildLineSettings(), r));
    EXPECT_EQ(r.cflag & c.cflag_mask, c.cflag);
    EXPECT_EQ(r.iflag & c.iflag_mask, c.iflag);
    EXPECT_EQ(r.oflag, 0u);
    EXPECT_EQ(r.lflag, 0u);
    EXPECT_EQ(r.vmin, 0);
    EXPECT_EQ(r.vtime, 0);
    EXPECT_EQ(r.rate, 115200u);
    EXPECT_EQ(r.cflag & CBAUD, tcflag_t{B115200});
  }

  // A non-standard rate cannot be expressed by a standard speed constant.
  TScComm comm(window);
  ConfigureToolChannel(comm);
  ScTerminalRecord r;
  comm.SetUserBaudrate(250000);
  ASSERT_TRUE(ScBuildTerminalRecord(comm.BuildLineSettings(), r));
  EXPECT_EQ(r.rate, 250000u);
  EXPECT_EQ(r.cflag & CBAUD, tcflag_t{0010000});  // rate given in the record itself
  // With brUser still selected and the user rate back at 0, there is no rate to set, and the build
  // fails.
  comm.SetUserBaudrate(0);
  EXPECT_FALSE(ScBuildTerminalRecord(comm.BuildLineSettings(), r));
  // A standard rate makes the same component buildable again.
  comm.SetBaudrate(br9600);
  ASSERT_TRUE(ScBuildTerminalRecord(comm.BuildLineSettings(), r));

  // What this system cannot do is refused, not left out or done otherwise.
  const std::pair<const char*, std::function<void(TScComm&)>> refused[] = {
      {"4 data bits", [](TScComm& c) { c.SetDatabits(db4); }},
      {"1.5 stop bits, 8 data bits", [](TScComm& c) { c.SetStopbits(sb15); }},
      {"output flow on DSR", [](TScComm& c) { c.FlowControl().SetOutDsrFlow(true); }},
      {"DTR handshake", [](TScComm& c) { c.FlowControl().SetControlDtr(dtrHandshake); }},
      {"RTS toggle", [](TScComm& c) { c.FlowControl().SetControlRts(rtsToggle); }},
      {"null stripping", [](TScComm& c) { c.SetOptions({coNullStrip}); }},
      {"parity errors replaced by '?'",
       [](TScComm& c) {
         c.SetParityCheck(true);
         c.SetOptions({coErrorChar});
         c.EventChars().SetErrorChar('?');
       }},
  };
  // Each refused setting is applied to a fresh tool-configured component, so the refusal comes
  // from that one setting alone.
  for (const auto& [name, apply] : refused) {
    TScComm other(window);
    ConfigureToolChannel(other);
    apply(other);
    // errno is cleared first, so EINVAL can only have been set by this call.
    errno = 0;
    EXPECT_FALSE(ScBuildTerminalRecord(other.BuildLineSettings(), r)) << name;
    EXPECT_EQ(errno, EINVAL) << name;
  }
}

// COM names map to ttyS with the number minus one: COM1 becomes ttyS0 and COM10 becomes ttyS9, in
// either letter case. A %d takes the port number, absolute paths pass through unchanged, and bare
// names get /dev/ in front. The last case expects the number in place of %s, %n kept as text, and
// the /dev/ prefix.
TEST(ScUtils, DevicePathFromNameAndNumber) {
  struct Case {
    const char* name;
    int port;
    const char* path;
  } cases[] = {
      {"COM%d", 3, "/dev/ttyS2"},          {"COM1", 3, "/dev/ttyS0"},
      {"COM10", 0, "/dev/ttyS9"},          {"com2", 0, "/dev/ttyS1"},
      {"/dev/ttyUSB0", 5, "/dev/ttyUSB0"}, {"/dev/pts/%d", 4, "/dev/pts/4"},
      {"ttyACM0", 0, "/dev/ttyACM0"},      {"COM%s%n", 2, "/dev/COM2%n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScDevicePath(c.name, c.port), c.path) << c.name;
}

// Arguments fill the placeholders in order, and surplus arguments are ignored when the message has
// no placeholders. "%%" becomes "%", an unknown "%x" is kept, and "%d" takes "1".
TEST(ScUtils, MessageFormatFillsPlaceholdersInOrder) {
  EXPECT_EQ(ScFormat(sScDcbError, {"22", "Invalid argument"}),
            "Error writing dcb (22), Invalid argument");
  EXPECT_EQ(ScFormat(sScOpenError, {"/dev/x", "2", "No such file or directory"}),
            "Unable to open specified device /dev/x (2), No such file or directory");
  EXPECT_EQ(ScFormat(sScOutputFull, {"5", "x"}), sScOutputFull);
  EXPECT_EQ(ScFormat("100%% %x %d", {"1"}), "100% %x 1");
}

// The deadline is expired only once more than the duration has elapsed, counted in unsigned 32-bit
// arithmetic. From 0xFFFFFF00, 256 ms reach the wrap, so 1000 ms end at 0x2E8 (744): that tick is
// still in time and 0x2E9 is past it. A zero duration expires one tick after its start.
TEST(ScUtils, DeadlineAllowsForTheCounterWrapping) {
  struct Case {
    std::uint32_t start, duration, now;
    bool expired;
  } cases[] = {
      {1000, 1000, 2000, false},
      {1000, 1000, 2001, true},
      {0xFFFFFF00u, 1000, 0xFFFFFFFFu, false},
      {0xFFFFFF00u, 1000, 0x000002E8u, false},  // 1000 ms after the start, past the wrap
      {0xFFFFFF00u, 1000, 0x000002E9u, true},
      {5, 0, 5, false},
      {5, 0, 6, true},
  };
  for (const Case& c : cases) {
    Deadline d{c.start, c.duration};
    EXPECT_EQ(d.Expired(c.now), c.expired) << c.start << " " << c.now;
  }
  // The counter wraps between 0xFFFFFFF0 and 0x10, so 32 ms have elapsed, leaving 100 - 32 = 68.
  EXPECT_EQ((Deadline{0xFFFFFFF0u, 100}).Remaining(0x10), 68u);
}

}  // namespace
}  // namespace stb
