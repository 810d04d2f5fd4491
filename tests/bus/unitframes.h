#pragma once

#include <cstdint>

#include "protocol/bytes.h"
#include "tests/support/unitframes.h"

namespace kqt::test {

// The read-all answer of `address` whose analogue inputs are `base`, base + 1, … base + 7 mA, DI
// all `di` and DO all 0: each unit of a test bus has values of its own.
inline Bytes busAnswer(int address, float base, std::uint8_t di = 1) {
  UnitValues values;
  for (std::size_t k = 0; k < 8; ++k) values.ai[k] = base + static_cast<float>(k);
  values.di.fill(di);
  return readAllAnswer(address, values);
}

}  // namespace kqt::test
