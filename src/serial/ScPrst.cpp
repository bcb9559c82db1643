/*
 * Copies one settings group into another of the same kind by calling each setter in turn between
 * BeginUpdate and EndUpdate, so each setter's own rule decides whether Changed is called.
 */
#include "serial/ScPrst.h"

namespace stb {

void TScFlowControl::Assign(const TScFlowControl& source) {
  // Assigning a group to itself returns before BeginUpdate, storing and notifying nothing.
  if (&source == this) return;
  BeginUpdate();
  SetOutCtsFlow(source.OutCtsFlow());
  SetOutDsrFlow(source.OutDsrFlow());
  SetControlDtr(source.ControlDtr());
  SetControlRts(source.ControlRts());
  SetXonXoffOut(source.XonXoffOut());
  SetXonXoffIn(source.XonXoffIn());
  SetDsrSensitivity(source.DsrSensitivity());
  SetTxContinueOnXoff(source.TxContinueOnXoff());
  EndUpdate();
}

void TScEventChars::Assign(const TScEventChars& source) {
  if (&source == this) return;
  BeginUpdate();
  SetXonChar(source.XonChar());
  SetXoffChar(source.XoffChar());
  SetErrorChar(source.ErrorChar());
  SetEventChar(source.EventChar());
  SetEofChar(source.EofChar());
  EndUpdate();
}

void TScBuffers::Assign(const TScBuffers& source) {
  if (&source == this) return;
  BeginUpdate();
  SetReadSize(source.ReadSize());
  SetWriteSize(source.WriteSize());
  // Time-outs copy without any Changed call.
  SetReadTimeout(source.ReadTimeout());
  SetWriteTimeout(source.WriteTimeout());
  EndUpdate();
}

}  // namespace stb
