/*
 * Plays scripted traffic on a fake clock and checks what the diagnostics model counts, times and
 * concludes about the unit. A Line joins the real traffic routines to the model: sends and polls
 * reach the model through its observer notices, while arrivals are announced to it directly. No
 * real time passes; the scripts move the clock, and the routines' own pauses move it too. The
 * table of cases covers reads, timeouts and overlapping answers, and the later tests cover line
 * rates, byte counts, resets and the unit's state.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/traffic.h"
#include "protocol/frames.h"
#include "tests/diagnostics/frames.h"
#include "tests/support/fakeclock.h"
#include "tests/support/fakelink.h"
#include "tests/support/recordingview.h"
#include "tools/diagnostics/diagnosticsmodel.h"

namespace kqt::test {
namespace {

using diag::DiagnosticsModel;
using diag::Millis;
using diag::RequestKind;
using diag::UnitState;
using namespace std::chrono_literals;

// The traffic routines over the fake link and clock, watched by the model as in the console.
class Line {
 public:
  // The model must be watching before the port opens, or the working-mode frame would be missing
  // from its counts. The opening's pause is over when the constructor returns, so a script's times
  // start from its own first step.
  Line() {
    traffic.setObserver(&model);
    traffic.openPort("COM1", "9600", "8N1");  // one working-mode frame, 500 ms pause
  }

  void send(const Bytes& frame) { traffic.SendFrame(frame); }
  void sendRead() { send(BuildReadAllRequest(1)); }
  // The answer's first bytes reach the port now: the port says so, the bytes wait for the poll.
  void arrive(const Bytes& bytes) {
    // The notice lets the model mark the time of the first byte. The poll may fetch the bytes much
    // later, and without this mark the answer would be timed at the poll's hand-over instead.
    model.bytesArrived();
    link.arrive(bytes);
  }
  // Bytes that reach the port without a notice (a link that gives none).
  void arriveSilently(const Bytes& bytes) { link.arrive(bytes); }
  void advance(Millis by) { clock.advance(by); }
  // One tick of the receive poll: reads, waits 60 ms, reads again, hands the piece on.
  void poll() { traffic.receivePoll(); }

  // Stands before the link, which takes its address. The model at the end shares this clock, so
  // the routines' pauses and the measured times agree.
  FakeClock clock;
  FakeLink link{nullptr, &clock};
  RecordingView view;
  FakePump pump;
  Traffic traffic{link, view, clock, pump};
  DiagnosticsModel model{link, clock};
};

// One action of a script. Only the two arrivals use bytes and only Advance uses ms; the other
// operations leave both at their defaults.
struct Step {
  enum Op { Read, Relay1On, Arrive, ArriveSilently, Advance, Poll, Check } op;
  Bytes bytes{};
  Millis ms{0};
};

Step read() { return {Step::Read}; }
Step relay1On() { return {Step::Relay1On}; }
Step arrive(const Bytes& bytes) { return {Step::Arrive, bytes}; }
Step arriveSilently(const Bytes& bytes) { return {Step::ArriveSilently, bytes}; }
Step after(Millis ms) { return {Step::Advance, {}, ms}; }
Step poll() { return {Step::Poll}; }
Step check() { return {Step::Check}; }

// What a script leaves behind; what a case does not name is zero, empty or as after opening.
struct Expected {
  long reads_ = 0, decoded_ = 0, crcFailures_ = 0, tooShort_ = 0, noAnswer_ = 0, unrecognised_ = 0, untimed_ = 0;
  std::map<std::uint8_t, long> exceptions_;
  // Empty means that no response was timed, which differs from a time of 0 ms: a first byte seen
  // before the request has left the line gives 0.
  std::optional<long> lastMs_, minMs_, maxMs_;
  std::optional<double> meanMs_;
  UnitState state_ = UnitState::Online;
  bool pending_ = false;

  // Each setter returns the object itself, so a case can chain the values it cares about in one
  // expression and leave the rest at their defaults.
  Expected& reads(long n) {
    reads_ = n;
    return *this;
  }
  Expected& decoded(long n) {
    decoded_ = n;
    return *this;
  }
  Expected& crcFailures(long n) {
    crcFailures_ = n;
    return *this;
  }
  Expected& tooShort(long n) {
    tooShort_ = n;
    return *this;
  }
  Expected& noAnswer(long n) {
    noAnswer_ = n;
    return *this;
  }
  Expected& unrecognised(long n) {
    unrecognised_ = n;
    return *this;
  }
  // Decoded answers that came while an earlier read was still owed one: no response time.
  Expected& untimed(long n) {
    untimed_ = n;
    return *this;
  }
  // Maps the exception code to how often it came: {{2, 2}, {4, 1}} is code 2 twice and code 4
  // once. The whole map is compared, so an unexpected code fails the case too.
  Expected& exceptions(std::map<std::uint8_t, long> byCode) {
    exceptions_ = std::move(byCode);
    return *this;
  }
  // Response times: the last, the least, the greatest and the mean, in ms, from the request's last
  // byte on the line: the 8-byte requests take 9 ms (8.3 rounded up) at the opening's 9600 8N1.
  Expected& times(long last, long min, long max, double mean) {
    lastMs_ = last;
    minMs_ = min;
    maxMs_ = max;
    meanMs_ = mean;
    return *this;
  }
  Expected& state(UnitState s) {
    state_ = s;
    return *this;
  }
  Expected& pending() {
    pending_ = true;
    return *this;
  }
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  Expected expected;
};

const Bytes kAnswer = readAnswer(kTypicalAi);
// Takes a copy, so kAnswer stays whole. Byte 10 lies among the register values, behind the
// address, function and length bytes; one flipped bit there leaves the frame recognisable as a
// read answer but breaks its CRC.
Bytes corrupted(Bytes frame) {
  frame[10] ^= 0x01;
  return frame;
}
// A valid answer for four registers: CRC right, too short for the register map.
const Bytes kShortAnswer = withCrc("01 03 08 40 80 00 00 41 A0 00 00");
// Function 0x83 is 0x03 with the top bit set, which marks a Modbus exception; the byte after it is
// the code under which the model counts it.
const Bytes kException02 = withCrc("01 83 02");
const Bytes kException04 = withCrc("01 83 04");

// Times add up along a script, and poll() itself takes 60 ms. An answer without notice after 200
// ms is therefore timed at 200 + 60 - 9 = 251 ms. The timeout of 1000 ms runs from the sending of
// the read, without the 9 ms taken off: 999 ms still waits, 1000 ms is no answer. A read cut off
// by the next one stays owed until its own timeout, so it may still be counted later.
std::vector<Case> statisticsCases() {
  // In the slow-unit case the reads go out at 0, 500, 1000 and 1500 ms and the answers begin at
  // 700, 1200 and 1700. Each could belong to either of two reads, so none is timed, and the third
  // in a row makes the unit OnlineSlow. When the poll stops, the last answer begins at 2200 ms
  // with only the read of 1500 left: 700 - 9 = 691 ms.
  return {
      {"AnswerTimedAtItsFirstByte",
       {read(), after(35ms), arrive(kAnswer), after(165ms), poll()},
       Expected().reads(1).decoded(1).times(26, 26, 26, 26.0)},
      {"ResponseTimesLastMinMeanMax",
       {read(), after(20ms), arrive(kAnswer), after(180ms), poll(), after(240ms),  //
        read(), after(50ms), arrive(kAnswer), after(150ms), poll(), after(300ms),  //
        read(), after(35ms), arrive(kAnswer), after(165ms), poll()},
       Expected().reads(3).decoded(3).times(26, 11, 41, 26.0)},
      {"AnswerWithoutNoticeTimedWhenThePollHandsItOn",
       {read(), after(200ms), arriveSilently(kAnswer), poll()},
       Expected().reads(1).decoded(1).times(251, 251, 251, 251.0)},
      {"CrcFailureEndsTheReadWithoutAnswer",
       {read(), after(10ms), arrive(corrupted(kAnswer)), after(190ms), poll()},
       Expected().reads(1).crcFailures(1).noAnswer(1).state(UnitState::NoAnswer)},
      {"ShortFrameEndsTheReadWithoutAnswer",
       {read(), after(10ms), arrive(kShortAnswer), after(190ms), poll()},
       Expected().reads(1).tooShort(1).noAnswer(1).state(UnitState::NoAnswer)},
      {"ExceptionsCountedByCode",
       {read(), after(10ms), arrive(kException02), after(190ms), poll(), after(300ms),  //
        read(), after(10ms), arrive(kException04), after(190ms), poll(), after(300ms),  //
        read(), after(10ms), arrive(kException02), after(190ms), poll()},
       Expected().reads(3).exceptions({{2, 2}, {4, 1}}).noAnswer(3).state(UnitState::NoAnswer)},
      {"SilenceJustShortOfTheTimeoutStillWaits",
       {read(), after(999ms), check()},
       Expected().reads(1).state(UnitState::Waiting).pending()},
      {"SilenceForTheTimeoutIsNoAnswer",
       {read(), after(1000ms), check()},
       Expected().reads(1).noAnswer(1).state(UnitState::NoAnswer)},
      {"NextReadCutsOffASilentReadBeforeItsTimeoutWithoutCountingIt",
       {read(), after(500ms), read()},
       Expected().reads(2).state(UnitState::Waiting).pending()},
      {"CutOffReadIsNoAnswerOnceItsTimeoutPassed",
       {read(), after(500ms), read(), after(499ms), check(), after(1ms), check()},
       Expected().reads(2).noAnswer(1).state(UnitState::NoAnswer).pending()},
      {"NextReadAfterTheTimeoutEndsAReadWhoseAnswerHadBegun",
       {read(), after(10ms), arrive(fromHex("01")), after(990ms), read()},
       Expected().reads(2).noAnswer(1).state(UnitState::NoAnswer).pending()},
      {"AnswerAfterACutOffHasNoResponseTimeAndTheNewReadWaitsOn",
       {read(), after(500ms), read(), after(200ms), arrive(kAnswer), after(200ms), poll()},
       Expected().reads(2).decoded(1).untimed(1).pending()},
      {"AnswerBegunBeforeTheCutOffIsTimedForItsOwnRead",
       {read(), after(480ms), arrive(kAnswer), after(20ms), read(), after(200ms), poll()},
       Expected().reads(2).decoded(1).times(471, 471, 471, 471.0).pending()},
      // A unit answering in 700 ms under the 500 ms poll: each answer comes 200 ms after the next read.
      {"UnitSlowerThanThePollGetsNoTimesAndIsSaidToBe",
       {read(), after(500ms), read(), after(200ms), arrive(kAnswer), after(40ms), poll(), after(200ms),  //
        read(), after(200ms), arrive(kAnswer), after(40ms), poll(), after(200ms),                        //
        read(), after(200ms), arrive(kAnswer), after(40ms), poll()},
       Expected().reads(4).decoded(3).untimed(3).state(UnitState::OnlineSlow).pending()},
      // Answers in 20 ms, a silence of two reads, then answers in 20 ms again: the first read of
      // the silence is still owed, but the answers are the new reads', as quick as ever.
      {"QuickUnitAfterASilenceIsTimedAgain",
       {read(), after(20ms),  arrive(kAnswer), after(40ms), poll(),          after(440ms),                        //
        read(), after(500ms), read(),          after(20ms), arrive(kAnswer), after(40ms),  poll(), after(440ms),  //
        read(), after(20ms),  arrive(kAnswer), after(40ms), poll(),          after(440ms),                        //
        read(), after(20ms),  arrive(kAnswer), after(40ms), poll()},
       Expected().reads(5).decoded(4).noAnswer(1).times(11, 11, 11, 11.0)},
      {"TwoUntimedAnswersAreNotYetSlow",
       {read(), after(500ms), read(), after(200ms), arrive(kAnswer), after(40ms), poll(), after(200ms),  //
        read(), after(200ms), arrive(kAnswer), after(40ms), poll()},
       Expected().reads(3).decoded(2).untimed(2).pending()},
      {"WhenThePollStopsTheLastReadsAnswerIsTimed",
       {read(),          after(500ms), read(),          after(200ms), arrive(kAnswer), after(40ms),
        poll(),          after(200ms),                                                                //
        read(),          after(200ms), arrive(kAnswer), after(40ms),  poll(),          after(200ms),  //
        read(),          after(200ms), arrive(kAnswer), after(40ms),  poll(),          after(400ms),  //
        arrive(kAnswer), after(40ms),  poll()},
       Expected().reads(4).decoded(4).untimed(3).times(691, 691, 691, 691.0)},
      {"RelayCommandBeforeAnyByteEndsTheRead",
       {read(), after(5ms), relay1On()},
       Expected().reads(1).noAnswer(1).state(UnitState::NoAnswer)},
      {"RelayCommandAfterTheFirstByteLeavesTheAnswerToThePoll",
       {read(), after(10ms), arrive(kAnswer), after(40ms), relay1On(), after(150ms), poll()},
       Expected().reads(1).decoded(1).times(1, 1, 1, 1.0)},
      {"LateAnswerCountsAsDecodedButNotAsTimely",
       {read(), after(1200ms), check(), arrive(kAnswer), after(100ms), poll()},
       Expected().reads(1).decoded(1).noAnswer(1)},
      {"AnswersMergedByADoubleReadFailTheirCheck",
       {read(), after(10ms), arrive(kAnswer), after(40ms), read(), after(10ms), arrive(kAnswer), after(140ms), poll()},
       Expected().reads(2).crcFailures(1).noAnswer(2).state(UnitState::NoAnswer)},
      {"ShortGarbageLeavesTheReadWaiting",
       {read(), after(10ms), arrive(fromHex("00 FF")), after(190ms), poll()},
       Expected().reads(1).unrecognised(1).state(UnitState::Waiting).pending()},
      {"ByteArrivingAfterTheTimeoutDoesNotRescueTheRead",
       {read(), after(1000ms), arrive(fromHex("01")), after(100ms), poll()},
       Expected().reads(1).noAnswer(1).unrecognised(1).state(UnitState::NoAnswer)},
  };
}

class StatisticsFromTraffic : public ::testing::TestWithParam<Case> {};

TEST_P(StatisticsFromTraffic, CountsAsTheConsoleSawIt) {
  // A fresh line for each case, so no count or unanswered read carries over from another script.
  Line line;
  for (const Step& step : GetParam().steps) {
    switch (step.op) {
      case Step::Read: line.sendRead(); break;
      case Step::Relay1On: line.send(BuildRelayWriteRequest(1, 1, true)); break;
      case Step::Arrive: line.arrive(step.bytes); break;
      case Step::ArriveSilently: line.arriveSilently(step.bytes); break;
      case Step::Advance: line.advance(step.ms); break;
      case Step::Poll: line.poll(); break;
      // Advance only moves the clock. Check makes the model look at it, so a silence can be
      // noticed without any further traffic.
      case Step::Check: line.model.checkTimeout(); break;
    }
  }
  const Expected& want = GetParam().expected;
  const diag::LineStatistics& got = line.model.statistics();
  EXPECT_EQ(got.sentOf(RequestKind::Read), want.reads_);
  // Comes from the opening in Line's constructor; no script sends another.
  EXPECT_EQ(got.sentOf(RequestKind::WorkingMode), 1);
  EXPECT_EQ(got.decoded, want.decoded_);
  EXPECT_EQ(got.crcFailures, want.crcFailures_);
  EXPECT_EQ(got.tooShort, want.tooShort_);
  EXPECT_EQ(got.exceptions, want.exceptions_);
  EXPECT_EQ(got.noAnswer, want.noAnswer_);
  EXPECT_EQ(got.unrecognised, want.unrecognised_);
  EXPECT_EQ(got.responseTimes.untimed, want.untimed_);
  // Keeps an empty time empty instead of turning it into 0, so a case that expects no time fails
  // if one was taken.
  const auto ms = [](const std::optional<Millis>& t) -> std::optional<long> {
    if (!t) return std::nullopt;
    return static_cast<long>(t->count());
  };
  EXPECT_EQ(ms(got.responseTimes.last), want.lastMs_);
  EXPECT_EQ(ms(got.responseTimes.min), want.minMs_);
  EXPECT_EQ(ms(got.responseTimes.max), want.maxMs_);
  // Exact comparison of doubles works here because the expected means are whole numbers, such as
  // (11 + 41 + 26) / 3 = 26.
  EXPECT_EQ(got.responseTimes.meanMillis(), want.meanMs_);
  EXPECT_EQ(line.model.unitState(), want.state_);
  EXPECT_EQ(line.model.readPending(), want.pending_);
  // The console itself went on as ever: the traffic routines logged every read they sent.
  EXPECT_EQ(static_cast<long>(std::count_if(
                line.view.logs.begin(), line.view.logs.end(),
                [](const std::string& l) { return l.find("01 03 00 00 00 18 45 C0") != std::string::npos; })),
            want.reads_);
}

// The case name becomes part of the test's name, so it must be unique in the table and hold only
// characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Scripted, StatisticsFromTraffic, ::testing::ValuesIn(statisticsCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Line time is 8 bytes times the bits per character, over the rate, rounded up to whole ms. 8N1
// has 10 bits, 8E1 has 11 and 8E2 has 12. At 1200 8E1 that is 88 / 1200 s = 73.3 ms, taken as 74,
// so a first byte after 100 ms gives 26. At 5 ms under 9600 8N1 the 9 ms are not yet over, and the
// result stops at 0 rather than going negative.
struct LineTimeCase {
  const char* name;
  const char* rate;
  const char* format;
  Millis firstByteAfterWrite;
  long responseMs;  // from the request's last byte on the line, its 8 bytes at the opening's rate
};

class ResponseTimeAtTheOpeningsRate : public ::testing::TestWithParam<LineTimeCase> {};

TEST_P(ResponseTimeAtTheOpeningsRate, RunsFromTheRequestsLastByteOnTheLine) {
  const LineTimeCase& c = GetParam();
  Line line;
  // Opens again over the constructor's 9600 8N1; the model has to take the line time from this
  // latest opening.
  line.traffic.openPort("COM1", c.rate, c.format);
  line.sendRead();
  line.advance(c.firstByteAfterWrite);
  line.arrive(kAnswer);
  // The wait before the poll must not show in the result, since the time was fixed when the first
  // byte arrived.
  line.advance(200ms);
  line.poll();
  const diag::LineStatistics& got = line.model.statistics();
  ASSERT_EQ(got.decoded, 1);
  ASSERT_TRUE(got.responseTimes.last);
  EXPECT_EQ(got.responseTimes.last->count(), c.responseMs);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResponseTimeAtTheOpeningsRate,
                         ::testing::Values(LineTimeCase{"At9600_8N1", "9600", "8N1", 35ms, 26},    // 8.3 ms on the line
                                           LineTimeCase{"At1200_8E1", "1200", "8E1", 100ms, 26},   // 73.3 ms
                                           LineTimeCase{"At19200_8E2", "19200", "8E2", 12ms, 7},   // 5 ms
                                           LineTimeCase{"At115200_8N1", "115200", "8N1", 3ms, 2},  // 0.7 ms
                                           LineTimeCase{"ByteBeforeTheRequestsEnd", "9600", "8N1", 5ms, 0}),
                         [](const ::testing::TestParamInfo<LineTimeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(LineStatistics, RequestsAndBytesByKindFromOpeningOn) {
  Line line;
  line.send(BuildRelayWriteRequest(1, 2, false));
  line.arrive(withCrc("01 10 00 15 00 01"));
  line.sendRead();
  line.arrive(kAnswer);
  line.advance(200ms);
  line.poll();
  // Matches none of the known requests, so it counts as Other, yet its 3 bytes still count as
  // sent.
  line.send(fromHex("41 42 43"));

  const diag::LineStatistics& got = line.model.statistics();
  EXPECT_EQ(got.sentOf(RequestKind::WorkingMode), 1);
  EXPECT_EQ(got.sentOf(RequestKind::RelayWrite), 1);
  EXPECT_EQ(got.sentOf(RequestKind::Read), 1);
  EXPECT_EQ(got.sentOf(RequestKind::Other), 1);
  // Working-mode frame, relay command, read request and the three loose bytes, in the order they
  // were sent.
  EXPECT_EQ(got.bytesSent, 9 + 11 + 8 + 3);
  // The echo and the answer came in one poll: one piece, rejected by its check.
  EXPECT_EQ(got.bytesReceived, 8 + 53);
  EXPECT_EQ(got.crcFailures, 1);
}

TEST(LineStatistics, ResetByClearingAndByEachOpening) {
  Line line;
  line.sendRead();
  line.advance(1000ms);
  line.model.checkTimeout();
  ASSERT_EQ(line.model.statistics().noAnswer, 1);

  // Clears by hand, with the port still open: even the opening's own frame is gone from the bytes
  // sent.
  line.model.resetStatistics();
  EXPECT_EQ(line.model.statistics().noAnswer, 0);
  EXPECT_EQ(line.model.statistics().sentOf(RequestKind::Read), 0);
  EXPECT_EQ(line.model.statistics().bytesSent, 0);

  line.sendRead();
  // The opening is told before its working-mode frame goes out, so the counts are cleared first
  // and that frame is the one request in the new statistics.
  line.traffic.openPort("COM1", "9600", "8N1");
  EXPECT_EQ(line.model.statistics().sentOf(RequestKind::Read), 0);
  EXPECT_EQ(line.model.statistics().sentOf(RequestKind::WorkingMode), 1);
  EXPECT_EQ(line.model.statistics().noAnswer, 0) << "a read cut off by reopening is nobody's silence";
  EXPECT_EQ(line.model.unitState(), UnitState::Waiting);
}

TEST(LineStatistics, TimeoutIsSettable) {
  Line line;
  line.model.setAnswerTimeout(250ms);
  line.sendRead();
  // Tries both sides of the limit: 249 ms is still waiting, and the 250th ms ends the read.
  line.advance(249ms);
  line.model.checkTimeout();
  EXPECT_EQ(line.model.statistics().noAnswer, 0);
  line.advance(1ms);
  line.model.checkTimeout();
  EXPECT_EQ(line.model.statistics().noAnswer, 1);
}

TEST(UnitStateOfTheLine, NoAnswersInARowThenOnlineAgainAndClosed) {
  Line line;
  EXPECT_EQ(line.model.unitState(), UnitState::Waiting);
  EXPECT_FALSE(line.model.valuesAge());

  line.sendRead();
  line.arrive(kAnswer);
  line.advance(200ms);
  line.poll();
  ASSERT_EQ(line.model.unitState(), UnitState::Online);
  // Wall-clock time of the moment the poll handed the answer on, not of its first byte 260 ms
  // earlier.
  const auto goodAt = line.model.lastGoodAnswer();
  ASSERT_TRUE(goodAt);
  EXPECT_EQ(*goodAt, line.clock.wallStart + line.clock.now());

  // Three reads go out 440 ms apart with no check between them. By the single check below even the
  // last is 1000 ms old, so that one call settles all three.
  for (int i = 0; i < 3; ++i) {
    line.advance(440ms);
    line.sendRead();
  }
  line.advance(1000ms);
  line.model.checkTimeout();
  EXPECT_EQ(line.model.unitState(), UnitState::NoAnswer);
  EXPECT_EQ(line.model.noAnswersInRow(), 3);
  EXPECT_EQ(line.model.lastGoodAnswer(), goodAt);
  // 3 x 440 ms plus the final 1000 ms since the good answer; the silent reads do not renew the
  // age.
  EXPECT_EQ(line.model.valuesAge(), 2320ms);

  line.sendRead();
  line.arrive(kAnswer);
  line.advance(200ms);
  line.poll();
  EXPECT_EQ(line.model.unitState(), UnitState::Online);
  // A good answer ends the run of silences, while the total in the statistics keeps its 3.
  EXPECT_EQ(line.model.noAnswersInRow(), 0);
  EXPECT_EQ(line.model.statistics().noAnswer, 3);

  // No notice tells the model of the closing; its state follows the link itself and changes at the
  // next question.
  line.link.open = false;
  EXPECT_EQ(line.model.unitState(), UnitState::PortClosed);
  EXPECT_STREQ(diag::unitStateText(UnitState::PortClosed), "端口关闭");
  EXPECT_STREQ(diag::unitStateText(UnitState::Online), "在线");
  EXPECT_STREQ(diag::unitStateText(UnitState::NoAnswer), "无应答");
}

TEST(UnitStateOfTheLine, ClosedPortEndsAWaitWithoutCountingIt) {
  Line line;
  line.sendRead();
  line.link.open = false;
  // Twice the timeout, so the read would count as unanswered if the port were still open. With the
  // port closed the wait is dropped instead.
  line.advance(2000ms);
  line.model.checkTimeout();
  EXPECT_EQ(line.model.statistics().noAnswer, 0);
  EXPECT_FALSE(line.model.readPending());
}

}  // namespace
}  // namespace kqt::test
