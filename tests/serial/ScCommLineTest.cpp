// The serial component in configurations the tool does not use, over
// pseudo-terminals: a raw line whatever UpdateDCB says, refused settings,
// the transmit-empty event of direct writes, the event mask, and closing
// and reopening from inside the receive notification under a flooding peer.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ScCommFixture.h"

namespace stb {
namespace {

using test::ScCommPty;

// The terminal as a login shell leaves it: lines collected, echo, CR to LF
// on input, LF to CR LF on output.
void MakeCooked(int fd) {
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  t.c_iflag |= ICRNL;
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

TEST_F(ScCommPty, LineIsRawWhateverUpdateDcbSays) {
  RecordRx(*comm);
  for (bool update : {false, true}) {
    SCOPED_TRACE(update ? "UpdateDCB" : "no UpdateDCB");
    MakeCooked(pty.Slave());
    rec.Update([&] { received.clear(); });
    loop.Call([&] {
      comm->SetUpdateDCB(update);
      comm->Open();
    });
    // No line is waited for and nothing is translated.
    pty.Send("abc\r");
    ASSERT_TRUE(rec.WaitFor([&] { return received == "abc\r"; }));
    // An echo of "abc\r" would reach the peer before the reply.
    loop.Call([&] { comm->WriteText("X\n"); });
    EXPECT_EQ(pty.Receive(2), "X\n");
    termios t = Attr();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    loop.Call([&] { comm->Close(); });
  }
}

bool SameLine(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VSTART] == b.c_cc[VSTART] &&
         a.c_cc[VSTOP] == b.c_cc[VSTOP] && cfgetospeed(&a) == cfgetospeed(&b);
}

// A pseudo-terminal keeps neither a parity bit nor a character size other
// than 8 and says nothing about it; the rest has no counterpart at all.
const std::pair<const char*, std::function<void(TScComm&)>> kRefused[] = {
    {"odd parity", [](TScComm& c) { c.SetParity(paOdd); }},
    {"even parity", [](TScComm& c) { c.SetParity(paEven); }},
    {"mark parity", [](TScComm& c) { c.SetParity(paMark); }},
    {"space parity", [](TScComm& c) { c.SetParity(paSpace); }},
    {"7 data bits", [](TScComm& c) { c.SetDatabits(db7); }},
    {"5 data bits", [](TScComm& c) { c.SetDatabits(db5); }},
    {"4 data bits", [](TScComm& c) { c.SetDatabits(db4); }},
    {"1.5 stop bits", [](TScComm& c) { c.SetStopbits(sb15); }},
    {"output flow on DSR", [](TScComm& c) { c.FlowControl().SetOutDsrFlow(true); }},
};

TEST_F(ScCommPty, RefusedSettingLeavesTheLineAsItWas) {
  const std::string refused = "Error writing dcb (22), Invalid argument";
  for (const auto& [name, apply] : kRefused) {
    SCOPED_TRACE(name);
    loop.Call([&, apply = apply] {
      TScComm fresh(loop);
      ConfigureToolChannel(fresh);
      fresh.SetDeviceName(pty.Path());
      fresh.FlowControl().SetXonXoffOut(true);
      fresh.Open();
      fresh.SetBaudrate(br9600);
      termios before = Attr();
      try {
        apply(fresh);
        ADD_FAILURE() << "accepted";
      } catch (const EScCommError& e) {
        EXPECT_EQ(e.what(), refused);
      }
      EXPECT_TRUE(fresh.IsOpen());
      EXPECT_TRUE(SameLine(Attr(), before));
      EXPECT_EQ(ScLineRate(pty.Slave()), 9600u);

      // Inside Open the same refusal closes the port again.
      fresh.Close();
      try {
        fresh.Open();
        ADD_FAILURE() << "opened";
      } catch (const EScCommError& e) {
        EXPECT_EQ(e.what(), refused);
      }
      EXPECT_FALSE(fresh.IsOpen());
    });
  }
}

TEST_F(ScCommPty, DirectWriteRaisesTxEmptyOnceSent) {
  loop.Call([&] {
    comm->SetDirectWrite(true);
    comm->SetOnTxEmpty([&](TScCustomComm&) { rec.Update([&] { ++empties; }); });
    comm->Open();
    EXPECT_EQ(comm->EventMask(), 0x85u);
    EXPECT_TRUE(comm->WriteText("hello"));
  });
  EXPECT_EQ(pty.Receive(5), "hello");
  EXPECT_TRUE(rec.WaitFor([&] { return empties >= 1; }));
}

TEST_F(ScCommPty, EventMaskIsZeroOnceClosed) {
  loop.Call([&] {
    comm->Open();
    EXPECT_EQ(comm->EventMask(), 0x81u);
    comm->Close();
    EXPECT_EQ(comm->EventMask(), 0u);
  });
}

TEST_F(ScCommPty, EventsWithoutSourceAreRefusedAtOpen) {
  for (TScCommEvent event : {ceRxFlag, cePErr, ceRx80Full, ceEvent1, ceEvent2}) {
    SCOPED_TRACE(static_cast<int>(event));
    EXPECT_EQ(ErrorOf([&] {
                comm->SetMonitorEvents({ceRxChar, event});
                comm->Open();
              }),
              " Error setting EventMask (22), Invalid argument");
    EXPECT_FALSE(loop.Call([&] { return comm->IsOpen(); }));
    EXPECT_EQ(loop.Call([&] { return comm->EventMask(); }), 0u);
  }
  // Modem lines and breaks have a source; a pseudo-terminal just never
  // reports them.
  loop.Call([&] {
    comm->SetMonitorEvents({ceRxChar, ceCts, ceDsr, ceRlsd, ceRing, ceBreak, ceError});
    comm->Open();
  });
  RecordRx(*comm);
  pty.Send("still here");
  EXPECT_TRUE(rec.WaitFor([&] { return received == "still here"; }));
}

// A descriptor limit that leaves exactly `spare` descriptors free (new
// descriptors take the lowest free numbers below the limit).
rlim_t LimitLeaving(int spare) {
  int seen = 0;
  for (int fd = 0;; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    if (seen == spare) return static_cast<rlim_t>(fd);
    ++seen;
  }
}

// With only a few descriptors left, each Open either works completely or
// fails with the port closed; nothing hangs. Run in a process of its own,
// since the limit holds for the whole process.
TEST_F(ScCommPty, OpenWithFewDescriptorsLeftIsAllOrNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RecordRx(*comm);
  auto run = [&] {
    // Everything below runs once with descriptors to spare: sanitizers
    // need one of their own the first time they check a type.
    loop.Call([&] { comm->Open(); });
    EXPECT_TRUE(loop.Call([&] { return comm->WriteText("warm"); }));
    EXPECT_EQ(pty.Receive(4), "warm");
    pty.Send("warm");
    EXPECT_TRUE(rec.WaitFor([&] { return received == "warm"; }));
    rec.Update([&] { received.clear(); });
    loop.Call([&] {
      comm->Close();
      comm->SetDeviceName("/dev/nonexistent-stb-serial");
      try {
        comm->Open();
      } catch (const EScCommError& e) {
        EXPECT_NE(std::string(e.what()), "");
      }
      comm->SetDeviceName(pty.Path());
    });
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    bool opened = false;
    for (int spare = 0; spare <= 16 && !opened; ++spare) {
      SCOPED_TRACE(spare);
      rlimit low{LimitLeaving(spare), saved.rlim_max};
      ::setrlimit(RLIMIT_NOFILE, &low);
      // Only whether it threw: reading the message may need a descriptor
      // of a sanitizer's own, and there is none to spare here.
      bool threw = loop.Call([&] {
        try {
          comm->Open();
        } catch (const EScCommError&) {
          return true;
        }
        return false;
      });
      opened = loop.Call([&] { return comm->IsOpen(); });
      if (!opened) {
        EXPECT_TRUE(threw);
        EXPECT_EQ(loop.Call([&] { return comm->EventMask(); }), 0u);
        continue;
      }
      EXPECT_FALSE(threw);
      std::string text = "PING" + std::to_string(spare);
      EXPECT_TRUE(loop.Call([&] { return comm->WriteText(text); }));
      EXPECT_EQ(pty.Receive(text.size()), text);
      pty.Send(text);
      EXPECT_TRUE(rec.WaitFor([&] { return received == text; }));
      loop.Call([&] { comm->Close(); });
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(opened);
    std::fflush(nullptr);
    std::_Exit(HasFailure() ? 1 : 0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

TEST_F(ScCommPty, CloseAndReopenInsideOnRxCharUnderAFloodingPeer) {
  constexpr int kCycles = 1000;
  const int descriptors = OpenDescriptors();
  loop.Call([&] {
    ConfigureToolChannel(*comm);
    comm->SetDeviceName(pty.Path());
    comm->SetOnRxCharEvent([&](TScCustomComm& c, int) {
      std::string text;
      c.ReadText(text);
      c.Close();
      if (calls + 1 < kCycles) c.Open();
      rec.Update([&] { ++calls; });
    });
    comm->Open();
  });
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    const std::string chunk(512, 'F');
    while (!stop.load()) {
      if (::write(pty.Master(), chunk.data(), chunk.size()) > 0) continue;
      pollfd p{pty.Master(), POLLOUT, 0};
      ::poll(&p, 1, 100);  // bounded, so that stop is seen
    }
  });
  // Each cycle must come within the deadline; the whole run may take longer.
  int seen = 0;
  while (seen < kCycles) {
    bool progressed = rec.WaitFor([&] { return calls > seen; });
    if (!progressed) break;
    seen = rec.Read([&] { return calls; });
  }
  stop = true;
  flood.join();
  EXPECT_EQ(seen, kCycles);
  EXPECT_FALSE(loop.Call([&] { return comm->IsOpen(); }));
  EXPECT_EQ(rec.Read([&] { return reports; }), std::vector<std::string>{});
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
}  // namespace stb
