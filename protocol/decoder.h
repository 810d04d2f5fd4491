#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "protocol/answer.h"
#include "protocol/bytes.h"
#include "protocol/numbertext.h"

namespace kqt {

// The values of one accepted read-all-channels answer.
struct ChannelSnapshot {
  std::array<float, 8> AI{};         // AIN0-AIN7 in mA
  std::array<std::uint8_t, 4> DI{};  // low byte of registers 16-19
  std::array<std::uint8_t, 4> DO{};  // low byte of registers 20-23; element 0 is DO1
};

// Where the decoder hands its results; the main window implements it, tests record it.
// Gauges, labels, LEDs and rockers are numbered from 1 as on the panel.
class ChannelOutput {
 public:
  virtual ~ChannelOutput() = default;
  virtual void appendLog(const std::string& line) = 0;
  virtual void setListCell(int row, const std::string& text) = 0;
  virtual void setGaugePosition(int gauge, double position) = 0;
  [[nodiscard]] virtual double gaugePosition(int gauge) const = 0;
  virtual void setValueLabel(int gauge, const std::string& text) = 0;
  virtual void setLed(int led, bool active) = 0;
  // May send a relay command at once (the rocker's change handler) and may throw from it.
  virtual void setRocker(int rocker, bool active) = 0;
};

inline constexpr const char* kCrcFailedLine = "CRC校验失败！";
inline constexpr const char* kTooShortLine = "数据长度错误！";

// The register map reaches offset 50: a frame needs 51 bytes to hold it (53 with the CRC tail
// when the unit answers the read-all request in full).
inline constexpr std::size_t kMinimumDecodableLength = 51;

// Fills the snapshot from the fixed offsets of the read-all answer; `frame` must hold at least
// kMinimumDecodableLength bytes. The CRC is not looked at.
[[nodiscard]] ChannelSnapshot snapshotFromFrame(const Bytes& frame);

// Decodes `frame` when it is the read-all answer of the slave at `slaveAddress` (address byte,
// function 0x03, byte count 48, check) and hands every value to `out` in the console's order:
// per channel the log line, then the list cell, then the panel. Anything else changes nothing
// but the log: "CRC校验失败！" for a failed check, "数据长度错误！" for this unit's answer too
// short to hold the map, the same and a line saying how long it is for this unit's function 0x03
// answer of another length, and a line saying what it is for another slave's or function's
// answer or an exception.
void DecodeChannelStatus(const Bytes& frame, std::int32_t slaveAddress, ChannelOutput& out,
                         const NumberFormat& format = {});

}  // namespace kqt
