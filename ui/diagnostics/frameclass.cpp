/*
 * Tells what a frame is from its bytes alone, in both directions, and keeps no state. Requests are
 * recognised by exact length, function byte and CRC; received pieces are first split by length,
 * then checked. Both directions share the CRC check and the mapping from register to relay number.
 */
#include "ui/diagnostics/frameclass.h"

#include "protocol/decoder.h"
#include "protocol/frames.h"
#include "protocol/modbuscrc.h"

namespace kqt::diag {
namespace {

// Pieces of this length or less never reach the decoder.
constexpr std::size_t kDecodeThreshold = 10;
constexpr std::uint8_t kReadFunction = 0x03;
constexpr std::uint8_t kWriteFunction = 0x10;
constexpr std::uint8_t kExceptionFlag = 0x80;

// The last two bytes are the CRC of the rest, low byte first.
bool crcMatches(const Bytes& frame) noexcept {
  // Returning early also keeps the unsigned size() - 2 from wrapping around.
  if (frame.size() < 3) return false;
  const std::size_t body = frame.size() - 2;
  const std::uint16_t crc = modbusCrcValue(frame.data(), body);
  return frame[body] == (crc & 0xFFU) && frame[body + 1] == (crc >> 8);
}

// High byte first: 0x00 0x15 gives 21. The caller must have checked that offset + 1 lies inside
// the frame.
std::uint16_t wordAt(const Bytes& frame, std::size_t offset) noexcept {
  return static_cast<std::uint16_t>((frame[offset] << 8) | frame[offset + 1]);
}

// A register of 20-23 as a relay number 1-4, or 0.
int relayOfRegister(std::uint16_t reg) noexcept {
  return reg >= kFirstRelayRegister && reg < kFirstRelayRegister + 4 ? reg - kFirstRelayRegister + 1 : 0;
}

}  // namespace

RequestKind classifyRequest(const Bytes& frame) noexcept {
  // Matched by length and the two leading bytes only; no CRC is checked for this form.
  if (frame.size() == 9 && frame[0] == 0xAA && frame[1] == 0x55) return RequestKind::WorkingMode;
  if (frame.size() == 8 && frame[1] == kReadFunction && crcMatches(frame)) return RequestKind::Read;
  if (relayWriteOf(frame)) return RequestKind::RelayWrite;
  return RequestKind::Other;
}

std::optional<RelayWrite> relayWriteOf(const Bytes& frame) noexcept {
  // address, 0x10, register, quantity 1, byte count 2, value, CRC
  if (frame.size() != 11 || frame[1] != kWriteFunction || wordAt(frame, 4) != 1 || frame[6] != 2 ||
      !crcMatches(frame)) {
    return std::nullopt;
  }
  const int relay = relayOfRegister(wordAt(frame, 2));
  if (relay == 0) return std::nullopt;
  return RelayWrite{relay, wordAt(frame, 7)};
}

Piece classifyPiece(const Bytes& data) noexcept {
  Piece piece;
  if (data.size() > kDecodeThreshold) {
    // The CRC is judged before the length, so a piece that fails both counts as CrcFailed, not
    // TooShort.
    if (!crcMatches(data)) {
      piece.kind = PieceKind::CrcFailed;
    } else if (data.size() < kMinimumDecodableLength) {
      piece.kind = PieceKind::TooShort;
    } else {
      piece.kind = PieceKind::Decoded;
    }
    return piece;
  }
  // A short piece with a bad CRC stays Other; CrcFailed is kept for pieces long enough for the
  // decoder.
  if (!crcMatches(data)) return piece;
  if (data.size() == 5 && (data[1] & kExceptionFlag) != 0) {
    piece.kind = PieceKind::Exception;
    piece.exceptionCode = data[2];
  } else if (data.size() == 8 && data[1] == kWriteFunction && wordAt(data, 4) == 1) {
    // An echo of a register outside the relays yields 0 and leaves the kind at Other.
    piece.relay = relayOfRegister(wordAt(data, 2));
    if (piece.relay != 0) piece.kind = PieceKind::RelayEcho;
  }
  return piece;
}

}  // namespace kqt::diag
