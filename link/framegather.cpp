#include "link/framegather.h"

#include "protocol/answer.h"
#include "protocol/envelope.h"

namespace kqt {

std::optional<std::size_t> rtuAnswerSize(const std::uint8_t* frame, std::size_t size) noexcept {
  if (size < 2) return std::size_t{0};
  const std::uint8_t function = frame[1];
  if ((function & 0x80) != 0) return std::size_t{5};  // address, function, exception code, check
  switch (function) {
    // Reads: address, function, byte count, the bytes, check.
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x0C:
    case 0x11:
    case 0x14:
    case 0x15:
    case 0x17:
      if (size < 3) return std::size_t{0};
      return std::size_t{5} + frame[2];
    // Writes echo address, register or coil, value or count: 8 bytes.
    case 0x05:
    case 0x06:
    case 0x08:
    case 0x0B:
    case 0x0F:
    case 0x10: return std::size_t{8};
    case 0x07: return std::size_t{5};
    case 0x16: return std::size_t{10};
    default: return std::nullopt;
  }
}

Front judgeFront(const Bytes& gathered) noexcept {
  const auto length = rtuAnswerSize(gathered.data(), gathered.size());
  if (!length) return {FrontKind::Unframed, gathered.size()};
  if (*length == 0 || gathered.size() < *length) return {FrontKind::Incomplete, 0};
  if (!checkMatches(gathered.data(), *length)) return {FrontKind::Unframed, gathered.size()};
  return {FrontKind::Whole, *length};
}

Front judgeMbapFront(const Bytes& gathered) noexcept {
  const std::size_t size = MbapEnvelope::AnnouncedSize(gathered.data(), gathered.size());
  // The protocol id, bytes 2 and 3, is 0 in every Modbus TCP frame.
  const bool modbus = (gathered.size() < 3 || gathered[2] == 0) && (gathered.size() < 4 || gathered[3] == 0);
  if (!modbus) return {FrontKind::Unframed, gathered.size()};
  if (size == 0) return {FrontKind::Incomplete, 0};
  // The length counts the unit id and at least a function code.
  if (size < MbapEnvelope::kHeaderSize + 1 || size > MbapEnvelope::kMaxFrameSize) {
    return {FrontKind::Unframed, gathered.size()};
  }
  if (gathered.size() < size) return {FrontKind::Incomplete, 0};
  return {FrontKind::Whole, size};
}

}  // namespace kqt
