#pragma once

#include "protocol/bytes.h"
#include "tests/support/unitframes.h"

namespace kqt::test {

// The unit's read-all answer from `address` with register r holding r, or `high` * 256 + r.
inline Bytes unitAnswer(int address, std::uint8_t high = 0x00) {
  Registers registers{};
  for (std::uint16_t reg = 0; reg < 24; ++reg) registers[reg] = static_cast<std::uint16_t>(high * 256 + reg);
  return readAllAnswer(address, registers);
}

// An answer of values of its own: units on one bus read their own inputs.
inline Bytes ownAnswer(int address) { return unitAnswer(address, static_cast<std::uint8_t>(address)); }

}  // namespace kqt::test
