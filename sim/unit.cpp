/*
 * Answers frames as one Modbus RTU unit whose values depend on the time passed in. handleFrame()
 * is the way in: it starts waiting lags, looks for a working-mode frame, applies the current mode,
 * and leaves the rest to handleModbus(), which checks the frame and passes it to the read or write
 * code. The setters change the same state between frames and take the time of the latest frame as
 * the present. Silence is an empty answer with a note that gives the reason. The silent flag and
 * the answer delay do not alter the reply made here.
 */
#include "sim/unit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "protocol/hextext.h"
#include "protocol/modbuscrc.h"

namespace kqt::sim {
namespace {

constexpr std::uint8_t kReadHoldingRegisters = 0x03;
constexpr std::uint8_t kWriteMultipleRegisters = 0x10;
constexpr std::uint8_t kBroadcastAddress = 0;
// Modbus limits on one request: 125 registers read, 123 written.
constexpr unsigned kMaxReadQuantity = 125;
constexpr unsigned kMaxWriteQuantity = 123;
// Address 1, function 1, start 2, quantity 2 and CRC 2 bytes.
constexpr std::size_t kReadRequestSize = 8;
// Address 1, function 1, start 2, quantity 2 and byte count 1; the register data begins at this
// offset.
constexpr std::size_t kWriteHeaderSize = 7;
constexpr std::size_t kWorkingModeFrameSize = 9;
constexpr std::uint8_t kWorkingModePattern[] = {0xAA, 0x55, 0x00, 0x05, 0xE0, 0x50};

constexpr double kPi = 3.14159265358979323846;

// High byte first: 0x01 0x10 gives 272. There is no bounds check, so callers settle the frame's
// length before they read words.
std::uint16_t wordAt(const Bytes& frame, std::size_t offset) {
  return static_cast<std::uint16_t>((frame[offset] << 8) | frame[offset + 1]);
}

void appendWord(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xFFU));
}

// The low-order byte of the CRC comes first in an RTU frame.
void appendCrc(Bytes& out) {
  // Computed before the first push, since the CRC must not cover its own bytes.
  const std::uint16_t crc = modbusCrcValue(out.data(), out.size());
  out.push_back(static_cast<std::uint8_t>(crc & 0xFFU));
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
}

std::uint32_t floatBits(float value) {
  std::uint32_t bits;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

std::string rangeText(unsigned start, unsigned quantity) {
  // A quantity of 0 would wrap here; callers turn it away before they ask for the text.
  const unsigned last = start + quantity - 1;
  return quantity == 1 ? "register " + std::to_string(start)
                       : "registers " + std::to_string(start) + "-" + std::to_string(last);
}

}  // namespace

float sweepValue(int channel, Seconds elapsed, int unitAddress) noexcept {
  const int shift = unitAddress - 1;
  const double period = 20.0 + 6.0 * channel + 0.37 * shift;
  const double phase = 0.7 * channel + 2.3 * shift;
  return static_cast<float>(12.0 + 8.0 * std::sin(2.0 * kPi * elapsed.count() / period + phase));
}

bool crcMatches(const std::uint8_t* data, std::size_t size) noexcept {
  if (size < 2) return false;
  const std::uint16_t crc = modbusCrcValue(data, size - 2);
  return data[size - 2] == (crc & 0xFFU) && data[size - 1] == (crc >> 8);
}

bool looksLikeWorkingModeFrame(const std::uint8_t* data, std::size_t size) noexcept {
  // The size test comes first, so the comparison and data[7] stay inside the buffer.
  return size == kWorkingModeFrameSize && std::memcmp(data, kWorkingModePattern, sizeof kWorkingModePattern) == 0 &&
         data[7] == 0x01;
}

Unit::Unit(UnitConfig config) : config_(config), di_(config.di), relays_(config.relays) {
  if (config_.address == kBroadcastAddress) {
    throw std::invalid_argument("the unit needs an address of its own, 0 is broadcast");
  }
  if (config_.fixedAi) {
    for (std::size_t i = 0; i < fixed_.size(); ++i) fixed_[i] = (*config_.fixedAi)[i];
  }
}

float Unit::analogueValue(int channel, Seconds elapsed) const noexcept {
  const auto& fixed = fixed_[static_cast<std::size_t>(channel)];
  const float set = fixed ? *fixed : sweepValue(channel, elapsed, config_.address);
  const Lag& lag = lags_[static_cast<std::size_t>(channel)];
  // A sweeping channel ignores its lag; damping applies to fixed values.
  if (lag.tau <= Seconds(0) || !fixed) return set;
  // The change has not met a request yet, so the input still shows the old value.
  if (!lag.start) return lag.from;
  const double since = std::max(0.0, (elapsed - *lag.start).count());
  // From 4 to 20 mA with tau 10 s, the approach after 10 s is 0.632 and the input reads about 14.1
  // mA.
  const double approach = 1.0 - std::exp(-since / lag.tau.count());
  return static_cast<float>(static_cast<double>(lag.from) + (static_cast<double>(set) - lag.from) * approach);
}

void Unit::fixAnalogue(int channel, float milliamps) noexcept {
  Lag& lag = lags_[static_cast<std::size_t>(channel)];
  if (lag.tau > Seconds(0)) {
    // From where the input stands now, as the latest request saw it.
    const auto& fixed = fixed_[static_cast<std::size_t>(channel)];
    // Must run before fixed_ takes the new target, because analogueValue() works from the old one.
    // A change in the middle of a lag thus goes on from the value reached, without a jump.
    lag.from = fixed ? analogueValue(channel, lastElapsed_) : sweepValue(channel, lastElapsed_, config_.address);
    // Left empty so that the next handleFrame() starts the clock.
    lag.start.reset();
  }
  fixed_[static_cast<std::size_t>(channel)] = milliamps;
}

void Unit::setLag(int channel, Seconds tau) noexcept {
  // The input stays where it stands; only its next changes are damped.
  auto& fixed = fixed_[static_cast<std::size_t>(channel)];
  // The value reached becomes the target as well: an input at 14.1 mA on its way to 20 stays at
  // 14.1. A sweeping channel goes on sweeping.
  if (fixed) fixed = analogueValue(channel, lastElapsed_);
  Lag& lag = lags_[static_cast<std::size_t>(channel)];
  lag = Lag{};
  lag.tau = tau;
  if (fixed) lag.from = *fixed;
}

void Unit::setDigitalInput(int channel, std::uint16_t value) noexcept {
  di_[static_cast<std::size_t>(channel)] = value;
}

// Relays count from 1, the array from 0. This sets a stuck relay too; the stuck flag holds back
// Modbus writes alone.
void Unit::setRelay(int relay, std::uint16_t value) noexcept { relays_[static_cast<std::size_t>(relay - 1)] = value; }

void Unit::setStuck(int relay, bool stuck) noexcept { stuck_[static_cast<std::size_t>(relay - 1)] = stuck; }

void Unit::setLoop(int relay, bool looped) noexcept { looped_[static_cast<std::size_t>(relay - 1)] = looped; }

std::uint16_t Unit::registerValue(std::uint16_t index, Seconds elapsed) const {
  if (index < kFirstDigitalInputRegister) {
    // AIk spans registers 2k and 2k+1; the first holds the float's high half.
    const std::uint32_t bits = floatBits(analogueValue(index / 2, elapsed));
    // 12.0 mA is 0x41400000, so the even register reads 0x4140 and the odd one 0x0000.
    return static_cast<std::uint16_t>(index % 2 == 0 ? bits >> 16 : bits & 0xFFFFU);
  }
  if (index < kFirstRelayRegister) {
    // Register 17 gives channel 1. The same index then picks the relay, which relies on there
    // being as many relays as inputs.
    const std::size_t channel = index - kFirstDigitalInputRegister;
    // A wire from relay N's contact to DI(N-1): the input sees whether the relay is on.
    if (looped_[channel]) return relays_[channel] != 0 ? 1 : 0;
    return di_[channel];
  }
  if (index < kRegisterCount) {
    return relays_[index - kFirstRelayRegister];
  }
  // A read request cannot get here, since readRegisters() checks the range first.
  throw std::out_of_range("register " + std::to_string(index) + " is not in the map");
}

Reply Unit::handleFrame(const Bytes& frame, Seconds elapsed) {
  // Done before the frame is judged, so a frame with a bad CRC or for another address also moves
  // the time on and starts waiting lags.
  lastElapsed_ = elapsed;
  for (Lag& lag : lags_) {
    if (lag.tau > Seconds(0) && !lag.start) lag.start = elapsed;
  }
  // Tested before the mode, or a unit in data-centre mode could not be brought back to Modbus.
  if (looksLikeWorkingModeFrame(frame.data(), frame.size())) {
    return handleWorkingModeFrame(frame, elapsed);
  }
  if (mode_ == WorkMode::DataCentre) {
    std::string text;
    for (std::uint8_t byte : frame) {
      text += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '.';
    }
    return {{}, "mode 1: to the data centre, " + std::to_string(frame.size()) + " bytes \"" + text + "\""};
  }
  // With a switch time of 5 s and a mode-0 frame at 100 s, frames before 105 s are ignored and one
  // at 105 s is handled.
  if (elapsed < modbusFrom_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(modbusFrom_ - elapsed);
    return {{}, "switching to Modbus after the mode-0 frame, " + std::to_string(left.count()) + " ms left, ignored"};
  }
  return handleModbus(frame, elapsed);
}

Reply Unit::handleWorkingModeFrame(const Bytes& frame, Seconds elapsed) {
  unsigned sum = 0;
  // Adds up all bytes but the last. For mode 0 the first eight sum to 0x235, so the last must be
  // 0x35; for mode 1 it must be 0x36.
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) sum += frame[i];
  if (frame.back() != (sum & 0xFFU)) {
    return {{}, "working-mode frame with a wrong sum, ignored"};
  }
  // The unit switches without answering; the console does not look for an answer.
  switch (frame[6]) {
    case 0:
      mode_ = WorkMode::Modbus;
      // The mode changes at once, but handleFrame() holds Modbus back until this time. Another
      // mode-0 frame starts the wait again.
      modbusFrom_ = elapsed + config_.modeSwitch;
      return {{}, "working mode 0: Modbus"};
    case 1: mode_ = WorkMode::DataCentre; return {{}, "working mode 1: data centre, Modbus requests go unanswered"};
    default: return {{}, "unknown working mode " + std::to_string(frame[6]) + ", ignored"};
  }
}

Reply Unit::handleModbus(const Bytes& frame, Seconds elapsed) {
  // Address, function and the two CRC bytes are the least a Modbus frame holds.
  if (frame.size() < 4) {
    return {{}, "too short for a frame, ignored"};
  }
  // Comes before the address and function are looked at, as neither means anything in a damaged
  // frame.
  if (!crcMatches(frame.data(), frame.size())) {
    return {{}, "CRC error, ignored"};
  }
  if (frame[0] != config_.address && frame[0] != kBroadcastAddress) {
    return {{}, "for address " + std::to_string(frame[0]) + ", ignored"};
  }
  Reply reply;
  switch (frame[1]) {
    case kReadHoldingRegisters:
      if (frame[0] == kBroadcastAddress) {
        return {{}, "read to the broadcast address, ignored"};
      }
      reply = readRegisters(frame, elapsed);
      break;
    case kWriteMultipleRegisters: reply = writeRegisters(frame); break;
    default: reply = exception(frame, kIllegalFunction, "function 0x" + ByteToHex(frame[1]) + " unknown"); break;
  }
  // A broadcast write has been carried out by now; just its answer is dropped, and an exception is
  // dropped likewise.
  if (frame[0] == kBroadcastAddress && !reply.answer.empty()) {
    reply.answer.clear();
    reply.note += " (broadcast, no answer)";
  }
  return reply;
}

Reply Unit::readRegisters(const Bytes& frame, Seconds elapsed) {
  // A frame of the wrong length is broken, not a request: bytes joined on the line (a stray 0x00
  // after a whole request even keeps the CRC right) or a request cut short. No answer.
  if (frame.size() != kReadRequestSize) {
    return {{}, "read request of " + std::to_string(frame.size()) + " bytes, not 8: a broken frame, ignored"};
  }
  const unsigned start = wordAt(frame, 2);
  const unsigned quantity = wordAt(frame, 4);
  // Checked before the range, so that rangeText() gets a quantity of at least 1.
  if (quantity == 0 || quantity > kMaxReadQuantity) {
    return exception(frame, kIllegalDataValue, "read of " + std::to_string(quantity) + " registers");
  }
  // The sum is taken in unsigned, so a start of 65535 cannot wrap round to a low register. Start
  // 20 with 4 registers just fits; start 21 with 4 does not.
  if (start + quantity > kRegisterCount) {
    return exception(frame, kIllegalDataAddress, "read of " + rangeText(start, quantity) + " beyond register 23");
  }
  Bytes answer{frame[0], frame[1], static_cast<std::uint8_t>(2 * quantity)};
  for (unsigned r = start; r < start + quantity; ++r) {
    appendWord(answer, registerValue(static_cast<std::uint16_t>(r), elapsed));
  }
  appendCrc(answer);
  return {answer, "read " + rangeText(start, quantity)};
}

Reply Unit::writeRegisters(const Bytes& frame) {
  // handleModbus() promises just 4 bytes, so the first test must guard the read of frame[6]. Two
  // registers have a byte count of 4 and need 7 + 4 + 2 = 13 bytes.
  if (frame.size() < kWriteHeaderSize + 2 || frame.size() != kWriteHeaderSize + frame[6] + 2U) {
    return {{},
            "write request of " + std::to_string(frame.size()) + " bytes, not the " +
                (frame.size() < kWriteHeaderSize + 2 ? std::string("9 or more")
                                                     : std::to_string(kWriteHeaderSize + frame[6] + 2U)) +
                " its byte count gives: a broken frame, ignored"};
  }
  const unsigned start = wordAt(frame, 2);
  const unsigned quantity = wordAt(frame, 4);
  const unsigned byteCount = frame[6];
  // The frame's length already agrees with the byte count. Once that equals twice the quantity,
  // the word reads below stay inside the data.
  if (quantity == 0 || quantity > kMaxWriteQuantity || byteCount != 2 * quantity) {
    return exception(frame, kIllegalDataValue,
                     "write of " + std::to_string(quantity) + " registers with " + std::to_string(byteCount) +
                         " data bytes in a frame of " + std::to_string(frame.size()));
  }
  if (start < kFirstRelayRegister || start + quantity > kRegisterCount) {
    return exception(frame, kIllegalDataAddress, "write of " + rangeText(start, quantity) + " outside relays 20-23");
  }
  // All values are checked before the first relay changes, so a refused write leaves every relay
  // as it was.
  for (unsigned i = 0; i < quantity; ++i) {
    const std::uint16_t value = wordAt(frame, kWriteHeaderSize + 2 * i);
    if (value > 1) {
      return exception(frame, kIllegalDataValue,
                       "relay register " + std::to_string(start + i) + " takes 0 or 1, not " + std::to_string(value));
    }
  }
  std::string note = "write";
  for (unsigned i = 0; i < quantity; ++i) {
    const std::uint16_t value = wordAt(frame, kWriteHeaderSize + 2 * i);
    const std::size_t relay = start + i - kFirstRelayRegister;
    note += " DO" + std::to_string(relay + 1) + "=" + std::to_string(value);
    if (stuck_[relay]) {
      note += " (stuck, stays " + std::to_string(relays_[relay]) + ")";
      // Skips the store but not the answer, which reports the write as done.
      continue;
    }
    relays_[relay] = value;
  }
  // The standard answer echoes address, function, start and quantity.
  Bytes answer(frame.begin(), frame.begin() + 6);
  appendCrc(answer);
  return {answer, note};
}

Reply Unit::exception(const Bytes& frame, std::uint8_t code, const std::string& why) const {
  // The function code comes back with its top bit set, 0x03 as 0x83, which marks the answer as an
  // exception.
  Bytes answer{frame[0], static_cast<std::uint8_t>(frame[1] | 0x80U), code};
  appendCrc(answer);
  return {answer, why + ": exception 0x" + ByteToHex(code)};
}

}  // namespace kqt::sim
