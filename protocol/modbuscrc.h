#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/bytes.h"

namespace kqt {

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final XOR.
[[nodiscard]] std::uint16_t modbusCrcValue(const std::uint8_t* data, std::size_t size) noexcept;

// The check as it goes on the wire: two bytes, the low-order byte first.
[[nodiscard]] Bytes ModbusCrc16(const Bytes& data);

// The 256-entry look-up table, exposed so that it can be checked against the bit-wise definition.
[[nodiscard]] std::uint16_t modbusCrcTableEntry(std::uint8_t index) noexcept;

}  // namespace kqt
