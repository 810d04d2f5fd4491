#pragma once

#include <exception>
#include <string>
#include <utility>

#include "link/seriallink.h"

#if !defined(_WIN32)
#include <QSerialPort>
#endif

namespace kqt {

// Why a port did not open, in the terms an engineer acts on.
enum class OpenFailure {
  NoSuchDevice,        // nothing at that name, or a device node with no hardware behind it
  PermissionDenied,    // the user may not open the device (not in the dialout group)
  Busy,                // another program holds the port
  Locked,              // another program holds the lock on the device, under whatever name it opened it
  NotSerialDevice,     // the name is a file, a directory or a device that is no serial port
  UnsupportedFormat,   // a character format the platform's serial interface cannot set
  ConnectionRefused,   // a network link: nothing listens at that address and port
  ConnectTimeout,      // a network link: no answer to the connection within the wait
  HostNotFound,        // a network link: the host name resolves to no address
  NetworkUnreachable,  // a network link: no route to that network or host
  Other,               // anything else: the error's own message says what
};

// Sorts the error the serial library reported and the system's errno taken as it reported it.
// Qt reports both EACCES and EBUSY, and a port locked by another program, as PermissionError:
// only the errno tells them apart.
#if !defined(_WIN32)
[[nodiscard]] OpenFailure classifyOpenFailure(QSerialPort::SerialPortError error, int systemError) noexcept;
#endif

// One line for the operator in Chinese: what is wrong with `devicePath` and, where it helps,
// what to do.
[[nodiscard]] std::string openFailureText(OpenFailure failure, const std::string& devicePath);

// The line for an opening that failed before the device was tried (a port name, a character
// format the component refuses).
inline constexpr const char* kOpenFailedLine = "无法打开串口";

// A failed opening: the message as the serial component words it, and why.
class EOpenError : public EDeviceError {
 public:
  EOpenError(const std::string& message, OpenFailure failure, std::string devicePath, int code = 0)
      : EDeviceError(message, code), failure_(failure), devicePath_(std::move(devicePath)) {}
  [[nodiscard]] OpenFailure failure() const noexcept { return failure_; }
  [[nodiscard]] const std::string& devicePath() const noexcept { return devicePath_; }

 private:
  OpenFailure failure_;
  std::string devicePath_;
};

// The reason an opening failed with `error`, for the operator: a Chinese line that says why,
// then the error's own message on a second line.
[[nodiscard]] std::string openFailureReason(const std::exception& error);

}  // namespace kqt
