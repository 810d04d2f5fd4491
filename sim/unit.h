#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/bytes.h"

namespace kqt::sim {

using Seconds = std::chrono::duration<double>;

inline constexpr int kAnalogueChannels = 8;
inline constexpr int kDigitalInputs = 4;
inline constexpr int kRelays = 4;
inline constexpr std::uint16_t kRegisterCount = 24;
inline constexpr std::uint16_t kFirstDigitalInputRegister = 16;
inline constexpr std::uint16_t kFirstRelayRegister = 20;

// The unit's answer to a request it cannot serve (Modbus exception codes).
inline constexpr std::uint8_t kIllegalFunction = 0x01;
inline constexpr std::uint8_t kIllegalDataAddress = 0x02;
inline constexpr std::uint8_t kIllegalDataValue = 0x03;

enum class WorkMode { Modbus = 0, DataCentre = 1 };

struct UnitConfig {
  std::uint8_t address = 1;
  // Fixed currents in mA; without them every channel sweeps slowly between 4 and 20 mA.
  std::optional<std::array<float, kAnalogueChannels>> fixedAi;
  // Whole register values of DI0-DI3; the console shows the low byte.
  std::array<std::uint16_t, kDigitalInputs> di{0, 1, 0, 1};
  // Whole register values of DO1-DO4 at start; function 0x10 changes them.
  std::array<std::uint16_t, kRelays> relays{};
  // How long the unit takes after a mode-0 frame before it answers Modbus again.
  Seconds modeSwitch{0};
  // How much later than its turnaround its answers start: a slow unit.
  std::chrono::milliseconds answerDelay{0};
};

inline constexpr long kMaxAnswerDelayMs = 60000;

// The current of channel `channel` at `elapsed` when it sweeps: 12 mA +- 8 mA, each channel with
// a period and phase of its own so that the gauges move apart. Units on one line sweep apart too:
// the unit's address shifts every channel's period and phase (address 1 shifts nothing).
[[nodiscard]] float sweepValue(int channel, Seconds elapsed, int unitAddress = 1) noexcept;

// What the unit made of one frame: the bytes it answers (none for silence) and a short note.
struct Reply {
  Bytes answer;
  std::string note;
};

// True when the last two bytes are the CRC of those before, the low-order byte first.
[[nodiscard]] bool crcMatches(const std::uint8_t* data, std::size_t size) noexcept;

// True for nine bytes laid out as a working-mode frame (AA 55 00 05 E0 50 mm 01 ss), whatever mm
// and ss hold; the sum is checked by the unit.
[[nodiscard]] bool looksLikeWorkingModeFrame(const std::uint8_t* data, std::size_t size) noexcept;

// Whatever takes the frames the line delimits: one unit, or every unit on a shared line.
class FrameHandler {
 public:
  virtual ~FrameHandler() = default;
  // Handles one frame as the line delimited it. `elapsed` is the time since the line started.
  [[nodiscard]] virtual Reply handleFrame(const Bytes& frame, Seconds elapsed) = 0;
};

// The KQT5706 as a Modbus RTU slave: registers 0-23, functions 0x03 and 0x10, and the
// working-mode frame outside Modbus.
class Unit : public FrameHandler {
 public:
  explicit Unit(UnitConfig config);

  [[nodiscard]] Reply handleFrame(const Bytes& frame, Seconds elapsed) override;

  [[nodiscard]] WorkMode mode() const noexcept { return mode_; }
  [[nodiscard]] std::uint8_t address() const noexcept { return config_.address; }
  [[nodiscard]] std::uint16_t registerValue(std::uint16_t index, Seconds elapsed) const;

  // What the control channel changes behind the console's back. Channels and relays are checked
  // by the caller: AIN 0-7, DI 0-3, relays 1-4.
  void fixAnalogue(int channel, float milliamps) noexcept;
  // A damped input: from the first request after each change of its value, AIN `channel` follows
  // it with a first-order lag of time constant `tau` (zero: at once, as without).
  void setLag(int channel, Seconds tau) noexcept;
  void setDigitalInput(int channel, std::uint16_t value) noexcept;
  void setRelay(int relay, std::uint16_t value) noexcept;
  // A stuck relay echoes writes as usual but keeps its state.
  void setStuck(int relay, bool stuck) noexcept;
  // While looped, DI(relay - 1) reads 1 when the relay is on and 0 when it is off.
  void setLoop(int relay, bool looped) noexcept;
  // A silent unit still carries requests out but withholds its answers.
  void setSilent(bool silent) noexcept { silent_ = silent; }
  [[nodiscard]] bool silent() const noexcept { return silent_; }
  void setAnswerDelay(std::chrono::milliseconds delay) noexcept { config_.answerDelay = delay; }
  [[nodiscard]] std::chrono::milliseconds answerDelay() const noexcept { return config_.answerDelay; }

 private:
  Reply handleWorkingModeFrame(const Bytes& frame, Seconds elapsed);
  Reply handleModbus(const Bytes& frame, Seconds elapsed);
  Reply readRegisters(const Bytes& frame, Seconds elapsed);
  Reply writeRegisters(const Bytes& frame);
  Reply exception(const Bytes& frame, std::uint8_t code, const std::string& why) const;
  [[nodiscard]] float analogueValue(int channel, Seconds elapsed) const noexcept;

  UnitConfig config_;
  WorkMode mode_ = WorkMode::Modbus;
  Seconds modbusFrom_{0};  // the mode-0 frame's switch ends here
  std::array<std::optional<float>, kAnalogueChannels> fixed_{};
  struct Lag {
    Seconds tau{0};
    float from = 0;                // the value the change started from
    std::optional<Seconds> start;  // when it started; none until the next request
  };
  std::array<Lag, kAnalogueChannels> lags_{};
  Seconds lastElapsed_{0};  // of the latest frame handled
  std::array<std::uint16_t, kDigitalInputs> di_{};
  std::array<std::uint16_t, kRelays> relays_{};
  std::array<bool, kRelays> stuck_{};
  std::array<bool, kRelays> looped_{};
  bool silent_ = false;
};

}  // namespace kqt::sim
