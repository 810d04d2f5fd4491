#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "protocol/bytes.h"
#include "protocol/modbuscrc.h"
#include "tests/support/hexbytes.h"

namespace kqt::test {

// The bytes followed by their Modbus CRC, low byte first.
inline Bytes withCrc(Bytes body) {
  const Bytes crc = ModbusCrc16(body);
  body.insert(body.end(), crc.begin(), crc.end());
  return body;
}

inline Bytes withCrc(std::initializer_list<std::uint8_t> body) { return withCrc(Bytes(body)); }

// The bytes of `hex` ("01 83 02") followed by their Modbus CRC.
inline Bytes withCrc(const std::string& hex) { return withCrc(fromHex(hex)); }

// The unit's 24 status registers.
using Registers = std::array<std::uint16_t, 24>;

// What the unit reads: AIN0-7 in mA, DI0-3 and DO1-4 in the low bytes of their registers.
struct UnitValues {
  std::array<float, 8> ai{};
  std::array<std::uint8_t, 4> di{};
  std::array<std::uint8_t, 4> relays{};
};

// The unit's 53-byte answer to the read-all request: the low 8 bits of `address`, 03, byte
// count 48, the registers high byte first, the CRC low byte first.
inline Bytes readAllAnswer(int address, const Registers& registers) {
  Bytes frame{static_cast<std::uint8_t>(address & 0xFF), 0x03, 0x30};
  for (const std::uint16_t value : registers) {
    frame.insert(frame.end(), {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFFU)});
  }
  return withCrc(frame);
}

// The same answer for the values: registers 2k and 2k+1 hold AINk's float most significant byte
// first, 16-19 the inputs, 20-23 the relays.
inline Bytes readAllAnswer(int address, const UnitValues& values) {
  Registers registers{};
  for (std::size_t k = 0; k < 8; ++k) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &values.ai[k], sizeof bits);
    registers[2 * k] = static_cast<std::uint16_t>(bits >> 16);
    registers[2 * k + 1] = static_cast<std::uint16_t>(bits & 0xFFFFU);
  }
  for (std::size_t k = 0; k < 4; ++k) {
    registers[16 + k] = values.di[k];
    registers[20 + k] = values.relays[k];
  }
  return readAllAnswer(address, registers);
}

}  // namespace kqt::test
