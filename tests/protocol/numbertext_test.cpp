/*
 * Checks two ways of writing a number as text. formatFixed pads like printf and can use another
 * decimal point; boundedNumber keeps the text short by changing to exponent form for large values.
 * Each has a table of values run through a parameterised test.
 */
#include "protocol/numbertext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kqt {
namespace {

// width is a minimum, filled with spaces on the left; 0 means no padding.
struct FixedCase {
  const char* name;
  double value;
  int precision;
  int width;
  const char* expected;
};

// GoogleTest finds this overload by the argument's namespace and uses it to name a failing case,
// instead of dumping the bytes of the struct.
void PrintTo(const FixedCase& c, std::ostream* os) { *os << c.name; }

class FormatFixedTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FormatFixedTest, MatchesPrintf) {
  const auto& c = GetParam();
  EXPECT_EQ(formatFixed(c.value, c.precision, c.width), c.expected);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 0.125 is exact in binary, a true tie, and goes to the even digit: 0.12. A text longer than width
// is not cut, as 20.000 shows with six characters. A negative NaN loses its sign, while negative
// zero keeps it.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatFixedTest,
    ::testing::Values(FixedCase{"four", 4.0, 3, 5, "4.000"}, FixedCase{"zero_padded_to_width", 0.0, 3, 5, "0.000"},
                      FixedCase{"twenty", 20.0, 3, 5, "20.000"},
                      FixedCase{"float_of_12_345678", static_cast<float>(12.345678), 2, 0, "12.35"},
                      FixedCase{"rounds_half_even_on_exact_tie", 0.125, 2, 0, "0.12"},
                      FixedCase{"negative", -1.5, 3, 5, "-1.500"},
                      FixedCase{"negative_zero_as_printf", -0.0, 3, 5, "-0.000"},
                      FixedCase{"huge_float", 3.4028234663852886e38, 3, 5,
                                "340282346638528859811704183484516925440.000"},
                      FixedCase{"nan", kNaN, 3, 5, "  nan"}, FixedCase{"negative_nan", -kNaN, 3, 5, "  nan"},
                      FixedCase{"inf", kInf, 3, 5, "  inf"}, FixedCase{"minus_inf", -kInf, 3, 5, " -inf"},
                      FixedCase{"nan_without_width", kNaN, 2, 0, "nan"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatFixed, UsesTheRegionalDecimalPoint) {
  EXPECT_EQ(formatFixed(12.5, 3, 5, NumberFormat{","}), "12,500");
  // The decimal point may be longer than one byte, here a two-byte UTF-8 character. The expected
  // literal is split because a hex escape would otherwise swallow the following 00 as more digits.
  EXPECT_EQ(formatFixed(4.0, 2, 0, NumberFormat{"\xD9\xAB"}),
            "4\xD9\xAB"
            "00");
}

struct BoundedCase {
  const char* name;
  double value;
  const char* expected;
};

void PrintTo(const BoundedCase& c, std::ostream* os) { *os << c.name; }

// Kept apart from the formatFixed cases because boundedNumber takes no width.
class BoundedNumberTest : public ::testing::TestWithParam<BoundedCase> {};

// Three decimals as the reports print them; whatever the unit sends, a short text.
TEST_P(BoundedNumberTest, IsShortAndExact) {
  const auto& c = GetParam();
  EXPECT_EQ(boundedNumber(c.value, 3), c.expected);
}

// The change to exponent form lies between 999999999 and 1e9. -0.0625 is an exact tie and goes to
// the even digit, -0.062. A result that rounds to zero has no minus sign here, unlike with
// formatFixed: -0.0004 gives 0.000.
INSTANTIATE_TEST_SUITE_P(
    Values, BoundedNumberTest,
    ::testing::Values(
        BoundedCase{"reading", 12.1, "12.100"}, BoundedCase{"negative_error", -0.0625, "-0.062"},
        BoundedCase{"lowest_float", static_cast<double>(-std::numeric_limits<float>::max()), "-3.40282e+38"},
        BoundedCase{"largest_float", static_cast<double>(std::numeric_limits<float>::max()), "3.40282e+38"},
        BoundedCase{"one_e30", 1e30, "1e+30"}, BoundedCase{"nine_digits", 999999999.0, "999999999.000"},
        BoundedCase{"ten_digits", 1e9, "1e+09"}, BoundedCase{"negative_zero", -0.0, "0.000"},
        BoundedCase{"rounds_to_negative_zero", -0.0004, "0.000"},
        BoundedCase{"negative_subnormal", -std::numeric_limits<double>::denorm_min(), "0.000"},
        BoundedCase{"float_subnormal", static_cast<double>(std::numeric_limits<float>::denorm_min()), "0.000"},
        BoundedCase{"nan", kNaN, "nan"}, BoundedCase{"inf", kInf, "inf"}, BoundedCase{"minus_inf", -kInf, "-inf"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kqt
