/*
 * Checks the text forms of a bus address list and the CSV rows written for a unit's readings.
 * Address text goes through parseBusAddresses(), which yields either the addresses or a message,
 * and busAddressText() turns a list back into text that parses to the same list. The CSV tests
 * build a ChannelSnapshot with a fixed time and compare the row's start and end, leaving the full
 * time of day open.
 */
#include "tools/bus/busaddresses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "tools/bus/buscsv.h"

namespace kqt::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct AddressCase {
  const char* text;
  std::vector<int> addresses;
  const char* error;  // a part of the message, "" when taken
};

class BusAddressText : public ::testing::TestWithParam<AddressCase> {};

TEST_P(BusAddressText, IsTakenOrRefusedWithAMessage) {
  const AddressCase& c = GetParam();
  const BusAddresses parsed = parseBusAddresses(c.text);
  EXPECT_EQ(parsed.addresses, c.addresses) << c.text;
  // The empty case needs its own exact comparison, because HasSubstr("") would match any message.
  if (*c.error == '\0') {
    EXPECT_EQ(parsed.error, "") << c.text;
  } else {
    EXPECT_THAT(parsed.error, HasSubstr(c.error)) << c.text;
  }
}

// Addresses run from 1 to 247 and keep the order typed, repeats dropped: "5,1-6" gives
// 5,1,2,3,4,6. One bad item empties the whole list, as "1,x" shows. Messages quote digits as
// typed, so 0248 keeps its zero, but lose inner spaces: "1 - - 5" is quoted as 1--5.
INSTANTIATE_TEST_SUITE_P(
    Texts, BusAddressText,
    ::testing::Values(AddressCase{"1-5,17", {1, 2, 3, 4, 5, 17}, ""}, AddressCase{"17", {17}, ""},
                      AddressCase{" 3 1  2 ", {3, 1, 2}, ""}, AddressCase{"1，2、3", {1, 2, 3}, ""},
                      AddressCase{"5,1-6", {5, 1, 2, 3, 4, 6}, ""}, AddressCase{"247", {247}, ""},
                      AddressCase{"0", {}, "地址 0 超出范围"}, AddressCase{"1-248", {}, "地址 248 超出范围"},
                      AddressCase{"0-3", {}, "地址 0 超出范围"}, AddressCase{"300", {}, "地址 300 超出范围"},
                      AddressCase{"5-1", {}, "地址范围 5-1 无效"}, AddressCase{"1,x", {}, "无法识别的地址：x"},
                      AddressCase{"1-", {}, "无法识别的地址：1-"}, AddressCase{"-3", {}, "无法识别的地址：-3"},
                      AddressCase{"12345", {}, "地址 12345 超出范围"}, AddressCase{"", {}, "请填写地址"},
                      AddressCase{" , ", {}, "请填写地址"}, AddressCase{"1 - 5", {1, 2, 3, 4, 5}, ""},
                      AddressCase{"1 -5, 7- 9", {1, 2, 3, 4, 5, 7, 8, 9}, ""}, AddressCase{"1\t-\t3", {1, 2, 3}, ""},
                      AddressCase{"0001", {1}, ""}, AddressCase{"00001", {1}, ""}, AddressCase{"0247", {247}, ""},
                      AddressCase{"0248", {}, "地址 0248 超出范围"}, AddressCase{"00000", {}, "地址 00000 超出范围"},
                      AddressCase{"999999999999999999999999999999", {}, "地址 999999999999999999999999… 超出范围"},
                      AddressCase{"1 - - 5", {}, "无法识别的地址：1--5"}));

TEST(BusAddressMessage, QuotesALongItemCut) {
  const std::string list(10'000, 'x');
  const BusAddresses parsed = parseBusAddresses(list);
  EXPECT_TRUE(parsed.addresses.empty());
  EXPECT_EQ(parsed.error, "无法识别的地址：" + std::string(24, 'x') + "…");
}

TEST(BusAddressList, IsWrittenBackWithRunsJoined) {
  EXPECT_EQ(busAddressText({1, 2, 3, 4, 5, 17}), "1-5,17");
  // Two neighbours stay apart as "1,2"; three in a row become "9-11".
  EXPECT_EQ(busAddressText({1, 2, 9, 10, 11}), "1,2,9-11");
  EXPECT_EQ(busAddressText({}), "");
  EXPECT_EQ(parseBusAddresses(busAddressText({3, 4, 5, 8, 200})).addresses, (std::vector<int>{3, 4, 5, 8, 200}));
}

TEST(BusCsv, PutsTheAddressInFrontOfTheDiagnosticsRow) {
  EXPECT_EQ(busCsvHeader(), "address,time,AI0,AI1,AI2,AI3,AI4,AI5,AI6,AI7,DI0,DI1,DI2,DI3,DO1,DO2,DO3,DO4\r\n");
  ChannelSnapshot snapshot;
  // 3.5999999F is the same float as 3.6F, so the row must show the short form 3.6.
  snapshot.AI = {4.0F, 12.5F, 0.1F, 20.0F, 3.5999999F, 21.0F, 4.25F, 19.875F};
  // DI and DO are opposites here, so swapped column groups would show in the row's end.
  snapshot.DI = {1, 0, 1, 0};
  snapshot.DO = {0, 1, 0, 1};
  const std::string row =
      busCsvRow(17, std::chrono::system_clock::time_point(std::chrono::milliseconds(250)), snapshot);
  EXPECT_EQ(row.rfind("17,1970-01-01T", 0), 0U) << row;
  EXPECT_THAT(row, ::testing::EndsWith(",4,12.5,0.1,20,3.6,21,4.25,19.875,1,0,1,0,0,1,0,1\r\n"));
  EXPECT_THAT(row, HasSubstr(".250"));
}

// The overview's rows go through the console's one CSV field rule: negative numbers stay numbers.
TEST(BusCsv, NegativeAndNonFiniteNumbersStayNumbers) {
  ChannelSnapshot snapshot{};
  // The five zeros left in AI, four DI and four DO make the thirteen zeros that end the row.
  snapshot.AI = {-3.4028235e38F, -0.0625F, -std::numeric_limits<float>::infinity(), 0, 0, 0, 0, 0};
  const std::string row =
      busCsvRow(-1, std::chrono::system_clock::time_point(std::chrono::milliseconds(250)), snapshot);
  EXPECT_EQ(row.rfind("-1,1970-01-01T", 0), 0U) << row;
  EXPECT_THAT(row, ::testing::EndsWith(",-3.4028235e+38,-0.0625,-inf,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n"));
  // CSV writers often put an apostrophe before a leading minus so that a spreadsheet does not read
  // a formula; numbers must not get one.
  EXPECT_THAT(row, Not(HasSubstr("'")));
}

}  // namespace
}  // namespace kqt::test
