/*
 * Recognises a gateway's refusal in an RTU frame and turns a stream of MBAP frames into RTU
 * frames. GatewayUnwrap gathers bytes in pending_, takes whole frames off its front and leaves an
 * incomplete one for the next take().
 */
#include "tools/scan/gatewayframes.h"

#include "link/framegather.h"
#include "protocol/envelope.h"
#include "protocol/frameformat.h"

namespace kqt {

std::optional<std::uint8_t> gatewayException(const Bytes& frame, int unit) noexcept {
  // The size is tested first, so the indexed bytes exist; the high bit of the function byte marks
  // a Modbus exception.
  if (frame.size() != kExceptionSize || frame[0] != unitByte(unit) || (frame[1] & 0x80U) == 0 ||
      !RtuEnvelope::Open(frame.data(), frame.size(), unitByte(unit)).whole()) {
    return std::nullopt;
  }
  const std::uint8_t code = frame[2];
  if (code != kGatewayPathUnavailable && code != kGatewayTargetFailed) return std::nullopt;
  return code;
}

Bytes GatewayUnwrap::take(const Bytes& came) {
  if (!mbap_) return came;
  pending_.insert(pending_.end(), came.begin(), came.end());
  Bytes rtu;
  while (!pending_.empty()) {
    const Front front = judgeMbapFront(pending_);
    if (front.kind == FrontKind::Incomplete) break;
    const auto end = pending_.begin() + static_cast<long>(front.size);
    if (front.kind == FrontKind::Whole) {
      // Byte 6 of the MBAP header is the unit id, so the frame is opened against its own unit.
      const Opened opened = MbapEnvelope().open(pending_.data(), front.size, pending_[6]);
      if (!opened.whole()) {
        rtu.insert(rtu.end(), pending_.begin(), end);
        pending_.erase(pending_.begin(), end);
        continue;
      }
      const Bytes frame = RtuEnvelope::Wrap(opened.unit, Bytes(opened.pdu, opened.pdu + opened.pduSize));
      rtu.insert(rtu.end(), frame.begin(), frame.end());
    } else {
      rtu.insert(rtu.end(), pending_.begin(), end);
    }
    pending_.erase(pending_.begin(), end);
  }
  return rtu;
}

}  // namespace kqt
