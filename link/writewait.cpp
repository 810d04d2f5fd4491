/*
 * Turns a frame's time on the line into a write's limit: 40 ms gives 140, 150 or more gives 250.
 */
#include "link/writewait.h"

namespace kqt {

std::chrono::milliseconds writeWaitBound(std::size_t byteCount, const PortSettings& settings) noexcept {
  const auto line = std::chrono::ceil<std::chrono::milliseconds>(frameLineTime(byteCount, settings));
  if (line >= kLongestWriteWait - kWriteWaitMargin) return kLongestWriteWait;
  return line + kWriteWaitMargin;
}

}  // namespace kqt
