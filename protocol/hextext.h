#pragma once

#include <cstdint>
#include <string>

#include "protocol/bytes.h"

namespace kqt {

// Two upper-case hex digits: the high nibble, then the low one.
[[nodiscard]] std::string ByteToHex(std::uint8_t value);

// Each byte as two hex digits followed by one space, the last byte included; "" for no bytes.
[[nodiscard]] std::string BytesToHexText(const Bytes& data);
[[nodiscard]] std::string BytesToHexText(const std::uint8_t* data, std::size_t size);

}  // namespace kqt
