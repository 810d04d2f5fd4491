/*
 * Turns doubles into text with std::to_chars, which ignores the C locale. NaN and infinity are
 * caught first and get fixed words; finite values are then either padded to a field or kept short
 * by changing notation.
 */
#include "protocol/numbertext.h"

#include <charconv>
#include <cmath>

namespace kqt {

std::string formatFixed(double value, int precision, int width, const NumberFormat& format) {
  std::string text;
  if (std::isnan(value)) {
    text = "nan";  // the sign of a NaN carries no meaning for the operator
  } else if (std::isinf(value)) {
    text = value < 0 ? "-inf" : "inf";
  } else {
    // Large enough for any double in fixed notation (up to 309 integer digits) and the decimals.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    text.assign(buffer, result.ptr);
    // With precision 0 there is no point to replace.
    if (const auto dot = text.find('.'); dot != std::string::npos) {
      text.replace(dot, 1, format.decimalPoint);
    }
  }
  // Padding comes last and counts bytes of the finished text; a longer text is never cut.
  if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  }
  return text;
}

std::string boundedNumber(double value, int decimals) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // Below 1e9 the sign, digits and point take at most 12 bytes, which leaves 52 of the buffer for
  // decimals.
  if (std::fabs(value) >= 1e9) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
  }
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text(buffer, result.ptr);
  // With 3 decimals -0.0004 prints as "-0.000" and loses its sign, while "-0.001" has another
  // digit and keeps it.
  if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

}  // namespace kqt
