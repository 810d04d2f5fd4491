/*
 * Builds the Modbus frames the diagnostics tests put on the fake link, each ending in a CRC
 * computed here rather than typed in.
 */
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "protocol/bytes.h"
#include "protocol/modbuscrc.h"
#include "tests/support/hexbytes.h"

namespace kqt::test {

// The bytes of `hex` followed by their Modbus CRC.
inline Bytes withCrc(const std::string& hex) {
  Bytes frame = fromHex(hex);
  const Bytes crc = ModbusCrc16(frame);
  frame.insert(frame.end(), crc.begin(), crc.end());
  return frame;
}

// The unit's 53-byte answer to the read-all request for slave 1.
inline Bytes readAnswer(const std::array<float, 8>& ai, const std::array<std::uint8_t, 4>& di = {},
                        const std::array<std::uint8_t, 4>& relays = {}) {
  // Slave 1, function 3 and 0x30 = 48 data bytes: 32 for eight floats, then two for each of four
  // inputs and four relays. With the two CRC bytes the frame has 53.
  Bytes body{0x01, 0x03, 0x30};
  for (const float value : ai) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Most significant byte first, whatever the byte order of the machine running the test: 4.0F
    // goes out as 40 80 00 00.
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  for (const std::uint8_t value : di) body.insert(body.end(), {0x00, value});
  for (const std::uint8_t value : relays) body.insert(body.end(), {0x00, value});
  const Bytes crc = ModbusCrc16(body);
  body.insert(body.end(), crc.begin(), crc.end());
  return body;
}

// Eight different currents in mA, all inside the normal band.
inline const std::array<float, 8> kTypicalAi{4.0F, 20.0F, 12.5F, 8.0F, 10.0F, 16.0F, 5.5F, 19.0F};

}  // namespace kqt::test
