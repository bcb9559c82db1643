// The serial component end to end over pseudo-terminals: line settings read
// back from the terminal, open and close, the receive notification, the
// writer thread and its queue, and a device that goes away.

#include <gtest/gtest.h>
#include <termios.h>

#include <thread>

#include "ScCommFixture.h"

namespace stb {
namespace {

using test::PtyPair;
using test::ScCommPty;

TEST_F(ScCommPty, ToolConfigurationReachesTheLine) {
  loop.Call([&] {
    ConfigureToolChannel(*comm);
    // The device name is set after ConfigureToolChannel so that Open uses the pseudo-terminal
    // path, whatever that configuration names.
    comm->SetDeviceName(pty.Path());
    comm->Open();
  });
  termios t = Attr();
  // Both directions are read back from the slave descriptor through tcgetattr, so what is checked
  // is what the terminal accepted, not what the component stored.
  EXPECT_EQ(cfgetospeed(&t), B115200);
  EXPECT_EQ(cfgetispeed(&t), B115200);
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
  EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t{CREAD | CLOCAL});
  // No software flow control, no parity checking and no input translation, so bytes reach ReadText
  // exactly as the peer sent them.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  // 17 and 19 are the standard XON and XOFF characters, which stay in place even though IXON and
  // IXOFF are off.
  EXPECT_EQ(t.c_cc[VSTART], 17);
  EXPECT_EQ(t.c_cc[VSTOP], 19);
  // With VMIN and VTIME both zero, a read returns at once with whatever is buffered, possibly
  // nothing, so the receive thread never blocks inside read.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_EQ(loop.Call([&] { return comm->EventMask(); }), 0x81u);
}

// One setting per case: apply changes it through the component, and check sees the slave's termios
// and the rate ScLineRate measures on it. The 256000 and 250000 cases check only that rate.
struct LineCase {
  const char* name;
  std::function<void(TScComm&)> apply;
  std::function<void(const termios&, std::uint32_t rate)> check;
};

const LineCase kLineCases[] = {
    // Checked parity keeps bad bytes as received unless they are to be
    // replaced by the error character (NUL).
    {"parity check", [](TScComm& c) { c.SetParityCheck(true); },
     [](const termios& t, std::uint32_t) { EXPECT_EQ(t.c_iflag & (INPCK | IGNPAR | PARMRK), 0u); }},
    {"parity check with error char",
     [](TScComm& c) {
       c.SetParityCheck(true);
       c.SetOptions({coErrorChar});
     },
     [](const termios& t, std::uint32_t) {
       // INPCK without IGNPAR or PARMRK makes the terminal deliver a byte with a parity error as
       // NUL, which matches coErrorChar with its NUL error character.
       EXPECT_EQ(t.c_iflag & (INPCK | IGNPAR | PARMRK), tcflag_t{INPCK});
     }},
    {"2 stop bits", [](TScComm& c) { c.SetStopbits(sb2); },
     [](const termios& t, std::uint32_t) { EXPECT_TRUE(t.c_cflag & CSTOPB); }},
    {"xon/xoff out", [](TScComm& c) { c.FlowControl().SetXonXoffOut(true); },
     [](const termios& t, std::uint32_t) {
       // XON/XOFF on output means obeying the peer's XOFF, which is IXON; IXOFF is the receive
       // direction and must stay off.
       EXPECT_TRUE(t.c_iflag & IXON);
       EXPECT_FALSE(t.c_iflag & IXOFF);
     }},
    {"xon/xoff in", [](TScComm& c) { c.FlowControl().SetXonXoffIn(true); },
     [](const termios& t, std::uint32_t) { EXPECT_TRUE(t.c_iflag & IXOFF); }},
    {"cts flow", [](TScComm& c) { c.FlowControl().SetOutCtsFlow(true); },
     [](const termios& t, std::uint32_t) { EXPECT_TRUE(t.c_cflag & CRTSCTS); }},
    {"rts handshake", [](TScComm& c) { c.FlowControl().SetControlRts(rtsHandshake); },
     [](const termios& t, std::uint32_t) { EXPECT_TRUE(t.c_cflag & CRTSCTS); }},
    {"flow characters",
     [](TScComm& c) {
       // Custom flow characters replace 17 and 19 in VSTART and VSTOP.
       c.EventChars().SetXonChar(1);
       c.EventChars().SetXoffChar(2);
     },
     [](const termios& t, std::uint32_t) {
       EXPECT_EQ(t.c_cc[VSTART], 1);
       EXPECT_EQ(t.c_cc[VSTOP], 2);
     }},
    {"9600 bit/s", [](TScComm& c) { c.SetBaudrate(br9600); },
     [](const termios& t, std::uint32_t rate) {
       // The constant and the measured rate must agree at 9600.
       EXPECT_EQ(cfgetospeed(&t), B9600);
       EXPECT_EQ(rate, 9600u);
     }},
    {"57600 bit/s", [](TScComm& c) { c.SetBaudrate(br57600); },
     [](const termios& t, std::uint32_t) { EXPECT_EQ(cfgetospeed(&t), B57600); }},
    {"256000 bit/s", [](TScComm& c) { c.SetBaudrate(br256000); },
     [](const termios&, std::uint32_t rate) { EXPECT_EQ(rate, 256000u); }},
    {"user rate 250000", [](TScComm& c) { c.SetUserBaudrate(250000); },
     [](const termios&, std::uint32_t rate) { EXPECT_EQ(rate, 250000u); }},
};

// Each case runs twice, applied before Open and applied while open. Each pass uses a fresh
// component on the window thread, so no earlier case's settings carry over.
TEST_F(ScCommPty, SettingsReachTheLineWhetherChangedOpenOrClosed) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.name);
    for (bool while_open : {false, true}) {
      SCOPED_TRACE(while_open ? "changed while open" : "changed while closed");
      loop.Call([&] {
        TScComm fresh(loop);
        ConfigureToolChannel(fresh);
        fresh.SetDeviceName(pty.Path());
        if (while_open) fresh.Open();
        c.apply(fresh);
        if (!while_open) fresh.Open();
        termios t = Attr();
        // The rate is measured on the slave descriptor, independent of the termios snapshot.
        c.check(t, ScLineRate(pty.Slave()));
        // Everything else stays as configured.
        if (std::string(c.name).find("bit/s") == std::string::npos &&
            std::string(c.name) != "user rate 250000") {
          // Cases whose names contain "bit/s", and the user-rate case, change the speed. Every
          // other case must leave the tool's 115200.
          EXPECT_EQ(ScLineRate(pty.Slave()), 115200u);
        }
      });
    }
  }
}

TEST_F(ScCommPty, RefusedLineSettingsKeepThePortAsItWas) {
  // Four data bits have no counterpart on this line.
  EXPECT_EQ(ErrorOf([&] {
              // db4 set while closed is only stored; the refusal (errno 22) comes from Open, which
              // leaves the port closed.
              comm->SetDatabits(db4);
              comm->Open();
            }),
            "Error writing dcb (22), Invalid argument");
  EXPECT_FALSE(loop.Call([&] { return comm->IsOpen(); }));

  loop.Call([&] {
    comm->SetDatabits(db8);
    comm->Open();
  });
  // Set while open, db4 is refused at once, but the port stays open.
  EXPECT_EQ(ErrorOf([&] { comm->SetDatabits(db4); }), "Error writing dcb (22), Invalid argument");
  EXPECT_TRUE(loop.Call([&] { return comm->IsOpen(); }));
  // After the refusal, the property reports db4 while the terminal keeps CS8, so Databits and the
  // line differ.
  EXPECT_EQ(loop.Call([&] { return comm->Databits(); }), db4);
  EXPECT_EQ(Attr().c_cflag & CSIZE, tcflag_t{CS8});
}

TEST_F(ScCommPty, OpenCloseAndReopen) {
  loop.Call([&] {
    comm->SetOnOpen([&](TScCustomComm&) { ++opens; });
    comm->SetOnClose([&](TScCustomComm&) { ++closes; });
    comm->Close();  // closed: nothing, no OnClose
    comm->Open();
  });
  // A second Open on an open port raises sScPortOpen and must not close the port.
  EXPECT_EQ(ErrorOf([&] { comm->Open(); }), sScPortOpen);
  EXPECT_TRUE(loop.Call([&] { return comm->IsOpen(); }));
  loop.Call([&] {
    comm->Close();
    comm->Open();
    comm->Close();
    comm->Open();
  });
  EXPECT_EQ(loop.Call([&] { return std::pair(opens, closes); }), std::pair(3, 2));

  // Receiving still works after several close and open cycles.
  RecordRx(*comm);
  pty.Send("after reopen");
  EXPECT_TRUE(rec.WaitFor([&] { return received == "after reopen"; }));
}

TEST_F(ScCommPty, OpenOfMissingOrBusyDeviceFailsWithItsMessage) {
  loop.Call([&] { comm->SetDeviceName("/dev/nonexistent-stb-serial"); });
  // The message carries the device path, errno 2 and its system text.
  EXPECT_EQ(ErrorOf([&] { comm->Open(); }),
            "Unable to open specified device /dev/nonexistent-stb-serial (2), "
            "No such file or directory");
  EXPECT_FALSE(loop.Call([&] { return comm->IsOpen(); }));

  loop.Call([&] {
    comm->SetDeviceName(pty.Path());
    comm->Open();
  });
  // A second component on a device that is already open gets errno 16. The " (open)" suffix would
  // show a component that threw yet stayed open.
  std::string busy = loop.Call([&] {
    TScComm other(loop);
    other.SetDeviceName(pty.Path());
    try {
      other.Open();
    } catch (const EScCommError& e) {
      return std::string(e.what()) + (other.IsOpen() ? " (open)" : "");
    }
    return std::string("opened");
  });
  EXPECT_EQ(busy,
            "Unable to open specified device " + pty.Path() + " (16), Device or resource busy");
  // After Close the device is free again, also for another component.
  loop.Call([&] {
    // Once the first component closes, a different component can open the same device.
    comm->Close();
    TScComm other(loop);
    other.SetDeviceName(pty.Path());
    other.Open();
    EXPECT_TRUE(other.IsOpen());
  });
}

TEST_F(ScCommPty, ClosedPortOperationsReturnNothing) {
  loop.Call([&] {
    char buffer[16];
    // Each call is made on a closed port, and each result must be zero, false or empty.
    EXPECT_EQ(comm->WriteBytes("abc", 3), 0);
    EXPECT_EQ(comm->ReadBytes(buffer, sizeof buffer), 0);
    EXPECT_EQ(comm->InputCount(), 0);
    std::string text = "stale";
    // ReadText clears its argument on a closed port, rather than leaving the old text in place.
    comm->ReadText(text);
    EXPECT_EQ(text, "");
    EXPECT_FALSE(comm->WriteChar('x'));
    EXPECT_FALSE(comm->WriteText("abc"));
    // An empty string counts as written even on a closed port, since there is nothing to send.
    EXPECT_TRUE(comm->WriteText(""));
    // The outputs are preloaded with nonzero values, so zeros afterwards prove ReadStatus wrote
    // them.
    std::uint32_t errors = 1;
    TScComStat stat{1, 2, 3};
    comm->ReadStatus(errors, stat);
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbInQue + stat.cbOutQue + stat.Flags, 0u);
    EXPECT_FALSE(comm->CheckErrors());
  });
}

TEST_F(ScCommPty, ClosedOnlySettingsRefuseWhileOpen) {
  loop.Call([&] { comm->Open(); });
  const std::function<void()> setters[] = {
      [&] { comm->SetDeviceName("COM2"); },       [&] { comm->SetPortNum(4); },
      [&] { comm->SetMonitorEvents({}); },        [&] { comm->SetBuffers(TScBuffers{}); },
      [&] { comm->SetDirectWrite(true); },        [&] { comm->SetUpdateDCB(false); },
      [&] { comm->Buffers().SetReadSize(8192); },
  };
  // Each setter in the list must raise sScPortOpen while the port is open.
  for (const auto& set : setters) EXPECT_EQ(ErrorOf(set), sScPortOpen);
  loop.Call([&] {
    // None of the refused values took effect: the name, port number and direct-write flag are
    // unchanged.
    EXPECT_EQ(comm->DeviceName(), pty.Path());
    EXPECT_EQ(comm->PortNum(), 0);
    EXPECT_FALSE(comm->DirectWrite());
    EXPECT_EQ(comm->Buffers().ReadSize(), 8192);  // stored, used at the next Open
    EXPECT_TRUE(comm->IsOpen());
    comm->SetEventPriority(tpHigher);  // a running thread takes it at once
    EXPECT_EQ(comm->EventPriority(), tpHigher);
  });
}

TEST_F(ScCommPty, EventMaskFollowsMonitorEventsAndDirectWrite) {
  loop.Call([&] {
    comm->SetDirectWrite(true);
    comm->Open();
    // This differs from the default 0x81 by 0x04, the bit that direct write adds.
    EXPECT_EQ(comm->EventMask(), 0x85u);
    // With direct write, WriteBytes reports all 6 bytes as written.
    EXPECT_EQ(comm->WriteBytes("direct", 6), 6);
    comm->Close();
    comm->SetDirectWrite(false);
    comm->SetMonitorEvents({});
    comm->Open();
    // With no monitored events and direct write off, the mask is zero.
    EXPECT_EQ(comm->EventMask(), 0u);
  });
  EXPECT_EQ(pty.Receive(6), "direct");
  RecordRx(*comm);
  pty.Send("unannounced");
  pollfd p{pty.Slave(), POLLIN, 0};
  // Waiting until the bytes are readable on the slave, up to 10 s, proves they arrived before the
  // absence of notifications is checked.
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  loop.Call([] {});  // anything handed to the window thread has run by now
  // With a zero mask, no OnRxChar ran even though data was waiting.
  EXPECT_TRUE(rec.Read([&] { return rx_counts.empty(); }));
  std::string text;
  // The unannounced bytes can still be fetched by reading directly.
  loop.Call([&] { comm->ReadText(text); });
  EXPECT_EQ(text, "unannounced");
}

TEST_F(ScCommPty, ReceivedBytesRaiseOnRxCharOnTheWindowThread) {
  RecordRx(*comm);
  loop.Call([&] { comm->Open(); });
  pty.Send("REQUEST_V:1.2\n");
  ASSERT_TRUE(rec.WaitFor([&] { return received == "REQUEST_V:1.2\n"; }));
  std::string big(20000, '\0');
  // The pattern includes NUL and nearly every byte value: i=0 gives 0, and i=36 gives 252 mod 251
  // = 1. Reading must not stop at a NUL or translate anything.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  pty.Send(big);
  // 14 is the length of "REQUEST_V:1.2\n", received first.
  ASSERT_TRUE(rec.WaitFor([&] { return received.size() == 14 + big.size(); }));
  rec.Read([&] {
    EXPECT_EQ(received.substr(14), big);
    EXPECT_TRUE(all_on_window);
    // The block may arrive over many notifications, but each one must carry at least one byte.
    for (int n : rx_counts) EXPECT_GT(n, 0);
    return 0;
  });
}

TEST_F(ScCommPty, HandlerExceptionIsReportedOnceAndEventsGoOn) {
  loop.Call([&] {
    comm->SetOnRxCharEvent([&](TScCustomComm& c, int) {
      std::string text;
      c.ReadText(text);
      rec.Update([&] { received += text; });
      // Only the first call throws. The exception goes to the fixture's SetExceptionReport handler
      // instead of stopping events.
      if (++calls == 1) throw EScCommError("handler failed");
    });
    comm->Open();
  });
  pty.Send("one");
  // Waiting for the report before sending "two" ensures the throwing call has finished, so "two"
  // needs a later notification.
  ASSERT_TRUE(rec.WaitFor([&] { return reports.size() == 1; }));
  pty.Send("two");
  ASSERT_TRUE(rec.WaitFor([&] { return received == "onetwo"; }));
  EXPECT_EQ(rec.Read([&] { return reports; }), std::vector<std::string>{"handler failed"});
}

TEST_F(ScCommPty, CloseFromInsideOnRxChar) {
  loop.Call([&] {
    comm->SetOnClose([&](TScCustomComm&) { ++closes; });
    comm->SetOnRxCharEvent([&](TScCustomComm& c, int) {
      std::string text;
      c.ReadText(text);
      // The text is read before Close, because a closed port's ReadText yields an empty string.
      c.Close();
      rec.Update([&] { received += text; });
    });
    comm->Open();
  });
  pty.Send("UPGRADE_SUCCESS\n");
  ASSERT_TRUE(rec.WaitFor([&] { return received == "UPGRADE_SUCCESS\n"; }));
  EXPECT_FALSE(loop.Call([&] { return comm->IsOpen(); }));
  // Closing from inside the notification raises OnClose exactly once.
  EXPECT_EQ(loop.Call([&] { return closes; }), 1);

  // The port opens again and the next bytes are announced by the new thread.
  loop.Call([&] { comm->Open(); });
  pty.Send("next");
  ASSERT_TRUE(rec.WaitFor([&] { return received == "UPGRADE_SUCCESS\nnext"; }));
  // The second count comes from the handler closing again after "next".
  EXPECT_EQ(loop.Call([&] { return closes; }), 2);
}

TEST_F(ScCommPty, BytesLeaveInOrderThroughTheWriterThread) {
  loop.Call([&] {
    // Total output is 200 × 1042 = 208400 bytes, far more than the queue holds. A 10 s time-out
    // lets writes wait for room instead of failing.
    comm->Buffers().SetWriteTimeout(10000);
    comm->Open();
  });
  std::string expected;
  std::string block(1024, '\0');
  for (int i = 0; i < 200; ++i) {
    for (std::size_t k = 0; k < block.size(); ++k)
      block[k] = static_cast<char>((i * 31 + static_cast<int>(k)) % 256);
    expected += "REQUEST_1024DOWN";
    expected += '\n';
    expected += block;
    expected += static_cast<char>(i);
  }
  std::string got;
  // The reader starts before any write, because the writes block until the peer reads. Reading
  // after loop.Call would never finish.
  std::thread reader([&] { got = pty.Receive(expected.size()); });
  loop.Call([&] {
    std::string b(1024, '\0');
    for (int i = 0; i < 200; ++i) {
      for (std::size_t k = 0; k < b.size(); ++k)
        b[k] = static_cast<char>((i * 31 + static_cast<int>(k)) % 256);
      EXPECT_TRUE(comm->WriteText("REQUEST_1024DOWN"));
      EXPECT_TRUE(comm->WriteChar('\n'));
      EXPECT_EQ(comm->WriteBytes(b.data(), 1024), 1024);
      EXPECT_TRUE(comm->WriteChar(static_cast<char>(i)));
    }
  });
  reader.join();
  ASSERT_EQ(got.size(), expected.size());
  // The result is compared as a bool, so a failure does not print two 208400-byte strings.
  EXPECT_TRUE(got == expected);
}

TEST_F(ScCommPty, TxEmptyIsRaisedWhenTheQueueRunsDry) {
  loop.Call([&] {
    comm->SetOnTxEmpty([&](TScCustomComm&) { rec.Update([&] { ++empties; }); });
    comm->Open();
    comm->WriteText("ack");
  });
  EXPECT_EQ(pty.Receive(3), "ack");
  // At least one TxEmpty, since the queue may run dry more than once.
  EXPECT_TRUE(rec.WaitFor([&] { return empties >= 1; }));
}

// The writer is held back by XOFF from the other end, so the queue stays as
// the test fills it.
class ScCommQueue : public ScCommPty {
 protected:
  // Flow control on output makes the terminal hold back the writer after the peer's XOFF.
  void SetUp() override {
    RecordRx(*comm);
    loop.Call([&] {
      comm->FlowControl().SetXonXoffOut(true);
      comm->Open();
    });
    pty.Send("\x13x");  // XOFF, then a byte that shows it was taken
    // Receiving "x" alone shows both that the XOFF was consumed by the terminal, not passed on as
    // data, and that it was processed before the test goes on.
    ASSERT_TRUE(rec.WaitFor([&] { return received == "x"; }));
  }

  // A counter that starts just before the 32-bit wrap and advances 50 ms a read.
  TScTickSource WrappingTicks(std::vector<std::uint32_t>& seen) {
    // The counter starts 256 below the wrap. With steps of 50, the sixth step gives 0xFFFFFF00 +
    // 300 mod 2^32 = 44. Every reading is appended to seen.
    return [&seen, t = std::uint32_t{0xFFFFFF00u}]() mutable {
      seen.push_back(t);
      std::uint32_t now = t;
      t += 50;
      return now;
    };
  }
};

TEST_F(ScCommQueue, EnqueueEdgeCases) {
  // size is the queue capacity that these checks assume.
  const int size = 2048;
  std::vector<std::uint32_t> ticks;
  loop.Call([&] { comm->SetTickSource(WrappingTicks(ticks)); });

  // More than the whole queue never fits: refused after the time-out, even empty.
  std::string too_big(size + 1, 'z');
  // Since 2049 bytes can never fit, the write waits out the time-out and fails, even though the
  // queue is empty.
  EXPECT_EQ(ErrorOf([&] { comm->WriteBytes(too_big.data(), size + 1); }), sScOutputFull);
  ASSERT_GE(ticks.size(), 2u);
  // Unsigned subtraction gives the elapsed ticks even across the wrap. The wait ends on the first
  // reading past 1000, so it can overshoot by at most one 50-tick step.
  std::uint32_t waited = ticks.back() - ticks.front();
  EXPECT_GT(waited, 1000u);
  EXPECT_LE(waited, 1050u);

  // Exactly the free room is taken at once, without reading the clock.
  ticks.clear();
  std::string fill(size, 'A');
  EXPECT_EQ(loop.Call([&] { return comm->WriteBytes(fill.data(), size); }), size);
  // No recorded readings shows the clock is consulted only when the data does not fit.
  EXPECT_TRUE(ticks.empty());

  // Full queue across the counter's wrap: refused after the time-out.
  loop.Call([&] { comm->SetTickSource(WrappingTicks(ticks)); });
  EXPECT_EQ(ErrorOf([&] { comm->WriteChar('Q'); }), sScOutputFull);
  // More than 1000 and at most 1050 with steps of 50 means exactly 21 steps. The last reading is
  // 0xFFFFFF00 + 1050 mod 2^32 = 794, below the first.
  waited = ticks.back() - ticks.front();
  EXPECT_GT(waited, 1000u);
  EXPECT_LE(waited, 1050u);
  EXPECT_LT(ticks.back(), ticks.front());  // it did wrap

  // Drained within the time-out: accepted once there is room.
  loop.Call([&] {
    // Back to the real clock and a long time-out, so the drain below has time to make room.
    comm->SetTickSource(ScTickCount);
    comm->Buffers().SetWriteTimeout(10000);
  });
  std::string tail(100, 'B');
  std::string got;
  // The drain thread releases the writer with XON and reads everything. WriteBytes blocks until
  // the writer has taken enough of the full queue.
  std::thread drain([&] {
    pty.Send("\x11");  // XON
    got = pty.Receive(size + tail.size());
  });
  EXPECT_EQ(loop.Call([&] { return comm->WriteBytes(tail.data(), 100); }), 100);
  drain.join();
  // The 2048 queued bytes leave before the 100 later ones.
  EXPECT_TRUE(got == fill + tail);
}

TEST_F(ScCommQueue, CloseDropsWhatIsStillQueued) {
  loop.Call([&] {
    EXPECT_TRUE(comm->WriteText("never sent"));
    comm->Close();
    comm->Open();  // the line is still held by XOFF
    EXPECT_TRUE(comm->WriteText("M"));
  });
  pty.Send("\x11");  // XON
  // "M" is the first byte to arrive, so "never sent" was discarded by Close.
  EXPECT_EQ(pty.Receive(1), "M");
}

TEST_F(ScCommPty, VanishedDeviceIsReportedOnceAndThePortRecovers) {
  loop.Call([&] {
    comm->SetOnError([&](TScCustomComm&, int e) { rec.Update([&] { errors.push_back(e); }); });
    // A short time-out makes writes to the dead line fail quickly once the queue is full.
    comm->Buffers().SetWriteTimeout(100);
    comm->Open();
  });
  // Closing the master makes I/O on the slave fail, which the component reports through OnError.
  pty.CloseMaster();
  ASSERT_TRUE(rec.WaitFor([&] { return errors.size() == 1; }));
  // The reported error includes CE_IOE.
  EXPECT_TRUE(rec.Read([&] { return (errors[0] & CE_IOE) != 0; }));

  // Writes queue until the queue is full, then fail; nothing hangs.
  std::string block(1024, 'x');
  std::string failure;
  // With nothing draining, the writes stop fitting after a few iterations. At most ten 1024-byte
  // writes are tried.
  for (int i = 0; i < 10 && failure.empty(); ++i)
    failure = ErrorOf([&] { comm->WriteBytes(block.data(), 1024); });
  EXPECT_EQ(failure, sScOutputFull);

  loop.Call([&] { comm->Close(); });
  // The same component is reopened on a new pseudo-terminal.
  PtyPair back;
  RecordRx(*comm);
  loop.Call([&] {
    comm->SetDeviceName(back.Path());
    comm->Open();
  });
  back.Send("back");
  EXPECT_TRUE(rec.WaitFor([&] { return received == "back"; }));
  loop.Call([&] { comm->Close(); });  // before this terminal and the handler's storage go
  // Still one error: closing, reopening and new traffic raise no further report.
  EXPECT_EQ(rec.Read([&] { return errors.size(); }), 1u);
}

}  // namespace
}  // namespace stb
