/*
 * Builds slave 1's read-all answer from chosen values, with inputs and relays at 0 unless given,
 * and supplies eight currents that lie in the normal band.
 */
#pragma once

#include <array>
#include <cstdint>

#include "protocol/bytes.h"
#include "tests/support/unitframes.h"

namespace kqt::test {

// The unit's read-all answer for slave 1.
inline Bytes readAnswer(const std::array<float, 8>& ai, const std::array<std::uint8_t, 4>& di = {},
                        const std::array<std::uint8_t, 4>& relays = {}) {
  return readAllAnswer(1, UnitValues{ai, di, relays});
}

inline const std::array<float, 8> kTypicalAi{4.0F, 20.0F, 12.5F, 8.0F, 10.0F, 16.0F, 5.5F, 19.0F};

}  // namespace kqt::test
