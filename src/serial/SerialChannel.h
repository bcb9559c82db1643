#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace stb {

// The serial component's error; carries only its message text.
class EScCommError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The serial channel as the controller uses it. The tool's instance is the
// real component (TScComm); tests plug in a recording double.
class ISerialChannel {
 public:
  using RxCharHandler = std::function<void(int count)>;
  using DeviceLostHandler = std::function<void()>;

  virtual ~ISerialChannel() = default;

  // Opens and configures the port; throws EScCommError and leaves the port
  // closed on failure.
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // Queue bytes for the line; they return as soon as the bytes are queued.
  virtual int WriteBytes(const void* data, int count) = 0;
  virtual bool WriteText(const std::string& text) = 0;
  virtual bool WriteChar(char byte) = 0;

  // Read what has already arrived, never waiting for more.
  virtual int ReadBytes(void* buffer, int count) = 0;
  virtual void ReadText(std::string& text) = 0;

  // "COM1".."COM10" or a device path; set only while closed.
  virtual std::string DeviceName() const = 0;
  virtual void SetDeviceName(const std::string& name) = 0;
  virtual int PortNum() const = 0;
  virtual void SetPortNum(int number) = 0;

  // Raised on the window thread with the number of bytes waiting.
  virtual void SetOnRxChar(RxCharHandler handler) = 0;

  // Raised once on the window thread when the open device has gone
  // (unplugged, or the other end of a pseudo-terminal closed); the port
  // stays open until closed. A channel whose device cannot go never raises it.
  virtual void SetOnDeviceLost(DeviceLostHandler handler) { (void)handler; }
};

}  // namespace stb
