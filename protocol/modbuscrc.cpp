/*
 * Computes the Modbus check a byte at a time from a table built at compile time; ModbusCrc16 only
 * splits the value into wire order.
 */
#include "protocol/modbuscrc.h"

#include <array>

namespace kqt {
namespace {

constexpr std::array<std::uint16_t, 256> makeTable() noexcept {
  std::array<std::uint16_t, 256> table{};
  for (unsigned n = 0; n < 256; ++n) {
    std::uint16_t value = static_cast<std::uint16_t>(n);
    for (int bit = 0; bit < 8; ++bit) {
      // One step of the bit-wise division, lowest bit first because the polynomial is reflected.
      value =
          (value & 1U) ? static_cast<std::uint16_t>((value >> 1) ^ 0xA001U) : static_cast<std::uint16_t>(value >> 1);
    }
    table[n] = value;
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = makeTable();

// Stops the build if a change to makeTable alters these known entries.
static_assert(kCrcTable[0] == 0x0000 && kCrcTable[1] == 0xC0C1 && kCrcTable[2] == 0xC181 && kCrcTable[3] == 0x0140 &&
              kCrcTable[255] == 0x4040);

}  // namespace

std::uint16_t modbusCrcValue(const std::uint8_t* data, std::size_t size) noexcept {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    // For a single byte 0x01 the index is 0xFE, and 0x8081 ^ 0x00FF gives 0x807E. With no bytes
    // the result stays 0xFFFF.
    crc = static_cast<std::uint16_t>(kCrcTable[(crc ^ data[i]) & 0xFFU] ^ (crc >> 8));
  }
  return crc;
}

Bytes ModbusCrc16(const Bytes& data) {
  const std::uint16_t crc = modbusCrcValue(data.data(), data.size());
  // The low-order byte of the CRC comes first in the RTU message.
  return Bytes{static_cast<std::uint8_t>(crc & 0xFFU), static_cast<std::uint8_t>(crc >> 8)};
}

std::uint16_t modbusCrcTableEntry(std::uint8_t index) noexcept { return kCrcTable[index]; }

}  // namespace kqt
