/*
 * Works out how long a write may block, from the frame's bits at the line's rate plus a margin,
 * capped at a maximum.
 */
#include "link/writewait.h"

#include <algorithm>
#include <cstdint>

namespace kqt {

std::chrono::milliseconds writeWaitBound(std::size_t byteCount, const PortSettings& settings) noexcept {
  int bitsPerByte = 1;  // the start bit
  switch (settings.DataControl.DataBits) {
    case TDataBits::db4: bitsPerByte += 4; break;
    case TDataBits::db5: bitsPerByte += 5; break;
    case TDataBits::db6: bitsPerByte += 6; break;
    case TDataBits::db7: bitsPerByte += 7; break;
    case TDataBits::db8: bitsPerByte += 8; break;
  }
  if (settings.DataControl.Parity != TParity::paNone) bitsPerByte += 1;
  bitsPerByte += settings.DataControl.StopBits == TStopBits::sb1 ? 1 : 2;  // 1.5 counts as 2
  // A rate of 0 becomes 1, so the division below is always defined.
  const std::uint64_t rate = std::max<std::uint32_t>(settings.BaudValue(), 1);
  const std::uint64_t bits = static_cast<std::uint64_t>(byteCount) * static_cast<std::uint64_t>(bitsPerByte);
  // Rounds up to whole milliseconds: 8 bytes of 10 bits at 9600 baud are 80 bits, 8.33 ms, so 9,
  // and the bound is 109 ms.
  const std::uint64_t lineMs = (bits * 1000 + rate - 1) / rate;
  const auto longest = static_cast<std::uint64_t>((kLongestWriteWait - kWriteWaitMargin).count());
  if (lineMs >= longest) return kLongestWriteWait;
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(lineMs)) + kWriteWaitMargin;
}

}  // namespace kqt
