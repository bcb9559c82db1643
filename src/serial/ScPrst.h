/*
 * Holds three settings groups, flow control, event characters, and buffer sizes with time-outs,
 * each deriving from TScPersistent and reporting edits through its Changed. Flow-control setters
 * share a template Store that skips equal values. Event-character setters notify on every store.
 * Buffer sizes are clamped at zero before the equality check, while time-outs are clamped without
 * notifying. Each group's Assign copies through these same setters, so these rules hold for copies
 * too.
 */
#pragma once

// The component's settings groups.

#include "serial/ScClasses.h"
#include "serial/ScConst.h"
#include "serial/ScTypes.h"

namespace stb {

class TScFlowControl : public TScPersistent {
 public:
  bool OutCtsFlow() const { return out_cts_flow_; }
  bool OutDsrFlow() const { return out_dsr_flow_; }
  TScControlDtr ControlDtr() const { return control_dtr_; }
  TScControlRts ControlRts() const { return control_rts_; }
  bool XonXoffOut() const { return xon_xoff_out_; }
  bool XonXoffIn() const { return xon_xoff_in_; }
  bool DsrSensitivity() const { return dsr_sensitivity_; }
  bool TxContinueOnXoff() const { return tx_continue_on_xoff_; }

  void SetOutCtsFlow(bool v) { Store(out_cts_flow_, v); }
  void SetOutDsrFlow(bool v) { Store(out_dsr_flow_, v); }
  void SetControlDtr(TScControlDtr v) { Store(control_dtr_, v); }
  void SetControlRts(TScControlRts v) { Store(control_rts_, v); }
  void SetXonXoffOut(bool v) { Store(xon_xoff_out_, v); }
  void SetXonXoffIn(bool v) { Store(xon_xoff_in_, v); }
  void SetDsrSensitivity(bool v) { Store(dsr_sensitivity_, v); }
  void SetTxContinueOnXoff(bool v) { Store(tx_continue_on_xoff_, v); }

  // Copies every member; notifies once.
  void Assign(const TScFlowControl& source);

 private:
  // Compares with ==, so a second SetOutCtsFlow(true) returns without calling Changed. T is
  // deduced from both arguments, so each setter must pass a value of its field's exact type.
  template <typename T>
  void Store(T& field, T value) {
    if (field == value) return;
    field = value;
    Changed();
  }

  bool out_cts_flow_ = false;
  bool out_dsr_flow_ = false;
  TScControlDtr control_dtr_ = dtrDisabled;
  TScControlRts control_rts_ = rtsDisabled;
  bool xon_xoff_out_ = false;
  bool xon_xoff_in_ = false;
  bool dsr_sensitivity_ = false;
  bool tx_continue_on_xoff_ = false;
};

class TScEventChars : public TScPersistent {
 public:
  char XonChar() const { return xon_char_; }
  char XoffChar() const { return xoff_char_; }
  char ErrorChar() const { return error_char_; }
  char EventChar() const { return event_char_; }
  char EofChar() const { return eof_char_; }

  // Each store notifies, also when the value is unchanged.
  void SetXonChar(char v) { Store(xon_char_, v); }
  void SetXoffChar(char v) { Store(xoff_char_, v); }
  void SetErrorChar(char v) { Store(error_char_, v); }
  void SetEventChar(char v) { Store(event_char_, v); }
  void SetEofChar(char v) { Store(eof_char_, v); }

  void Assign(const TScEventChars& source);

 private:
  void Store(char& field, char value) {
    field = value;
    Changed();
  }

  // Only XON and XOFF take named defaults from ScConst; the error, event and EOF characters start
  // at 0.
  char xon_char_ = kScXonChar;
  char xoff_char_ = kScXoffChar;
  char error_char_ = 0;
  char event_char_ = 0;
  char eof_char_ = 0;
};

class TScBuffers : public TScPersistent {
 public:
  int ReadSize() const { return read_size_; }
  int WriteSize() const { return write_size_; }
  int ReadTimeout() const { return read_timeout_; }
  int WriteTimeout() const { return write_timeout_; }

  // Sizes (bytes) notify when changed; time-outs (ms) are plain stores.
  void SetReadSize(int v) { StoreSize(read_size_, v); }
  void SetWriteSize(int v) { StoreSize(write_size_, v); }
  // A negative value becomes 0, so SetReadTimeout(-20) stores 0, with no Changed call either way.
  void SetReadTimeout(int v) { read_timeout_ = v < 0 ? 0 : v; }
  void SetWriteTimeout(int v) { write_timeout_ = v < 0 ? 0 : v; }

  void Assign(const TScBuffers& source);

 private:
  // Clamps before comparing, so SetReadSize(-5) stores nothing and does not notify when the field
  // is already 0. When the field holds 4096, it stores 0 and notifies.
  void StoreSize(int& field, int value) {
    if (value < 0) value = 0;
    if (field == value) return;
    field = value;
    Changed();
  }

  // Start at ScConst defaults; Assign overwrites all four.
  int read_size_ = kScDefaultReadSize;
  int write_size_ = kScDefaultWriteSize;
  int read_timeout_ = kScDefaultReadTimeout;
  int write_timeout_ = kScDefaultWriteTimeout;
};

}  // namespace stb
