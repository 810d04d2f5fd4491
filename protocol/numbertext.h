#pragma once

#include <string>
#include <string_view>

namespace kqt {

// How numbers are shown to the operator; the window fills in the user's regional settings.
struct NumberFormat {
  std::string decimalPoint = ".";
};

// printf's "%<width>.<precision>f", independent of the C locale, with the decimal point of
// `format`. Non-finite values read "nan", "inf" and "-inf", right-aligned in the same field.
[[nodiscard]] std::string formatFixed(double value, int precision, int width, const NumberFormat& format = {});

// A measured value for a report or a tool's window: `decimals` fixed decimals while the integer
// part has at most 9 digits, else six significant digits with an exponent ("-3.40282e+38"), so
// the text stays short whatever the unit sends. A value that rounds to zero reads without a sign
// ("0.000", never "-0.000"); "nan", "inf", "-inf" for the rest. The decimal point is '.'.
[[nodiscard]] std::string boundedNumber(double value, int decimals);

}  // namespace kqt
