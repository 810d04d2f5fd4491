/*
 * Runs the bus engine against a fake Modbus TCP gateway and checks how answering units, a unit
 * missing from the line and a gateway without its line are counted and reported. The fixture puts
 * units on the gateway; a test starts a plan, then ticks the engine as the fake clock moves.
 * Results are read from the engine's units, the collected log lines and the gateway's record of
 * requests. Time stands still unless the clock is advanced, so the waits measured here are exact
 * to the step.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/bus/unitframes.h"
#include "tests/support/fakeclock.h"
#include "tests/support/fakegateway.h"
#include "tools/bus/busengine.h"

namespace kqt::test {
namespace {

using std::chrono::milliseconds;
using ::testing::Contains;

// The overview through a fake Modbus TCP gateway with units 1 and 2 on its line and 3 absent.
class BusThroughGatewayTest : public ::testing::Test {
 protected:
  BusThroughGatewayTest()
      : gateway(clock), engine(gateway, clock, [this](const std::string& line) { log.push_back(line); }) {
    clock.fixedText = "2026-12-15 10:00:00.000";
    gateway.units[1] = busAnswer(1, 4.1F);
    gateway.units[2] = busAnswer(2, 4.2F);
  }

  // Ticks once before time moves, so work already due happens at the starting time, then once per
  // millisecond. Ends early if the engine stops.
  void runFor(milliseconds duration) {
    const milliseconds end = clock.now() + duration;
    engine.tick(clock.now());
    while (clock.now() < end && engine.running()) {
      clock.advance(milliseconds(1));
      engine.tick(clock.now());
    }
  }

  FakeClock clock;
  FakeGatewayLink gateway;
  std::vector<std::string> log;
  // Declared last because members are built in this order: the engine takes the clock and the
  // gateway, and its callback appends to the log.
  BusEngine engine;
};

TEST_F(BusThroughGatewayTest, AnAbsentUnitIsNoAnswerAtTheGatewaysExceptionNotAfterTheTimeout) {
  ASSERT_TRUE(engine.start(BusPlan{"mbtcp://127.0.0.1:5020", "9600", "8N1", {1, 2, 3}}, clock.now()));
  runFor(milliseconds(3000));

  const std::vector<BusUnit>& units = engine.units();
  ASSERT_EQ(units.size(), 3U);
  for (const std::size_t present : {0U, 1U}) {
    EXPECT_EQ(units[present].state, BusUnitState::Online) << present;
    EXPECT_EQ(units[present].noAnswers, 0) << present;
    EXPECT_GE(units[present].answers, units[present].reads - 1) << present << " one read may be in flight";
    EXPECT_GE(units[present].reads, 5) << present;
    ASSERT_TRUE(units[present].values.has_value());
  }
  const BusUnit& absent = units[2];
  EXPECT_EQ(absent.state, BusUnitState::Silent);
  EXPECT_EQ(absent.gatewayCode, 0x0B);
  EXPECT_EQ(absent.exceptions, 0) << "the gateway's word is no exception of the unit";
  EXPECT_EQ(absent.lateAnswers, 0);
  // With a single read the bound of reads - 1 below would be 0 and prove nothing.
  ASSERT_GT(absent.reads, 1);
  // Each read of it that ended within the run is one no answer.
  EXPECT_GE(absent.noAnswers, absent.reads - 1);
  EXPECT_GT(absent.noAnswers, 0);
  // Transaction 3, six bytes to follow, unit 3, function 03, 0x18 = 24 registers from 0. The reply
  // repeats the transaction number; its 83 is function 03 with the exception bit set, then the
  // code 0B.
  EXPECT_THAT(log, Contains("2026-12-15 10:00:00.000 发送：00 03 00 00 00 06 03 03 00 00 00 18 "));
  EXPECT_THAT(log, Contains("2026-12-15 10:00:00.000 接收：00 03 00 00 00 03 03 83 0B "));
}

TEST_F(BusThroughGatewayTest, TheAbsenceIsKnownAsSoonAsTheGatewaySaysSo) {
  ASSERT_TRUE(engine.start(BusPlan{"mbtcp://127.0.0.1:5020", "9600", "8N1", {1, 2, 3}}, clock.now()));
  std::optional<milliseconds> knownAt;
  engine.tick(clock.now());
  while (!knownAt && clock.now() < milliseconds(5000)) {
    clock.advance(milliseconds(1));
    engine.tick(clock.now());
    if (engine.units()[2].noAnswers > 0) knownAt = clock.now();
  }
  ASSERT_TRUE(knownAt.has_value());
  std::optional<milliseconds> askedAt;
  // Keeps the time of the first request to unit 3; later ones must not move it.
  for (const auto& [unit, at] : gateway.requests) {
    if (unit == 3 && !askedAt) askedAt = at;
  }
  ASSERT_TRUE(askedAt.has_value());
  // The gateway answers for it after its 100 ms: not the 1000 ms given to a gateway that keeps
  // silent.
  EXPECT_GE(*knownAt - *askedAt, gateway.gatewayWait);
  EXPECT_LE(*knownAt - *askedAt, gateway.gatewayWait + milliseconds(3)) << (*knownAt - *askedAt).count();
  EXPECT_EQ(engine.units()[2].state, BusUnitState::Silent);
}

TEST_F(BusThroughGatewayTest, AGatewayWithoutItsLineLeavesEveryUnitWithoutAnswer) {
  gateway.pathDown = true;
  ASSERT_TRUE(engine.start(BusPlan{"mbtcp://127.0.0.1:5020", "9600", "8N1", {1, 2}}, clock.now()));
  runFor(milliseconds(500));
  for (const BusUnit& unit : engine.units()) {
    EXPECT_EQ(unit.state, BusUnitState::Silent) << unit.address;
    EXPECT_EQ(unit.gatewayCode, 0x0A) << unit.address;
    EXPECT_EQ(unit.answers, 0) << unit.address;
    EXPECT_GT(unit.noAnswers, 0) << unit.address;
  }
}

}  // namespace
}  // namespace kqt::test
