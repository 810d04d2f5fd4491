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

// The serial part of a link that is a serial port: the line's rate and character format.
class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // The settings the next OpenPort applies; they stay from one opening to the next. Their
  // DeviceName is the link's DeviceName().
  [[nodiscard]] virtual PortSettings& Settings() = 0;
};

// The five operations the console uses on its port, whatever carries the bytes. All are called
// on the user-interface thread.
class SerialLink {
 public:
  virtual ~SerialLink() = default;

  // The name the next OpenPort opens, as the port field gives it; it stays from one opening to
  // the next.
  [[nodiscard]] virtual std::string& DeviceName() = 0;

  // The link's serial line, or nullptr for a link that is no serial port and has no rate or
  // format to set.
  [[nodiscard]] virtual SerialLine* serialLine() noexcept { return nullptr; }

  // True exactly while the port is open. Never blocks, never throws.
  [[nodiscard]] virtual bool IsOpen() const = 0;

  // Opens DeviceName() exclusively, with the serial line's settings applied, and both queues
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

// A serial port in memory or on a device: the link and its line in one object.
class SerialPortLink : public SerialLink, public SerialLine {
 public:
  [[nodiscard]] std::string& DeviceName() override { return Settings().DeviceName; }
  [[nodiscard]] SerialLine* serialLine() noexcept override { return this; }
};

// The settings of `link`'s serial line, or nullptr when it has none.
[[nodiscard]] inline PortSettings* lineSettings(SerialLink& link) {
  SerialLine* const line = link.serialLine();
  return line != nullptr ? &line->Settings() : nullptr;
}

// The settings step of an opening on any link: the name goes to the link and the rate and format
// texts to its serial line, as applyPortTexts takes them. Returns the line's settings as applied;
// for a link without a line, what the texts describe (the line behind it, not applied).
// Throws EDeviceError as applyPortTexts does.
PortSettings applyOpenTexts(SerialLink& link, const std::string& portName, const std::string& baudText,
                            const std::string& formatText);

// The link's name and its line's settings, for a tool that opens the port its own way to give
// back when it ends (restoreLine).
[[nodiscard]] PortSettings savedLine(SerialLink& link);
void restoreLine(SerialLink& link, const PortSettings& saved);

// The bytes a write of the RTU frame `frame` has just put on `link`, as the log shows them:
// through a Modbus TCP gateway the MBAP frame the link made of it (under the link's last
// transaction id), or nothing when it is no Modbus frame a gateway could carry (the link sends
// nothing then); on every other link the frame itself.
[[nodiscard]] Bytes writtenBytes(const SerialLink& link, const Bytes& frame);

}  // namespace kqt
