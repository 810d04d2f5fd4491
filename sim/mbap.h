#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/bytes.h"

namespace kqt::sim {

// The MBAP header of Modbus TCP: transaction id, protocol id (0), the length of what follows
// (unit id and PDU), and the unit id.
inline constexpr std::size_t kMbapHeaderSize = 7;
// The longest length field a gateway takes; a longer one is not Modbus.
inline constexpr std::uint16_t kMaxMbapLength = 260;
// The gateway's own exception: the unit on its line did not answer.
inline constexpr std::uint8_t kGatewayTargetFailed = 0x0B;

struct MbapRequest {
  enum class State { Incomplete, Whole, Malformed };
  State state = State::Incomplete;
  std::size_t size = 0;  // bytes the frame takes at the buffer's start, when whole
  std::uint16_t transaction = 0;
  std::uint8_t unit = 0;
  Bytes pdu;
  std::string why;  // what is wrong with a malformed header
};

// The first Modbus TCP frame at the start of `data`: whole, not yet whole, or a header no
// gateway accepts (protocol id not 0, length 0, 1 or over 260).
[[nodiscard]] MbapRequest takeMbapRequest(const std::uint8_t* data, std::size_t size);

// The RTU frame a gateway puts on its line for a request: unit id, PDU, CRC.
[[nodiscard]] Bytes rtuFromMbap(std::uint8_t unit, const Bytes& pdu);

// The Modbus TCP answer: the request's transaction id and unit id before `pdu`.
[[nodiscard]] Bytes mbapFrame(std::uint16_t transaction, std::uint8_t unit, const Bytes& pdu);

}  // namespace kqt::sim
