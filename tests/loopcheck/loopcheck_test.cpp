#include <gmock/gmock.h>

#include <regex>
#include <string>
#include <vector>

#include "ui/loopcheck/loopcheck.h"

namespace kqt::loop {
namespace {

using ::testing::HasSubstr;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    out.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return out;
}

// The rows with their first field (the time) left out.
std::vector<std::string> withoutTimes(const std::string& text) {
  std::vector<std::string> rows = lines(text);
  for (std::string& row : rows) row.erase(0, row.find(','));
  return rows;
}

// Takes every point of the channel at its target plus `offsetMa`.
void takeAll(AnalogChannel& channel, float offsetMa) {
  for (AnalogPoint& point : channel.points) point.readingMa = static_cast<float>(point.plan.targetMa) + offsetMa;
}

TEST(TestPoints, UpwardsThenDownwardsWithTheTopOnce) {
  const AnalogSetup setup;
  const auto points = testPoints(setup);
  ASSERT_EQ(points.size(), 9U);
  const std::vector<double> percents{0, 25, 50, 75, 100, 75, 50, 25, 0};
  const std::vector<double> currents{4, 8, 12, 16, 20, 16, 12, 8, 4};
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].percent, percents[i]) << i;
    EXPECT_DOUBLE_EQ(points[i].targetMa, currents[i]) << i;
    EXPECT_EQ(points[i].direction, i < 5 ? Direction::Up : Direction::Down) << i;
  }
}

TEST(TestPoints, PercentListsAreReadBackOrRefused) {
  struct Case {
    const char* text;
    std::optional<std::vector<double>> percents;
  };
  const std::vector<Case> cases{
      {"0,25,50,75,100", std::vector<double>{0, 25, 50, 75, 100}},
      {"0; 50 ;100", std::vector<double>{0, 50, 100}},
      {"10,90", std::vector<double>{10, 90}},
      {"50", std::nullopt},           // one point gives no direction
      {"0,50,50,100", std::nullopt},  // not ascending
      {"0,110", std::nullopt},
      {"0,x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parsePercents(c.text), c.percents) << c.text;
  EXPECT_EQ(percentsText({0, 12.5, 100}), "0,12.5,100");
}

TEST(PointError, InPercentOfSpanAgainstTheTolerance) {
  struct Case {
    double lowMa, highMa, tolerancePct, percent;
    float reading;
    double errorPct;
    bool passes;
  };
  const std::vector<Case> cases{
      {4, 20, 0.25, 50, 12.0F, 0.0, true},      {4, 20, 0.25, 50, 12.04F, 0.25, true},    // on the band's edge
      {4, 20, 0.25, 50, 12.05F, 0.3125, false}, {4, 20, 0.25, 0, 3.95F, -0.3125, false},  // below, at 0 %
      {0, 20, 0.5, 100, 19.9F, -0.5, true},                                               // a 0-20 mA span
      {4, 20, 1.0, 25, 8.2F, 1.25, false},
  };
  for (const Case& c : cases) {
    AnalogSetup setup;
    setup.lowMa = c.lowMa;
    setup.highMa = c.highMa;
    setup.tolerancePct = c.tolerancePct;
    AnalogPoint point{{c.percent, Direction::Up, setup.currentAt(c.percent)}, c.reading, false, std::nullopt};
    EXPECT_NEAR(point.errorPct(setup), c.errorPct, 1e-4) << c.reading;
    EXPECT_EQ(point.passes(setup), c.passes) << c.reading;
  }
}

// Errors that are equal in the unit's decimals are equal numbers and print alike; whatever the
// unit sends, the text stays bounded.
TEST(PointError, EqualErrorsPrintAlikeAndHugeReadingsStayShort) {
  struct Case {
    double percent;
    float reading;
    const char* errorMa;
    const char* errorPct;
  };
  const std::vector<Case> cases{
      {0, 3.99F, "-0.010", "-0.062"},
      {100, 19.99F, "-0.010", "-0.062"},
      {50, 11.99F, "-0.010", "-0.062"},
      {25, 7.99F, "-0.010", "-0.062"},
      {50, -3.4028235e38F, "-3.40282e+38", "-2.12676e+39"},
      {50, 12.0F, "0.000", "0.000"},
  };
  AnalogSetup setup;
  for (const Case& c : cases) {
    const AnalogPoint point{{c.percent, Direction::Up, setup.currentAt(c.percent)}, c.reading, false, std::nullopt};
    EXPECT_EQ(milliampText(point.errorMa()), c.errorMa) << c.reading;
    EXPECT_EQ(milliampText(point.errorPct(setup)), c.errorPct) << c.reading;
  }
  const AnalogPoint low{{0, Direction::Up, 4.0}, 3.99F, false, std::nullopt};
  const AnalogPoint high{{100, Direction::Up, 20.0}, 19.99F, false, std::nullopt};
  EXPECT_EQ(low.errorPct(setup), high.errorPct(setup)) << "the same -0.01 mA on a 16 mA span";
}

TEST(ChannelVerdict, FromPointsHysteresisAndSkipping) {
  AnalogChannel channel;
  channel.plan();
  EXPECT_EQ(channel.verdict(), Verdict::Incomplete);
  EXPECT_FALSE(channel.maxHysteresisPct());

  takeAll(channel, 0.01F);
  EXPECT_EQ(channel.verdict(), Verdict::Pass);
  ASSERT_EQ(channel.hysteresis().size(), 4U) << "every percent but the top";
  EXPECT_NEAR(*channel.maxHysteresisPct(), 0.0, 1e-6);

  // Up readings low and down readings high, each within tolerance, their difference not.
  for (AnalogPoint& point : channel.points) {
    point.readingMa = static_cast<float>(point.plan.targetMa + (point.plan.direction == Direction::Up ? -0.03 : 0.03));
  }
  EXPECT_NEAR(*channel.maxHysteresisPct(), 0.375, 1e-4);
  EXPECT_EQ(channel.verdict(), Verdict::Fail);

  takeAll(channel, 0.0F);
  channel.points[6].readingMa = 12.2F;
  EXPECT_EQ(channel.verdict(), Verdict::Fail);
  channel.points[6].readingMa.reset();
  EXPECT_EQ(channel.verdict(), Verdict::Incomplete);
  channel.points[2].readingMa = 13.0F;
  EXPECT_EQ(channel.verdict(), Verdict::Fail) << "a failed point fails an unfinished channel";
  channel.setup.skipped = true;
  EXPECT_EQ(channel.verdict(), Verdict::NotTested);
}

TEST(StabilityRule, TakesThePointAfterSteadyReadsNearTheTarget) {
  struct Case {
    const char* name;
    std::vector<float> readings;
    int takenAt;  // index of the reading that records the point, -1 for none
  };
  const std::vector<Case> cases{
      {"three steady reads", {12.0F, 12.001F, 12.0F}, 2},
      {"a jump starts over", {12.0F, 12.0F, 12.2F, 12.2F, 12.2F}, 4},
      {"still at the last point", {8.0F, 8.0F, 8.0F, 8.0F}, -1},
      {"drifting by more than the band", {12.0F, 12.05F, 12.1F, 12.15F}, -1},
      {"settling from the last point", {8.0F, 11.0F, 11.98F, 12.0F, 12.01F}, 4},
      {"a failing channel is still taken", {12.5F, 12.5F, 12.5F}, 2},
      {"not a number", {12.0F, std::numeric_limits<float>::quiet_NaN(), 12.0F, 12.0F}, -1},
  };
  for (const Case& c : cases) {
    StabilityRule rule(0.04, 3, 1.6);
    int taken = -1;
    for (std::size_t i = 0; i < c.readings.size() && taken < 0; ++i) {
      if (const auto value = rule.feed(c.readings[i], 12.0)) {
        taken = static_cast<int>(i);
        EXPECT_EQ(*value, c.readings[i]) << c.name;
      }
    }
    EXPECT_EQ(taken, c.takenAt) << c.name;
  }
}

TEST(StabilityRule, CountsTheReadsItIsSetFor) {
  StabilityRule one(0.04, 1, 1.6);
  EXPECT_TRUE(one.feed(12.0F, 12.0));
  StabilityRule five(0.04, 5, 1.6);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(five.feed(12.0F, 12.0)) << i;
  EXPECT_EQ(five.streak(), 4);
  EXPECT_TRUE(five.feed(12.0F, 12.0));
  five.reset();
  EXPECT_EQ(five.streak(), 0);
}

TEST(RelayVerdict, EchoReadAndLoopBack) {
  struct Case {
    const char* name;
    bool loopback;
    std::optional<std::int64_t> echo;
    std::optional<bool> onRead, onLoop;
    Verdict verdict;
    bool stuck;
  };
  const std::vector<Case> cases{
      {"switches", false, 40, true, std::nullopt, Verdict::Pass, false},
      {"echoes but keeps its state", false, 40, false, std::nullopt, Verdict::Fail, true},
      {"no echo", false, std::nullopt, true, std::nullopt, Verdict::Fail, false},
      {"input follows", true, 40, true, true, Verdict::Pass, false},
      {"input does not follow", true, 40, true, false, Verdict::Fail, false},
  };
  for (const Case& c : cases) {
    RelayCheck relay;
    relay.loopback = c.loopback;
    relay.switchOn = {true, true, c.echo, c.onRead, c.onLoop, 300, true};
    relay.switchOff = {false, true, 40, false, c.loopback ? std::optional<bool>(false) : std::nullopt, 300, true};
    EXPECT_EQ(relay.verdict(), c.verdict) << c.name;
    EXPECT_EQ(relay.echoedWithoutSwitching(), c.stuck) << c.name;
  }
  RelayCheck waiting;
  EXPECT_EQ(waiting.verdict(), Verdict::Incomplete);
  waiting.skipped = true;
  EXPECT_EQ(waiting.verdict(), Verdict::NotTested);
}

// A complete check: every channel passes but AIN5, reading 0.1 mA high; DI2 skipped; DO3 stuck.
Results sampleResults() {
  Results results;
  for (int ch = 0; ch < kAnalogChannels; ++ch) {
    auto& channel = results.analog[static_cast<std::size_t>(ch)];
    channel.setup.tag = ch == 0 ? "FT-101, \"inlet\"" : "TT-20" + std::to_string(ch);
    takeAll(channel, ch == 5 ? 0.1F : 0.0F);
  }
  results.analog[1].points[3].byHand = true;
  results.analog[7].setup.skipped = true;
  for (auto& input : results.digital) {
    input.closedAt = WallTime{std::chrono::seconds(1'797'328'800)};
    input.openedAt = WallTime{std::chrono::seconds(1'797'328'802)};
    input.closeMs = 700;
    input.openMs = 650;
  }
  results.digital[2] = DigitalInput{};
  results.digital[2].skipped = true;
  for (int n = 1; n <= kRelays; ++n) {
    auto& relay = results.relays[static_cast<std::size_t>(n - 1)];
    relay.loopback = n == 1;
    relay.switchOn = {true, true, 35, n != 3, n == 1 ? std::optional<bool>(true) : std::nullopt, 420, true};
    relay.switchOff = {false, true, 36, false, n == 1 ? std::optional<bool>(false) : std::nullopt, 410, true};
  }
  return results;
}

TEST(UnitVerdict, AnyFailureFailsTheUnitAndSkippedPartsDoNot) {
  Results results = sampleResults();
  EXPECT_EQ(results.unitVerdict(), Verdict::Fail);
  EXPECT_EQ(results.failedChannels(), 1);
  EXPECT_EQ(results.failedRelays(), 1);
  EXPECT_EQ(results.pointsTaken(), 7 * 9 + 9) << "the skipped channel's points still hold readings";

  takeAll(results.analog[5], 0.0F);
  results.relays[2].switchOn.readState = true;
  EXPECT_EQ(results.unitVerdict(), Verdict::Pass);
  results.relays[3].switchOff.finished = false;
  EXPECT_EQ(results.unitVerdict(), Verdict::Incomplete);
  EXPECT_EQ(Results().unitVerdict(), Verdict::Incomplete);
}

// The whole text matches an ECMAScript pattern, alike on every platform (GoogleTest's own regular
// expressions are POSIX on Linux and a small subset without brackets on Windows).
MATCHER_P(FullyMatches, pattern, std::string("matches ") + pattern) {
  return std::regex_match(arg, std::regex(pattern));
}

TEST(Csv, RowsInTheConsolesRules) {
  Results results = sampleResults();
  results.analog[0].points[0].time = WallTime{std::chrono::milliseconds(1'797'328'800'250)};
  const auto rows = lines(csvText(results));
  ASSERT_EQ(rows.size(), 1U + 7 * 9 + 1 + 3 * 2 + 1 + 4 * 2);
  EXPECT_EQ(rows[0],
            "time,part,channel,tag,span_low_ma,span_high_ma,tolerance_pct,points,step,percent,direction,target,"
            "reading,error_ma,error_pct,hand,echo_ms,loopback,loop_di,elapsed_ms,result");
  // The time is ISO 8601 local with milliseconds and offset; the tag is quoted as RFC 4180 has it.
  EXPECT_THAT(rows[1], FullyMatches("^2026-12-1[56]T[0-9]{2}:[0-9]{2}:00\\.250[+-][0-9]{2}:[0-9]{2},AI,0,\"FT-101, "
                                    "\"\"inlet\"\"\",4,20,0\\.25,0;25;50;75;100,1,0,up,4,4,0,0,0,,,,,合格$"));
  EXPECT_EQ(rows[1 + 9 + 3], ",AI,1,TT-201,4,20,0.25,0;25;50;75;100,4,75,up,16,16,0,0,1,,,,,合格")
      << "whole readings need no decimals; recorded by hand";
  // AIN5 at 50 % up: 12 + 0.1 as a float, its shortest text.
  const std::string& high = rows[1 + 5 * 9 + 2];
  EXPECT_THAT(high, HasSubstr(",AI,5,TT-205,"));
  // The error from the reading as the unit gave it (12.1), not from the float's binary tail.
  EXPECT_THAT(high, HasSubstr(",3,50,up,12,12.1,0.1,0.625,0,,,,,不合格"));
  EXPECT_EQ(rows[1 + 7 * 9], ",AI,7,TT-207,4,20,0.25,0;25;50;75;100,skip,,,,,,,,,,,,未测");
  EXPECT_THAT(rows[1 + 7 * 9 + 1], FullyMatches("^2026-12-1[56]T.*,DI,0,.*,close,,,1,1,,,,,,,700,合格$"));
  EXPECT_EQ(rows[1 + 7 * 9 + 1 + 4], ",DI,2,,,,,,skip,,,,,,,,,,,,未测");
  EXPECT_EQ(rows[rows.size() - 8], ",DO,1,,,,,,on,,,1,1,,,,35,1,1,420,合格");
  EXPECT_EQ(rows[rows.size() - 4], ",DO,3,,,,,,on,,,1,0,,,,35,0,,420,不合格");
}

TEST(Csv, ReadsBackWhatItWrote) {
  const Results written = sampleResults();
  std::string error;
  const auto read = parseCsv(csvText(written), &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(withoutTimes(csvText(*read)), withoutTimes(csvText(written))) << "times aside, all comes back";
  EXPECT_EQ(read->analog[0].setup.tag, written.analog[0].setup.tag);
  EXPECT_TRUE(read->analog[1].points[3].byHand);
  EXPECT_TRUE(read->analog[7].setup.skipped);
  EXPECT_EQ(read->analog[5].verdict(), Verdict::Fail);
  EXPECT_EQ(read->relays[2].verdict(), Verdict::Fail);
  EXPECT_EQ(read->unitVerdict(), Verdict::Fail);
}

// A tag that a spreadsheet would run is written inert and read back as typed; negative errors stay
// numbers.
TEST(Csv, FormulaTagsAreNeutralisedAndReadBack) {
  struct Case {
    const char* tag;
    const char* field;
  };
  const std::vector<Case> cases{
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
      {"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
      {"\tFT-1", "'\tFT-1"},
      {"\rFT-2", "\"'\rFT-2\""},
      {"'FT-3", "''FT-3"},
      {"-12", "-12"},
  };
  Results results;
  for (std::size_t ch = 0; ch < cases.size(); ++ch) {
    results.analog[ch].setup.tag = cases[ch].tag;
    results.analog[ch].points.back().readingMa = 3.99F;  // 0 % downwards, 0.01 mA low
  }
  const std::string text = csvText(results);
  for (std::size_t ch = 0; ch < cases.size(); ++ch) {
    const std::string start = ",AI," + std::to_string(ch) + "," + cases[ch].field + ",4,20,0.25,";
    EXPECT_NE(text.find(start), std::string::npos) << cases[ch].field;
    EXPECT_NE(text.find(start + "0;25;50;75;100,9,0,down,4,3.99,-0.01,-0.0625,0,"), std::string::npos)
        << "negative numbers unchanged";
  }
  std::string error;
  const auto read = parseCsv(text, &error);
  ASSERT_TRUE(read) << error;
  for (std::size_t ch = 0; ch < cases.size(); ++ch) EXPECT_EQ(read->analog[ch].setup.tag, cases[ch].tag) << ch;
}

// The record's origin leads the file as comment lines; the file still reads as a loop check.
TEST(Csv, TheOriginLeadsTheFileAndIsSkippedOnReading) {
  LoopCheck check;
  check.results = sampleResults();
  check.header.reportNumber = "KQT-0042-20261231-01";
  check.header.engineer = "=张工";
  check.header.serialNumber = "KQT-0042";
  check.header.started = WallTime{std::chrono::milliseconds(1'797'328'800'250)};
  const auto rows = lines(csvText(check));
  ASSERT_GE(rows.size(), 5U);
  EXPECT_EQ(rows[0], "# 报告编号,KQT-0042-20261231-01");
  EXPECT_EQ(rows[1], "# 测试人,'=张工");
  EXPECT_THAT(rows[2], FullyMatches("^# 日期,2026-12-1[56]T[0-9]{2}:[0-9]{2}:00\\.250[+-][0-9]{2}:[0-9]{2}$"));
  EXPECT_EQ(rows[3], "# 设备序列号,KQT-0042");
  EXPECT_EQ(rows[4], lines(csvText(check.results))[0]);
  std::string error;
  const auto read = parseCsv(csvText(check), &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(withoutTimes(csvText(*read)), withoutTimes(csvText(check.results)));
  EXPECT_FALSE(parseCsv("# 报告编号,x\r\n", &error));
  EXPECT_EQ(error, "文件为空") << "comment lines alone are no record";
}

TEST(Csv, RefusesWhatIsNotALoopCheck) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const std::string header = lines(csvText(Results()))[0] + "\r\n";
  const std::vector<Case> cases{
      {"empty", "", "文件为空"},
      {"a diagnostics recording", "time,AI0,AI1\r\n", "表头不符"},
      {"a short row", header + ",AI,0\r\n", "第2行列数不对"},
      {"channel 8", header + ",AI,8,,4,20,0.25,0;100,1,0,up,4,4,0,0,0,,,,,合格\r\n", "第2行通道号不对"},
      {"point 3 of 3", header + ",AI,0,,4,20,0.25,0;100,4,0,up,4,4,0,0,0,,,,,合格\r\n", "第2行测试点序号不对"},
      {"a reading of words", header + ",AI,0,,4,20,0.25,0;100,1,0,up,4,x,0,0,0,,,,,合格\r\n", "第2行读数不对"},
      {"relay 0", header + ",DO,0,,,,,,on,,,1,1,,,,35,0,,420,合格\r\n", "第2行继电器号不对"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parseCsv(c.text, &error)) << c.name;
    EXPECT_THAT(error, HasSubstr(c.error)) << c.name;
  }
}

}  // namespace
}  // namespace kqt::loop
