#pragma once

#include <QSerialPort>
#include <exception>
#include <string>
#include <utility>

#include "link/seriallink.h"

namespace kqt {

// Why a port did not open, in the terms an engineer acts on.
enum class OpenFailure {
  NoSuchDevice,      // nothing at that name, or a device node with no hardware behind it
  PermissionDenied,  // the user may not open the device (not in the dialout group)
  Busy,              // another program holds the port
  NotSerialDevice,   // the name is a file, a directory or a device that is no serial port
  Other,             // anything else: the error's own message says what
};

// Sorts the error the serial library reported and the system's errno taken as it reported it.
// Qt reports both EACCES and EBUSY, and a port locked by another program, as PermissionError:
// only the errno tells them apart.
[[nodiscard]] OpenFailure classifyOpenFailure(QSerialPort::SerialPortError error, int systemError) noexcept;

// One line for the operator: what is wrong with `devicePath` and, where it helps, what to do.
// `message` is the error's own text, used for OpenFailure::Other.
[[nodiscard]] std::string openFailureText(OpenFailure failure, const std::string& devicePath,
                                          const std::string& message);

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

// The reason an opening failed with `error`, for the operator: the reason's line, then the
// error's own message on a second line (only the message for errors of other kinds).
[[nodiscard]] std::string openFailureReason(const std::exception& error);

}  // namespace kqt
