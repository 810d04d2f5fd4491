#pragma once

#include <cstdint>
#include <optional>

#include "protocol/bytes.h"

namespace kqt::diag {

// What the console sent, told from the frame itself.
enum class RequestKind { Read, RelayWrite, WorkingMode, Other };

[[nodiscard]] RequestKind classifyRequest(const Bytes& frame) noexcept;

// A relay write request (function 0x10, one register of 20-23): relay 1-4 and the value written.
struct RelayWrite {
  int relay;
  std::uint16_t value;
};
[[nodiscard]] std::optional<RelayWrite> relayWriteOf(const Bytes& frame) noexcept;

// What one receive poll gathered, judged as the console judges it: pieces over 10 bytes go to the
// decoder (check, then length); shorter ones are only logged, but may be an exception answer or a
// relay write's echo.
enum class PieceKind { Decoded, CrcFailed, TooShort, Exception, RelayEcho, Other };

struct Piece {
  PieceKind kind = PieceKind::Other;
  std::uint8_t exceptionCode = 0;  // for Exception
  int relay = 0;                   // 1-4, for RelayEcho
};

[[nodiscard]] Piece classifyPiece(const Bytes& data) noexcept;

}  // namespace kqt::diag
