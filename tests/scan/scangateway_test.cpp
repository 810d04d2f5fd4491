#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "tests/scan/unitanswer.h"
#include "tests/support/fakeclock.h"
#include "tests/support/fakegateway.h"
#include "tools/scan/scanengine.h"

namespace kqt::test {
namespace {

using std::chrono::milliseconds;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr milliseconds kTick{1};

// The scan over a network link: through a fake Modbus TCP gateway, and over a plain link named as
// a serial device server.
class ScanOverNetworkTest : public ::testing::Test {
 protected:
  ScanOverNetworkTest()
      : gateway(clock), engine(gateway, clock, [this](const std::string& line) { log.push_back(line); }) {
    clock.fixedText = "2026-12-15 10:00:00";
  }

  milliseconds runToEnd(ScanEngine& scan) {
    const milliseconds began = clock.now();
    scan.tick(clock.now());
    while (scan.running() && clock.now() - began < std::chrono::minutes(10)) {
      clock.advance(kTick);
      scan.tick(clock.now());
    }
    return clock.now() - began;
  }

  [[nodiscard]] std::vector<int> probed(const FakeLink& link) const {
    std::vector<int> addresses;
    for (const Bytes& write : link.writes) addresses.push_back(write.at(0));
    return addresses;
  }

  [[nodiscard]] long linesWith(const std::string& text) const {
    return std::count_if(log.begin(), log.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  static ScanPlan wholePlan(std::string port, int last) {
    ScanPlan plan{std::move(port), {"9600", "19200", "4800"}, {"8N1", "8E1"}, 1, last};
    plan.factoryFirst = true;
    plan.sendModeFrame = true;
    return plan;
  }

  FakeClock clock;
  FakeGatewayLink gateway;
  std::vector<std::string> log;
  ScanEngine engine;
};

TEST_F(ScanOverNetworkTest, ThroughAGatewayEachAbsentUnitEndsAtTheGatewaysAnswerInOnePassOverTheAddresses) {
  gateway.units[3] = unitAnswer(3);
  engine.start(wholePlan("mbtcp://127.0.0.1:5020", 6), clock.now());
  const milliseconds took = runToEnd(engine);

  EXPECT_EQ(engine.outcome(), ScanEngine::Outcome::Completed);
  ASSERT_EQ(engine.found().size(), 1U);
  EXPECT_EQ(engine.found()[0].address, 3);
  EXPECT_FALSE(engine.found()[0].suspectGateway);
  EXPECT_THAT(probed(gateway), ElementsAre(1, 2, 3, 4, 5, 6)) << "no mode frame, one rate and format";
  ASSERT_EQ(gateway.openings.size(), 1U);
  EXPECT_EQ(engine.plan().rates, std::vector<std::string>{"9600"});
  EXPECT_EQ(engine.plan().formats, std::vector<std::string>{"8N1"});
  // Five absent units at the gateway's 100 ms, one present at 20 ms, and the ticks between: far
  // below the 1000 ms each would wait for an answer that never comes.
  EXPECT_LE(took, milliseconds(5 * 102 + 22 + 6 * 6)) << took.count();
  EXPECT_GE(took, milliseconds(5 * 100 + 20));
  EXPECT_EQ(log.front(),
            std::string("2026-12-15 10:00:00 查找设备：") + kNetworkScanNote + "；经Modbus TCP网关不发送工作模式帧");
  // The log shows the frames as they go and come on the wire, MBAP header included.
  EXPECT_THAT(log, Contains("2026-12-15 10:00:00 发送：00 01 00 00 00 06 01 03 00 00 00 18 "));
  EXPECT_THAT(log, Contains("2026-12-15 10:00:00 接收：00 01 00 00 00 03 01 83 0B "));
  EXPECT_THAT(log, Contains("2026-12-15 10:00:00 发送：00 06 00 00 00 06 06 03 00 00 00 18 "));
  EXPECT_EQ(linesWith("异常码0B（网关目标设备无响应）"), 5);
  EXPECT_EQ(linesWith("晚于应答等待"), 0) << "a gateway's answer for the unit is no late answer of it";
  EXPECT_TRUE(engine.notices().empty());
}

TEST_F(ScanOverNetworkTest, AGatewayWithoutAPathToItsLineIsNotedOnceAndFindsNothing) {
  gateway.pathDown = true;
  gateway.units[2] = unitAnswer(2);
  engine.start(wholePlan("mbtcp://gw.local", 4), clock.now());
  const milliseconds took = runToEnd(engine);

  EXPECT_TRUE(engine.found().empty());
  ASSERT_EQ(engine.notices().size(), 1U);
  EXPECT_EQ(engine.notices()[0].kind, ScanNotice::Kind::GatewayPath);
  EXPECT_EQ(linesWith(kGatewayPathScanNote), 1);
  EXPECT_EQ(linesWith("异常码0A（网关路径不可用）"), 4);
  EXPECT_LE(took, milliseconds(4 * 10)) << took.count();
}

TEST_F(ScanOverNetworkTest, AGatewayThatNeverAnswersCostsTheGatewayWaitOfEachAddress) {
  // A gateway that keeps the answer back longer than any: the probe ends at its bound.
  gateway.gatewayWait = std::chrono::hours(1);
  engine.start(wholePlan("mbtcp://127.0.0.1", 2), clock.now());
  const milliseconds took = runToEnd(engine);
  EXPECT_TRUE(engine.found().empty());
  EXPECT_GE(took, 2 * kGatewayAnswerWait);
  EXPECT_LE(took, 2 * kGatewayAnswerWait + milliseconds(10));
}

TEST_F(ScanOverNetworkTest, TheTimeLeftThroughAGatewayCountsItsAnswerWaitForEachAddress) {
  engine.start(wholePlan("mbtcp://127.0.0.1:5020", 6), clock.now());
  // Each address may wait for the gateway's word as long as kGatewayAnswerWait, not the 59 ms of
  // the request and the answer-start wait on a line.
  EXPECT_EQ(engine.progress(clock.now()).timeLeft, 6 * kGatewayAnswerWait);
  engine.tick(clock.now());
  clock.advance(milliseconds(30));
  EXPECT_EQ(engine.progress(clock.now()).timeLeft, 6 * kGatewayAnswerWait - milliseconds(30));
}

TEST_F(ScanOverNetworkTest, AfterAUnitsAnswerThroughAGatewayTheNextRequestGoesAtOnce) {
  // The gateway keeps its own line's gap: the console adds none between its requests.
  gateway.units[1] = unitAnswer(1);
  gateway.units[2] = unitAnswer(2);
  engine.start(wholePlan("mbtcp://127.0.0.1:5020", 3), clock.now());
  runToEnd(engine);
  ASSERT_EQ(gateway.requests.size(), 3U);
  EXPECT_EQ(gateway.requests[1].second - gateway.requests[0].second, gateway.unitDelay);
  EXPECT_EQ(gateway.requests[2].second - gateway.requests[1].second, gateway.unitDelay);
  EXPECT_EQ(engine.found().size(), 2U);
}

// A unit behind a link whose round trip is 300 ms: its answer comes 300 ms after the request, when
// the scan already asks an address five on if it waits only 50 ms.
struct SlowLinkCase {
  const char* name;
  const char* port;
  int unit;
  milliseconds wait;
  std::vector<int> found;
  std::vector<int> late;  // the addresses noticed as answering too late to be told
  std::vector<std::string> logged;
};

class ScanOverSlowLink : public ::testing::TestWithParam<SlowLinkCase> {};

TEST_P(ScanOverSlowLink, FindsTheUnitOrSaysItCouldNotTell) {
  const SlowLinkCase& c = GetParam();
  FakeClock clock;
  clock.fixedText = "2026-12-15 10:00:00";
  FakeLink link(nullptr, &clock);
  link.onWrite = [&](const Bytes& data) {
    if (data == BuildReadAllRequest(c.unit)) link.arriveAt(clock.now() + milliseconds(300), unitAnswer(c.unit));
  };
  std::vector<std::string> log;
  ScanEngine engine(link, clock, [&](const std::string& line) { log.push_back(line); });
  ScanPlan plan{c.port, {"9600"}, {"8N1"}, 1, 8};
  plan.answerStartWait = c.wait;
  engine.start(plan, clock.now());
  engine.tick(clock.now());
  while (engine.running()) {
    clock.advance(kTick);
    engine.tick(clock.now());
  }
  std::vector<int> found;
  for (const ScanFound& unit : engine.found()) found.push_back(unit.address);
  EXPECT_EQ(found, c.found);
  std::vector<int> late;
  for (const ScanNotice& notice : engine.notices()) {
    EXPECT_EQ(notice.kind, ScanNotice::Kind::LateAnswer);
    late.push_back(notice.address);
  }
  EXPECT_EQ(late, c.late);
  for (const std::string& text : c.logged) {
    EXPECT_THAT(log, Contains(HasSubstr(text))) << text;
  }
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.find("应答等待 ") != std::string::npos; }),
            std::string(c.port).find("://") == std::string::npos ? 0 : 1)
      << "over a network link the wait is said once";
}

INSTANTIATE_TEST_SUITE_P(
    Links, ScanOverSlowLink,
    ::testing::Values(
        SlowLinkCase{"tcp_at_the_networks_wait",
                     "tcp://10.0.0.5:4001",
                     2,
                     defaultScanAnswerWait("tcp://10.0.0.5:4001"),
                     {2},
                     {},
                     {"查找设备：应答等待 1000 ms：网络连接的往返时间计入应答等待（网络应答超时 1000 ms）"}},
        SlowLinkCase{"tcp_at_a_line_wait",
                     "tcp://10.0.0.5:4001",
                     2,
                     milliseconds(50),
                     {},
                     {2},
                     {"查找设备：应答等待 50 ms 短于网络应答超时 1000 ms：往返较慢的链路上应答会晚到，设备可能被漏掉",
                      "查找设备：地址 2 的应答在询问地址 7 时才到，晚于应答等待：无法判定地址 2 是否有设备"}},
        SlowLinkCase{"udp_at_a_line_wait",
                     "udp://10.0.0.5:4001",
                     2,
                     milliseconds(50),
                     {},
                     {2},
                     {"查找设备：地址 2 的应答在询问地址 7 时才到"}},
        // A serial line is as it was: another unit's frame is logged as what it is.
        SlowLinkCase{
            "serial_line_as_before", "ttyUSB0", 2, milliseconds(50), {}, {}, {"查找设备：非本站应答：地址02 功能03"}},
        // The last address's answer comes after the last probe: the end waits for it.
        SlowLinkCase{"tcp_the_last_address",
                     "tcp://10.0.0.5:4001",
                     8,
                     milliseconds(50),
                     {8},
                     {},
                     {"查找设备：地址 8 的应答在请求发完 292 ms 后才开始，晚于应答等待，仍记为找到"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With nothing answering, the time left at the start is the time the scan takes, the wait for
// late answers at its end included.
TEST(ScanOverServer, TheTimeLeftCountsTheEndsWaitForLateAnswers) {
  for (const milliseconds wait : {milliseconds(50), milliseconds(1000)}) {
    FakeClock clock;
    FakeLink server(nullptr, &clock);
    ScanEngine engine(server, clock, [](const std::string&) {});
    ScanPlan plan{"tcp://10.0.0.5:4001", {"9600"}, {"8N1"}, 1, 8};
    plan.answerStartWait = wait;
    engine.start(plan, clock.now());
    const milliseconds estimate = engine.progress(clock.now()).timeLeft;
    engine.tick(clock.now());
    while (engine.running()) {
      clock.advance(kTick);
      engine.tick(clock.now());
    }
    EXPECT_EQ(clock.now(), estimate) << wait.count();
  }
}

TEST(ScanOverServer, ASerialDeviceServersRatesAndFormatsAreNotTried) {
  FakeClock clock;
  FakeLink server(nullptr, &clock);
  server.onWrite = [&](const Bytes& data) {
    if (data == BuildReadAllRequest(2)) server.arriveAt(clock.now() + milliseconds(30), unitAnswer(2));
  };
  clock.fixedText = "2026-12-15 10:00:00";
  std::vector<std::string> log;
  ScanEngine engine(server, clock, [&](const std::string& line) { log.push_back(line); });
  ScanPlan plan{"tcp://10.0.0.5:4001", {"19200", "9600"}, {"8E1", "8N1"}, 1, 3};
  plan.sendModeFrame = true;
  engine.start(plan, clock.now());
  engine.tick(clock.now());
  while (engine.running()) {
    clock.advance(kTick);
    engine.tick(clock.now());
  }
  ASSERT_EQ(engine.found().size(), 1U);
  EXPECT_EQ(engine.found()[0].address, 2);
  EXPECT_EQ(engine.found()[0].rate, "19200") << "the first rate of the plan names the one pass";
  EXPECT_EQ(engine.found()[0].format, "8E1");
  EXPECT_EQ(server.openings.size(), 1U);
  // The working-mode frame still goes to a transparent server: it reaches the unit as on a line.
  // The first probe after it gets its second try, as on a line.
  ASSERT_EQ(server.writes.size(), 5U);
  EXPECT_EQ(server.writes[0], WorkingModeFrame(0));
  const std::vector<Bytes> reads(server.writes.begin() + 1, server.writes.end());
  EXPECT_THAT(reads, ElementsAre(BuildReadAllRequest(1), BuildReadAllRequest(1), BuildReadAllRequest(2),
                                 BuildReadAllRequest(3)));
  EXPECT_EQ(log.front(), std::string("2026-12-15 10:00:00 查找设备：") + kNetworkScanNote);
}

}  // namespace
}  // namespace kqt::test
