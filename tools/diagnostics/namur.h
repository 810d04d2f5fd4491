#pragma once

#include <string>

#include "protocol/numbertext.h"

namespace kqt::diag {

// Where a 4-20 mA loop current lies, after NAMUR NE 43.
enum class LoopBand { LowFault, UnderRange, Normal, OverRange, HighFault, Invalid };

// Compared as the unit's single-precision floats, so that a unit reporting 3.6 (3.5999999 as a
// float) lands at the 3.6 edge rather than below it:
// below 3.6 low fault or broken wire, 3.6 to below 3.8 under range, 3.8 to 20.5 normal, above
// 20.5 to below 21.0 over range, 21.0 and above high fault, not a number invalid.
[[nodiscard]] LoopBand loopBand(float milliamperes) noexcept;

// "断线/低故障", "欠量程", "正常", "超量程", "高故障", "无效".
[[nodiscard]] const char* loopBandText(LoopBand band) noexcept;

// A current in mA with three decimals, or as many more as it takes for the number shown to lie
// in the same band as the current itself: 3.5996 mA reads "3.5996", never "3.600" beside
// "断线/低故障".
[[nodiscard]] std::string loopCurrentText(float milliamperes, const NumberFormat& format = {});

}  // namespace kqt::diag
