#include "link/writewait.h"

#include <algorithm>
#include <cstdint>

namespace kqt {

std::chrono::milliseconds writeWaitBound(std::size_t byteCount, const PortSettings& settings) noexcept {
  const int bitsPerByte = bitsPerCharacter(settings.DataControl);
  const std::uint64_t rate = std::max<std::uint32_t>(settings.BaudValue(), 1);
  const std::uint64_t bits = static_cast<std::uint64_t>(byteCount) * static_cast<std::uint64_t>(bitsPerByte);
  const std::uint64_t lineMs = (bits * 1000 + rate - 1) / rate;
  const auto longest = static_cast<std::uint64_t>((kLongestWriteWait - kWriteWaitMargin).count());
  if (lineMs >= longest) return kLongestWriteWait;
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(lineMs)) + kWriteWaitMargin;
}

}  // namespace kqt
