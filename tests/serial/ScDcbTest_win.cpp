// The DCB the line settings become on Windows, field by field.

#include <gtest/gtest.h>

#include "Fakes.h"
#include "serial/ScComm.h"

#include "serial/ScDcb_win.h"

namespace stb {
namespace {

TEST(ScDcb, ToolConfigurationGivesTheDocumentedRecord) {
  test::ManualWindow window;
  TScComm comm(window);
  ConfigureToolChannel(comm);
  // The record is built from the settings alone, with no device opened, so a ManualWindow is
  // enough.
  const DCB d = ScBuildDcb(comm.BuildLineSettings());
  // Windows requires DCBlength to hold the size of the structure.
  EXPECT_EQ(d.DCBlength, sizeof(DCB));
  EXPECT_EQ(d.BaudRate, 115200u);
  // Windows supports only binary mode, so fBinary is always set.
  EXPECT_EQ(d.fBinary, 1u);
  EXPECT_EQ(d.fParity, 0u);
  EXPECT_EQ(d.fOutxCtsFlow, 0u);
  EXPECT_EQ(d.fOutxDsrFlow, 0u);
  EXPECT_EQ(d.fDtrControl, 0u);  // DTR held off
  EXPECT_EQ(d.fDsrSensitivity, 0u);
  EXPECT_EQ(d.fTXContinueOnXoff, 0u);
  EXPECT_EQ(d.fOutX, 0u);
  EXPECT_EQ(d.fInX, 0u);
  EXPECT_EQ(d.fErrorChar, 0u);
  EXPECT_EQ(d.fNull, 0u);
  EXPECT_EQ(d.fRtsControl, 0u);  // RTS held off
  EXPECT_EQ(d.fAbortOnError, 0u);
  // With the default buffers, both limits stay at the 1024 cap.
  EXPECT_EQ(d.XonLim, 1024);
  EXPECT_EQ(d.XoffLim, 1024);
  EXPECT_EQ(d.ByteSize, 8);
  EXPECT_EQ(d.Parity, 0);
  EXPECT_EQ(d.StopBits, 0);
  EXPECT_EQ(d.XonChar, 17);
  EXPECT_EQ(d.XoffChar, 19);
  EXPECT_EQ(d.ErrorChar, 0);
  EXPECT_EQ(d.EofChar, 0);
  EXPECT_EQ(d.EvtChar, 0);
  EXPECT_EQ(d.wReserved, 0);
  EXPECT_EQ(d.wReserved1, 0);
}

// Every setting is moved off its default, so a field left unmapped shows up as a mismatch.
TEST(ScDcb, EverySettingReachesItsField) {
  test::ManualWindow window;
  TScComm comm(window);
  comm.SetUserBaudrate(250000);
  comm.SetParity(paMark);
  comm.SetParityCheck(true);
  comm.SetDatabits(db7);
  comm.SetStopbits(sb2);
  comm.SetOptions(TScCommOptions{coErrorChar, coNullStrip});
  TScFlowControl flow;
  flow.SetOutCtsFlow(true);
  flow.SetOutDsrFlow(true);
  flow.SetControlDtr(dtrHandshake);
  flow.SetControlRts(rtsToggle);
  flow.SetXonXoffOut(true);
  flow.SetXonXoffIn(true);
  flow.SetDsrSensitivity(true);
  flow.SetTxContinueOnXoff(true);
  comm.SetFlowControl(flow);
  comm.EventChars().SetErrorChar('?');
  comm.EventChars().SetEofChar(26);
  comm.EventChars().SetEventChar('\n');
  TScBuffers buffers;
  // A read size of 1000 drives both XonLim and XoffLim: 1000 / 4 = 250.
  buffers.SetReadSize(1000);
  comm.SetBuffers(buffers);

  const DCB d = ScBuildDcb(comm.BuildLineSettings());
  EXPECT_EQ(d.BaudRate, 250000u);
  // paMark becomes MARKPARITY, the value 3 in the Windows API.
  EXPECT_EQ(d.Parity, 3);
  EXPECT_EQ(d.fParity, 1u);
  EXPECT_EQ(d.ByteSize, 7);
  // sb2 becomes TWOSTOPBITS, the value 2.
  EXPECT_EQ(d.StopBits, 2);
  EXPECT_EQ(d.fErrorChar, 1u);
  EXPECT_EQ(d.fNull, 1u);
  EXPECT_EQ(d.fOutxCtsFlow, 1u);
  EXPECT_EQ(d.fOutxDsrFlow, 1u);
  // dtrHandshake maps to DTR_CONTROL_HANDSHAKE (2), and rtsToggle maps to RTS_CONTROL_TOGGLE (3).
  EXPECT_EQ(d.fDtrControl, 2u);
  EXPECT_EQ(d.fRtsControl, 3u);
  EXPECT_EQ(d.fOutX, 1u);
  EXPECT_EQ(d.fInX, 1u);
  EXPECT_EQ(d.fDsrSensitivity, 1u);
  EXPECT_EQ(d.fTXContinueOnXoff, 1u);
  EXPECT_EQ(d.ErrorChar, '?');
  EXPECT_EQ(d.EofChar, 26);
  EXPECT_EQ(d.EvtChar, '\n');
  EXPECT_EQ(d.XonLim, 250);  // ReadSize div 4 below the 1024 cap
  EXPECT_EQ(d.XoffLim, 250);
  EXPECT_EQ(d.fAbortOnError, 0u);  // a line error never stops the line
}

}  // namespace
}  // namespace stb
