/*
 * Checks the loop-check logic with plain values, without a window or a device: the plan of test
 * points, the rule that decides when a reading is recorded, the verdicts and the CSV record. An
 * AnalogSetup gives the plan points, a PointCapture judges the readings for one of them, and the
 * readings kept in a channel lead to the verdicts that Results sums up and csvText writes. Time is
 * handed in as a number, so settling is tested without waiting. The unit verdict test and several
 * CSV tests start from sampleResults, so a change there shifts their expected counts and rows.
 */
#include <gmock/gmock.h>

#include <limits>
#include <regex>
#include <utility>
#include <string>
#include <vector>

#include "tools/loopcheck/loopcheck.h"

namespace kqt::loop {
namespace {

using ::testing::HasSubstr;

// Splits at each CR LF and leaves the separators out. Text after the last one fails the
// expectation and is not returned, so a writer that forgets the final line end is noticed in every
// test that uses this helper. Empty text gives no rows.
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
  // The comma itself stays, so a row whose time is empty and one whose time is filled in compare
  // equal.
  for (std::string& row : rows) row.erase(0, row.find(','));
  return rows;
}

// Takes every point of the channel at its target plus `offsetMa`.
void takeAll(AnalogChannel& channel, float offsetMa) {
  // Only readingMa is written; byHand, how and time keep their values. The sum is done in float,
  // so 12 + 0.1 is the nearest float to 12.1, as a unit would send it.
  for (AnalogPoint& point : channel.points) point.readingMa = static_cast<float>(point.plan.targetMa) + offsetMa;
}

TEST(TestPoints, UpwardsThenDownwardsWithTheTopOnce) {
  const AnalogSetup setup;
  const auto points = testPoints(setup);
  // Five percents give 2 * 5 - 1 points. An ASSERT, because the loop below indexes the fixed lists
  // by points.size().
  ASSERT_EQ(points.size(), 9U);
  const std::vector<double> percents{0, 25, 50, 75, 100, 75, 50, 25, 0};
  const std::vector<double> currents{4, 8, 12, 16, 20, 16, 12, 8, 4};
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].percent, percents[i]) << i;
    EXPECT_DOUBLE_EQ(points[i].targetMa, currents[i]) << i;
    // The top point, index 4, belongs to the upward half; the way down starts at index 5 with 75
    // %.
    EXPECT_EQ(points[i].direction, i < 5 ? Direction::Up : Direction::Down) << i;
  }
}

TEST(TestPoints, PercentListsAreReadBackOrRefused) {
  struct Case {
    const char* text;
    std::optional<std::vector<double>> percents;
  };
  // Commas and semicolons both separate and blanks are ignored. The list need not start at 0 or
  // end at 100, but it needs two or more strictly rising values within 0 to 100.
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
  // The error is (reading - target) / span * 100. For 12.04 mA at 50 % of 4-20 mA that is 0.04 /
  // 16 = 0.25 %, which still passes, while 12.05 mA gives 0.3125 % and fails. On 0-20 mA the
  // divisor is 20, so 0.1 mA low is -0.5 %.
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
    // The error is compared loosely because the readings are floats, but passes() must be right
    // exactly on the edge: float rounding of 12.04 must not turn a pass into a failure.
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
  // As raw floats 3.99 lies a little above and 19.99 a little below the decimal value, so their
  // errors in percent would be about -0.0624999 and -0.0625014 and print as -0.062 and -0.063. The
  // largest float shows the other limit: its error is 6.25 times as large in percent, beyond the
  // float range, and is printed with an exponent instead of some forty digits.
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
  // Compared as exact doubles on purpose: equal text alone could hide a difference that matters at
  // the edge of the tolerance.
  EXPECT_EQ(low.errorPct(setup), high.errorPct(setup)) << "the same -0.01 mA on a 16 mA span";
}

TEST(ChannelVerdict, FromPointsHysteresisAndSkipping) {
  AnalogChannel channel;
  // Planning creates the points without readings, so there is no pair to compare and no hysteresis
  // value yet.
  channel.plan();
  EXPECT_EQ(channel.verdict(), Verdict::Incomplete);
  EXPECT_FALSE(channel.maxHysteresisPct());

  takeAll(channel, 0.01F);
  EXPECT_EQ(channel.verdict(), Verdict::Pass);
  // Hysteresis pairs the upward and downward reading of one percent. The top is visited once and
  // has no partner, which leaves 0, 25, 50 and 75.
  ASSERT_EQ(channel.hysteresis().size(), 4U) << "every percent but the top";
  EXPECT_NEAR(*channel.maxHysteresisPct(), 0.0, 1e-6);

  // Up readings low and down readings high, each within tolerance, their difference not.
  for (AnalogPoint& point : channel.points) {
    // Each point is off by 0.03 / 16 = 0.1875 % and passes, but the two directions differ by 0.06
    // / 16 = 0.375 %, more than the 0.25 % tolerance. The channel fails on hysteresis alone.
    point.readingMa = static_cast<float>(point.plan.targetMa + (point.plan.direction == Direction::Up ? -0.03 : 0.03));
  }
  EXPECT_NEAR(*channel.maxHysteresisPct(), 0.375, 1e-4);
  EXPECT_EQ(channel.verdict(), Verdict::Fail);

  takeAll(channel, 0.0F);
  // Index 6 is 50 % on the way down (5 is 75 %). 12.2 mA is 1.25 % of span too high.
  channel.points[6].readingMa = 12.2F;
  EXPECT_EQ(channel.verdict(), Verdict::Fail);
  channel.points[6].readingMa.reset();
  EXPECT_EQ(channel.verdict(), Verdict::Incomplete);
  // Point 6 is still without a reading here, so this shows that a failure outranks a missing
  // point. 13 mA is 6.25 % too high.
  channel.points[2].readingMa = 13.0F;
  EXPECT_EQ(channel.verdict(), Verdict::Fail) << "a failed point fails an unfinished channel";
  channel.setup.skipped = true;
  EXPECT_EQ(channel.verdict(), Verdict::Fail) << "a skip erases no failure";
  // With the bad reading gone, what remains passes, and only then does the skip decide the
  // verdict.
  channel.points[2].readingMa.reset();
  EXPECT_EQ(channel.verdict(), Verdict::NotTested);
  channel.setup.skipped = false;
  // A skip reason alone works like setup.skipped, and it too gives way to a failed point: 4.1 mA
  // at 0 % is 0.625 % off.
  channel.skipReason = "变送器未接线";
  EXPECT_EQ(channel.verdict(), Verdict::NotTested);
  channel.points[0].readingMa = 4.1F;
  EXPECT_EQ(channel.verdict(), Verdict::Fail) << "skipped during the check after a failed point";
}

// Readings 500 ms apart fed to the capture of one point of a 4-20 mA channel with points
// 0,25,50,75,100 and ±0.25 % of span (±0.04 mA): the rule's defaults (3 reads, band a quarter of
// the tolerance, 2 s settle).
struct CaptureCase {
  // The test's own name is built from the case's index, since GoogleTest parameter names allow
  // only letters, digits and underscores.
  const char* name;
  double percent;
  // The current recorded at the point before this one, or nullopt for the first point of a
  // channel. A reading still close to it gives no proof that the source was adjusted.
  std::optional<float> previous;
  std::vector<float> readings;
  int takenAt;  // index of the reading that records the point, -1 for none
  // The state after the last reading fed. Feeding stops once the point is taken, so readings past
  // takenAt would not count.
  CaptureWait last;
  // When true, confirm() is called before the first reading, which lifts the demand that the
  // current has moved.
  bool confirmed = false;
  std::vector<double> percents{0, 25, 50, 75, 100};
};

class Capture : public ::testing::TestWithParam<CaptureCase> {};

// Feeds the readings one by one, as a poll would, and notes the index at which the capture reports
// Taken. Both that index and the final state are checked, so a point refused for the wrong reason
// fails as well.
TEST_P(Capture, TakesOnlyTheCurrentAskedFor) {
  const CaptureCase& c = GetParam();
  AnalogSetup setup;
  setup.percents = c.percents;
  const PlanPoint point{c.percent, Direction::Up, setup.currentAt(c.percent)};
  PointCapture capture(setup, point, c.previous, DecisionRule{});
  if (c.confirmed) capture.confirm();
  int taken = -1;
  for (std::size_t i = 0; i < c.readings.size() && taken < 0; ++i) {
    const CaptureStatus& status = capture.feed(c.readings[i], std::chrono::milliseconds(500 * i));
    if (status.wait == CaptureWait::Taken) {
      taken = static_cast<int>(i);
      ASSERT_TRUE(status.value);
      // The recorded value is the very reading that completed the settle.
      EXPECT_EQ(*status.value, c.readings[i]);
    }
  }
  EXPECT_EQ(taken, c.takenAt);
  EXPECT_EQ(capture.status().wait, c.last) << captureText(capture.status());
}

// Parentheses make five elements of 12.0; braces would make a list of the two values 5 and 12.
// Five reads 500 ms apart span exactly 2000 ms, the least that meets the settle.
const std::vector<float> kSteady12(5, 12.0F);
const std::vector<double> kTenPercentApart{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};

// Traces: in the jump case the settle starts anew at index 3 (1500 ms) and ends at index 7 (3500
// ms). The value that is not a number breaks the run, and the two reads after it are too few. With
// points 10 % apart the target is 7.2 mA and the window ±0.64 mA, so 6.4 mA has moved but is off
// target. 12.5 mA lies inside the ±1.6 mA window and is recorded although it is 3.125 % off: the
// window guards against the wrong point, not against a bad channel.
INSTANTIATE_TEST_SUITE_P(
    PointCapture, Capture,
    ::testing::Values(
        CaptureCase{"five steady reads span the 2 s settle", 50, 8.0F, kSteady12, 4, CaptureWait::Taken},
        CaptureCase{"three steady reads are not 2 s", 50, 8.0F, {12.0F, 12.0F, 12.0F}, -1, CaptureWait::Settling},
        CaptureCase{"still at the previous point", 50, 12.0F, kSteady12, -1, CaptureWait::Unchanged},
        CaptureCase{"the previous value within tolerance of the target needs a move", 50, 12.03F, kSteady12, -1,
                    CaptureWait::Unchanged},
        CaptureCase{"confirmed by the technician it need not move", 50, 12.0F, kSteady12, 4, CaptureWait::Taken, true},
        CaptureCase{"a channel's first point has nothing to leave", 50, std::nullopt, kSteady12, 4, CaptureWait::Taken},
        CaptureCase{"10 % apart the previous steady value is outside the window",
                    20,
                    5.6F,
                    {5.6F, 5.6F, 5.6F, 5.6F, 5.6F, 5.6F},
                    -1,
                    CaptureWait::Unchanged,
                    false,
                    kTenPercentApart},
        CaptureCase{"10 % apart, moved half-way and resting there",
                    20,
                    5.6F,
                    {6.4F, 6.4F, 6.4F, 6.4F, 6.4F, 6.4F},
                    -1,
                    CaptureWait::OffTarget,
                    false,
                    kTenPercentApart},
        CaptureCase{"a damped input drifting by more than the band",
                    50,
                    8.0F,
                    {11.80F, 11.90F, 11.95F, 11.975F, 11.988F, 11.994F},
                    -1,
                    CaptureWait::Settling},
        CaptureCase{"a jump starts the settle over",
                    50,
                    8.0F,
                    {12.0F, 12.0F, 12.0F, 12.2F, 12.2F, 12.2F, 12.2F, 12.2F},
                    7,
                    CaptureWait::Taken},
        CaptureCase{
            "a failing channel is still taken", 50, 8.0F, {12.5F, 12.5F, 12.5F, 12.5F, 12.5F}, 4, CaptureWait::Taken},
        CaptureCase{
            "an open loop on 4-20 mA", 0, std::nullopt, {3.5F, 3.5F, 3.5F, 3.5F, 3.5F}, -1, CaptureWait::OpenLoop},
        CaptureCase{
            "no current where one is asked", 50, 8.0F, {0.0F, 0.0F, 0.0F, 0.0F, 0.0F}, -1, CaptureWait::OpenLoop},
        CaptureCase{"not a number",
                    50,
                    8.0F,
                    {12.0F, 12.0F, std::numeric_limits<float>::quiet_NaN(), 12.0F, 12.0F},
                    -1,
                    CaptureWait::Settling}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) { return "case" + std::to_string(info.index); });

TEST(PointCapture, ZeroMilliampsOnAZeroBasedRangeWaitsForTheTechnician) {
  AnalogSetup setup;
  setup.lowMa = 0;
  const PlanPoint zero{0, Direction::Up, 0.0};
  PointCapture capture(setup, zero, std::nullopt, DecisionRule{});
  // Six reads span 2.5 s, more than the settle, so steadiness alone cannot take this point.
  for (int i = 0; i < 6; ++i) capture.feed(0.0F, std::chrono::milliseconds(500 * i));
  EXPECT_EQ(capture.status().wait, CaptureWait::OpenLoop) << "a loop without current reads 0 mA too";
  EXPECT_EQ(captureText(capture.status()), "回路开路？");
  capture.confirm();
  // Reads from before confirm() do not count. The settle starts at 3000 ms, has run 1500 ms at the
  // end of this loop and is complete with the read at 5000 ms. Had the earlier zeros counted, the
  // point would be taken already, since 0.001 mA is well within the band.
  for (int i = 6; i < 10; ++i) capture.feed(0.001F, std::chrono::milliseconds(500 * i));
  EXPECT_EQ(capture.status().wait, CaptureWait::Settling);
  capture.feed(0.001F, std::chrono::milliseconds(5000));
  EXPECT_EQ(capture.status().wait, CaptureWait::Taken);
}

TEST(PointCapture, SaysWhyThePointIsNotTakenYet) {
  AnalogSetup setup;
  const PlanPoint half{50, Direction::Up, 12.0};
  DecisionRule rule;
  // Without a settle time only the three steady reads are needed, so the texts count reads and
  // show no seconds.
  rule.settleMs = 0;
  PointCapture capture(setup, half, 8.0F, rule);
  EXPECT_EQ(captureText(capture.feed(8.0F, std::chrono::milliseconds(0))), "读数未变化：请调整信号源");
  EXPECT_EQ(captureText(capture.feed(12.0F, std::chrono::milliseconds(500))), "等待稳定 1/3");
  EXPECT_EQ(captureText(capture.feed(12.0F, std::chrono::milliseconds(1000))), "等待稳定 2/3");
  // Two reads were counted. The next one has the same value yet is number 1 again, because
  // steadiness cannot be claimed across a gap in the readings.
  capture.restart();
  EXPECT_EQ(captureText(capture.feed(12.0F, std::chrono::milliseconds(5000))), "等待稳定 1/3")
      << "after a silence the reads count anew";
  rule.settleMs = 2000;
  PointCapture slow(setup, half, std::nullopt, rule);
  // The reads are at 0, 200 and 400 ms, so the count is complete but only 0.4 of 2.0 s has passed.
  // In that state the text adds the time, or 3/3 would look finished.
  for (int i = 0; i < 3; ++i) slow.feed(12.0F, std::chrono::milliseconds(200 * i));
  EXPECT_EQ(captureText(slow.status()), "等待稳定 3/3（0.4/2.0 s）");
}

TEST(PointCapture, TheBandIsAShareOfTheTolerance) {
  AnalogSetup setup;
  const PlanPoint half{50, Direction::Up, 12.0};
  for (const auto& [share, takes] : std::vector<std::pair<double, bool>>{{0.25, false}, {1.0, true}}) {
    DecisionRule rule;
    rule.stabilityBandShare = share;
    // With no settle time all three reads may carry the same time stamp, and the band alone
    // decides.
    rule.settleMs = 0;
    PointCapture capture(setup, half, std::nullopt, rule);
    // 0.02 mA apart: within the whole tolerance (0.04 mA), not within a quarter of it.
    for (const float reading : {12.0F, 12.02F, 12.0F}) capture.feed(reading, std::chrono::milliseconds(0));
    EXPECT_EQ(capture.status().wait == CaptureWait::Taken, takes) << share;
  }
}

// The window is the smaller of 10 % of span and 0.4 times the distance to the nearest neighbour.
// Points 10 % apart are 1.6 mA apart, giving 0.64 mA, so two windows never touch and a reading
// cannot belong to two points.
TEST(PointCapture, TheWindowIsNarrowerThanHalfTheWayToTheNeighbours) {
  AnalogSetup setup;
  EXPECT_DOUBLE_EQ(captureWindowMa(setup, 50), 1.6) << "10 % of span at most";
  setup.percents = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  EXPECT_NEAR(captureWindowMa(setup, 20), 0.64, 1e-12);
  // Uneven points: at 0 % the neighbour at 3 % is 0.48 mA away, giving 0.192 mA. At 50 % the
  // nearest is 47 % away, so the limit of 1.6 mA applies again.
  setup.percents = {0, 3, 50, 100};
  EXPECT_NEAR(captureWindowMa(setup, 0), 0.192, 1e-12);
  EXPECT_NEAR(captureWindowMa(setup, 50), 1.6, 1e-12);
}

TEST(Setup, NumbersMustBeFiniteAndSane) {
  struct Case {
    const char* name;
    double low, high, tolerance;
    std::vector<double> percents;
    bool fine;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Every comparison with a NaN is false, so a plain range check written as a refusal would let
  // one through. 1e300 is finite and shows that a sane upper limit is needed besides.
  const std::vector<Case> cases{
      {"the default", 4, 20, 0.25, {0, 25, 50, 75, 100}, true},
      {"tolerance inf", 4, 20, inf, {0, 100}, false},
      {"tolerance nan", 4, 20, nan, {0, 100}, false},
      {"tolerance 0", 4, 20, 0, {0, 100}, false},
      {"range nan", nan, 20, 0.25, {0, 100}, false},
      {"range 1e300", 4, 1e300, 0.25, {0, 100}, false},
      {"range -inf", -inf, 20, 0.25, {0, 100}, false},
      {"a percent nan", 4, 20, 0.25, {0, nan, 100}, false},
      {"0-20 mA", 0, 20, 0.5, {0, 50, 100}, true},
  };
  for (const Case& c : cases) {
    AnalogSetup setup;
    setup.lowMa = c.low;
    setup.highMa = c.high;
    setup.tolerancePct = c.tolerance;
    setup.percents = c.percents;
    // setupProblem returns a text for the user, and an empty one means the setup can be used.
    EXPECT_EQ(setupProblem(setup).empty(), c.fine) << c.name;
  }
  // Common number parsers accept the words nan and inf, so the text form is checked separately
  // from the setup.
  EXPECT_FALSE(parsePercents("0,nan,100"));
  EXPECT_FALSE(parsePercents("0,inf"));
}

// Only 0 and 1 carry a meaning. Any other value tested is Neither, not Closed, so an odd register
// value cannot pass as a contact that has closed.
TEST(Contact, TheRegistersMeaning) {
  EXPECT_EQ(contactFromRegister(1), Contact::Closed);
  EXPECT_EQ(contactFromRegister(0), Contact::Open);
  EXPECT_EQ(contactFromRegister(2), Contact::Neither);
  EXPECT_EQ(contactFromRegister(255), Contact::Neither);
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
  // A pass needs the echo, the state read back and, with a loopback, the input following. An echo
  // with the relay still reading off is the stuck case; a missing echo fails too but is not called
  // stuck, nor is a loopback input that stays off while the relay reads on.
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
    // The off half is good in each case, so the verdict turns on the on half alone.
    relay.switchOff = {false, true, 40, false, c.loopback ? std::optional<bool>(false) : std::nullopt, 300, true};
    EXPECT_EQ(relay.verdict(), c.verdict) << c.name;
    EXPECT_EQ(relay.echoedWithoutSwitching(), c.stuck) << c.name;
  }
  RelayCheck waiting;
  EXPECT_EQ(waiting.verdict(), Verdict::Incomplete);
  waiting.skipped = true;
  EXPECT_EQ(waiting.verdict(), Verdict::NotTested);
  // skipped is still set here, so a failure outranks the skip for relays as it does for analog
  // channels.
  waiting.switchOn = {true, true, 40, false, std::nullopt, 300, true};
  EXPECT_EQ(waiting.verdict(), Verdict::Fail) << "skipped after it echoed without switching";
}

// A complete check: every channel passes but AIN5, reading 0.1 mA high; DI2 skipped; DO3 stuck.
Results sampleResults() {
  Results results;
  for (int ch = 0; ch < kAnalogChannels; ++ch) {
    auto& channel = results.analog[static_cast<std::size_t>(ch)];
    // The comma and the quotation marks make this tag need CSV quoting.
    channel.setup.tag = ch == 0 ? "FT-101, \"inlet\"" : "TT-20" + std::to_string(ch);
    // Results already holds planned points, so no plan() call is needed. 0.1 mA on a 16 mA span is
    // 0.625 %, over the default tolerance of 0.25 %.
    takeAll(channel, ch == 5 ? 0.1F : 0.0F);
  }
  results.analog[1].points[3].byHand = true;
  results.analog[1].points[3].how = Taken::ByHand;
  // Set after the readings were filled in, so this channel is skipped and yet has nine readings.
  // The tests on counting and on the skip row rely on that.
  results.analog[7].setup.skipped = true;
  for (auto& input : results.digital) {
    // This instant is 10:00 UTC, so the local date is that day or, far enough east, the next. That
    // is why the expected rows allow two dates.
    input.closedAt = WallTime{std::chrono::seconds(1'797'328'800)};
    input.openedAt = WallTime{std::chrono::seconds(1'797'328'802)};
    input.closeMs = 700;
    input.openMs = 650;
  }
  // Starts from a fresh input so that no closing or opening times from the loop above remain
  // beside the skip.
  results.digital[2] = DigitalInput{};
  results.digital[2].skipped = true;
  for (int n = 1; n <= kRelays; ++n) {
    auto& relay = results.relays[static_cast<std::size_t>(n - 1)];
    relay.loopback = n == 1;
    // DO3 gets its echo but reads back off after the on command, the stuck case. Only DO1 has a
    // loopback, so the others leave the loop state empty.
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

  // Mends the two failures only. AIN7 and DI2 stay skipped, which shows that a skip does not keep
  // the unit from passing.
  takeAll(results.analog[5], 0.0F);
  results.relays[2].switchOn.readState = true;
  EXPECT_EQ(results.unitVerdict(), Verdict::Pass);
  // One unfinished switching of one relay is enough to hold back the verdict of the whole unit.
  results.relays[3].switchOff.finished = false;
  EXPECT_EQ(results.unitVerdict(), Verdict::Incomplete);
  EXPECT_EQ(Results().unitVerdict(), Verdict::Incomplete);
}

// The whole text matches an ECMAScript pattern, alike on every platform (GoogleTest's own regular
// expressions are POSIX on Linux and a small subset without brackets on Windows).
MATCHER_P(FullyMatches, pattern, std::string("matches ") + pattern) {
  // The pattern comes from the matcher's argument and is compiled anew at each call, which hardly
  // matters for a few rows.
  return std::regex_match(arg, std::regex(pattern));
}

TEST(Csv, RowsInTheConsolesRules) {
  Results results = sampleResults();
  results.analog[0].points[0].time = WallTime{std::chrono::milliseconds(1'797'328'800'250)};
  const auto rows = lines(csvText(results));
  // The header, nine rows for each of seven channels, one skip row for AIN7, close and open for
  // three inputs, one skip row for DI2, and on and off for four relays: 80 rows. The indexes below
  // follow this order.
  ASSERT_EQ(rows.size(), 1U + 7 * 9 + 1 + 3 * 2 + 1 + 4 * 2);
  EXPECT_EQ(rows[0],
            "time,part,channel,tag,span_low_ma,span_high_ma,tolerance_pct,points,step,percent,direction,target,"
            "reading,error_ma,error_pct,hand,echo_ms,loopback,loop_di,elapsed_ms,result,how,note");
  // The time is ISO 8601 local with milliseconds and offset; the tag is quoted as RFC 4180 has it.
  EXPECT_THAT(rows[1], FullyMatches("^2026-12-1[56]T[0-9]{2}:[0-9]{2}:00\\.250[+-][0-9]{2}:[0-9]{2},AI,0,\"FT-101, "
                                    "\"\"inlet\"\"\",4,20,0\\.25,0;25;50;75;100,1,0,up,4,4,0,0,0,,,,,合格,auto,$"));
  // Past the header and the nine rows of AIN0, this is the fourth point of AIN1. It begins with a
  // comma because only the first point of AIN0 was given a time.
  EXPECT_EQ(rows[1 + 9 + 3], ",AI,1,TT-201,4,20,0.25,0;25;50;75;100,4,75,up,16,16,0,0,1,,,,,合格,hand,")
      << "whole readings need no decimals; recorded by hand";
  // AIN5 at 50 % up: 12 + 0.1 as a float, its shortest text.
  const std::string& high = rows[1 + 5 * 9 + 2];
  EXPECT_THAT(high, HasSubstr(",AI,5,TT-205,"));
  // The error from the reading as the unit gave it (12.1), not from the float's binary tail.
  EXPECT_THAT(high, HasSubstr(",3,50,up,12,12.1,0.1,0.625,0,,,,,不合格,auto,"));
  // A skipped channel is a single row, even though its points hold readings here.
  EXPECT_EQ(rows[1 + 7 * 9], ",AI,7,TT-207,4,20,0.25,0;25;50;75;100,skip,,,,,,,,,,,,未测,,");
  EXPECT_THAT(rows[1 + 7 * 9 + 1], FullyMatches("^2026-12-1[56]T.*,DI,0,.*,close,,,1,1,,,,,,,700,合格,,$"));
  // DI0 and DI1 take two rows each, so the fourth row after DI0's first is the skip of DI2.
  EXPECT_EQ(rows[1 + 7 * 9 + 1 + 4], ",DI,2,,,,,,skip,,,,,,,,,,,,未测,,");
  // The relays fill the last eight rows in pairs, so -8 is DO1 switched on and -4 is DO3 switched
  // on. DO3 shows target 1 and reading 0.
  EXPECT_EQ(rows[rows.size() - 8], ",DO,1,,,,,,on,,,1,1,,,,35,1,1,420,合格,,");
  EXPECT_EQ(rows[rows.size() - 4], ",DO,3,,,,,,on,,,1,0,,,,35,0,,420,不合格,,");
}

TEST(Csv, ReadsBackWhatItWrote) {
  const Results written = sampleResults();
  std::string error;
  const auto read = parseCsv(csvText(written), &error);
  ASSERT_TRUE(read) << error;
  // Writing the read results again and comparing the text covers all columns at once. The checks
  // below guard against an error that writer and reader share.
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
  // A leading =, +, @, tab or CR gets an apostrophe in front, and so does a minus unless the tag
  // is a plain number like -12. A tag that begins with an apostrophe gets a second one, so that
  // reading can take off exactly one. There are eight cases for the eight channels, as the index
  // doubles as the channel number.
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
    // -0.01 mA and -0.0625 % must stay bare numbers. The file keeps the fourth decimal, unlike
    // milliampText, which shows three.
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
  // The origin lines hold typed text as well, so they need the same protection as the tags.
  check.header.engineer = "=张工";
  check.header.serialNumber = "KQT-0042";
  check.header.started = WallTime{std::chrono::milliseconds(1'797'328'800'250)};
  const auto rows = lines(csvText(check));
  ASSERT_GE(rows.size(), 5U);
  EXPECT_EQ(rows[0], "# 报告编号,KQT-0042-20261231-01");
  EXPECT_EQ(rows[1], "# 测试人,'=张工");
  EXPECT_THAT(rows[2], FullyMatches("^# 日期,2026-12-1[56]T[0-9]{2}:[0-9]{2}:00\\.250[+-][0-9]{2}:[0-9]{2}$"));
  EXPECT_EQ(rows[3], "# 设备序列号,KQT-0042");
  // The table header follows directly on the four origin lines and is the same as in a file
  // without them.
  EXPECT_EQ(rows[4], lines(csvText(check.results))[0]);
  std::string error;
  const auto read = parseCsv(csvText(check), &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(withoutTimes(csvText(*read)), withoutTimes(csvText(check.results)));
  // Reading must tell apart a file with only origin lines and a check with no rows worth keeping:
  // without a header it is refused.
  EXPECT_FALSE(parseCsv("# 报告编号,x\r\n", &error));
  EXPECT_EQ(error, "文件为空") << "comment lines alone are no record";
}

TEST(Csv, KeepsReplacedReadingsSkipReasonsAndHowEachPointWasTaken) {
  Results written = sampleResults();
  AnalogChannel& ai2 = written.analog[2];
  // A copy of the point with another reading stands for the attempt that was repeated. It goes to
  // replaced, while the valid reading stays in points.
  AnalogPoint first = ai2.points[0];
  first.readingMa = 4.2F;
  ai2.replaced.push_back(first);
  ai2.points[0].how = Taken::Repeat;
  // The point without a reading gets no result, and the channel gets a skip row with the reason
  // beside its point rows. The reason holds a comma, so the field is quoted.
  ai2.points[5].readingMa.reset();
  ai2.skipReason = "变送器损坏, 待换";
  written.digital[2].skipReason = "无触点";
  const std::string text = csvText(written);
  EXPECT_THAT(text, HasSubstr(",AI,2,TT-202,4,20,0.25,0;25;50;75;100,1,0,up,4,4,0,0,0,,,,,合格,repeat,\r\n"));
  EXPECT_THAT(text, HasSubstr(",AI,2,TT-202,4,20,0.25,0;25;50;75;100,1,0,up,4,4.2,"));
  // The replaced reading of 4.2 mA is 1.25 % off and keeps its own failed result in the file; it
  // is marked so that reading puts it back into replaced and not over the valid point.
  EXPECT_THAT(text, HasSubstr(",不合格,replaced,\r\n"));
  EXPECT_THAT(text, HasSubstr(",AI,2,TT-202,4,20,0.25,0;25;50;75;100,skip,,,,,,,,,,,,未测,,\"变送器损坏, 待换\"\r\n"));
  std::string error;
  const auto read = parseCsv(text, &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(withoutTimes(csvText(*read)), withoutTimes(text));
  ASSERT_EQ(read->analog[2].replaced.size(), 1U);
  EXPECT_EQ(read->analog[2].replaced[0].readingMa, 4.2F);
  EXPECT_EQ(read->analog[2].points[0].how, Taken::Repeat);
  EXPECT_EQ(read->analog[2].skipReason, std::optional<std::string>("变送器损坏, 待换"));
  // Skipped by reason and skipped in the setup remain two different things after reading back.
  EXPECT_FALSE(read->analog[2].setup.skipped);
  EXPECT_EQ(read->digital[2].skipReason, std::optional<std::string>("无触点"));
}

TEST(Csv, ReadsTheFilesWrittenBeforeHowAndNote) {
  std::string text = csvText(sampleResults());
  std::string old;
  for (const std::string& row : lines(text)) {
    // Drop the last two fields of every row; no field of the sample holds a comma past "result".
    std::string cut = row.substr(0, row.rfind(','));
    // The header row is cut like the others, so the reader meets a header without the two columns
    // and must accept that form too.
    old += cut.substr(0, cut.rfind(',')) + "\r\n";
  }
  std::string error;
  const auto read = parseCsv(old, &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->unitVerdict(), Verdict::Fail);
  // Without the how column, the hand column still tells that the point was recorded by hand.
  EXPECT_TRUE(read->analog[1].points[3].byHand);
}

TEST(Csv, TheOriginLinesBeforeTheHeader) {
  const std::string text =
      "# 报告编号,KQT-0042-20261215-01\r\n# 测试人,张工\r\n# 日期,2026-12-15T18:00:00.250+08:00\r\n"
      "# 设备序列号,\"KQT,0042\"\r\n" +
      csvText(sampleResults());
  std::size_t headerAt = 0;
  // Reads only the lines that start with # and reports where the table header begins, so a caller
  // can go on from there.
  const AsFoundOrigin origin = parseCsvOrigin(text, &headerAt);
  EXPECT_EQ(origin.reportNumber, "KQT-0042-20261215-01");
  EXPECT_EQ(origin.engineer, "张工");
  EXPECT_EQ(origin.serialNumber, "KQT,0042");
  ASSERT_TRUE(origin.date);
  // 18:00 at +08:00 is 10:00 UTC, so the offset in the text is applied and the result does not
  // depend on the zone of the machine.
  EXPECT_EQ(*origin.date, WallTime{std::chrono::milliseconds(1'797'328'800'250)});
  EXPECT_EQ(text.substr(headerAt, 5), "time,");
  EXPECT_TRUE(parseCsv(text)) << "the origin lines are no rows";
  EXPECT_FALSE(parseCsvOrigin(csvText(Results())).date);
}

TEST(Csv, RefusesNumbersNoCheckCanUse) {
  const std::string header = lines(csvText(Results()))[0] + "\r\n";
  // Each row has one unusable number and is otherwise plausible: the tolerance, the low end, the
  // high end, a percent and the reading, in that order.
  for (const char* row : {",AI,0,,4,20,inf,0;100,1,0,up,4,4,0,0,0,,,,,合格,,\r\n",
                          ",AI,0,,nan,20,0.25,0;100,1,0,up,4,4,0,0,0,,,,,合格,,\r\n",
                          ",AI,0,,4,1e300,0.25,0;100,1,0,up,4,4,0,0,0,,,,,合格,,\r\n",
                          ",AI,0,,4,20,0.25,0;nan;100,1,0,up,4,4,0,0,0,,,,,合格,,\r\n",
                          ",AI,0,,4,20,0.25,0;100,1,0,up,4,inf,0,0,0,,,,,合格,,\r\n"}) {
    std::string error;
    EXPECT_FALSE(parseCsv(header + row, &error)) << row;
    EXPECT_THAT(error, HasSubstr("第2行")) << row;
  }
}

TEST(AsFound, PairedByDirectionAndPercent) {
  AnalogChannel before;
  before.setup.percents = {0, 10, 50, 90, 100};
  before.plan();
  takeAll(before, 0.05F);
  AnalogChannel after;
  after.plan();
  EXPECT_TRUE(pointsDiffer(before, after));
  // Points are found by percent and direction, not by index. Index 1 is 10 % before and 25 %
  // after, and the search for 25 % must give null instead of that neighbour.
  const AnalogPoint* fifty = asFoundPoint(before, after.points[2].plan);
  ASSERT_NE(fifty, nullptr);
  EXPECT_EQ(fifty->plan.percent, 50);
  EXPECT_EQ(fifty->plan.direction, Direction::Up);
  EXPECT_EQ(asFoundPoint(before, after.points[1].plan), nullptr) << "no 25 % before";
  EXPECT_EQ(asFoundPoint(before, after.points[6].plan)->plan.direction, Direction::Down);
  // Only the percents are copied and the points are not planned again, so this shows that
  // pointsDiffer goes by the setup.
  before.setup.percents = after.setup.percents;
  EXPECT_FALSE(pointsDiffer(before, after));
}

TEST(Csv, RefusesWhatIsNotALoopCheck) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const std::string header = lines(csvText(Results()))[0] + "\r\n";
  // Channels run from 0 to 7, but relays and points are numbered from 1. 0;100 gives three points
  // (0, 100, 0), so number 4 is refused.
  const std::vector<Case> cases{
      {"empty", "", "文件为空"},
      {"a diagnostics recording", "time,AI0,AI1\r\n", "表头不符"},
      {"a short row", header + ",AI,0\r\n", "第2行列数不对"},
      {"channel 8", header + ",AI,8,,4,20,0.25,0;100,1,0,up,4,4,0,0,0,,,,,合格,,\r\n", "第2行通道号不对"},
      {"point 3 of 3", header + ",AI,0,,4,20,0.25,0;100,4,0,up,4,4,0,0,0,,,,,合格,,\r\n", "第2行测试点序号不对"},
      {"a reading of words", header + ",AI,0,,4,20,0.25,0;100,1,0,up,4,x,0,0,0,,,,,合格,,\r\n", "第2行读数不对"},
      {"relay 0", header + ",DO,0,,,,,,on,,,1,1,,,,35,0,,420,合格,,\r\n", "第2行继电器号不对"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parseCsv(c.text, &error)) << c.name;
    // The message is checked along with the refusal, so a row turned down for some other reason
    // does not count as a success.
    EXPECT_THAT(error, HasSubstr(c.error)) << c.name;
  }
}

}  // namespace
}  // namespace kqt::loop
