/*
 * Runs the bus engine against a fake link and a clock that moves only when a test moves it, so
 * request times can be checked to the millisecond. A write reaches the fixture's hook, which notes
 * address and time and schedules the answer; runFor then ticks the engine through the milliseconds
 * until those bytes arrive. Tests choose the units, call start, run the clock and compare the
 * noted requests, the units' counts and the log. The first request goes out on a tick, not in
 * start, so a test can still change the link or the hooks in between.
 */
#include "ui/bus/busengine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "tests/bus/unitframes.h"
#include "tests/support/fakeclock.h"
#include "tests/support/fakelink.h"

namespace kqt::test {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr milliseconds kTick{1};
// At 9600 bit/s 8N1: the request is on the line 8.3 ms (9 rounded up), the answer 55.2 ms (56),
// 3.5 characters of silence 4.2 ms (5).
constexpr milliseconds kRequestTime{9};
constexpr milliseconds kAnswerTime{56};
constexpr milliseconds kSilence{5};

struct Request {
  int address;
  milliseconds at;
};

// Units on a fake line: each answers its own read-all request `turnaround` after the request's
// end on the line, its first byte then and the rest once its last byte would have come.
class BusEngineTest : public ::testing::Test {
 protected:
  // The hook looks the unit up at the moment of the write, so a test may change `units`,
  // `turnaround` or `onRequest` in the middle of a run and the next request follows the change.
  BusEngineTest()
      : link(nullptr, &clock), engine(link, clock, [this](const std::string& line) { log.push_back(line); }) {
    // This stamp stays the same while the clock runs, so whole log lines can be compared.
    clock.fixedText = "2026-12-15 10:00:00.000";
    link.onWrite = [this](const Bytes& data) {
      requests.push_back({data.at(0), clock.now()});
      // Called before the unit is looked up, so a test can have bytes arrive for an address that
      // no unit answers.
      if (onRequest) onRequest(data.at(0));
      const auto unit = units.find(data.at(0));
      if (unit == units.end() || !unit->second.answering || data != BuildReadAllRequest(data.at(0))) return;
      const Bytes answer = busAnswer(data.at(0), unit->second.base);
      // With the default turnaround the first byte comes 9 + 5 = 14 ms after the write and the
      // rest at 70 ms. The first byte arrives alone because the response time is taken from it,
      // not from the end of the answer.
      const milliseconds firstByte = clock.now() + kRequestTime + turnaround;
      link.arriveAt(firstByte, Bytes(answer.begin(), answer.begin() + 1));
      link.arriveAt(firstByte + kAnswerTime, Bytes(answer.begin() + 1, answer.end()));
    };
  }

  void addUnits(std::initializer_list<int> addresses) {
    // The base depends on the address, 4.7 for unit 7 and 4.9 for unit 9, so values credited to
    // the wrong unit show up.
    for (const int address : addresses) units[address] = {true, 4.0F + static_cast<float>(address) / 10.0F};
  }

  // A failed ASSERT here returns from this helper only; the test that called it goes on.
  void start(std::vector<int> addresses) {
    ASSERT_TRUE(engine.start(BusPlan{"ttyUSB0", "9600", "8N1", std::move(addresses)}, clock.now()));
  }

  // The tick before the first step sends a request that is already due without moving the clock,
  // which puts the first one at 0 ms. The loop also ends when the engine stops running, so the
  // clock may then stand short of the full duration.
  void runFor(milliseconds duration) {
    const milliseconds end = clock.now() + duration;
    engine.tick(clock.now());
    while (clock.now() < end && engine.running()) {
      clock.advance(kTick);
      engine.tick(clock.now());
    }
  }

  [[nodiscard]] std::vector<int> order() const {
    std::vector<int> addresses;
    for (const Request& request : requests) addresses.push_back(request.address);
    return addresses;
  }

  [[nodiscard]] std::vector<milliseconds> timesOf(int address) const {
    std::vector<milliseconds> times;
    for (const Request& request : requests) {
      if (request.address == address) times.push_back(request.at);
    }
    return times;
  }

  // No unit is asked twice within 500 ms.
  void expectUnitIntervalKept() const {
    // Holds the latest request time per address; comparing neighbours is enough, since requests
    // are noted in time order.
    std::map<int, milliseconds> last;
    for (const Request& request : requests) {
      const auto seen = last.find(request.address);
      if (seen != last.end()) {
        EXPECT_GE(request.at - seen->second, BusEngine::kUnitInterval)
            << "unit " << request.address << " asked again at " << request.at.count() << " ms";
      }
      last[request.address] = request.at;
    }
  }

  // An address outside the plan throws, which fails the test instead of handing back some other
  // unit.
  [[nodiscard]] const BusUnit& unit(int address) const {
    for (const BusUnit& u : engine.units()) {
      if (u.address == address) return u;
    }
    throw std::out_of_range("no such unit");
  }

  struct Unit {
    // False keeps the unit in the map but mute; an address missing from the map is just as silent.
    bool answering = true;
    float base = 4.0F;
  };

  // The link holds the clock's address, the engine uses both, and its log callback writes to
  // `log`. All three stand before the engine so that they are built first and destroyed last.
  FakeClock clock;
  FakeLink link;
  std::vector<std::string> log;
  BusEngine engine;
  std::map<int, Unit> units;
  // Counted from the end of the request on the line to the first byte of the answer, not from the
  // write.
  milliseconds turnaround{5};
  std::vector<Request> requests;
  std::function<void(int)> onRequest;
};

// stop only asks for the end, so the clock has to run on before the port is closed and the link's
// earlier settings are back.
TEST_F(BusEngineTest, OpensThePortWithTheConsoleSettingsAndPutsThemBackAtTheEnd) {
  link.settings.DeviceName = "COM1";
  addUnits({1});
  ASSERT_TRUE(engine.start(BusPlan{"ttyUSB0", "19200", "8E1", {1}}, clock.now()));
  ASSERT_EQ(link.openings.size(), 1U);
  EXPECT_EQ(link.openings[0].DeviceName, "ttyUSB0");
  EXPECT_EQ(link.openings[0].BaudValue(), 19200U);
  EXPECT_EQ(link.openings[0].DataControl.Parity, TParity::paEven);
  runFor(milliseconds(100));
  engine.stop();
  runFor(milliseconds(100));
  EXPECT_FALSE(engine.running());
  EXPECT_FALSE(link.open);
  EXPECT_EQ(link.settings.DeviceName, "COM1");
  EXPECT_EQ(engine.outcome(), BusEngine::Outcome::Stopped);
}

TEST_F(BusEngineTest, AFailedOpeningSaysWhy) {
  link.openError = EDeviceError("Unable to open port.");
  EXPECT_FALSE(engine.start(BusPlan{"ttyUSB9", "9600", "8N1", {1, 2}}, clock.now()));
  EXPECT_FALSE(engine.running());
  EXPECT_EQ(engine.outcome(), BusEngine::Outcome::OpenFailed);
  // Only a part is compared, so the engine may put words of its own around the link's reason.
  EXPECT_THAT(engine.failure(), ::testing::HasSubstr("Unable to open port."));
  EXPECT_TRUE(link.writes.empty());
}

// Eight answered reads take 8 × 75 = 600 ms, more than the 500 ms interval, so nothing but the
// line itself sets the pace here.
TEST_F(BusEngineTest, SendsOnlyReadRequestsInTurnEachAsSoonAsTheLastAnswerIsWholeAndTheLineQuiet) {
  addUnits({1, 2, 3, 4, 5, 6, 7, 8});
  start({1, 2, 3, 4, 5, 6, 7, 8});
  runFor(milliseconds(3000));

  // Two full rounds at least, so that the step from unit 8 back to unit 1 is covered.
  ASSERT_GE(requests.size(), 16U);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].address, static_cast<int>(i % 8) + 1) << i;
    EXPECT_EQ(link.writes[i], BuildReadAllRequest(requests[i].address)) << i;
  }
  // Eight units take longer than 500 ms a round: one request after the other, the answer whole,
  // then 3.5 characters.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    // 9 + 5 + 56 + 5 = 75 ms from one request to the next.
    EXPECT_EQ(requests[i].at - requests[i - 1].at, kRequestTime + turnaround + kAnswerTime + kSilence) << i;
  }
  expectUnitIntervalKept();
  for (int address = 1; address <= 8; ++address) {
    EXPECT_EQ(unit(address).state, BusUnitState::Online) << address;
    EXPECT_EQ(unit(address).noAnswers, 0) << address;
  }
}

TEST_F(BusEngineTest, FewUnitsAreAskedEvery500Milliseconds) {
  addUnits({1, 2});
  start({1, 2});
  // Ends between unit 1's sixth request at 2500 ms and unit 2's sixth, due at 2575 ms, which is
  // why unit 2 has one time fewer below.
  runFor(milliseconds(2550));
  EXPECT_THAT(timesOf(1), ElementsAre(milliseconds(0), milliseconds(500), milliseconds(1000), milliseconds(1500),
                                      milliseconds(2000), milliseconds(2500)));
  const milliseconds second = kRequestTime + turnaround + kAnswerTime + kSilence;
  EXPECT_THAT(timesOf(2), ElementsAre(second, second + milliseconds(500), second + milliseconds(1000),
                                      second + milliseconds(1500), second + milliseconds(2000)));
}

TEST_F(BusEngineTest, AnUnansweredReadEndsWhenNoFirstByteCameWithinTheRequestTimeAnd50Milliseconds) {
  addUnits({1});
  start({2, 1});
  // Shorter than the 500 ms interval, so unit 2 is asked once and its count stays at 1.
  runFor(milliseconds(200));
  ASSERT_GE(requests.size(), 2U);
  // The silent read costs 9 + 50 + 5 = 64 ms, less than the 75 ms of an answered one.
  EXPECT_EQ(requests[1].at - requests[0].at, kRequestTime + BusEngine::kFirstByteWait + kSilence);
  EXPECT_EQ(unit(2).state, BusUnitState::Silent);
  EXPECT_EQ(unit(2).noAnswers, 1);
  EXPECT_EQ(busUnitStateText(unit(2)), "无应答 ×1");
}

TEST_F(BusEngineTest, ADeadUnitIsAskedEveryFifthRoundAndTheOthersKeepTheirPace) {
  addUnits({1, 2, 3, 4, 5, 6, 7, 8});
  units[3].answering = false;
  start({1, 2, 3, 4, 5, 6, 7, 8});
  runFor(milliseconds(12000));

  // Round by round: 3 at round 0, then every fifth round.
  std::vector<int> expected;
  // Adds whole rounds until there are at least as many entries as requests seen; the surplus is
  // cut off afterwards because the run may end in the middle of a round.
  for (int round = 0; expected.size() < requests.size(); ++round) {
    for (int address = 1; address <= 8; ++address) {
      if (address != 3 || round % 5 == 0) expected.push_back(address);
    }
  }
  expected.resize(requests.size());
  EXPECT_THAT(order(), ElementsAreArray(expected));
  const BusUnit& dead = unit(3);
  EXPECT_GE(dead.silentRun, 3);
  EXPECT_EQ(dead.noAnswers, dead.reads);
  EXPECT_EQ(busUnitStateText(dead), "无应答 ×" + std::to_string(dead.silentRun));

  // A live unit's round takes seven answers, plus one unanswered wait every fifth round.
  const milliseconds poll = kRequestTime + turnaround + kAnswerTime + kSilence;
  const milliseconds deadPoll = kRequestTime + BusEngine::kFirstByteWait + kSilence;
  const auto times = timesOf(1);
  for (std::size_t i = 1; i < times.size(); ++i) {
    const bool withDead = (i - 1) % 5 == 0;  // the round before round i held unit 3
    EXPECT_EQ(times[i] - times[i - 1], withDead ? 7 * poll + deadPoll : 7 * poll) << i;
  }
  expectUnitIntervalKept();
}

TEST_F(BusEngineTest, AUnitBackAfterSilenceIsAskedEveryRoundFromItsFirstAnswer) {
  // The two live units need only 150 ms, so here rounds start 500 ms apart and the fifth round
  // after the first comes 2500 ms later.
  addUnits({1, 2, 3});
  units[2].answering = false;
  start({1, 2, 3});
  runFor(milliseconds(1200));  // rounds 0-2: unit 2 asked once, unanswered
  ASSERT_EQ(unit(2).reads, 1);
  units[2].answering = true;
  runFor(milliseconds(5000));

  const auto times = timesOf(2);
  ASSERT_GE(times.size(), 5U);
  // Round 0, then round 5, answered; from then on every round, 500 ms apart.
  EXPECT_EQ(times[1] - times[0], milliseconds(2500));
  for (std::size_t i = 2; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], milliseconds(500)) << i;
  EXPECT_EQ(unit(2).state, BusUnitState::Online);
  EXPECT_EQ(unit(2).silentRun, 0);
  EXPECT_EQ(busUnitStateText(unit(2)), "在线");
  expectUnitIntervalKept();
}

TEST_F(BusEngineTest, EveryUnitDeadStillNeverAsksOneWithin500Milliseconds) {
  // No unit was added, so nobody answers. Three silent reads take 3 × 64 = 192 ms, and only the
  // interval keeps unit 1 from being asked again right after them.
  start({1, 2, 3});
  runFor(milliseconds(5000));
  EXPECT_GE(requests.size(), 9U);
  expectUnitIntervalKept();
  const std::vector<int> asked = order();
  // With no live unit left, the dead ones are not put off for five rounds: the second round asks
  // all three again.
  EXPECT_THAT(std::vector<int>(asked.begin(), asked.begin() + 6), ElementsAre(1, 2, 3, 1, 2, 3));
}

TEST_F(BusEngineTest, CreditsValuesResponseTimeAndAgeToTheUnitThatAnswered) {
  addUnits({7, 9});
  turnaround = milliseconds(12);
  start({7, 9});
  // Time enough for both: unit 7's answer is whole at 9 + 12 + 56 = 77 ms, unit 9 is asked at 82
  // ms and is done at 159 ms.
  runFor(milliseconds(200));
  const BusUnit& seven = unit(7);
  ASSERT_TRUE(seven.values.has_value());
  EXPECT_FLOAT_EQ(seven.values->AI[0], 4.7F);
  EXPECT_FLOAT_EQ(seven.values->AI[7], 11.7F);
  EXPECT_EQ(seven.values->DI[3], 1);
  EXPECT_EQ(seven.responseTime, turnaround);
  EXPECT_EQ(seven.lastAnswerAt, kRequestTime + turnaround + kAnswerTime);
  ASSERT_TRUE(unit(9).values.has_value());
  EXPECT_FLOAT_EQ(unit(9).values->AI[0], 4.9F);
}

TEST_F(BusEngineTest, TheFirstByteStartsTheAnswersOwnWait) {
  // Unit 1 is not in `units`, so the hook sends nothing and only the bytes scheduled below arrive.
  start({1});
  // A slow unit: its first byte at 40 ms, the rest 70 ms after that, within 56 + 20 ms.
  link.arriveAt(milliseconds(40), Bytes{0x01});
  const Bytes whole = busAnswer(1, 5.0F);
  link.arriveAt(milliseconds(110), Bytes(whole.begin() + 1, whole.end()));
  runFor(milliseconds(130));
  EXPECT_EQ(unit(1).answers, 1);
  // 40 − 9 = 31 ms: the late rest of the answer does not lengthen the response time.
  EXPECT_EQ(unit(1).responseTime, milliseconds(40) - kRequestTime);
}

TEST_F(BusEngineTest, LogsEveryFrameInTheConsolesLines) {
  addUnits({1});
  start({1, 2});
  runFor(milliseconds(150));
  ASSERT_GE(log.size(), 3U);
  EXPECT_EQ(log[0], "2026-12-15 10:00:00.000 发送：01 03 00 00 00 18 45 C0 ");
  // The answer came in two pieces but gives one line, as the next line is already the request to
  // unit 2.
  EXPECT_EQ(log[1].rfind("2026-12-15 10:00:00.000 接收：01 03 30 ", 0), 0U);
  EXPECT_EQ(log[2], "2026-12-15 10:00:00.000 发送：02 03 00 00 00 18 45 F3 ");
}

// In each case exactly one of the three counts is 1, because a read ends in one way only. The name
// becomes part of the test's name and so may hold only letters and digits.
struct ArrivalCase {
  const char* name;
  Bytes arrives;  // during unit 5's read
  long answers;
  long noAnswers;
  long crcFailures;
};

Bytes withBadCheck(Bytes frame) {
  // Flips the last check byte and leaves address, function and length as they were, so nothing but
  // the CRC can fail.
  frame.back() ^= 0xFF;
  return frame;
}

Bytes joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

class WhatArrives : public BusEngineTest, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(WhatArrives, IsCreditedToTheAskedUnitOnlyAsItsOwnWholeAnswer) {
  const ArrivalCase& c = GetParam();
  // Neither unit is in `units`, so the case's bytes are all that arrives. They come 30 ms after
  // the request, inside the 9 + 50 ms wait for a first byte, and 300 ms is too short for a second
  // read of unit 5.
  start({5, 6});
  onRequest = [this, &c](int address) {
    if (address == 5) link.arriveAt(clock.now() + milliseconds(30), c.arrives);
  };
  runFor(milliseconds(300));
  const BusUnit& five = unit(5);
  EXPECT_EQ(five.reads, 1);
  EXPECT_EQ(five.answers, c.answers);
  EXPECT_EQ(five.noAnswers, c.noAnswers);
  EXPECT_EQ(five.crcFailures, c.crcFailures);
  EXPECT_EQ(five.values.has_value(), c.answers == 1);
  // Unit 6 never answered; nothing that came while 5 was asked counts for it.
  EXPECT_EQ(unit(6).answers, 0);
  EXPECT_FALSE(unit(6).values.has_value());
}

// A bad check counts as a CRC failure only in a frame that carries the asked address; unit 6's
// damaged frame is simply no answer from 5. Bytes ahead of the own answer are skipped, be they
// noise or another unit's whole frame. The half answer has 26 of the 53 bytes.
INSTANTIATE_TEST_SUITE_P(
    Arrivals, WhatArrives,
    ::testing::Values(ArrivalCase{"OwnAnswer", busAnswer(5, 4.0F), 1, 0, 0},
                      ArrivalCase{"AnotherUnitsAnswer", busAnswer(6, 4.0F), 0, 1, 0},
                      ArrivalCase{"OwnAnswerWithBadCheck", withBadCheck(busAnswer(5, 4.0F)), 0, 0, 1},
                      ArrivalCase{"AnotherUnitsAnswerWithBadCheck", withBadCheck(busAnswer(6, 4.0F)), 0, 1, 0},
                      ArrivalCase{"NoiseThenOwnAnswer", joined(Bytes{0xFF, 0x00}, busAnswer(5, 4.0F)), 1, 0, 0},
                      ArrivalCase{"AnotherUnitsThenOwnAnswer", joined(busAnswer(6, 9.0F), busAnswer(5, 4.0F)), 1, 0, 0},
                      ArrivalCase{"ExceptionAnswer", Bytes{0x05, 0x83, 0x02, 0x30, 0xF1}, 0, 1, 0},
                      ArrivalCase{"HalfAnAnswer", Bytes(26, 0x05), 0, 1, 0}),
    [](const ::testing::TestParamInfo<ArrivalCase>& info) { return std::string(info.param.name); });

TEST_F(BusEngineTest, AnotherUnitsAnswerLeavesTheAskedUnitsValuesAsTheyWere) {
  addUnits({5});
  start({5});
  runFor(milliseconds(100));
  ASSERT_TRUE(unit(5).values.has_value());
  units[5].answering = false;
  // Unit 5 is asked again at 500 ms and unit 6's frame comes at 530 ms; taking it would turn 4.5
  // into 15.
  onRequest = [this](int) { link.arriveAt(clock.now() + milliseconds(30), busAnswer(6, 15.0F)); };
  runFor(milliseconds(600));
  EXPECT_EQ(unit(5).noAnswers, 1);
  EXPECT_FLOAT_EQ(unit(5).values->AI[0], 4.5F);
}

TEST_F(BusEngineTest, StopLetsTheReadInFlightEndThenClosesThePort) {
  addUnits({1, 2});
  start({1, 2});
  // At 20 ms the first byte, due at 14 ms, is in and the rest, due at 70 ms, is not. The read must
  // still be credited, and unit 2 must not be asked after it.
  runFor(milliseconds(20));
  engine.stop();
  EXPECT_TRUE(engine.stopping());
  runFor(milliseconds(200));
  EXPECT_FALSE(engine.running());
  EXPECT_EQ(order(), std::vector<int>{1});
  EXPECT_EQ(unit(1).answers, 1);
  EXPECT_FALSE(link.open);
}

TEST_F(BusEngineTest, AFailedWriteEndsWithTheLinksReason) {
  start({1});
  // Set after start, so the opening succeeds and the first tick's write fails.
  link.writeError = EDeviceError("Unable to write to port. (5: Input/output error)");
  runFor(milliseconds(10));
  EXPECT_FALSE(engine.running());
  EXPECT_EQ(engine.outcome(), BusEngine::Outcome::LinkFailed);
  EXPECT_EQ(engine.failure(), "Unable to write to port. (5: Input/output error)");
}

TEST(BusUnitStateText, SaysWhatTheUnitDid) {
  BusUnit unit;
  EXPECT_EQ(busUnitStateText(unit), "等待");
  unit.state = BusUnitState::Online;
  EXPECT_EQ(busUnitStateText(unit), "在线");
  unit.state = BusUnitState::Silent;
  // The number shown is the present run of silence; the total in noAnswers is not set here.
  unit.silentRun = 3;
  EXPECT_EQ(busUnitStateText(unit), "无应答 ×3");
}

}  // namespace
}  // namespace kqt::test
