#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kqt {

// The address field's text as a signed 32-bit integer: leading blanks, then either an optional
// sign with decimal digits, or "$", "x", "X", "0x", "0X" with hex digits, and nothing after.
// Hex texts have one to eight digits, so $FFFFFFFF is -1. Anything else gives no value.
[[nodiscard]] std::optional<std::int32_t> parseSlaveAddress(const std::string& text) noexcept;

}  // namespace kqt
