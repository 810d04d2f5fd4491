/*
 * Exercises findReadAllAnswer, which looks for one unit's whole 53-byte read-all answer among
 * other bytes. The first test varies the answer itself: noise before it, a missing byte, swapped
 * check bytes. The parameterised tests then search one fixed line of several frames, with
 * different addresses and ranges of start positions, and compare the offset found.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "protocol/answer.h"
#include "tests/scan/unitanswer.h"
#include "tests/support/hexbytes.h"

namespace kqt::test {
namespace {

TEST(UnitAnswer, IsRecognisedAnywhereInWhatCame) {
  const Bytes answer = unitAnswer(247);
  EXPECT_TRUE(findReadAllAnswer(answer, 247).has_value());
  EXPECT_FALSE(findReadAllAnswer(answer, 246).has_value());
  // The noise ends in F7, which is 247, the address searched for. A search that takes this byte
  // for the start of the answer has to go on when the rest does not fit.
  Bytes behind = fromHex("FF 00 F7");
  behind.insert(behind.end(), answer.begin(), answer.end());
  EXPECT_TRUE(findReadAllAnswer(behind, 247).has_value());
  EXPECT_FALSE(findReadAllAnswer(Bytes(answer.begin(), answer.end() - 1), 247).has_value());
  Bytes swapped = answer;
  // Bytes 51 and 52 are the CRC at the end of the 53 bytes. The case needs the two to differ,
  // otherwise the swap would change nothing.
  std::swap(swapped[51], swapped[52]);
  EXPECT_FALSE(findReadAllAnswer(swapped, 247).has_value());
}

// Noise (3 bytes), unit 5's answer (at 3), the request's echo for unit 9 (at 56), unit 9's answer
// (at 64), unit 5's answer again (at 117).
Bytes lineOfTwoUnits() {
  Bytes line = fromHex("FF 00 05");
  // The echo starts with 09 03 like unit 9's answer, but its third byte is 00 instead of the byte
  // count 30. The whole line is 170 bytes long.
  for (const Bytes& piece : {unitAnswer(5), fromHex("09 03 00 00 00 18 44 88"), unitAnswer(9), unitAnswer(5)}) {
    line.insert(line.end(), piece.begin(), piece.end());
  }
  return line;
}

// from and last bound where an answer may begin, both inclusive. last does not bound its end: with
// 64 and 64 the answer over bytes 64 to 116 is still found.
struct SearchCase {
  const char* name;
  int address;
  std::size_t from;
  std::size_t last;
  std::optional<std::size_t> at;
};

class AnswerSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(AnswerSearch, FindsTheFirstAnswerOfTheAddressInItsRange) {
  const SearchCase& c = GetParam();
  EXPECT_EQ(findReadAllAnswer(lineOfTwoUnits(), c.address, c.from, c.last), c.at);
}

INSTANTIATE_TEST_SUITE_P(Places, AnswerSearch,
                         ::testing::Values(SearchCase{"first_of_two", 5, 0, kAnyPlace, 3},
                                           SearchCase{"behind_another_units_answer_and_an_echo", 9, 0, kAnyPlace, 64},
                                           SearchCase{"from_past_the_first", 5, 4, kAnyPlace, 117},
                                           SearchCase{"from_at_its_start", 9, 64, kAnyPlace, 64},
                                           SearchCase{"from_one_past_its_start", 9, 65, kAnyPlace, std::nullopt},
                                           SearchCase{"only_at_its_own_place", 9, 64, 64, 64},
                                           SearchCase{"one_place_before_it", 9, 63, 63, std::nullopt},
                                           SearchCase{"last_before_it", 9, 0, 63, std::nullopt},
                                           SearchCase{"from_beyond_the_data", 5, 500, kAnyPlace, std::nullopt},
                                           SearchCase{"address_not_on_the_line", 6, 0, kAnyPlace, std::nullopt}),
                         [](const ::testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

TEST(AnswerSearch, NothingInLessThanOneAnswer) {
  const Bytes answer = unitAnswer(5);
  // 52 bytes are one short of a whole answer.
  EXPECT_EQ(findReadAllAnswer(Bytes(answer.begin(), answer.begin() + 52), 5), std::nullopt);
  EXPECT_EQ(findReadAllAnswer(Bytes{}, 5), std::nullopt);
}

}  // namespace
}  // namespace kqt::test
