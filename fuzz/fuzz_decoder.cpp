// Arbitrary bytes into the response decoder. The first input byte steers the run:
//   bit 0     replace the last two frame bytes with the CRC of the rest, to reach the register map
//   bit 1     decimal comma instead of point
//   bits 2-4  1-4: that rocker's change handler throws (a relay command on a closed port)
// The rest of the input is the frame.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "protocol/decoder.h"
#include "protocol/hextext.h"

namespace kqt::fuzz {
namespace {

// Each fuzz input is turned into a frame, and checkRun works out from the raw bytes alone which
// output calls the decoder must make, in order. The decoder then runs against RecordingOutput,
// which stores each change it is told to make as an Event, and the two lists are compared one by
// one. Any difference in order, text, value or count aborts through the helpers in fuzz/check.h.
// The expected list must be complete before the decoder runs, because a throwing rocker cuts it
// short. The output object is built anew for each input, so runs share no state.
constexpr double kGaugeMin = 0.0;
constexpr double kGaugeMax = 20.0;

// The order must match kNames in describe, which uses the enum value as an index.
enum class Kind { Log, Cell, Gauge, Label, Led, Rocker };

// Fields that a kind doesn't use hold zero, empty or false on both sides, so sameEvent can compare
// all five without looking at the kind.
struct Event {
  Kind kind;
  int index;  // list row, or gauge / label / LED / rocker number
  std::string text;
  double value;
  bool active;
};

// NaN never equals itself, so without the first test a correctly forwarded NaN would count as a
// mismatch.
bool sameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

std::string describe(const Event& e) {
  static const char* const kNames[] = {"log", "cell", "gauge", "label", "led", "rocker"};
  char value[64];
  std::snprintf(value, sizeof value, "%g", e.value);
  return std::string(kNames[static_cast<int>(e.kind)]) + "(" + std::to_string(e.index) + ", \"" + e.text + "\", " +
         value + ", " + (e.active ? "on" : "off") + ")";
}

bool sameEvent(const Event& a, const Event& b) {
  return a.kind == b.kind && a.index == b.index && a.text == b.text && sameValue(a.value, b.value) &&
         a.active == b.active;
}

// A type of its own lets checkRun catch just this error; any other exception from the decoder
// escapes and stops the fuzzer.
struct RockerFailure : std::runtime_error {
  RockerFailure() : std::runtime_error("Device not opened.") {}
};

// Records every call; the gauges clamp to their scale like the panel's do, a NaN leaves them still.
class RecordingOutput : public ChannelOutput {
 public:
  explicit RecordingOutput(int failingRocker) : failingRocker_(failingRocker) {}

  void appendLog(const std::string& line) override { events.push_back({Kind::Log, 0, line, 0, false}); }
  void setListCell(int row, const std::string& text) override { events.push_back({Kind::Cell, row, text, 0, false}); }
  // The event keeps the raw position while the stored one is clamped: 25.0 is recorded as 25.0,
  // but gaugePosition then returns 20.0.
  void setGaugePosition(int gauge, double position) override {
    require(gauge >= 1 && gauge <= 8, "gauge number out of range");
    events.push_back({Kind::Gauge, gauge, "", position, false});
    if (!std::isnan(position)) {
      positions_[gauge - 1] = position < kGaugeMin ? kGaugeMin : position > kGaugeMax ? kGaugeMax : position;
    }
  }
  // Reads leave no event, so the decoder may ask for a position as often as it likes; only changes
  // are compared.
  [[nodiscard]] double gaugePosition(int gauge) const override {
    require(gauge >= 1 && gauge <= 8, "gauge number out of range");
    return positions_[gauge - 1];
  }
  void setValueLabel(int gauge, const std::string& text) override {
    events.push_back({Kind::Label, gauge, text, 0, false});
  }
  void setLed(int led, bool active) override { events.push_back({Kind::Led, led, "", 0, active}); }
  // The event is stored before the throw, so the failing rocker's own call still counts among the
  // expected ones.
  void setRocker(int rocker, bool active) override {
    events.push_back({Kind::Rocker, rocker, "", 0, active});
    if (rocker == failingRocker_) {
      throw RockerFailure();
    }
  }

  std::vector<Event> events;

 private:
  int failingRocker_;
  double positions_[8] = {3.5, 3.5, 3.5, 3.5, 3.5, 3.5, 3.5, 3.5};
};

// printf's fixed format; NaN without its sign, the decimal point as the operator's settings say.
std::string fixed(double value, int precision, int width, const std::string& point) {
  std::string text;
  if (std::isnan(value)) {
    text = "nan";
  } else {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
    text = buffer;
    if (const auto dot = text.find('.'); dot != std::string::npos) {
      text.replace(dot, 1, point);
    }
  }
  // Padding goes on the left: with width 5, "nan" becomes two spaces and "nan", while "4.000"
  // already fills the width.
  if (text.size() < static_cast<std::size_t>(width)) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  }
  return text;
}

// The same rule as RecordingOutput::setGaugePosition, kept in step with it so that the expected
// labels match the positions the decoder reads back.
double clampLikeGauge(double value, double previous) {
  if (std::isnan(value)) {
    return previous;
  }
  return value < kGaugeMin ? kGaugeMin : value > kGaugeMax ? kGaugeMax : value;
}

// What the frame's bytes say, in the console's order.
std::vector<Event> expectedEvents(const std::vector<std::uint8_t>& frame, const std::string& point) {
  std::vector<Event> events;
  double shown[8];
  for (int k = 0; k < 8; ++k) {
    // Three header bytes come first, then four per channel, high byte first: channel 1 starts at
    // byte 7, and 41 A0 00 00 there gives 20.0.
    const std::size_t at = 3 + 4 * static_cast<std::size_t>(k);
    const std::uint32_t bits = (std::uint32_t{frame[at]} << 24) | (std::uint32_t{frame[at + 1]} << 16) |
                               (std::uint32_t{frame[at + 2]} << 8) | frame[at + 3];
    float value;
    std::memcpy(&value, &bits, sizeof value);
    const std::string text = fixed(value, 3, 5, point);
    events.push_back({Kind::Log, 0, "AI" + std::to_string(k) + "=" + text, 0, false});
    events.push_back({Kind::Cell, 1 + k, text, 0, false});
    events.push_back({Kind::Gauge, k + 1, "", value, false});
    // 3.5 is the starting position in RecordingOutput, so a NaN channel must end up with the label
    // "3.50". Both places have to change together.
    shown[k] = clampLikeGauge(value, 3.5);
  }
  // Labels follow only after all eight gauges have been set, and show the clamped position with
  // two decimals, not the received value.
  for (int m = 1; m <= 8; ++m) {
    events.push_back({Kind::Label, m, fixed(shown[m - 1], 2, 0, point), 0, false});
  }
  for (int k = 0; k < 4; ++k) {
    // Each input takes two bytes and only the low one counts: bytes 36, 38, 40 and 42. The outputs
    // below follow at 44, 46, 48 and 50.
    const std::uint8_t byte = frame[36 + 2 * static_cast<std::size_t>(k)];
    const std::string text = hexText(&byte, 1);
    events.push_back({Kind::Log, 0, "DI" + std::to_string(k) + "=" + text, 0, false});
    events.push_back({Kind::Cell, 10 + k, text, 0, false});
    events.push_back({Kind::Led, k + 1, "", 0, byte != 1});
  }
  for (int n = 1; n <= 4; ++n) {
    const std::uint8_t byte = frame[42 + 2 * static_cast<std::size_t>(n)];
    const std::string text = hexText(&byte, 1);
    events.push_back({Kind::Log, 0, "DO" + std::to_string(n) + "=" + text, 0, false});
    events.push_back({Kind::Cell, 14 + n, text, 0, false});
    events.push_back({Kind::Rocker, n, "", 0, byte == 1});
  }
  return events;
}

void checkRun(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return;
  }
  const std::uint8_t control = data[0];
  std::vector<std::uint8_t> frame(data + 1, data + size);
  if ((control & 0x01) != 0 && frame.size() >= 2) {
    const std::uint16_t crc = crcBitwise(frame.data(), frame.size() - 2);
    frame[frame.size() - 2] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[frame.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
  }
  const std::string point = (control & 0x02) != 0 ? "," : ".";
  const int failingRocker = (control >> 2) & 0x07;

  std::vector<Event> expected;
  const bool crcOk = frame.size() >= 2 && [&] {
    const std::uint16_t crc = crcBitwise(frame.data(), frame.size() - 2);
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
  }();
  // Slave 1's read-all answer decodes; its other answers and every other slave's change nothing.
  const bool whole = crcOk && frame.size() >= 4;
  const bool readAll = whole && frame.size() == 53 && frame[0] == 0x01 && frame[1] == 0x03 && frame[2] == 0x30;
  if (!whole) {
    expected.push_back({Kind::Log, 0, "CRC校验失败！", 0, false});
  } else if (readAll) {
    expected = expectedEvents(frame, point);
  } else if (frame[0] == 0x01 && frame[1] == 0x03 && frame.size() < 53) {
    expected.push_back({Kind::Log, 0, "数据长度错误！", 0, false});
  } else if (frame[0] == 0x01 && frame[1] == 0x03) {
    // Slave 1's own answer of another length: said so, and how long it is.
    expected.push_back({Kind::Log, 0, "数据长度错误！", 0, false});
    expected.push_back({Kind::Log, 0,
                        "本站应答长度不符：功能03 字节数" + BytesToHexText(&frame[2], 1).substr(0, 2) + " 共" +
                            std::to_string(frame.size()) + "字节（读取应答为53字节）",
                        0, false});
  } else {
    const Answer answer = classifyAnswer(frame, 1);
    require(answer.kind != AnswerKind::ReadAll && answer.kind != AnswerKind::CrcFailed, "a whole frame misjudged");
    const std::string note = answerNote(answer);
    const std::string line = answer.kind == AnswerKind::RelayEcho ? "数据长度错误！" : note;
    if (!line.empty()) expected.push_back({Kind::Log, 0, line, 0, false});
  }
  bool expectThrow = false;
  if (readAll && failingRocker >= 1 && failingRocker <= 4) {
    // The error from the rocker's handler ends the decoding right after that rocker.
    expected.resize(expected.size() - 3 * static_cast<std::size_t>(4 - failingRocker));
    expectThrow = true;
  }

  // The decoder gets a buffer of exactly the frame's size, so ASan sees any read past its end.
  RecordingOutput out(failingRocker);
  NumberFormat format;
  format.decimalPoint = point;
  bool threw = false;
  try {
    DecodeChannelStatus(frame, 1, out, format);
  } catch (const RockerFailure&) {
    threw = true;
  }
  require(threw == expectThrow,
          threw ? "the decoder let an error out that nobody raised" : "the rocker's error did not reach the caller");

  const auto& actual = out.events;
  for (std::size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
    if (!sameEvent(actual[i], expected[i])) {
      fail("call " + std::to_string(i) + " of " + std::to_string(frame.size()) + "-byte frame: got " +
           describe(actual[i]) + ", expected " + describe(expected[i]));
    }
  }
  if (actual.size() != expected.size()) {
    fail(std::to_string(actual.size()) + " calls for a " + std::to_string(frame.size()) + "-byte frame, expected " +
         std::to_string(expected.size()));
  }
}

}  // namespace
}  // namespace kqt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kqt::fuzz::checkRun(data, size);
  return 0;
}
