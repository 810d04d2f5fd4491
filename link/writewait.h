#pragma once

#include <chrono>
#include <cstddef>

#include "link/portsettings.h"

namespace kqt {

// Longest a write waits for the driver to take a frame: the frame's own time on the line (start
// bit, data bits, parity, stop bits per byte) plus a margin for the scheduler, and never more than
// the window may stand still for one write. The driver normally takes a frame at once; only a
// line that has stopped taking bytes makes a write wait this long. Both serial components, on
// Qt Serial Port and on the Win32 communications API, give up a write at this bound.
inline constexpr std::chrono::milliseconds kWriteWaitMargin{100};
inline constexpr std::chrono::milliseconds kLongestWriteWait{250};
[[nodiscard]] std::chrono::milliseconds writeWaitBound(std::size_t byteCount, const PortSettings& settings) noexcept;

// Bits one character takes on the line: the start bit, the data bits, the parity bit if any, the
// stop bits (1.5 counts as 2).
[[nodiscard]] int bitsPerCharacter(const TDataControl& format) noexcept;

// How long `byteCount` characters take on the line at the settings' rate, rounded up.
[[nodiscard]] std::chrono::microseconds frameLineTime(std::size_t byteCount, const PortSettings& settings) noexcept;

}  // namespace kqt
