/*
 * Puts a Modbus PDU into a transport frame and takes it out again, for the serial line and for
 * Modbus TCP. Wrapping copies the PDU into a new buffer, while opening copies nothing and returns
 * a pointer into the caller's bytes. Both ways of opening check the size, then the frame's
 * integrity, and compare the unit last, so a whole frame from another unit still hands over its
 * PDU. Only the MBAP side keeps state, the transaction counter that wrapping advances.
 */
#include "protocol/envelope.h"

#include <stdexcept>

#include "protocol/answer.h"
#include "protocol/modbuscrc.h"

namespace kqt {
namespace {

constexpr std::size_t kFunctionSize = 1;

std::uint16_t wordAt(const std::uint8_t* frame, std::size_t offset) noexcept {
  return static_cast<std::uint16_t>((frame[offset] << 8) | frame[offset + 1]);
}

void appendWord(Bytes& frame, std::size_t value) {
  frame.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFFU));
  frame.push_back(static_cast<std::uint8_t>(value & 0xFFU));
}

}  // namespace

std::uint8_t unitByte(std::int32_t slaveAddress) noexcept {
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(slaveAddress) & 0xFFU);
}

Bytes RtuEnvelope::Wrap(std::uint8_t unit, const Bytes& pdu) {
  Bytes frame;
  frame.reserve(pdu.size() + kOverhead);
  frame.push_back(unit);
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  // The CRC covers the address as well as the PDU, so both must be in the frame by now.
  const Bytes crc = ModbusCrc16(frame);
  frame.insert(frame.end(), crc.begin(), crc.end());
  return frame;
}

Opened RtuEnvelope::Open(const std::uint8_t* frame, std::size_t size, std::uint8_t unit) noexcept {
  Opened opened;
  // The default fault is already Short; leaving here also keeps the size subtraction below from
  // wrapping round.
  if (size < kOverhead + kFunctionSize) return opened;
  if (!checkMatches(frame, size)) {
    opened.fault = EnvelopeFault::CheckFailed;
    return opened;
  }
  opened.unit = frame[0];
  opened.pdu = frame + 1;
  opened.pduSize = size - kOverhead;
  opened.fault = opened.unit == unit ? EnvelopeFault::None : EnvelopeFault::OtherUnit;
  return opened;
}

Bytes MbapEnvelope::wrap(std::uint8_t unit, const Bytes& pdu) {
  if (pdu.size() > kMaxFrameSize - kHeaderSize) throw std::length_error("a Modbus PDU holds at most 253 bytes");
  // Taken after the length check, so a refused PDU uses up no id; after 65535 the counter goes on
  // with 0.
  last_ = next_++;
  Bytes frame;
  frame.reserve(pdu.size() + kHeaderSize);
  appendWord(frame, last_);
  appendWord(frame, 0);               // protocol id: Modbus
  appendWord(frame, pdu.size() + 1);  // the unit id and the PDU
  frame.push_back(unit);
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

std::size_t MbapEnvelope::AnnouncedSize(const std::uint8_t* frame, std::size_t size) noexcept {
  constexpr std::size_t kUpToLength = kHeaderSize - 1;
  if (size < kUpToLength) return 0;
  // A read-all request has a 5-byte PDU, so its length field is 6 and the whole frame 12 bytes.
  return kUpToLength + wordAt(frame, 4);
}

Opened MbapEnvelope::open(const std::uint8_t* frame, std::size_t size, std::uint8_t unit) const noexcept {
  Opened opened;
  if (size < kHeaderSize + kFunctionSize) return opened;
  // Read before the other checks, so a frame refused below still reports its transaction id.
  opened.transaction = wordAt(frame, 0);
  if (size > kMaxFrameSize) {
    opened.fault = EnvelopeFault::TooLong;
  } else if (wordAt(frame, 2) != 0) {
    opened.fault = EnvelopeFault::NotModbus;
  } else if (wordAt(frame, 4) != size - (kHeaderSize - 1)) {
    // The length counts the unit id and the PDU: everything after its own field.
    opened.fault = EnvelopeFault::LengthMismatch;
  } else {
    opened.unit = frame[6];
    opened.pdu = frame + kHeaderSize;
    opened.pduSize = size - kHeaderSize;
    opened.fault = opened.unit == unit ? EnvelopeFault::None : EnvelopeFault::OtherUnit;
  }
  return opened;
}

}  // namespace kqt
