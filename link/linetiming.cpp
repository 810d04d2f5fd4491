/*
 * Turns a character format and a baud rate into time on a serial line. The bits of one character
 * feed lineTime, and both the frame time and the silence between frames are built on it. Nothing
 * here keeps state, and the functions are noexcept, so callers get a duration rather than an
 * error.
 */
#include "link/linetiming.h"

#include <algorithm>
#include <exception>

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

int bitsPerCharacter(const std::string& formatCode) noexcept { return bitsPerCharacter(characterFormat(formatCode)); }

TDataControl characterFormat(const std::string& formatCode) noexcept {
  PortSettings settings;  // 8N1
  if (formatCode.empty()) return settings.DataControl;
  // The function is noexcept, so an exception leaving this call would end the program.
  try {
    applyPortTexts(settings, "", "", formatCode);
  } catch (const std::exception&) {
    // Only an empty code is refused, and that is 8N1 above.
  }
  return settings.DataControl;
}

std::chrono::microseconds lineTime(std::size_t byteCount, std::uint32_t baud, const TDataControl& format) noexcept {
  if (baud == 0) return std::chrono::microseconds(0);
  const std::uint64_t bits =
      static_cast<std::uint64_t>(byteCount) * static_cast<std::uint64_t>(bitsPerCharacter(format));
  // Adding baud - 1 before dividing rounds up: 8 characters of 8N1 at 9600 are 80 bits, 8334 µs.
  // In 32 bits the product would overflow from 4295 bits on.
  return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>((bits * 1'000'000 + baud - 1) / baud));
}

std::chrono::microseconds frameLineTime(std::size_t byteCount, const PortSettings& settings) noexcept {
  return lineTime(byteCount, std::max<std::uint32_t>(settings.BaudValue(), 1), settings.DataControl);
}

std::chrono::milliseconds interFrameSilence(std::uint32_t baud, const TDataControl& format) noexcept {
  const auto silence = lineTime(4, baud, format);  // 3.5 characters, rounded up to 4
  // At 9600 8N1, 4167 µs becomes 5 ms; at 115200, 348 µs is raised to 2 ms.
  return std::max(std::chrono::milliseconds(2), std::chrono::ceil<std::chrono::milliseconds>(silence));
}

}  // namespace kqt
