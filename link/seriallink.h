#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "link/portsettings.h"
#include "protocol/bytes.h"

namespace kqt {

// The serial component's error: a message the operator reads, and a code nobody looks at.
class EDeviceError : public std::runtime_error {
 public:
  explicit EDeviceError(const std::string& message, int code = 0) : std::runtime_error(message), code_(code) {}
  [[nodiscard]] int code() const noexcept { return code_; }

 private:
  int code_;
};

inline constexpr const char* kDeviceNotOpened = "Device not opened.";
inline constexpr const char* kUnableToWrite = "Unable to write to port.";
inline constexpr const char* kUnableToRead = "Unable to read from port.";
inline constexpr const char* kWriteTimedOut = "Write timed out.";

// How a link's answers are told apart.
enum class AnswerFraming {
  ByPause,  // a serial line: a piece is what comes before the line falls silent
  Rtu,      // RTU frames over a network, which keeps no pauses: by each frame's length and check
  Mbap,     // Modbus TCP: by the MBAP header's length field
};

// The five serial operations the console uses. All are called on the user-interface thread.
class SerialLink {
 public:
  virtual ~SerialLink() = default;

  // The settings the next OpenPort applies; they stay from one opening to the next.
  [[nodiscard]] virtual PortSettings& Settings() = 0;

  // True exactly while the port is open. Never blocks, never throws.
  [[nodiscard]] virtual bool IsOpen() const = 0;

  // Opens Settings().DeviceName exclusively with the line settings applied and both queues
  // emptied. Throws EDeviceError when the device cannot be opened or refuses a setting.
  virtual void OpenPort() = 0;

  // Closes the port; IsOpen() is false on return. Throws "Device not opened." when closed.
  virtual void ClosePort() = 0;

  // Blocks until every byte (a 0 byte is ordinary data) is handed to the driver; a normal
  // return means all of them were. Gives up when the driver has not taken them all within the
  // frame's own time on the line plus a margin (never more than 250 ms): then the unsent bytes
  // are dropped, the port is let go (IsOpen() false, so the error comes once) and it throws
  // "Write timed out.". Throws "Device not opened." on a closed port and "Unable to write to
  // port. (...)" with the system error when the device fails; a lost device is also closed by
  // that.
  virtual void WriteBytes(const Bytes& data) = 0;

  // Returns at once with every byte queued now, in arrival order, and removes them from the
  // queue (empty when none); never waits for more. A link may bound its queue, far above what a
  // line brings between two polls: bytes beyond it wait in order for a later read. Throws
  // "Device not opened." on a closed port and "Unable to read from port. (...)" with the system
  // error when the device fails; a lost device is also closed by that, so the error comes once
  // and IsOpen() turns false.
  virtual Bytes ReadAvailable() = 0;

  // Tells, on the window's thread, that bytes arrived and how many are queued now; they stay
  // queued until ReadAvailable. One notice at a time: a new one replaces the last, an empty one
  // ends them. A link that cannot tell ignores it: the receive poll reads all the same.
  using DataNotice = std::function<void(int count)>;
  virtual void setOnData(DataNotice notice) { static_cast<void>(notice); }

  // How the answers on this link are told apart, for the receive poll.
  [[nodiscard]] virtual AnswerFraming Framing() const { return AnswerFraming::ByPause; }

  // On a Modbus TCP link: the transaction id of the last request written, which its answer
  // carries.
  [[nodiscard]] virtual std::uint16_t LastTransaction() const { return 0; }
};

}  // namespace kqt
