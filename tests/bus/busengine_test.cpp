#include "tools/bus/busengine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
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
  BusEngineTest()
      : link(nullptr, &clock), engine(link, clock, [this](const std::string& line) { log.push_back(line); }) {
    clock.fixedText = "2026-12-15 10:00:00.000";
    link.onWrite = [this](const Bytes& data) {
      requests.push_back({data.at(0), clock.now()});
      if (onRequest) onRequest(data.at(0));
      if (echo) link.arriveAt(clock.now() + requestTime, data);
      const auto unit = units.find(data.at(0));
      if (unit == units.end() || !unit->second.answering || data != BuildReadAllRequest(data.at(0))) return;
      const Bytes answer = unit->second.reply.empty() ? busAnswer(data.at(0), unit->second.base) : unit->second.reply;
      // One talks at a time: an answer waits for the one on the line to end, as in the simulator.
      const milliseconds firstByte = std::max(clock.now() + requestTime + turnaround + unit->second.delay, lineFreeAt);
      lineFreeAt = firstByte + answerTime * static_cast<long>(answer.size()) / 53;
      if (forwardedWhole) {
        link.arriveAt(lineFreeAt, answer);
        return;
      }
      link.arriveAt(firstByte, Bytes(answer.begin(), answer.begin() + 1));
      link.arriveAt(lineFreeAt, Bytes(answer.begin() + 1, answer.end()));
    };
  }

  void addUnits(std::initializer_list<int> addresses) {
    for (const int address : addresses) {
      Unit unit;
      unit.base = 4.0F + static_cast<float>(address) / 10.0F;
      units[address] = unit;
    }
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
    bool answering = true;
    float base = 4.0F;
    milliseconds delay{0};  // beyond the bus's turnaround
    Bytes reply;            // in place of its read-all answer
  };

  FakeClock clock;
  FakeLink link;
  std::vector<std::string> log;
  BusEngine engine;
  std::map<int, Unit> units;
  milliseconds turnaround{5};
  milliseconds requestTime = kRequestTime;
  milliseconds answerTime = kAnswerTime;
  bool echo = false;  // the adapter sends the request back as it goes out
  // A serial device server forwards each answer whole once it has crossed the server's line.
  bool forwardedWhole = false;
  milliseconds lineFreeAt{0};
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
  runFor(milliseconds(200));
  ASSERT_GE(requests.size(), 2U);
  EXPECT_EQ(requests[1].at - requests[0].at, kRequestTime + BusEngine::kDefaultAnswerStartWait + kSilence);
  EXPECT_EQ(unit(2).state, BusUnitState::Silent);
  EXPECT_EQ(unit(2).noAnswers, 1);
  EXPECT_EQ(busUnitStateText(unit(2)), "无应答 ×1");
}

TEST_F(BusEngineTest, ADeadUnitAmongEightIsAskedEveryRoundWithinTheAbsentBudgetAndTheOthersKeepTheirPace) {
  addUnits({1, 2, 3, 4, 5, 6, 7, 8});
  units[3].answering = false;
  start({1, 2, 3, 4, 5, 6, 7, 8});
  runFor(milliseconds(6000));

  // One unanswered read costs 64 ms of the 250 ms budget: unit 3 stays in every round, after the
  // units that answer.
  std::vector<int> expected{1, 2, 3, 4, 5, 6, 7, 8};
  while (expected.size() < requests.size()) {
    for (const int address : {1, 2, 4, 5, 6, 7, 8, 3}) expected.push_back(address);
  }
  expected.resize(requests.size());
  EXPECT_THAT(order(), ElementsAreArray(expected));
  const BusUnit& dead = unit(3);
  EXPECT_GE(dead.silentRun, 3);
  EXPECT_EQ(dead.noAnswers, dead.reads);
  EXPECT_EQ(busUnitStateText(dead), "无应答 ×" + std::to_string(dead.silentRun));

  const milliseconds poll = kRequestTime + turnaround + kAnswerTime + kSilence;
  const milliseconds deadPoll = kRequestTime + BusEngine::kDefaultAnswerStartWait + kSilence;
  const auto times = timesOf(1);
  EXPECT_EQ(times[1] - times[0], 7 * poll + deadPoll);
  for (std::size_t i = 2; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 7 * poll + deadPoll) << i;
  expectUnitIntervalKept();
}

TEST_F(BusEngineTest, AbsentAddressesAreAskedAFewARoundInTurnSoLiveUnitsKeepTheirPace) {
  // Five live units among 1-247: every round asks the five and the next absent ones the budget
  // covers, so a live unit is read every round and every address in turn.
  addUnits({1, 50, 100, 150, 247});
  std::vector<int> all;
  for (int address = 1; address <= 247; ++address) all.push_back(address);
  start(all);
  runFor(milliseconds(90000));

  const milliseconds share = 4 * (kRequestTime + BusEngine::kDefaultAnswerStartWait + kSilence);
  const milliseconds live = 5 * (kRequestTime + turnaround + kAnswerTime + kSilence);
  const milliseconds bound = std::max(BusEngine::kUnitInterval, live + live * 15 / 100 + share);
  for (const int address : {1, 50, 100, 150, 247}) {
    const auto times = timesOf(address);
    ASSERT_GE(times.size(), 2U) << address;
    for (std::size_t i = 1; i < times.size(); ++i) {
      EXPECT_LE(times[i] - times[i - 1], bound) << "unit " << address << " read " << i;
      if (times[i] - times[i - 1] > bound) {
        for (auto& r : requests)
          if (r.at >= times[i - 1] && r.at <= times[i]) std::cerr << r.address << "@" << r.at.count() << " ";
        std::cerr << "\n";
      }
    }
    EXPECT_EQ(unit(address).state, BusUnitState::Online) << address;
  }
  // Every absent address has been asked, the first ones more than once.
  for (int address = 2; address < 247; ++address) {
    if (units.count(address) == 0) {
      EXPECT_GE(unit(address).reads, 1) << address;
    }
  }
  EXPECT_GE(unit(2).reads, 2);
  expectUnitIntervalKept();
}

TEST_F(BusEngineTest, TheAbsentBudgetIsSettable) {
  addUnits({1});
  std::vector<int> all;
  for (int address = 1; address <= 21; ++address) all.push_back(address);
  BusPlan plan{"ttyUSB0", "9600", "8N1", all};
  plan.absentBudget = milliseconds(1);  // one absent address a round
  ASSERT_TRUE(engine.start(plan, clock.now()));
  runFor(milliseconds(5200));
  // Unit 1 every 500 ms, one absent address after each of its reads.
  const std::vector<int> asked = order();
  ASSERT_GE(asked.size(), 20U);
  for (std::size_t i = 0; i + 1 < asked.size(); i += 2) {
    EXPECT_EQ(asked[i], 1) << i;
    EXPECT_EQ(asked[i + 1], static_cast<int>(i / 2) + 2) << i;
  }
}

TEST_F(BusEngineTest, AUnitBackAfterSilenceIsAskedEveryRoundFromItsFirstAnswer) {
  // Units 2-9 silent: four of them a round, so unit 2 is asked every second round.
  addUnits({1, 2, 10});
  units[2].answering = false;
  start({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  runFor(milliseconds(1800));
  const long silentReads = unit(2).reads;
  ASSERT_GE(silentReads, 1);
  EXPECT_LT(silentReads, static_cast<long>(timesOf(1).size()));
  units[2].answering = true;
  runFor(milliseconds(6000));

  const auto times = timesOf(2);
  ASSERT_GE(times.size(), static_cast<std::size_t>(silentReads) + 5U);
  // From its first answer on, every round: as often as unit 1.
  const std::size_t back = static_cast<std::size_t>(silentReads) + 1;
  for (std::size_t i = back + 1; i < times.size(); ++i) {
    EXPECT_LE(times[i] - times[i - 1], milliseconds(800)) << i;
  }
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

struct ArrivalCase {
  const char* name;
  Bytes arrives;  // during unit 5's read
  long answers;
  long noAnswers;
  long crcFailures;
  long exceptions = 0;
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
  EXPECT_EQ(five.exceptions, c.exceptions);
  EXPECT_EQ(five.values.has_value(), c.answers == 1);
  // Unit 6 never answered; nothing that came while 5 was asked counts for it.
  EXPECT_EQ(unit(6).answers, 0);
  EXPECT_FALSE(unit(6).values.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, WhatArrives,
    ::testing::Values(ArrivalCase{"OwnAnswer", busAnswer(5, 4.0F), 1, 0, 0},
                      // Another unit of the list talking over the read makes it void: no count.
                      ArrivalCase{"AnotherUnitsAnswer", busAnswer(6, 4.0F), 0, 0, 0},
                      ArrivalCase{"OwnAnswerWithBadCheck", withBadCheck(busAnswer(5, 4.0F)), 0, 0, 1},
                      ArrivalCase{"AnotherUnitsAnswerWithBadCheck", withBadCheck(busAnswer(6, 4.0F)), 0, 0, 0},
                      ArrivalCase{"ForeignUnitsAnswer", busAnswer(9, 4.0F), 0, 1, 0},
                      ArrivalCase{"NoiseThenOwnAnswer", joined(Bytes{0xFF, 0x00}, busAnswer(5, 4.0F)), 1, 0, 0},
                      ArrivalCase{"AnotherUnitsThenOwnAnswer", joined(busAnswer(6, 9.0F), busAnswer(5, 4.0F)), 1, 0, 0},
                      ArrivalCase{"ExceptionAnswer", Bytes{0x05, 0x83, 0x02, 0x81, 0x30}, 0, 0, 0, 1},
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

namespace kqt::test {
namespace {

using std::chrono::milliseconds;

TEST_F(BusEngineTest, AnAnswerThatStartsAfterTheWaitIsTheSlowUnitsLateAnswerAndTheNextRequestWaitsForItsEnd) {
  addUnits({1, 2, 3});
  units[2].delay = milliseconds(52) - turnaround;  // its first byte 52 ms after the request's end
  start({1, 2, 3});
  runFor(milliseconds(400));

  ASSERT_EQ(order(), (std::vector<int>{1, 2, 3}));
  const BusUnit& slow = unit(2);
  EXPECT_EQ(slow.noAnswers, 1);
  EXPECT_EQ(slow.lateAnswers, 1);
  EXPECT_EQ(slow.crcFailures, 0);
  EXPECT_EQ(slow.state, BusUnitState::Late);
  EXPECT_EQ(busUnitStateText(slow), "迟到应答");
  EXPECT_FALSE(slow.values.has_value());  // a late answer's values belong to no read
  // Unit 3 is asked once unit 2's answer has ended and the line has been quiet 3.5 characters.
  const milliseconds slowEnd = requests[1].at + kRequestTime + milliseconds(52) + kAnswerTime;
  EXPECT_GE(requests[2].at, slowEnd + kSilence);
  EXPECT_EQ(unit(3).answers, 1);
  EXPECT_EQ(unit(3).crcFailures, 0);

  // From then on unit 2 is given as long as its answer took, and answers in time.
  runFor(milliseconds(1500));
  EXPECT_EQ(unit(2).state, BusUnitState::Online);
  EXPECT_EQ(unit(2).answerWait, milliseconds(52) + BusEngine::kAnswerMargin);
  EXPECT_EQ(unit(2).responseTime, milliseconds(52));
  EXPECT_EQ(unit(2).lateAnswers, 1);
  EXPECT_EQ(unit(2).noAnswers, 1);
}

struct SlowLinkCase {
  const char* name;
  const char* port;
  bool silentShown;  // the unit shows 无应答 between its wait's end and its late answer
};

class OverASlowLink : public BusEngineTest, public ::testing::WithParamInterface<SlowLinkCase> {};

// A unit whose answers come 300 ms after its request, as behind a slow network link, and an absent
// one: over a serial device server the answering unit is never shown absent, the absent one only
// once the link's answer timeout has passed, or it is asked again, without an answer.
TEST_P(OverASlowLink, AnsweringUnitsAreNeverShownAbsent) {
  addUnits({1});
  units[1].delay = milliseconds(300) - turnaround;
  ASSERT_TRUE(engine.start(BusPlan{GetParam().port, "9600", "8N1", {1, 2}}, clock.now()));
  std::set<BusUnitState> shownFor1;
  std::optional<milliseconds> silent2At;
  engine.tick(clock.now());
  while (clock.now() < milliseconds(3000)) {
    clock.advance(kTick);
    engine.tick(clock.now());
    shownFor1.insert(unit(1).state);
    if (!silent2At && unit(2).state == BusUnitState::Silent) silent2At = clock.now();
  }
  EXPECT_EQ(shownFor1.count(BusUnitState::Silent), GetParam().silentShown ? 1U : 0U);
  EXPECT_EQ(shownFor1.count(BusUnitState::Late), 1U);
  EXPECT_EQ(unit(1).state, BusUnitState::Online);
  ASSERT_TRUE(unit(1).values.has_value());
  EXPECT_FLOAT_EQ(unit(1).values->AI[0], units[1].base);
  EXPECT_EQ(unit(2).answers, 0);
  ASSERT_TRUE(silent2At.has_value());
  const milliseconds asked = timesOf(2).front();
  if (GetParam().silentShown) {
    EXPECT_EQ(*silent2At, asked + kRequestTime + BusEngine::kDefaultAnswerStartWait);
  } else {
    // Not within the time a slow link's answer may take: at its next read at the earliest.
    EXPECT_GE(*silent2At, asked + BusEngine::kUnitInterval) << silent2At->count();
  }
  EXPECT_EQ(unit(2).state, BusUnitState::Silent);
}

// A server that forwards each answer once it has crossed its line: the first byte comes only after
// the answer's time on the line. Units that answer at once are online from their first read, and
// none is given a longer wait for it.
class BehindAServer : public BusEngineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BehindAServer, UnitsAnsweringAtOnceAreOnlineFromTheirFirstRead) {
  forwardedWhole = true;
  addUnits({1, 2, 3, 4});
  ASSERT_TRUE(engine.start(BusPlan{GetParam(), "9600", "8N1", {1, 2, 3, 4}}, clock.now()));
  std::set<BusUnitState> shown;
  engine.tick(clock.now());
  while (clock.now() < milliseconds(2000)) {
    clock.advance(kTick);
    engine.tick(clock.now());
    for (const BusUnit& u : engine.units()) shown.insert(u.state);
  }
  EXPECT_EQ(shown.count(BusUnitState::Late), 0U);
  EXPECT_EQ(shown.count(BusUnitState::Silent), 0U);
  for (const int address : {1, 2, 3, 4}) {
    EXPECT_EQ(unit(address).state, BusUnitState::Online) << address;
    EXPECT_GE(unit(address).answers, 3) << address;
    EXPECT_EQ(unit(address).noAnswers + unit(address).lateAnswers, 0) << address;
    EXPECT_FALSE(unit(address).answerWait.has_value()) << address;
    ASSERT_TRUE(unit(address).values.has_value()) << address;
    EXPECT_FLOAT_EQ(unit(address).values->AI[0], units[address].base) << address;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, BehindAServer, ::testing::Values("tcp://10.0.0.5:4001", "udp://10.0.0.5:4001"),
                         [](const auto& info) { return std::string(info.index == 0 ? "tcp" : "udp"); });

INSTANTIATE_TEST_SUITE_P(Links, OverASlowLink,
                         ::testing::Values(SlowLinkCase{"serial_line_as_before", "ttyUSB0", true},
                                           SlowLinkCase{"serial_device_server", "tcp://10.0.0.5:4001", false},
                                           SlowLinkCase{"udp_server", "udp://10.0.0.5:4001", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BusEngineTest, ALateAnswerWhileTheLineIdlesIsTimedWhenItCame) {
  addUnits({1});
  units[1].delay = milliseconds(200) - turnaround;
  start({1});
  runFor(milliseconds(400));  // the next read is not due before 500 ms
  EXPECT_EQ(unit(1).lateAnswers, 1);
  EXPECT_EQ(unit(1).answerWait, milliseconds(200) + BusEngine::kAnswerMargin);
  EXPECT_EQ(log.size(), 2U);  // the request, then the late answer in a line of its own
}

struct SlowNeighbourCase {
  const char* name;
  const char* rate;
  milliseconds requestTime;
  milliseconds answerTime;
  milliseconds turnaround;  // the others'
  milliseconds late;        // the slow unit's first byte after its request's end
};

class SlowNeighbour : public BusEngineTest, public ::testing::WithParamInterface<SlowNeighbourCase> {};

TEST_P(SlowNeighbour, ItsAnswerCountsForItAloneAndNoNeighbourLosesAReadFromTheFirstRound) {
  const SlowNeighbourCase& c = GetParam();
  requestTime = c.requestTime;
  answerTime = c.answerTime;
  turnaround = c.turnaround;
  addUnits({1, 2, 3, 4, 5, 6, 7, 8});
  units[1].delay = c.late - c.turnaround;
  ASSERT_TRUE(engine.start(BusPlan{"ttyUSB0", c.rate, "8N1", {1, 2, 3, 4, 5, 6, 7, 8}}, clock.now()));
  // The first round: the slow answer holds the line and the neighbours asked meanwhile answer
  // behind it; those reads are void for them, and the answers that follow are theirs.
  runFor(milliseconds(1000));
  for (int address = 2; address <= 8; ++address) {
    const BusUnit& neighbour = unit(address);
    EXPECT_EQ(neighbour.noAnswers, 0) << address;
    EXPECT_EQ(neighbour.lateAnswers, 0) << address;
    EXPECT_EQ(neighbour.crcFailures, 0) << address;
    EXPECT_NE(neighbour.state, BusUnitState::Silent) << address;
    if (neighbour.answers > 0) {
      ASSERT_TRUE(neighbour.values.has_value()) << address;
      EXPECT_FLOAT_EQ(neighbour.values->AI[0], 4.0F + static_cast<float>(address) / 10.0F) << address;
    }
  }
  runFor(milliseconds(5000));

  for (int address = 2; address <= 8; ++address) {
    const BusUnit& neighbour = unit(address);
    EXPECT_EQ(neighbour.noAnswers, 0) << address;
    EXPECT_EQ(neighbour.lateAnswers, 0) << address;
    EXPECT_EQ(neighbour.crcFailures, 0) << address;
    // Every read answered, the one in flight aside.
    EXPECT_GE(neighbour.answers, neighbour.reads - 1) << address;
    EXPECT_EQ(neighbour.state, BusUnitState::Online) << address;
    EXPECT_FALSE(neighbour.answerWait.has_value()) << address;
    // Its own answer's first byte, not the slow unit's, and no time from an answer held back.
    EXPECT_EQ(neighbour.responses.median(), c.turnaround) << address;
    EXPECT_EQ(neighbour.responses.max(), c.turnaround) << address;
  }
  const BusUnit& slow = unit(1);
  EXPECT_EQ(slow.lateAnswers, 1);
  EXPECT_EQ(slow.noAnswers, 1);
  EXPECT_EQ(slow.crcFailures, 0);
  EXPECT_EQ(slow.state, BusUnitState::Online);
  EXPECT_EQ(slow.responses.max(), c.late);
  expectUnitIntervalKept();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SlowNeighbour,
    ::testing::Values(SlowNeighbourCase{"At9600Late200", "9600", milliseconds(9), milliseconds(56), milliseconds(5),
                                        milliseconds(200)},
                      SlowNeighbourCase{"At9600Late300", "9600", milliseconds(9), milliseconds(56), milliseconds(5),
                                        milliseconds(300)},
                      // The neighbour takes 40 ms: the slow unit's bytes must not cut its wait short.
                      SlowNeighbourCase{"At115200Late55", "115200", milliseconds(1), milliseconds(5), milliseconds(40),
                                        milliseconds(55)}),
    [](const ::testing::TestParamInfo<SlowNeighbourCase>& info) { return std::string(info.param.name); });

struct DeadNeighbourCase {
  milliseconds late;
  // Later than any wait: on a line where answers queue, the neighbours' answers are held behind
  // it for two of their reads, and the first of them is lost.
  bool neighboursClean;
};

class DeadNeighbour : public BusEngineTest, public ::testing::WithParamInterface<DeadNeighbourCase> {};

// However late the slow unit (learned at once, or later than any wait it can be given, so that
// it disturbs every round), a silent unit among its neighbours is still called silent.
TEST_P(DeadNeighbour, IsStillCalledSilent) {
  addUnits({1, 2, 3, 4});
  units[1].delay = GetParam().late - turnaround;
  units[3].answering = false;
  start({1, 2, 3, 4});
  runFor(milliseconds(10000));
  const BusUnit& dead = unit(3);
  EXPECT_EQ(dead.state, BusUnitState::Silent);
  EXPECT_GE(dead.noAnswers, dead.reads / 2);
  EXPECT_GT(dead.noAnswers, 0);
  EXPECT_EQ(dead.answers, 0);
  for (const int address : {2, 4}) {
    if (GetParam().neighboursClean) {
      EXPECT_EQ(unit(address).noAnswers, 0) << address;
    }
    EXPECT_EQ(unit(address).crcFailures, 0) << address;
    EXPECT_GT(unit(address).answers, 0) << address;
  }
}

INSTANTIATE_TEST_SUITE_P(Lateness, DeadNeighbour,
                         ::testing::Values(DeadNeighbourCase{milliseconds(200), true},
                                           DeadNeighbourCase{milliseconds(2000), false}),
                         [](const ::testing::TestParamInfo<DeadNeighbourCase>& info) {
                           return "Late" + std::to_string(info.param.late.count());
                         });

TEST_F(BusEngineTest, TheAnswerWaitIsSettableUpTo1000Milliseconds) {
  addUnits({1, 2});
  units[1].delay = milliseconds(200) - turnaround;
  BusPlan plan{"ttyUSB0", "9600", "8N1", {1, 2}};
  plan.answerStartWait = milliseconds(300);
  ASSERT_TRUE(engine.start(plan, clock.now()));
  runFor(milliseconds(400));
  EXPECT_EQ(unit(1).answers, 1);
  EXPECT_EQ(unit(1).lateAnswers, 0);
  EXPECT_EQ(unit(1).responseTime, milliseconds(200));

  plan.answerStartWait = milliseconds(5000);
  engine.abort();
  ASSERT_TRUE(engine.start(plan, clock.now()));
  EXPECT_EQ(engine.plan().answerStartWait, kHighestAnswerStartWait);
}

TEST_F(BusEngineTest, BehindAnEchoTheResponseTimeRunsToTheAnswersFirstByte) {
  echo = true;
  turnaround = milliseconds(7);
  addUnits({1});
  start({1});
  runFor(milliseconds(200));
  EXPECT_EQ(unit(1).answers, 1);
  EXPECT_EQ(unit(1).responseTime, milliseconds(7));
}

struct FailingUnitCase {
  const char* name;
  Bytes reply;
  BusUnitState state;
  const char* text;
  long crcFailures;
  long exceptions;
};

class FailingUnit : public BusEngineTest, public ::testing::WithParamInterface<FailingUnitCase> {};

TEST_P(FailingUnit, IsShownAsWhatItSendsNeverOnlineAndAskedEveryRound) {
  const FailingUnitCase& c = GetParam();
  addUnits({1, 2});
  units[2].reply = c.reply;
  start({1, 2});
  runFor(milliseconds(3000));
  const BusUnit& failing = unit(2);
  EXPECT_EQ(failing.state, c.state);
  EXPECT_EQ(busUnitStateText(failing), c.text);
  EXPECT_EQ(failing.answers, 0);
  EXPECT_EQ(failing.noAnswers, 0);
  EXPECT_EQ(failing.crcFailures, c.crcFailures * failing.reads);
  EXPECT_EQ(failing.exceptions, c.exceptions * failing.reads);
  EXPECT_FALSE(failing.values.has_value());
  // As often as the unit that answers.
  EXPECT_GE(failing.reads + 1, unit(1).reads);
}

INSTANTIATE_TEST_SUITE_P(Replies, FailingUnit,
                         ::testing::Values(FailingUnitCase{"BadCheck", withBadCheck(busAnswer(2, 4.0F)),
                                                           BusUnitState::CrcFailed, "CRC错误", 1, 0},
                                           FailingUnitCase{"Exception02", Bytes{0x02, 0x83, 0x02, 0x30, 0xF1},
                                                           BusUnitState::Exception, "异常应答 码2", 0, 1}),
                         [](const ::testing::TestParamInfo<FailingUnitCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(BusEngineTest, OnlyTheRowsOfUnitsThatChangedAreReported) {
  addUnits({1, 2, 3});
  start({1, 2, 3});
  (void)engine.takeChangedRows();
  runFor(milliseconds(60));  // unit 1's read, its answer not yet whole
  EXPECT_EQ(engine.takeChangedRows(), (std::vector<std::size_t>{0}));
  runFor(milliseconds(40));  // its answer, then unit 2 asked
  EXPECT_EQ(engine.takeChangedRows(), (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(engine.takeChangedRows().empty());
}

TEST_F(BusEngineTest, TheLastRoundsTimeAndTheShareOfItTheLineCarried) {
  addUnits({1, 2, 3, 4, 5, 6, 7, 8});
  start({1, 2, 3, 4, 5, 6, 7, 8});
  runFor(milliseconds(1300));
  const milliseconds poll = kRequestTime + turnaround + kAnswerTime + kSilence;
  ASSERT_TRUE(engine.lastRoundTime().has_value());
  EXPECT_EQ(*engine.lastRoundTime(), 8 * poll);
  // 8 requests (8.33 ms) and 8 answers (55.2 ms) in 600 ms.
  EXPECT_NEAR(engine.lastRoundLoad(), 8 * (8.333 + 55.208) / 600.0, 0.002);
}

TEST(ResponseStats, MinMedianAndMaxOverTheAnsweredReads) {
  ResponseStats stats;
  for (const int ms : {7, 3, 90, 4, 5}) stats.add(milliseconds(ms));
  EXPECT_EQ(stats.count(), 5U);
  EXPECT_EQ(stats.min(), milliseconds(3));
  EXPECT_EQ(stats.median(), milliseconds(5));
  EXPECT_EQ(stats.max(), milliseconds(90));
}

}  // namespace
}  // namespace kqt::test
