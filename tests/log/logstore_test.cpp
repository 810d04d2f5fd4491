/*
 * Checks LogStore by doing the same work on a plain vector of strings and comparing the two. Lines
 * are read back by index and through runs, which are pieces of text holding several lines, each
 * ended by a line break. The tests append, replace, take out and insert lines in amounts from
 * nothing to several chunks. The last part checks isValidUtf8 on well-formed and broken byte
 * sequences.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ui/log/logstore.h"

namespace kqt::test {
namespace {

using Lines = std::vector<std::string>;

// A line of the console's mix, different for each n.
std::string mixLine(std::size_t n) {
  // The remainder by 4 picks the kind of line and n also fills in its numbers: n = 5 gives
  // AI5=9.345. Two of the kinds end in a space, which has to survive storage.
  switch (n % 4) {
    case 0: return "2026-12-15 10:00:" + std::to_string(n % 60) + " 发送：01 03 00 00 00 18 45 C0 ";
    case 1: return "AI" + std::to_string(n % 8) + "=" + std::to_string(4 + n % 16) + ".345";
    case 2: return "DO" + std::to_string(1 + n % 4) + "=0" + std::to_string(n % 2) + " ";
    default: return "CRC校验失败！" + std::string(n % 7, 'x');
  }
}

Lines readAll(const LogStore& store) {
  Lines lines;
  for (std::size_t i = 0; i < store.lineCount(); ++i) lines.push_back(store.line(i));
  return lines;
}

// What forEachRun hands out, split back into lines.
Lines readRuns(const LogStore& store, std::size_t first) {
  Lines lines;
  std::size_t expectedFirst = first;
  store.forEachRun(first, [&](std::string_view run, std::size_t runFirst) {
    EXPECT_EQ(runFirst, expectedFirst);
    for (std::size_t p = 0; p < run.size();) {
      const std::size_t nl = run.find('\n', p);
      EXPECT_NE(nl, std::string_view::npos) << "every line ends in a line break";
      // Copies the text out of the view. An empty line has its break at p itself and yields an
      // empty string.
      lines.emplace_back(run.substr(p, nl - p));
      p = nl + 1;
      ++expectedFirst;
    }
    return true;
  });
  return lines;
}

Lines readRunsBackwards(const LogStore& store, std::size_t end) {
  // Runs arrive last first, but the lines inside a run keep their normal order. Each run is
  // therefore collected on its own and only the order of the runs is turned round at the end.
  std::vector<Lines> runs;
  store.forEachRunBackwards(end, [&](std::string_view run, std::size_t) {
    Lines lines;
    for (std::size_t p = 0; p < run.size();) {
      const std::size_t nl = run.find('\n', p);
      lines.emplace_back(run.substr(p, nl - p));
      p = nl + 1;
    }
    runs.push_back(lines);
    return true;
  });
  Lines all;
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) all.insert(all.end(), it->begin(), it->end());
  return all;
}

TEST(LogStoreTest, LinesReadBackAcrossSealedChunks) {
  LogStore store;
  Lines model;
  for (std::size_t n = 0; n < 20000; ++n) {
    model.push_back(mixLine(n));
    store.append(model.back());
  }
  ASSERT_EQ(store.lineCount(), model.size());
  std::size_t bytes = 0;
  // The store counts one byte for the line break on top of the text of each line.
  for (const std::string& line : model) bytes += line.size() + 1;
  EXPECT_EQ(store.textBytes(), bytes);
  EXPECT_GT(bytes, 4 * LogStore::kChunkBytes) << "the test must cross chunk boundaries";
  EXPECT_EQ(readAll(store), model);
  // Reading out of order (first, last, first again) goes through more chunks than the cache holds.
  for (std::size_t i : {0UL, 19999UL, 7000UL, 1UL, 14000UL, 19998UL, 3UL}) EXPECT_EQ(store.line(i), model[i]) << i;
  EXPECT_EQ(readRuns(store, 0), model);
  // Starts in the middle of the log, so lines before 12345 must not show up even if they share a
  // chunk with it.
  EXPECT_EQ(readRuns(store, 12345), Lines(model.begin() + 12345, model.end()));
  EXPECT_EQ(readRunsBackwards(store, 20000), model);
  EXPECT_EQ(readRunsBackwards(store, 777), Lines(model.begin(), model.begin() + 777));
}

TEST(LogStoreTest, FullChunksAreHeldCompressed) {
  LogStore store;
  // So many lines keep the uncompressed part small next to the whole; with a short log it could
  // outweigh the saving and break the limit of a third.
  for (std::size_t n = 0; n < 200000; ++n) store.append(mixLine(n));
  // Beyond the open chunk and the few chunks kept decompressed for reading.
  EXPECT_LT(store.heapBytes(), store.textBytes() / 3);
}

TEST(LogStoreTest, EmptyLinesAndAHugeLineKeepEveryByte) {
  LogStore store;
  // The extra 17 bytes keep the length from being a whole number of chunks.
  std::string huge(3 * LogStore::kChunkBytes + 17, 'A');
  for (std::size_t i = 0; i < huge.size(); i += 3) huge[i] = ' ';
  // Empty lines stand first and right after the huge one, where a line consisting of nothing but
  // its break is easily lost.
  const Lines model{"", huge, "", "after"};
  for (const std::string& line : model) store.append(line);
  EXPECT_EQ(readAll(store), model);
  EXPECT_EQ(readRuns(store, 0), model);
}

TEST(LogStoreTest, MegabyteLinesReadBackInAnyOrder) {
  LogStore store;
  Lines model;
  for (int n = 0; n < 4; ++n) {
    std::string hex;
    // The step n + 3 gives each long line its own digit pattern, 0369 for the first and 048C for
    // the second, so mixed-up lines would show.
    for (int i = 0; i < 1'100'000; ++i) hex += "0123456789ABCDEF"[(i * (n + 3)) % 16];
    model.push_back("2026-12-15 10:00:00 接收：" + hex);
    model.push_back("CRC校验失败！");
  }
  for (const std::string& line : model) store.append(line);
  for (std::size_t i : {6UL, 0UL, 4UL, 2UL, 7UL, 0UL, 5UL}) EXPECT_EQ(store.line(i), model[i]) << i;
  EXPECT_EQ(readRunsBackwards(store, store.lineCount()), model);
}

TEST(LogStoreTest, ReplacedLinesInSealedAndOpenChunks) {
  LogStore store;
  Lines model;
  for (std::size_t n = 0; n < 6000; ++n) {
    model.push_back(mixLine(n));
    store.append(model.back());
  }
  for (std::size_t i : {0UL, 2500UL, 5999UL, 4000UL}) {
    model[i] = "edited " + std::to_string(i) + " 中文";
    store.replaceLine(i, model[i]);
  }
  model.push_back("appended after the edits");
  store.append(model.back());
  EXPECT_EQ(readAll(store), model);
}

// Moves lines in and out at random places, small and large, against a vector doing the same.
TEST(LogStoreTest, TakeAndInsertAgreeWithAPlainListOfLines) {
  // A fixed seed makes the rounds the same on every run, so a failing round number can be
  // reproduced.
  std::mt19937 random(11);
  LogStore store;
  Lines model;
  for (std::size_t n = 0; n < 15000; ++n) {
    model.push_back(mixLine(n));
    store.append(model.back());
  }
  for (int round = 0; round < 60; ++round) {
    const std::size_t size = model.size();
    // The range includes size itself, where only an empty take is possible.
    const std::size_t first = random() % (size + 1);
    // Every third round may take everything from first to the end; the others take at most 40
    // lines.
    const std::size_t maxCount = round % 3 == 0 ? size - first : std::min<std::size_t>(size - first, 40);
    const std::size_t count = maxCount == 0 ? 0 : random() % (maxCount + 1);
    LogStore taken = store.take(first, count);
    // Copied before the erase below, which removes these lines from the model.
    const Lines takenModel(model.begin() + static_cast<std::ptrdiff_t>(first),
                           model.begin() + static_cast<std::ptrdiff_t>(first + count));
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(first),
                model.begin() + static_cast<std::ptrdiff_t>(first + count));
    ASSERT_EQ(readAll(taken), takenModel) << "round " << round;
    ASSERT_EQ(store.lineCount(), model.size()) << "round " << round;

    // Drawn after the removal, because the position refers to the shortened log; the highest value
    // inserts behind the last line.
    const std::size_t at = random() % (model.size() + 1);
    store.insert(at, std::move(taken));
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), takenModel.begin(), takenModel.end());
    ASSERT_EQ(store.lineCount(), model.size()) << "round " << round;
    // Comparing the whole text is left to every tenth round, while the line count is checked in
    // each.
    if (round % 10 == 9) {
      ASSERT_EQ(readAll(store), model) << "round " << round;
    }

    // Appending after each move checks that the end of the store still accepts lines, whatever was
    // taken or inserted there.
    model.push_back("tick " + std::to_string(round));
    store.append(model.back());
  }
  EXPECT_EQ(readAll(store), model);
  EXPECT_EQ(readRuns(store, 0), model);
}

TEST(LogStoreTest, TakeAllThenInsertIntoAnEmptyStore) {
  LogStore store;
  Lines model;
  for (std::size_t n = 0; n < 9000; ++n) {
    model.push_back(mixLine(n));
    store.append(model.back());
  }
  LogStore all = store.take(0, store.lineCount());
  EXPECT_TRUE(store.empty());
  EXPECT_EQ(store.textBytes(), 0U);
  // Position 0 is also the end of an empty store, so it is the only valid place to insert.
  store.insert(0, std::move(all));
  EXPECT_EQ(readAll(store), model);
}

TEST(LogStoreTest, OutOfRangeIsAnError) {
  LogStore store;
  store.append("one");
  EXPECT_THROW((void)store.lineView(1), std::out_of_range);
  EXPECT_THROW((void)store.take(1, 1), std::out_of_range);
  // With one line stored, 1 is the last valid position, and going beyond it throws even though
  // there is nothing to insert.
  EXPECT_THROW(store.insert(2, LogStore()), std::out_of_range);
}

struct Utf8Case {
  const char* name;
  // An owning string, since one of the cases puts its text together at run time.
  std::string text;
  bool valid;
};
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, TellsWellFormedText) { EXPECT_EQ(isValidUtf8(GetParam().text), GetParam().valid); }

// The overlong cases spell a slash in two and three bytes instead of one. The surrogate case
// encodes D800, and beyond_unicode encodes 110000, one past the highest code point. The long texts
// put the deciding bytes behind 20 or more ASCII bytes, and the last one ends in a lead byte
// without its continuation.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Test,
    ::testing::Values(Utf8Case{"ascii", "AI0=4.000", true}, Utf8Case{"chinese", "发送：", true},
                      Utf8Case{"four_bytes", "\xF0\x9F\x98\x80", true}, Utf8Case{"empty", "", true},
                      Utf8Case{"lone_continuation", "\x80", false}, Utf8Case{"cut_short", "\xE5\x8F", false},
                      Utf8Case{"overlong_slash", "\xC0\xAF", false},
                      Utf8Case{"overlong_three_bytes", "\xE0\x80\xAF", false},
                      Utf8Case{"surrogate", "\xED\xA0\x80", false},
                      Utf8Case{"beyond_unicode", "\xF4\x90\x80\x80", false}, Utf8Case{"latin1_byte", "caf\xE9", false},
                      Utf8Case{"long_ascii_then_chinese", "2026-12-15 10:00:00 接收：01 03 ", true},
                      Utf8Case{"long_ascii_then_bad_byte", "2026-12-15 10:00:00 \xFF 01 03 ", false},
                      Utf8Case{"bad_byte_at_the_end_of_a_long_line", std::string(40, 'A') + "\xC3", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kqt::test
