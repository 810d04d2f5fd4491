#include "protocol/decoder.h"

#include <cstring>

#include "protocol/hextext.h"

namespace kqt {
namespace {

// Channel rows of the list: AIN0-AIN7 under row 0, DI0-DI3 under row 9, DO1-DO4 under row 14.
constexpr int kFirstAiRow = 1;
constexpr int kFirstDiRow = 10;
constexpr int kFirstDoRow = 15;

// Registers 2k and 2k+1, each high byte first, make the float most significant byte first.
float floatAt(const Bytes& frame, std::size_t offset) {
  const std::uint32_t bits = (std::uint32_t{frame[offset]} << 24) | (std::uint32_t{frame[offset + 1]} << 16) |
                             (std::uint32_t{frame[offset + 2]} << 8) | std::uint32_t{frame[offset + 3]};
  float value;
  static_assert(sizeof value == sizeof bits);
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string hexOfByte(std::uint8_t value) { return BytesToHexText(&value, 1); }

}  // namespace

ChannelSnapshot snapshotFromFrame(const Bytes& frame) {
  ChannelSnapshot snapshot;
  for (std::size_t k = 0; k < 8; ++k) {
    snapshot.AI[k] = floatAt(frame, 3 + 4 * k);
  }
  for (std::size_t k = 0; k < 4; ++k) {
    snapshot.DI[k] = frame[36 + 2 * k];  // register 16 + k, low byte
    snapshot.DO[k] = frame[44 + 2 * k];  // register 20 + k, low byte
  }
  return snapshot;
}

void DecodeChannelStatus(const Bytes& frame, std::int32_t slaveAddress, ChannelOutput& out,
                         const NumberFormat& format) {
  const Answer answer = classifyAnswer(frame, slaveAddress);
  switch (answer.kind) {
    case AnswerKind::ReadAll: break;
    case AnswerKind::CrcFailed:
    case AnswerKind::NotFrame: out.appendLog(kCrcFailedLine); return;
    case AnswerKind::TooShort:
    case AnswerKind::RelayEcho: out.appendLog(kTooShortLine); return;
    case AnswerKind::WrongLength:
      // The unit's own answer, of another length than the map's: says so, and what it is.
      out.appendLog(kTooShortLine);
      out.appendLog(answerNote(answer));
      return;
    default: {
      // Another slave's answer on a shared line, or another function's: it must not move a
      // control, least of all a rocker, whose change would write that relay to this unit.
      const std::string note = answerNote(answer);
      if (!note.empty()) out.appendLog(note);
      return;
    }
  }
  // Decoded whole first: a rocker's change handler may pump messages before the rest is shown.
  const ChannelSnapshot snapshot = snapshotFromFrame(frame);

  for (int k = 0; k < 8; ++k) {
    const double value = snapshot.AI[static_cast<std::size_t>(k)];
    const std::string text = formatFixed(value, 3, 5, format);
    out.appendLog("AI" + std::to_string(k) + "=" + text);
    out.setListCell(kFirstAiRow + k, text);
    out.setGaugePosition(k + 1, value);
  }
  // The labels show what the gauges took, so a clamped value reads as the gauge shows it.
  for (int gauge = 1; gauge <= 8; ++gauge) {
    out.setValueLabel(gauge, formatFixed(out.gaugePosition(gauge), 2, 0, format));
  }
  for (int k = 0; k < 4; ++k) {
    const std::uint8_t value = snapshot.DI[static_cast<std::size_t>(k)];
    const std::string text = hexOfByte(value);
    out.appendLog("DI" + std::to_string(k) + "=" + text);
    out.setListCell(kFirstDiRow + k, text);
    out.setLed(k + 1, value != 1);  // an input byte of 1 puts its LED out
  }
  for (int n = 1; n <= 4; ++n) {
    const std::uint8_t value = snapshot.DO[static_cast<std::size_t>(n - 1)];
    const std::string text = hexOfByte(value);
    out.appendLog("DO" + std::to_string(n) + "=" + text);
    out.setListCell(kFirstDoRow + n - 1, text);
    out.setRocker(n, value == 1);
  }
}

}  // namespace kqt
