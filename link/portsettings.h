#pragma once

#include <cstdint>
#include <string>

namespace kqt {

// Ordinal order as the serial component declares them.
enum class TBaudRate {
  br110,
  br300,
  br600,
  br1200,
  br2400,
  br4800,
  br9600,
  br14400,
  br19200,
  br38400,
  br56000,
  br57600,
  br115200,
  br128000,
  br256000,
  brCustom,  // the rate is BaudValue
};
enum class TDataBits { db4, db5, db6, db7, db8 };
enum class TParity { paNone, paOdd, paEven, paMark, paSpace };
enum class TStopBits { sb1, sb1p5, sb2 };

// Bits per second of a standard enumerator; 0 for brCustom.
[[nodiscard]] std::uint32_t baudRateValue(TBaudRate rate) noexcept;

struct TDataControl {
  TDataBits DataBits = TDataBits::db8;
  TParity Parity = TParity::paNone;
  TStopBits StopBits = TStopBits::sb1;
};

// The variable serial settings, held by the link for the whole run; initial values are the form's.
class PortSettings {
 public:
  std::string DeviceName = "COM1";
  TDataControl DataControl;

  [[nodiscard]] TBaudRate BaudRate() const noexcept { return baudRate_; }
  // A standard rate also sets BaudValue; brCustom keeps BaudValue as it was.
  void setBaudRate(TBaudRate rate) noexcept;

  [[nodiscard]] std::uint32_t BaudValue() const noexcept { return baudValue_; }
  // Taken only while BaudRate is brCustom; otherwise the assignment is ignored.
  void setBaudValue(std::uint32_t value) noexcept;

 private:
  TBaudRate baudRate_ = TBaudRate::br9600;
  std::uint32_t baudValue_ = 9600;
};

// Whether the baud text has a row in the console's table; a text without one opens at 9600.
[[nodiscard]] bool baudTextRecognised(const std::string& baudText) noexcept;

// The format code of a character format as the format field writes it: "8N1", "7E2"; parity
// M and S for mark and space, "1.5" for one and a half stop bits.
[[nodiscard]] std::string formatCode(const TDataControl& format);

// The settings step of the open sequence: the port name as typed, the baud text by exact match
// against the console's table (9600 when nothing matches), the format code by position (an
// unknown character keeps the previous setting). Throws EDeviceError on an empty format text.
void applyPortTexts(PortSettings& settings, const std::string& portName, const std::string& baudText,
                    const std::string& formatText);

// The settings as applied, in the console's short form: "9600 8N1", "19200 7E2", "14400 8N1.5".
[[nodiscard]] std::string appliedSettingsText(const PortSettings& settings);

}  // namespace kqt
