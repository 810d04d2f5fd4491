/*
 * Packs channel values into a Modbus function 3 reply: 48 data bytes, made of eight big-endian
 * floats and then eight two-byte registers, closed by the CRC.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/modbuscrc.h"
#include "protocol/bytes.h"

namespace kqt::test {

// A read-all answer of slave 1 with the given values and a correct CRC.
inline Bytes answer(const std::vector<float>& ai, const std::vector<std::uint8_t>& di,
                    const std::vector<std::uint8_t>& dout) {
  Bytes frame{0x01, 0x03, 0x30};
  // Missing values become zero and surplus ones are ignored, so the data always fills the
  // announced 0x30 bytes: 8 * 4 + 4 * 2 + 4 * 2 = 48.
  for (std::size_t k = 0; k < 8; ++k) {
    const float value = k < ai.size() ? ai[k] : 0.0F;
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // The highest byte goes first: 1.0F is sent as 3F 80 00 00.
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  for (std::size_t k = 0; k < 4; ++k) frame.insert(frame.end(), {0x00, k < di.size() ? di[k] : std::uint8_t{0}});
  for (std::size_t k = 0; k < 4; ++k) {
    frame.insert(frame.end(), {0x00, k < dout.size() ? dout[k] : std::uint8_t{0}});
  }
  const Bytes crc = ModbusCrc16(frame);
  frame.insert(frame.end(), crc.begin(), crc.end());
  return frame;
}

}  // namespace kqt::test
