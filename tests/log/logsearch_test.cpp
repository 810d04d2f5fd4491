/*
 * Checks where findInLog reports a match, how long it says the match is, and how the search goes
 * round the ends of the log. The parameterised test builds the same five-line store for each case
 * and compares the result with the expected position. The long test repeats the search over 20001
 * lines. Positions are a line and a column, both from zero, and columns and lengths count UTF-8
 * bytes, so a Chinese character here takes three.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/log/logsearch.h"
#include "ui/log/logstore.h"

namespace kqt::test {
namespace {

LogStore storeOf(const std::vector<std::string>& lines) {
  LogStore store;
  for (const std::string& line : lines) store.append(line);
  return store;
}

struct SearchCase {
  const char* name;
  LogPos selFrom;
  LogPos selTo;
  const char* text;
  bool backwards;
  bool matchCase;
  // Empty when the search must find nothing; length is then not compared.
  std::optional<LogPos> at;
  std::size_t length;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SearchCase.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class LogSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(LogSearchTest, FindsTheOccurrenceAfterOrBeforeTheSelection) {
  const LogStore store = storeOf({"AI0=4.000", "CRC校验失败！", "DO1=01 ", "ai0=5.000", "DO1=00 "});
  const SearchCase& c = GetParam();
  const std::optional<LogMatch> match = findInLog(store, c.text, c.selFrom, c.selTo, c.backwards, c.matchCase);
  // Stops the test on a mismatch, so that c.at can be dereferenced below once a match exists.
  ASSERT_EQ(match.has_value(), c.at.has_value());
  if (!match) return;
  EXPECT_EQ(match->at, *c.at);
  EXPECT_EQ(match->length, c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogSearchTest,
    ::testing::Values(
        SearchCase{"next", {0, 0}, {0, 0}, "DO1", false, true, LogPos{2, 0}, 3},
        SearchCase{"next_after_the_cursor", {2, 1}, {2, 1}, "DO1", false, true, LogPos{4, 0}, 3},
        SearchCase{"next_after_a_selected_match", {2, 0}, {2, 3}, "DO1", false, true, LogPos{4, 0}, 3},
        SearchCase{"wraps_to_the_start", {4, 1}, {4, 1}, "DO1", false, true, LogPos{2, 0}, 3},
        SearchCase{"previous", {4, 0}, {4, 0}, "DO1", true, true, LogPos{2, 0}, 3},
        SearchCase{"previous_before_a_selected_match", {4, 0}, {4, 3}, "DO1", true, true, LogPos{2, 0}, 3},
        SearchCase{"previous_wraps_to_the_end", {1, 0}, {1, 0}, "DO1", true, true, LogPos{4, 0}, 3},
        SearchCase{"match_case_skips_lower_case", {0, 1}, {0, 1}, "AI0", false, true, LogPos{0, 0}, 3},
        SearchCase{"any_case", {0, 1}, {0, 1}, "AI0", false, false, LogPos{3, 0}, 3},
        SearchCase{"any_case_backwards", {4, 0}, {4, 0}, "Ai0", true, false, LogPos{3, 0}, 3},
        SearchCase{"any_case_past_near_misses", {0, 0}, {0, 0}, "do1=00", false, false, LogPos{4, 0}, 6},
        SearchCase{"any_case_backwards_past_near_misses", {4, 7}, {4, 7}, "do1=01", true, false, LogPos{2, 0}, 6},
        SearchCase{"chinese", {0, 0}, {0, 0}, "校验", false, false, LogPos{1, 3}, 6},
        SearchCase{"chinese_and_letters_in_any_case", {0, 0}, {0, 0}, "crc校验", false, false, LogPos{1, 0}, 9},
        SearchCase{"miss", {2, 2}, {2, 2}, "DO2", false, false, std::nullopt, 0},
        SearchCase{"miss_backwards", {2, 2}, {2, 2}, "失败了", true, true, std::nullopt, 0},
        SearchCase{"nothing_to_find", {0, 0}, {0, 0}, "", false, true, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Many chunks of the store, the match in the last one and the search wrapping to find it.
TEST(LogSearchLongTest, FindsAcrossChunksBothWays) {
  LogStore store;
  for (int i = 0; i < 20000; ++i) store.append("2026-12-15 10:00:00 line " + std::to_string(i));
  store.append("CRC校验失败！");
  const LogPos last{20000, 0};
  const std::optional<LogMatch> forwards = findInLog(store, "crc", {5, 0}, {5, 0}, false, false);
  ASSERT_TRUE(forwards.has_value());
  EXPECT_EQ(forwards->at, last);
  const std::optional<LogMatch> backwards = findInLog(store, "CRC", {5, 0}, {5, 0}, true, true);
  ASSERT_TRUE(backwards.has_value());
  EXPECT_EQ(backwards->at, last) << "wrapped around from the start to the end";
  const std::optional<LogMatch> line = findInLog(store, "line 12345", {19999, 0}, {19999, 0}, true, true);
  ASSERT_TRUE(line.has_value());
  // The date, the time and their two spaces take 20 bytes, so the match starts at column 20.
  EXPECT_EQ(line->at, (LogPos{12345, 20}));
}

}  // namespace
}  // namespace kqt::test
