/*
 * Tells what kind of request a frame is from its bytes alone: classifyRequest tries the kinds in
 * turn, and relayWriteOf also yields the relay and the value.
 */
#include "tools/diagnostics/frameclass.h"

#include "protocol/answer.h"
#include "protocol/frameformat.h"

namespace kqt::diag {
namespace {

bool crcMatches(const Bytes& frame) noexcept { return frame.size() >= 3 && checkMatches(frame.data(), frame.size()); }

// High byte first; the frame must reach past offset + 1, which the caller's size check ensures.
std::uint16_t wordAt(const Bytes& frame, std::size_t offset) noexcept {
  return static_cast<std::uint16_t>((frame[offset] << 8) | frame[offset + 1]);
}

}  // namespace

RequestKind classifyRequest(const Bytes& frame) noexcept {
  if (frame.size() == kWorkingModeFrameSize && frame[0] == kWorkingModeLead0 && frame[1] == kWorkingModeLead1) {
    return RequestKind::WorkingMode;
  }
  if (frame.size() == kReadRequestSize && frame[1] == kReadFunction && crcMatches(frame)) return RequestKind::Read;
  if (relayWriteOf(frame)) return RequestKind::RelayWrite;
  return RequestKind::Other;
}

std::optional<RelayWrite> relayWriteOf(const Bytes& frame) noexcept {
  // address, 0x10, register, quantity 1, byte count 2, value, CRC
  if (frame.size() != kRelayWriteSize || frame[1] != kWriteFunction || wordAt(frame, 4) != 1 || frame[6] != 2 ||
      !crcMatches(frame)) {
    return std::nullopt;
  }
  const int relay = relayOfRegister(wordAt(frame, 2));
  // Zero stands for a register of no relay, so classifyRequest calls a well-formed write to it
  // Other.
  if (relay == 0) return std::nullopt;
  return RelayWrite{relay, wordAt(frame, 7)};
}

}  // namespace kqt::diag
