#pragma once

#include <chrono>
#include <string>

#include "protocol/decoder.h"

namespace kqt {

// The overview's recording: the diagnostics' CSV rows with the unit's address in front.
[[nodiscard]] std::string busCsvHeader();
[[nodiscard]] std::string busCsvRow(int address, std::chrono::system_clock::time_point time,
                                    const ChannelSnapshot& snapshot);

}  // namespace kqt
