#pragma once

#include <cstdint>
#include <cstring>

#include "protocol/bytes.h"
#include "protocol/modbuscrc.h"

namespace kqt::test {

// The read-all answer of `address` whose analogue inputs are `base`, base + 1, … base + 7 mA, DI
// all `di` and DO all 0, the CRC low byte first: each unit of a test bus has values of its own.
inline Bytes busAnswer(int address, float base, std::uint8_t di = 1) {
  Bytes frame{static_cast<std::uint8_t>(address), 0x03, 0x30};
  for (int k = 0; k < 8; ++k) {
    const float value = base + static_cast<float>(k);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  for (int k = 0; k < 4; ++k) frame.insert(frame.end(), {0x00, di});
  for (int k = 0; k < 4; ++k) frame.insert(frame.end(), {0x00, 0x00});
  const Bytes crc = ModbusCrc16(frame);
  frame.insert(frame.end(), crc.begin(), crc.end());
  return frame;
}

}  // namespace kqt::test
