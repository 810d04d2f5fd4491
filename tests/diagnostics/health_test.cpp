/*
 * Checks what the diagnostics model makes of the unit's answers: current bands and their text,
 * minimum and maximum, switch changes, the trend, and relay commands against confirmations. The
 * Watched fixture sends frames through the real Traffic with a fake link and clock, and the model
 * follows as its observer. Time moves just where a test or helper moves it, so times can be
 * compared exactly. In the relay tests the order of commands, write-backs, echoes and reads is
 * what is being tested.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "link/traffic.h"
#include "protocol/frames.h"
#include "tests/diagnostics/frames.h"
#include "tests/support/fakeclock.h"
#include "tests/support/fakelink.h"
#include "tests/support/recordingview.h"
#include "tools/diagnostics/diagnosticsmodel.h"
#include "tools/diagnostics/namur.h"

namespace kqt::test {
namespace {

using diag::LoopBand;
using namespace std::chrono_literals;

// A current, its band, and how the window writes it: with as many decimals as it takes for the
// number shown to lie in the band beside it.
struct BandCase {
  const char* name;
  float value;
  LoopBand band;
  const char* text;
  const char* shown;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// The neighbouring float, the closest a value can come to an edge without lying on it.
float below(float edge) { return std::nextafter(edge, -kInf); }
float above(float edge) { return std::nextafter(edge, kInf); }

// Three decimals are the rule, and more are added when rounding would cross an edge: 3.5996 would
// show as 3.600, which is under-range, so it gets a fourth, while 3.5994 stays 3.599. Rounding
// within a band is left alone, as with 3.6004. The edges 3.6, 3.8 and 21.0 belong to the band
// above them, 20.5 to the normal band below.
std::vector<BandCase> bandCases() {
  return {
      {"Zero", 0.0F, LoopBand::LowFault, "断线/低故障", "0.000"},
      {"JustBelow3p6", below(3.6F), LoopBand::LowFault, "断线/低故障", "3.5999997"},
      {"RoundingUpTo3p6", 3.5996F, LoopBand::LowFault, "断线/低故障", "3.5996"},
      {"RoundingDownBelow3p6", 3.5994F, LoopBand::LowFault, "断线/低故障", "3.599"},
      {"At3p6", 3.6F, LoopBand::UnderRange, "欠量程", "3.600"},
      {"RoundingDownTo3p6", 3.6004F, LoopBand::UnderRange, "欠量程", "3.600"},
      {"RoundingUpTo3p8", 3.7996F, LoopBand::UnderRange, "欠量程", "3.7996"},
      {"JustBelow3p8", below(3.8F), LoopBand::UnderRange, "欠量程", "3.7999997"},
      {"At3p8", 3.8F, LoopBand::Normal, "正常", "3.800"},
      {"At4", 4.0F, LoopBand::Normal, "正常", "4.000"},
      {"At20", 20.0F, LoopBand::Normal, "正常", "20.000"},
      {"At20p5", 20.5F, LoopBand::Normal, "正常", "20.500"},
      {"RoundingDownTo20p5", 20.5004F, LoopBand::OverRange, "超量程", "20.5004"},
      {"JustAbove20p5", above(20.5F), LoopBand::OverRange, "超量程", "20.500002"},
      {"RoundingUpTo21", 20.9996F, LoopBand::OverRange, "超量程", "20.9996"},
      {"JustBelow21", below(21.0F), LoopBand::OverRange, "超量程", "20.999998"},
      {"At21", 21.0F, LoopBand::HighFault, "高故障", "21.000"},
      {"Negative", -1.0F, LoopBand::LowFault, "断线/低故障", "-1.000"},
      {"MinusInfinity", -kInf, LoopBand::LowFault, "断线/低故障", "-inf"},
      {"PlusInfinity", kInf, LoopBand::HighFault, "高故障", "inf"},
      {"NotANumber", kNaN, LoopBand::Invalid, "无效", "nan"},
      {"NegativeNotANumber", -kNaN, LoopBand::Invalid, "无效", "nan"},
  };
}

class LoopBandEdges : public ::testing::TestWithParam<BandCase> {};

TEST_P(LoopBandEdges, FollowNamurNe43) {
  EXPECT_EQ(diag::loopBand(GetParam().value), GetParam().band);
  EXPECT_STREQ(diag::loopBandText(diag::loopBand(GetParam().value)), GetParam().text);
}

TEST_P(LoopBandEdges, NumberShownLiesInTheSameBand) {
  const std::string shown = diag::loopCurrentText(GetParam().value);
  EXPECT_EQ(shown, GetParam().shown);
  // Reads the number as an operator would and sorts it again. This works for "nan" and "inf" too,
  // as strtof() accepts both.
  EXPECT_EQ(diag::loopBand(std::strtof(shown.c_str(), nullptr)), GetParam().band) << shown;
}

INSTANTIATE_TEST_SUITE_P(Currents, LoopBandEdges, ::testing::ValuesIn(bandCases()),
                         [](const ::testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

TEST(LoopCurrentText, TakesTheDecimalPointItIsGiven) {
  EXPECT_EQ(diag::loopCurrentText(3.5996F, {","}), "3,5996");
  EXPECT_EQ(diag::loopCurrentText(12.25F, {","}), "12,250");
}

// The traffic routines over fake link and clock, watched by the model.
class Watched : public ::testing::Test {
 protected:
  // The observer is set before the port opens, so that the model hears of the opening.
  Watched() {
    traffic.setObserver(&model);
    traffic.openPort("COM1", "9600", "8N1");
  }
  // One read and its answer, 200 ms apart; then 300 ms to the next read.
  void readAndAnswer(const Bytes& answer, int address = 1) {
    traffic.SendFrame(BuildReadAllRequest(address));
    model.bytesArrived();
    link.arrive(answer);
    clock.advance(200ms);
    traffic.receivePoll();
    // The clock also moves 60 ms inside receivePoll(), which makes the 300 ms and puts answers 500
    // ms apart. The answer was therefore taken at wall() - 240ms, which the tests below rely on.
    clock.advance(240ms);
  }
  void readUnanswered() {
    traffic.SendFrame(BuildReadAllRequest(1));
    // The clock moves first, so that checkTimeout() finds the read overdue and counts it as
    // unanswered.
    clock.advance(1000ms);
    model.checkTimeout();
  }
  void relay(int n, bool on) { traffic.SendFrame(BuildRelayWriteRequest(1, n, on)); }
  // The console writes back what a read reported, as it does when the decoder turns a rocker.
  void writeBack(int n, bool on) {
    // Has to come directly before the frame it describes; a relay frame sent without it counts as
    // the operator's command.
    model.nextRelayFrameFrom(diag::RelaySource::WriteBack);
    relay(n, on);
  }
  void echo(const std::string& hex) {
    link.arrive(withCrc(hex));
    traffic.receivePoll();
  }
  [[nodiscard]] diag::WallTime wall() const { return clock.wallStart + clock.now(); }

  // Traffic and the model are built from the members above them, so clock, link, view and pump
  // have to be declared first.
  FakeClock clock;
  FakeLink link{nullptr, &clock};
  RecordingView view;
  FakePump pump;
  Traffic traffic{link, view, clock, pump};
  diag::DiagnosticsModel model{link, clock};
};

TEST_F(Watched, AnalogueValueMinimumAndMaximumLeaveOutNotANumber) {
  readAndAnswer(readAnswer({12.0F, 4.0F, kNaN, 0, 0, 0, 0, 0}));
  readAndAnswer(readAnswer({8.5F, kNaN, kNaN, 0, 0, 0, 0, 0}));
  // AI0 has seen 12, 8.5 and 15.25. AI1 has seen 4, NaN and 3, so its minimum is 3 and its maximum
  // 4. AI2 has seen nothing but NaN: it has a value, but no minimum or maximum.
  readAndAnswer(readAnswer({15.25F, 3.0F, kNaN, 0, 0, 0, 0, 0}));

  const auto& ai = model.analogue();
  EXPECT_EQ(ai[0].value, 15.25F);
  EXPECT_EQ(ai[0].min, 8.5F);
  EXPECT_EQ(ai[0].max, 15.25F);
  EXPECT_EQ(ai[1].value, 3.0F);
  EXPECT_EQ(ai[1].min, 3.0F);
  EXPECT_EQ(ai[1].max, 4.0F);
  ASSERT_TRUE(ai[2].value);
  EXPECT_TRUE(std::isnan(*ai[2].value));
  EXPECT_FALSE(ai[2].min);
  EXPECT_FALSE(ai[2].max);

  model.resetStatistics();
  EXPECT_FALSE(model.analogue()[0].min);
  EXPECT_EQ(model.analogue()[0].value, 15.25F) << "the value shown stays";
}

TEST_F(Watched, SwitchChangesAreCountedWithTheTimeOfTheLast) {
  readAndAnswer(readAnswer(kTypicalAi, {0, 1, 0, 1}, {0, 0, 0, 0}));
  EXPECT_EQ(model.digitalInputs()[0].changes, 0) << "the first read only tells the state";
  readAndAnswer(readAnswer(kTypicalAi, {1, 1, 0, 1}, {0, 0, 0, 0}));
  const diag::WallTime firstChange = wall() - 240ms;
  // Relay 3 goes from 0 to 2. That counts as a change because the raw byte is compared, even
  // though 2 means off when set against a command.
  readAndAnswer(readAnswer(kTypicalAi, {1, 1, 0, 1}, {0, 0, 2, 0}));
  const diag::WallTime relayChange = wall() - 240ms;
  readAndAnswer(readAnswer(kTypicalAi, {0, 1, 0, 1}, {0, 0, 2, 0}));
  const diag::WallTime secondChange = wall() - 240ms;

  const auto& di = model.digitalInputs();
  EXPECT_EQ(di[0].state, 0);
  EXPECT_EQ(di[0].changes, 2);
  EXPECT_EQ(di[0].lastChange, secondChange);
  EXPECT_NE(firstChange, secondChange);
  EXPECT_EQ(di[1].changes, 0);
  EXPECT_FALSE(di[1].lastChange);
  EXPECT_EQ(model.relayOutputs()[2].state, 2);
  EXPECT_EQ(model.relayOutputs()[2].changes, 1);
  EXPECT_EQ(model.relayOutputs()[2].lastChange, relayChange);
}

TEST_F(Watched, TrendKeepsTheLastHour) {
  readAndAnswer(readAnswer(kTypicalAi));
  clock.advance(30min);
  readAndAnswer(readAnswer({5, 5, 5, 5, 5, 5, 5, 5}));
  ASSERT_EQ(model.trend().size(), 2U);
  clock.advance(31min);
  // The first sample is now more than 61 minutes old and is dropped, while the second, a good 31
  // minutes old, stays; the size is 2 again.
  readAndAnswer(readAnswer({6, 6, 6, 6, 6, 6, 6, 6}));
  ASSERT_EQ(model.trend().size(), 2U);
  EXPECT_EQ(model.trend().front().ai[0], 5.0F);
  EXPECT_EQ(model.trend().back().ai[7], 6.0F);
}

// Where the trend's line goes on and where it starts again.
TEST_F(Watched, TrendBreaksAfterMoreThanTwoReadsWithoutAnswer) {
  struct Case {
    const char* name;
    diag::Millis silence;  // added to the 500 ms between answers
    diag::TrendStart start;
  };
  readAndAnswer(readAnswer(kTypicalAi));
  // Reads are 500 ms apart, so two of them make 1000 ms: 500 + 500 still continues the line and
  // 500 + 501 breaks it. The last case shows that the break marks one sample and the next goes on
  // as before.
  for (const Case& c : {Case{"next read", 0ms, diag::TrendStart::Continues},
                        Case{"one read missed", 500ms, diag::TrendStart::Continues},
                        Case{"just over two reads", 501ms, diag::TrendStart::AfterGap},
                        Case{"a scan's minutes", 3min, diag::TrendStart::AfterGap},
                        Case{"next read after the gap", 0ms, diag::TrendStart::Continues}}) {
    clock.advance(c.silence);
    readAndAnswer(readAnswer(kTypicalAi));
    const auto& trend = model.trend();
    EXPECT_EQ(trend.back().start, c.start) << c.name;
    EXPECT_EQ(trend.back().at - trend[trend.size() - 2].at, 500ms + c.silence) << c.name;
  }
}

TEST_F(Watched, TrendStartsAgainOnOpeningAndOnAnotherAddress) {
  using diag::TrendStart;
  readAndAnswer(readAnswer(kTypicalAi));
  readAndAnswer(readAnswer(kTypicalAi));
  traffic.openPort("COM2", "9600", "8N1");  // closes the port and opens another
  readAndAnswer(readAnswer(kTypicalAi));
  readAndAnswer(readAnswer(kTypicalAi));
  readAndAnswer(readAnswer(kTypicalAi), 2);
  readAndAnswer(readAnswer(kTypicalAi), 2);
  readAndAnswer(readAnswer(kTypicalAi), 1);
  std::vector<TrendStart> starts;
  for (const diag::TrendSample& sample : model.trend()) starts.push_back(sample.start);
  // The breaks fall on the first sample after opening, after COM2 is opened, at the switch to
  // address 2 and at the return to 1. The answers are slave 1's throughout, so it is the address
  // asked that counts.
  EXPECT_EQ(starts, (std::vector<TrendStart>{TrendStart::AfterChange, TrendStart::Continues, TrendStart::AfterChange,
                                             TrendStart::Continues, TrendStart::AfterChange, TrendStart::Continues,
                                             TrendStart::AfterChange}));
}

// Relays: what the operator commanded and what the console wrote back against what the unit
// confirmed (the echo of a write, or the DO byte of a read).
TEST_F(Watched, EchoConfirmsTheCommandedState) {
  relay(2, true);
  const diag::WallTime sentAt = wall();
  EXPECT_TRUE(model.relays()[1].mismatch());
  clock.advance(30ms);
  // The echo of a register write names the register (0x15 is relay 2) and the count, not the
  // value. The confirmed state has to come from the write that was sent, so the two must be
  // matched.
  echo("01 10 00 15 00 01");

  const diag::RelayState& r = model.relays()[1];
  EXPECT_EQ(r.commanded, 1);
  EXPECT_EQ(r.commandedAt, sentAt);
  EXPECT_EQ(r.confirmed, 1);
  // 30 ms before the echo plus the 60 ms that pass inside receivePoll().
  EXPECT_EQ(r.confirmedAt, sentAt + 90ms) << "confirmed when the poll took the echo";
  EXPECT_TRUE(r.confirmedByEcho);
  EXPECT_FALSE(r.mismatch());
  EXPECT_FALSE(model.relays()[0].commanded) << "other relays untouched";
}

TEST_F(Watched, ReadConfirmsAndSupersedesTheEcho) {
  relay(1, true);
  echo("01 10 00 14 00 01");
  // The read reports the same state as the echo did, yet takes over as the source of the
  // confirmation.
  readAndAnswer(readAnswer(kTypicalAi, {}, {1, 0, 0, 0}));
  EXPECT_FALSE(model.relays()[0].confirmedByEcho);
  EXPECT_EQ(model.relays()[0].confirmed, 1);
  EXPECT_FALSE(model.relays()[0].mismatch());
  // Relays never commanded are confirmed by the read all the same.
  EXPECT_EQ(model.relays()[3].confirmed, 0);
  EXPECT_FALSE(model.relays()[3].commanded);
  EXPECT_FALSE(model.relays()[3].mismatch());
}

TEST_F(Watched, UnconfirmedCommandTurnsIntoAnAlarmAfterTwoReads) {
  readAndAnswer(readAnswer(kTypicalAi));  // all relays off
  relay(3, true);
  EXPECT_TRUE(model.relays()[2].mismatch());
  // Unanswered reads count as well: a unit that has gone silent must not keep the alarm from
  // coming. The confirmed state stays at the last one reported, off.
  readUnanswered();
  EXPECT_FALSE(model.relays()[2].alarm()) << "one read is not yet two";
  readUnanswered();
  EXPECT_TRUE(model.relays()[2].alarm());
  EXPECT_EQ(model.relays()[2].confirmed, 0);

  relay(3, true);
  EXPECT_FALSE(model.relays()[2].alarm()) << "a new command starts the count again";
  readAndAnswer(readAnswer(kTypicalAi, {}, {0, 0, 1, 0}));
  EXPECT_FALSE(model.relays()[2].mismatch());
}

TEST_F(Watched, UnitReportingTheOtherStateIsAMismatchUntilCommandedAgain) {
  relay(4, false);
  readAndAnswer(readAnswer(kTypicalAi, {}, {0, 0, 0, 1}));
  // The console's write-back: the rocker turned by the read sends that very state.
  writeBack(4, true);
  // The second read since the operator's "off" that shows the relay on. Had the write-back
  // replaced the command, commanded and confirmed would agree and the fault would disappear from
  // view.
  readAndAnswer(readAnswer(kTypicalAi, {}, {0, 0, 0, 1}));
  EXPECT_TRUE(model.relays()[3].alarm()) << "the write-back is no command";
  EXPECT_EQ(model.relays()[3].commanded, 0);
  EXPECT_EQ(model.relays()[3].writtenBack, 1);
  relay(4, true);
  // Settled at once, without echo or read: the last read already reported the relay on.
  EXPECT_FALSE(model.relays()[3].mismatch());
  EXPECT_EQ(model.relays()[3].commanded, 1);
}

// The operator switches DO1 on; the unit echoes the write but goes on reporting it off, and each
// read's write-back sends "off". The echo of the write-back confirms "off": against the
// operator's "on", the row is an alarm after two reads all the same.
TEST_F(Watched, WriteBacksNeitherReplaceNorSettleTheOperatorsCommand) {
  relay(1, true);
  const diag::WallTime commandedAt = wall();
  echo("01 10 00 14 00 01");
  EXPECT_FALSE(model.relays()[0].mismatch()) << "the echo confirms the command";
  readAndAnswer(readAnswer(kTypicalAi, {}, {0, 0, 0, 0}));
  EXPECT_TRUE(model.relays()[0].mismatch());
  EXPECT_FALSE(model.relays()[0].alarm()) << "one read is not yet two";
  writeBack(1, false);
  const diag::WallTime writtenBackAt = wall();
  // The same bytes as the first echo, but now they confirm "off", because the last write sent to
  // this relay was the write-back. The read after it is the second since the command, so the
  // mismatch becomes an alarm.
  echo("01 10 00 14 00 01");
  readAndAnswer(readAnswer(kTypicalAi, {}, {0, 0, 0, 0}));

  const diag::RelayState& r = model.relays()[0];
  EXPECT_EQ(r.commanded, 1);
  EXPECT_EQ(r.commandedAt, commandedAt);
  EXPECT_EQ(r.writtenBack, 0);
  EXPECT_EQ(r.writtenBackAt, writtenBackAt);
  EXPECT_EQ(r.confirmed, 0);
  EXPECT_TRUE(r.alarm());

  // Confirmed by echo is not the same as agreeing with the operator: this echo stands for the
  // console's own write, and echoOfWriteBack tells the two apart.
  writeBack(1, false);
  echo("01 10 00 14 00 01");
  EXPECT_TRUE(model.relays()[0].confirmedByEcho);
  EXPECT_TRUE(model.relays()[0].echoOfWriteBack);
  EXPECT_TRUE(model.relays()[0].alarm()) << "nor does another write-back start the count again";
}

TEST_F(Watched, WriteBackWithoutACommandIsNoMismatch) {
  readAndAnswer(readAnswer(kTypicalAi, {}, {0, 1, 0, 0}));
  writeBack(2, true);
  readAndAnswer(readAnswer(kTypicalAi, {}, {0, 1, 0, 0}));
  readAndAnswer(readAnswer(kTypicalAi, {}, {0, 1, 0, 0}));
  // A mismatch needs a command to compare with. Relay 2 was switched by something other than the
  // operator here, and a write-back alone does not make that an error.
  EXPECT_FALSE(model.relays()[1].commanded);
  EXPECT_EQ(model.relays()[1].writtenBack, 1);
  EXPECT_FALSE(model.relays()[1].mismatch());
}

// The word holds for the very next frame: a relay frame after another frame is the operator's.
TEST_F(Watched, WriteBackWordHoldsForTheNextFrameOnly) {
  model.nextRelayFrameFrom(diag::RelaySource::WriteBack);
  // The read uses up the word, so the relay frame after it counts as a command.
  traffic.SendFrame(BuildReadAllRequest(1));
  relay(3, true);
  EXPECT_EQ(model.relays()[2].commanded, 1);
  EXPECT_FALSE(model.relays()[2].writtenBack);
  writeBack(3, false);
  // The same state sent twice in a row: the first frame is the write-back, the second is the
  // operator's and changes commanded from 1 to 0.
  relay(3, false);
  EXPECT_EQ(model.relays()[2].commanded, 0);
  EXPECT_EQ(model.relays()[2].writtenBack, 0);
  EXPECT_FALSE(model.relays()[2].echoOfWriteBack);
}

TEST_F(Watched, ValueTwoCountsAsOffAsOnTheRocker) {
  relay(1, false);
  readAndAnswer(readAnswer(kTypicalAi, {}, {2, 0, 0, 0}));
  // The raw 2 is kept as reported; it is just the comparison with the command that treats it as
  // off.
  EXPECT_EQ(model.relays()[0].confirmed, 2);
  EXPECT_FALSE(model.relays()[0].mismatch());
}

}  // namespace
}  // namespace kqt::test
