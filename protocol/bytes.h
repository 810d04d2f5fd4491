#pragma once

#include <cstdint>
#include <vector>

namespace kqt {

// Every frame, sent or received: 8-bit bytes with their count; a 0 byte is ordinary data.
using Bytes = std::vector<std::uint8_t>;

}  // namespace kqt
