#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "link/seriallink.h"
#include "protocol/bytes.h"

namespace kqt {

// A Modbus TCP gateway answers for the units behind it: 0x0A when it has no path to the unit's
// line, 0x0B when the unit did not answer it in time. Either is no unit, said at once.
inline constexpr std::uint8_t kGatewayPathUnavailable = 0x0A;
inline constexpr std::uint8_t kGatewayTargetFailed = 0x0B;

// A gateway answers every request, with 0x0B for an absent unit after its own wait on the line: a
// tool waits for that answer up to this long, and goes on as soon as it comes.
inline constexpr std::chrono::milliseconds kGatewayAnswerWait{1000};

// The gateway exception code of `frame` (an RTU frame with its check) from `unit`, if it is one.
[[nodiscard]] std::optional<std::uint8_t> gatewayException(const Bytes& frame, int unit) noexcept;

// What a tool that reads RTU frames sees of a link: on a serial line or an RTU-over-network link
// the bytes as they came; through a Modbus TCP gateway each whole MBAP frame as the RTU frame a
// serial line would carry (unit id, PDU, CRC), so the tools' searches work alike on every link.
// Bytes that are no MBAP frame pass as they are; the start of a frame waits for its rest.
class GatewayUnwrap {
 public:
  // Whether the link open now speaks Modbus TCP; read at each opening.
  void follow(const SerialLink& link) {
    mbap_ = link.Framing() == AnswerFraming::Mbap;
    pending_.clear();
  }
  [[nodiscard]] bool mbap() const noexcept { return mbap_; }

  // The RTU form of what came, the bytes of a frame still coming held back.
  [[nodiscard]] Bytes take(const Bytes& came);
  void clear() noexcept { pending_.clear(); }

 private:
  bool mbap_ = false;
  Bytes pending_;
};

}  // namespace kqt
