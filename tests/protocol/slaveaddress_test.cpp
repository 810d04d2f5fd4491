/*
 * Feeds texts to parseSlaveAddress and compares the result with the expected number, or with
 * nullopt where the text must be refused. The texts sit in one table, and each row runs as a test
 * of its own named after the row. The rows cover decimal and prefixed hex, blanks, signs, and both
 * ends of the 32-bit range.
 */
#include "protocol/slaveaddress.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace kqt {
namespace {

struct AddressCase {
  // Becomes the test's name, so it must be unique in the table and hold just letters, digits and
  // underscores.
  const char* name;
  // A std::string rather than a C string, because one row carries a NUL in its middle.
  std::string text;
  std::optional<std::int32_t> expected;  // nullopt: rejected, the address stays
};

// GoogleTest finds it by argument lookup, so it has to stay in the namespace of AddressCase.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class ParseSlaveAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ParseSlaveAddressTest, ConvertsOrRejects) {
  EXPECT_EQ(parseSlaveAddress(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

// Hex is limited by digit count, not value: $00000011 gives 17, yet $000000011 is refused although
// it is the same number. Eight digits are taken as a 32-bit pattern, so $FFFFFFFF is -1, while
// decimal 2147483648 is refused as too large. The NUL row splits its literal because "\07" would
// be read as a single octal escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseSlaveAddressTest,
    ::testing::Values(
        AddressCase{"decimal", "17", 17}, AddressCase{"leading_blanks", "   17", 17},
        AddressCase{"trailing_blank_rejected", "17 ", std::nullopt},
        AddressCase{"leading_tab_rejected", "\t17", std::nullopt}, AddressCase{"dollar_hex", "$11", 17},
        AddressCase{"x_hex", "x11", 17}, AddressCase{"upper_x_hex", "X11", 17}, AddressCase{"0x_hex", "0x11", 17},
        AddressCase{"0X_hex_lower_digits", "0Xff", 255}, AddressCase{"blanks_before_hex", "  $11", 17},
        AddressCase{"plus_sign", "+17", 17}, AddressCase{"minus_one", "-1", -1},
        AddressCase{"leading_zeros", "0017", 17}, AddressCase{"zero", "0", 0},
        AddressCase{"wraps_later_256", "256", 256}, AddressCase{"int_max", "2147483647", 2147483647},
        AddressCase{"int_min", "-2147483648", INT32_MIN}, AddressCase{"over_int_max", "2147483648", std::nullopt},
        AddressCase{"under_int_min", "-2147483649", std::nullopt},
        AddressCase{"very_long_decimal", std::string(400, '9'), std::nullopt},
        AddressCase{"hex_all_ones_is_minus_one", "$FFFFFFFF", -1}, AddressCase{"hex_high_bit", "0x80000000", INT32_MIN},
        AddressCase{"hex_over_32_bits", "$100000000", std::nullopt},
        AddressCase{"hex_eight_digits_with_leading_zeros", "$00000011", 17},
        AddressCase{"hex_nine_digits_rejected", "$000000011", std::nullopt},
        AddressCase{"0x_nine_digits_rejected", "0x000000011", std::nullopt},
        AddressCase{"x_nine_zeros_rejected", "x000000000", std::nullopt},
        AddressCase{"hex_digits_without_prefix", "FFFFFFFF", std::nullopt},
        AddressCase{"minus_before_hex_prefix", "-$11", std::nullopt},
        AddressCase{"plus_before_hex_prefix", "+0x11", std::nullopt}, AddressCase{"prefix_alone", "$", std::nullopt},
        AddressCase{"0x_alone", "0x", std::nullopt}, AddressCase{"sign_alone", "-", std::nullopt},
        AddressCase{"empty", "", std::nullopt}, AddressCase{"blanks_only", "   ", std::nullopt},
        AddressCase{"letters", "abc", std::nullopt}, AddressCase{"bad_hex_digit", "$1G", std::nullopt},
        AddressCase{"decimal_point", "1.5", std::nullopt},
        AddressCase{"embedded_nul",
                    std::string("1\0"
                                "7",
                                3),
                    std::nullopt},
        AddressCase{"full_width_digits", "１７", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kqt
