#include "sim/mbap.h"

#include <algorithm>

#include "protocol/modbuscrc.h"

namespace kqt::sim {

MbapRequest takeMbapRequest(const std::uint8_t* data, std::size_t size) {
  MbapRequest request;
  if (size < kMbapHeaderSize) return request;
  const auto word = [&](std::size_t at) { return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]); };
  const std::uint16_t protocol = word(2);
  const std::uint16_t length = word(4);
  if (protocol != 0) {
    request.state = MbapRequest::State::Malformed;
    request.why = "protocol id " + std::to_string(protocol) + ", not 0";
    return request;
  }
  // The length counts the unit id and the PDU; a PDU holds at least its function code.
  if (length < 2 || length > kMaxMbapLength) {
    request.state = MbapRequest::State::Malformed;
    request.why = "length " + std::to_string(length);
    return request;
  }
  const std::size_t whole = 6 + std::size_t{length};
  if (size < whole) return request;
  request.state = MbapRequest::State::Whole;
  request.size = whole;
  request.transaction = word(0);
  request.unit = data[6];
  request.pdu.assign(data + kMbapHeaderSize, data + whole);
  return request;
}

// Sized first and filled in place: an insert behind a braced start draws a false out-of-bounds
// warning from GCC 12 at -O3.
Bytes rtuFromMbap(std::uint8_t unit, const Bytes& pdu) {
  Bytes frame(1 + pdu.size());
  frame[0] = unit;
  std::copy(pdu.begin(), pdu.end(), frame.begin() + 1);
  const Bytes crc = ModbusCrc16(frame);
  frame.insert(frame.end(), crc.begin(), crc.end());
  return frame;
}

Bytes mbapFrame(std::uint16_t transaction, std::uint8_t unit, const Bytes& pdu) {
  const auto length = static_cast<std::uint16_t>(pdu.size() + 1);
  Bytes frame(kMbapHeaderSize + pdu.size());
  frame[0] = static_cast<std::uint8_t>(transaction >> 8);
  frame[1] = static_cast<std::uint8_t>(transaction & 0xFF);
  frame[4] = static_cast<std::uint8_t>(length >> 8);
  frame[5] = static_cast<std::uint8_t>(length & 0xFF);
  frame[6] = unit;
  std::copy(pdu.begin(), pdu.end(), frame.begin() + kMbapHeaderSize);
  return frame;
}

}  // namespace kqt::sim
