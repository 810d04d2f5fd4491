#pragma once

#include <chrono>
#include <cstddef>

#include "link/linetiming.h"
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

}  // namespace kqt
