#pragma once

#include "protocol/bytes.h"
#include "protocol/modbuscrc.h"

namespace kqt::test {

// The unit's 53-byte answer to the read-all-channels request: `address`, function 03, 48 data
// bytes (register r holding r), the CRC low byte first.
inline Bytes unitAnswer(int address) {
  Bytes frame{static_cast<std::uint8_t>(address), 0x03, 0x30};
  for (std::uint8_t reg = 0; reg < 24; ++reg) frame.insert(frame.end(), {0x00, reg});
  const Bytes crc = ModbusCrc16(frame);
  frame.insert(frame.end(), crc.begin(), crc.end());
  return frame;
}

}  // namespace kqt::test
