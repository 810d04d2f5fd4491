#include "link/writewait.h"

#include <algorithm>
#include <cstdint>

namespace kqt {

int bitsPerCharacter(const TDataControl& format) noexcept {
  int bits = 1;  // the start bit
  switch (format.DataBits) {
    case TDataBits::db4: bits += 4; break;
    case TDataBits::db5: bits += 5; break;
    case TDataBits::db6: bits += 6; break;
    case TDataBits::db7: bits += 7; break;
    case TDataBits::db8: bits += 8; break;
  }
  if (format.Parity != TParity::paNone) bits += 1;
  bits += format.StopBits == TStopBits::sb1 ? 1 : 2;  // 1.5 counts as 2
  return bits;
}

std::chrono::microseconds frameLineTime(std::size_t byteCount, const PortSettings& settings) noexcept {
  const std::uint64_t rate = std::max<std::uint32_t>(settings.BaudValue(), 1);
  const std::uint64_t bits =
      static_cast<std::uint64_t>(byteCount) * static_cast<std::uint64_t>(bitsPerCharacter(settings.DataControl));
  return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>((bits * 1000000 + rate - 1) / rate));
}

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
