#pragma once

#include "protocol/bytes.h"
#include "protocol/modbuscrc.h"

namespace kqt::test {

// The unit's 53-byte answer to the read-all-channels request: `address`, function 03, 48 data
// bytes (register r holding r, or `high` * 256 + r), the CRC low byte first.
inline Bytes unitAnswer(int address, std::uint8_t high = 0x00) {
  Bytes frame{static_cast<std::uint8_t>(address), 0x03, 0x30};
  for (std::uint8_t reg = 0; reg < 24; ++reg) frame.insert(frame.end(), {high, reg});
  const Bytes crc = ModbusCrc16(frame);
  frame.insert(frame.end(), crc.begin(), crc.end());
  return frame;
}

}  // namespace kqt::test

namespace kqt::test {

// An answer of values of its own: units on one bus read their own inputs.
inline Bytes ownAnswer(int address) { return unitAnswer(address, static_cast<std::uint8_t>(address)); }

}  // namespace kqt::test
