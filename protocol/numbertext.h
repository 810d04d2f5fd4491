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

}  // namespace kqt
