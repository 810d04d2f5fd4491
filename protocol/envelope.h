#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/bytes.h"

namespace kqt {

// A Modbus PDU is the function code and its data; the transport puts an envelope around it:
// on a serial line the unit's address before and the CRC after, through a Modbus TCP gateway
// the 7-byte MBAP header before. Builders make PDUs, an envelope makes them frames, and the
// answer classification reads the PDU that the envelope's check let through.

// What an envelope found when it opened a received frame.
enum class EnvelopeFault {
  None,            // whole, from the expected unit
  OtherUnit,       // whole, but another unit's: the PDU is there to say what it is
  Short,           // too short to hold the envelope and a function code
  CheckFailed,     // RTU: the last two bytes are not the CRC of the rest
  NotModbus,       // MBAP: a protocol id other than 0
  LengthMismatch,  // MBAP: the length field disagrees with the bytes received
  TooLong,         // MBAP: more than the 260 bytes a Modbus TCP frame can hold
};

struct Opened {
  EnvelopeFault fault = EnvelopeFault::Short;
  std::uint8_t unit = 0;              // the address byte or the MBAP unit id, once the frame is whole
  std::uint16_t transaction = 0;      // MBAP: the transaction id the frame carries
  const std::uint8_t* pdu = nullptr;  // into the opened frame, valid while it is
  std::size_t pduSize = 0;

  // The frame passed its envelope's check, whoever it is from.
  [[nodiscard]] bool whole() const noexcept {
    return fault == EnvelopeFault::None || fault == EnvelopeFault::OtherUnit;
  }
};

// Frames carry only the low 8 bits of the address: 256 is 0 again and -1 is 255.
[[nodiscard]] std::uint8_t unitByte(std::int32_t slaveAddress) noexcept;

class Envelope {
 public:
  virtual ~Envelope() = default;

  // The frame that carries `pdu` to the unit at `unit`.
  [[nodiscard]] virtual Bytes wrap(std::uint8_t unit, const Bytes& pdu) = 0;

  // Checks one received frame, all of it, as an answer from the unit at `unit`.
  [[nodiscard]] virtual Opened open(const std::uint8_t* frame, std::size_t size, std::uint8_t unit) const noexcept = 0;

  // The bytes the envelope adds around a PDU.
  [[nodiscard]] virtual std::size_t overhead() const noexcept = 0;
};

// The serial line's frame: address, PDU, CRC-16/MODBUS low byte first. Also what RTU over TCP
// or UDP carries to a serial device server.
class RtuEnvelope final : public Envelope {
 public:
  static constexpr std::size_t kOverhead = 3;

  [[nodiscard]] static Bytes Wrap(std::uint8_t unit, const Bytes& pdu);
  [[nodiscard]] static Opened Open(const std::uint8_t* frame, std::size_t size, std::uint8_t unit) noexcept;

  [[nodiscard]] Bytes wrap(std::uint8_t unit, const Bytes& pdu) override { return Wrap(unit, pdu); }
  [[nodiscard]] Opened open(const std::uint8_t* frame, std::size_t size, std::uint8_t unit) const noexcept override {
    return Open(frame, size, unit);
  }
  [[nodiscard]] std::size_t overhead() const noexcept override { return kOverhead; }
};

// Modbus TCP: transaction id, protocol id 0, length of what follows (unit id and PDU), unit id,
// each 16-bit field high byte first; no CRC, TCP checks the bytes. Each wrap takes the next
// transaction id, so an answer can be matched to its request.
class MbapEnvelope final : public Envelope {
 public:
  static constexpr std::size_t kHeaderSize = 7;
  static constexpr std::size_t kMaxFrameSize = 260;  // header and the 253-byte PDU

  explicit MbapEnvelope(std::uint16_t firstTransaction = 1) noexcept : next_(firstTransaction) {}

  // Throws std::length_error for a PDU over 253 bytes, which no header can announce.
  [[nodiscard]] Bytes wrap(std::uint8_t unit, const Bytes& pdu) override;
  [[nodiscard]] Opened open(const std::uint8_t* frame, std::size_t size, std::uint8_t unit) const noexcept override;
  [[nodiscard]] std::size_t overhead() const noexcept override { return kHeaderSize; }

  // How many bytes the frame that starts at `frame` announces, header included, from its length
  // field; 0 while fewer than the 6 bytes up to that field are there. A stream is cut into frames
  // by it; an announced size over kMaxFrameSize is no Modbus TCP frame.
  [[nodiscard]] static std::size_t AnnouncedSize(const std::uint8_t* frame, std::size_t size) noexcept;

  // The transaction id of the last frame wrapped: what its answer must carry.
  [[nodiscard]] std::uint16_t lastTransaction() const noexcept { return last_; }

 private:
  std::uint16_t next_;
  std::uint16_t last_ = 0;
};

}  // namespace kqt
