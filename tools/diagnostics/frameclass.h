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

}  // namespace kqt::diag
