/*
 * Checks the hex text used for showing frames: two upper-case digits for a byte, and a space after
 * each byte of a sequence.
 */
#include "protocol/hextext.h"

#include <gtest/gtest.h>

#include "tests/support/hexbytes.h"

namespace kqt {
namespace {

TEST(ByteToHex, TwoUpperCaseDigitsWithLeadingZero) {
  EXPECT_EQ(ByteToHex(0), "00");
  EXPECT_EQ(ByteToHex(10), "0A");
  EXPECT_EQ(ByteToHex(0x7F), "7F");
  EXPECT_EQ(ByteToHex(255), "FF");
}

TEST(ByteToHex, EveryByteRoundTrips) {
  for (int value = 0; value < 256; ++value) {
    const std::string text = ByteToHex(static_cast<std::uint8_t>(value));
    ASSERT_EQ(text.size(), 2U);
    EXPECT_EQ(std::stoi(text, nullptr, 16), value);
    // std::stoi accepts either case, so the round trip alone would let lower-case digits through.
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
  }
}

TEST(BytesToHexText, SpaceAfterEveryByteIncludingTheLast) {
  EXPECT_EQ(BytesToHexText(Bytes{}), "");
  EXPECT_EQ(BytesToHexText(Bytes{0x7F}), "7F ");
  EXPECT_EQ(BytesToHexText(test::fromHex("01 03 00 00 00 18 45 C0")), "01 03 00 00 00 18 45 C0 ");
}

// A zero byte must not end the text early, as it would in a C string.
TEST(BytesToHexText, ZeroBytesAreOrdinaryData) { EXPECT_EQ(BytesToHexText(Bytes{0x00, 0x00, 0xAB}), "00 00 AB "); }

}  // namespace
}  // namespace kqt
