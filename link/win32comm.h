#pragma once

// The serial port on the Win32 communications API, without Qt: the device behind TXComm on
// Windows. Windows only.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "link/portsettings.h"
#include "protocol/bytes.h"

namespace kqt::win32 {

// Every port name is opened in the device namespace, "\\.\" followed by the name exactly as
// typed, so COM10 and up open like COM1. "" for an empty name.
[[nodiscard]] std::string devicePath(const std::string& portName);

// "Unable to read from port. (Win32 error 5: Access is denied.)": the message, then the error
// number and the system's text for it, in the user's language, as UTF-8.
[[nodiscard]] std::string errorText(const std::string& message, unsigned long errorCode);

// What every opening applies besides PortSettings: the driver's queue sizes, the device
// time-outs and the special characters.
struct DeviceConfig {
  DWORD inputQueueSize = 0;
  DWORD outputQueueSize = 0;
  COMMTIMEOUTS timeouts{};
  char xonChar = 0;
  char xoffChar = 0;
  char eofChar = 0;
  char errorChar = 0;
  char eventChar = 0;
  DWORD monitorEvents = 0;  // EV_* mask the event watcher waits for
};

// The line as the console runs it: the chosen rate, data bits, parity and stop bits; binary,
// no handshake of any kind, DTR and RTS off, no parity checking or replacement, NUL bytes kept,
// errors never abort; XON/XOFF limits a quarter of the input queue. Fields the console does not
// set keep the values of `current`.
[[nodiscard]] DCB deviceControlBlock(const PortSettings& settings, const DeviceConfig& config, const DCB& current);

// One open device at a time. All calls but the data callback come from one thread.
class CommPort {
 public:
  // Runs on the event-watching thread whenever bytes arrive (or the event character 0x0A),
  // with the number of bytes queued; it must not call back into this object.
  using DataArrived = std::function<void(std::size_t queued)>;

  explicit CommPort(DataArrived onData);
  ~CommPort();

  CommPort(const CommPort&) = delete;
  CommPort& operator=(const CommPort&) = delete;

  [[nodiscard]] bool isOpen() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

  // Opens the device exclusively, applies the queue sizes, the line and the time-outs, empties
  // both queues and starts the event watcher. Throws EDeviceError and stays closed on failure.
  void open(const PortSettings& settings, const DeviceConfig& config);

  // Ends the event watcher and lets go of the device. Does nothing when closed.
  void close() noexcept;

  // Hands every byte to the driver, at most the free part of its output queue at a time, waiting
  // on the caller's thread. When the driver has not taken them all within `bound` of the call
  // (writeWaitBound: the frame's time on the line plus a margin), the unsent bytes are dropped
  // from the output queue, the port is let go as a lost device is, and it throws "Write timed
  // out."; so the error comes once and nothing goes out late. Throws "Unable to write to port.
  // (...)" when the device fails, which also closes the port.
  void write(const Bytes& data, std::chrono::milliseconds bound);

  // Every byte queued now, without waiting for more. Throws "Unable to read from port. (...)"
  // when the device fails, which also closes the port.
  [[nodiscard]] Bytes readAvailable();

 private:
  void watchEvents() noexcept;
  // One overlapped device transfer, waited for at most `waitMs`, then cancelled; what moved is
  // in `done`. False with the Win32 error in `error`.
  bool transfer(bool writing, void* buffer, DWORD size, DWORD waitMs, DWORD& done, DWORD& error) noexcept;
  [[noreturn]] void fail(const char* message, DWORD error);
  // Throws "Write timed out." with the output queue emptied and the port closed.
  [[noreturn]] void giveUpStalledLine();

  DWORD outputQueueSize_ = 0;
  COMMTIMEOUTS readTimeouts_{};  // the device time-outs applied at opening: their read part bounds reads
  DataArrived onData_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE stop_ = nullptr;      // set to end the event watcher
  HANDLE waitDone_ = nullptr;  // the watcher's overlapped wait
  HANDLE ioDone_ = nullptr;    // reads and writes
  // The watcher's pending wait writes here even while the port is being closed, so it lives
  // as long as the object.
  OVERLAPPED waitOverlapped_{};
  DWORD waitMask_ = 0;
  std::thread watcher_;
};

}  // namespace kqt::win32
