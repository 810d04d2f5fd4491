/*
 * Checks the Modbus CRC at three levels: the bytes ModbusCrc16 returns for known inputs, the
 * lookup table behind the calculation, and the zero remainder of a frame that includes its own
 * check.
 */
#include "protocol/modbuscrc.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/hexbytes.h"

namespace kqt {
namespace {

using test::fromHex;

struct CrcCase {
  const char* name;
  Bytes input;
  Bytes expected;
};

// Lets GoogleTest show the case name for a parameter instead of its raw bytes.
void PrintTo(const CrcCase& c, std::ostream* os) { *os << c.name; }

class ModbusCrc16Test : public ::testing::TestWithParam<CrcCase> {};

// Byte order matters because the result is appended to frames as it stands: the value 0x4B37 for
// "123456789" must come out as 37 4B.
TEST_P(ModbusCrc16Test, GivesLowByteFirst) { EXPECT_EQ(ModbusCrc16(GetParam().input), GetParam().expected); }

// Copies the characters without a terminating zero, which would count as data and change the CRC.
Bytes ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

INSTANTIATE_TEST_SUITE_P(
    Frames, ModbusCrc16Test,
    ::testing::Values(CrcCase{"empty_keeps_initial_value", {}, fromHex("FF FF")},
                      CrcCase{"published_check_123456789", ascii("123456789"), fromHex("37 4B")},
                      CrcCase{"read_all_address_1", fromHex("01 03 00 00 00 18"), fromHex("45 C0")},
                      CrcCase{"relay1_on_with_zero_bytes", fromHex("01 10 00 14 00 01 02 00 01"), fromHex("64 84")},
                      CrcCase{"relay1_off_trailing_zeros", fromHex("01 10 00 14 00 01 02 00 00"), fromHex("A5 44")},
                      CrcCase{"single_zero_byte", fromHex("00"), fromHex("BF 40")},
                      CrcCase{"worked_answer_body",
                              fromHex("01 03 30 40 80 00 00 41 A0 00 00 41 48 00 00 00 00 00 00 00 00 00 00 00 00"
                                      " 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 01 00 01 00 00 00 00 00 00"),
                              fromHex("58 76")}),
    [](const auto& info) { return std::string(info.param.name); });

// The table must be what eight reflected shift-and-XOR steps make of each index.
TEST(ModbusCrcTable, MatchesBitwiseDefinition) {
  for (unsigned n = 0; n < 256; ++n) {
    unsigned value = n;
    for (int bit = 0; bit < 8; ++bit) {
      // Index 0x80 shows the rule: seven plain shifts bring it down to 1, and the eighth step
      // shifts that bit out and leaves 0xA001.
      value = (value & 1U) ? (value >> 1) ^ 0xA001U : value >> 1;
    }
    EXPECT_EQ(modbusCrcTableEntry(static_cast<std::uint8_t>(n)), value) << "index " << n;
  }
}

// A frame followed by its own CRC leaves a remainder of zero: the property every slave relies on.
TEST(ModbusCrc16Properties, FrameWithItsCrcChecksToZero) {
  Bytes frame = fromHex("11 03 00 6B 00 03");
  const Bytes crc = ModbusCrc16(frame);
  EXPECT_EQ(crc, fromHex("76 87"));  // the classic example of the Modbus serial-line guide
  // The remainder is zero only if the low byte is appended first.
  frame.insert(frame.end(), crc.begin(), crc.end());
  EXPECT_EQ(modbusCrcValue(frame.data(), frame.size()), 0x0000);
}

}  // namespace
}  // namespace kqt
