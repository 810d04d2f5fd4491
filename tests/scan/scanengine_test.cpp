/*
 * Runs ScanEngine against a fake clock and a fake link, so that whole scans take no real time and
 * each delay is exact. A test installs link.onWrite to play the devices: it looks at the request
 * just written and schedules the reply bytes at a later clock time. It then starts the engine and
 * advances the clock tick by tick until the scan ends. What was written, logged, found and noticed
 * is compared afterwards, along with the times between requests.
 */
#include "tools/scan/scanengine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "link/openfailure.h"
#include "protocol/frames.h"
#include "tests/scan/unitanswer.h"
#include "tests/support/fakeclock.h"
#include "tests/support/fakelink.h"
#include "tests/support/hexbytes.h"

namespace kqt::test {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The step of the clock in most tests. Bytes that arrive between two ticks are seen at the next
// one, so measured times can be up to 5 ms late and several bounds below allow one tick more.
constexpr milliseconds kTick{5};

// A unit somewhere on the fake line: it answers the read request of its address when the port is
// set to its rate and format, `delay` after the request.
struct FakeUnit {
  int address = 17;
  std::uint32_t baud = 19200;
  TParity parity = TParity::paNone;
  milliseconds delay{30};
  Bytes answer;  // the unit's answer unless set
};

class ScanEngineTest : public ::testing::Test {
 protected:
  ScanEngineTest()
      : link(&trace, &clock), engine(link, clock, [this](const std::string& line) { log.push_back(line); }) {
    // Fixes the timestamp so that log lines can be compared whole.
    clock.fixedText = "2026-12-15 10:00:00";
  }

  // Replaces whatever handler link.onWrite held, so a second call moves the unit instead of adding
  // one. The unit is captured by value and outlives the caller's argument.
  void place(FakeUnit unit) {
    link.onWrite = [this, unit](const Bytes& data) {
      const PortSettings& line = link.settings;
      // The request must match byte for byte, and rate and parity must be those of the unit.
      // Otherwise nothing is scheduled and the engine sees silence. Stop bits are not compared.
      if (data == BuildReadAllRequest(unit.address) && line.BaudValue() == unit.baud &&
          line.DataControl.Parity == unit.parity) {
        link.arriveAt(clock.now() + unit.delay, unit.answer.empty() ? unitAnswer(unit.address) : unit.answer);
      }
    };
  }

  // Fills in what each scan needs and leaves the other ScanPlan members at their defaults. Tests
  // that need the factory address first, the mode frame or another wait set these on the returned
  // plan.
  static ScanPlan plan(std::vector<std::string> rates, std::vector<std::string> formats, int first, int last,
                       bool stopAtFirst = false) {
    return ScanPlan{"ttyUSB0", std::move(rates), std::move(formats), first, last, stopAtFirst};
  }

  // Ticks every 5 ms until the scan ends; returns how long it ran.
  milliseconds runToEnd(milliseconds bound = std::chrono::hours(1)) {
    // The first tick comes before the clock moves, so the first request goes out at the start
    // time. The bound, one hour of fake time by default, ends the loop for a scan that never
    // finishes; the test then fails on its checks instead of hanging.
    const milliseconds began = clock.now();
    engine.tick(clock.now());
    while (engine.running() && clock.now() - began < bound) {
      clock.advance(kTick);
      engine.tick(clock.now());
    }
    return clock.now() - began;
  }

  // Takes the first byte of each write as the address. A mode frame is a write too and appears
  // here as 0xAA, or 170, so tests that send one count particular addresses instead of comparing
  // the whole list.
  [[nodiscard]] std::vector<int> probedAddresses() const {
    std::vector<int> addresses;
    for (const Bytes& write : link.writes) addresses.push_back(write.at(0));
    return addresses;
  }

  // The order of these members matters, since they are constructed from top to bottom: link takes
  // pointers to trace and clock, and engine refers to link and clock and logs into log. engine
  // stays last so that it is also destroyed first.
  EventTrace trace;
  FakeClock clock;
  FakeLink link;
  std::vector<std::string> log;
  ScanEngine engine;
};

TEST_F(ScanEngineTest, ProbesEveryAddressAtOneRateAndFormatBeforeTheNext) {
  engine.start(plan({"9600", "19200"}, {"8N1", "8E1"}, 1, 3), clock.now());
  runToEnd();

  EXPECT_EQ(engine.outcome(), ScanEngine::Outcome::Completed);
  EXPECT_THAT(probedAddresses(), ElementsAre(1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3));
  // Two rates with two formats make four openings, one per combination, and formats change faster
  // than rates. The three addresses at each give the 12 log lines: a silent address leaves its
  // request in the log and nothing else.
  ASSERT_EQ(link.openings.size(), 4U);
  const std::pair<std::uint32_t, TParity> expected[] = {
      {9600, TParity::paNone}, {9600, TParity::paEven}, {19200, TParity::paNone}, {19200, TParity::paEven}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(link.openings[i].DeviceName, "ttyUSB0");
    EXPECT_EQ(link.openings[i].BaudValue(), expected[i].first) << i;
    EXPECT_EQ(link.openings[i].DataControl.Parity, expected[i].second) << i;
  }
  EXPECT_FALSE(link.open) << "the port is left closed";
  EXPECT_EQ(log.size(), 12U);
  EXPECT_EQ(log.front(), "2026-12-15 10:00:00 发送：01 03 00 00 00 18 45 C0 ");
  EXPECT_EQ(log.back(), "2026-12-15 10:00:00 发送：03 03 00 00 00 18 44 22 ");
}

TEST_F(ScanEngineTest, AnEmptyAddressCostsTheRequestsLineTimeAndTheAnswerStartWait) {
  // The expected values are the line time plus the wait, rounded up to the 1 ms tick used here:
  // 8.33 + 50 = 58.33 gives 59, and 66.67 + 200 = 266.67 gives 267.
  struct Case {
    milliseconds startWait;
    milliseconds at9600;  // 8 bytes of 10 bits: 8.33 ms
    milliseconds at1200;  // 66.67 ms
  };
  for (const Case& c : {Case{milliseconds(50), milliseconds(59), milliseconds(117)},
                        Case{milliseconds(200), milliseconds(209), milliseconds(267)}}) {
    std::vector<milliseconds> sentAt;
    link.onWrite = [this, &sentAt](const Bytes&) { sentAt.push_back(clock.now()); };
    ScanPlan p = plan({"9600", "1200"}, {"8N1"}, 1, 2);
    p.answerStartWait = c.startWait;
    engine.start(p, clock.now());
    engine.tick(clock.now());
    while (engine.running()) {
      // Steps of 1 ms instead of runToEnd's 5 ms, which would blur 59 into 60.
      clock.advance(milliseconds(1));
      engine.tick(clock.now());
    }
    ASSERT_EQ(sentAt.size(), 4U);
    EXPECT_EQ(sentAt[1] - sentAt[0], c.at9600);
    // The second probe is still at 9600, so the gap up to the first request at 1200 is the short
    // one. Only the last gap lies wholly at 1200.
    EXPECT_EQ(sentAt[2] - sentAt[1], c.at9600);
    EXPECT_EQ(sentAt[3] - sentAt[2], c.at1200);
  }
}

// An answer that starts late in the wait still gets its whole time on the line: 53 bytes at
// 1200 bit/s are 442 ms, and 30 ms more.
TEST_F(ScanEngineTest, AnAnswerThatHasBegunGetsItsWholeLineTime) {
  const Bytes answer = unitAnswer(2);
  link.onWrite = [this, answer](const Bytes& data) {
    if (data == BuildReadAllRequest(2)) {
      link.arriveAt(clock.now() + milliseconds(100), Bytes(answer.begin(), answer.begin() + 1));
      // These bytes come 540 ms after the write, far beyond the 117 ms a silent address gets at
      // this rate, but before 100 + 442 + 30 = 572 ms, when the wait for a begun answer ends.
      link.arriveAt(clock.now() + milliseconds(100 + 440), Bytes(answer.begin() + 1, answer.end()));
    }
  };
  ScanPlan p = plan({"1200"}, {"8N1"}, 1, 3);
  engine.start(p, clock.now());
  runToEnd();
  ASSERT_EQ(engine.found().size(), 1U);
  EXPECT_EQ(engine.found()[0].address, 2);
  // From the request's end on the line (8 bytes at 1200: 66.7 ms) to the answer's first byte.
  EXPECT_EQ(engine.found()[0].responseTime, milliseconds(33));
}

TEST_F(ScanEngineTest, FindsTheUnitAtItsAddressRateAndFormatOnly) {
  place({17, 19200, TParity::paEven, milliseconds(30), {}});
  engine.start(plan({"9600", "19200"}, {"8N1", "8E1"}, 1, 20), clock.now());
  runToEnd();

  ASSERT_EQ(engine.found().size(), 1U);
  const ScanFound& unit = engine.found().front();
  EXPECT_EQ(unit.address, 17);
  EXPECT_EQ(unit.rate, "19200");
  EXPECT_EQ(unit.format, "8E1");
  EXPECT_EQ(unit.responseTime, milliseconds(25)) << "30 ms after the write, 4.6 ms of request on the line";
  // Twenty addresses at four combinations of rate and format.
  EXPECT_EQ(link.writes.size(), 80U) << "without 找到即停 the scan goes on to the end";
  EXPECT_EQ(
      std::count_if(log.begin(), log.end(),
                    [](const std::string& line) { return line.find(" 接收：11 03 30 00 00 ") != std::string::npos; }),
      1);
}

TEST_F(ScanEngineTest, StopsAtTheFirstAnswerWhenAsked) {
  place({5, 9600, TParity::paNone, milliseconds(20), {}});
  engine.start(plan({"9600", "19200"}, {"8N1"}, 1, 247, true), clock.now());
  runToEnd();

  // Stopping at the first answer has the same outcome as a stop by the operator, so
  // stoppedByOperator is what tells the two apart.
  EXPECT_EQ(engine.outcome(), ScanEngine::Outcome::Stopped);
  EXPECT_FALSE(engine.stoppedByOperator());
  ASSERT_EQ(engine.found().size(), 1U);
  EXPECT_EQ(engine.found().front().address, 5);
  EXPECT_THAT(probedAddresses(), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_FALSE(link.open);
}

struct NotAnAnswer {
  const char* what;
  Bytes bytes;
};

// Only the unit's own answer counts: its address, function 03, 48 bytes, a good CRC.
TEST_F(ScanEngineTest, CountsNoOtherAnswer) {
  Bytes badCrc = unitAnswer(17);
  badCrc.back() ^= 0x01;
  Bytes short52 = unitAnswer(17);
  // Takes out a byte in the middle, so address, function, byte count and CRC bytes are all still
  // there but the frame is only 52 bytes long.
  short52.erase(short52.begin() + 10);
  const NotAnAnswer cases[] = {
      {"another address", unitAnswer(18)},
      {"CRC wrong", badCrc},
      {"one byte missing", short52},
      {"exception answer", fromHex("11 83 02 C1 34")},
      {"relay write echo", fromHex("11 10 00 14 00 01 42 9D")},
      {"garbled bytes", fromHex("F0 FF 0F F8 80 00 F0")},
  };
  for (const NotAnAnswer& c : cases) {
    SCOPED_TRACE(c.what);
    // Link, log and engine are shared by all cases, so what the previous case left is cleared
    // before the counts are compared. Three writes for addresses 16 to 18 show that a wrong answer
    // neither ends the scan nor causes a second request.
    link.writes.clear();
    log.clear();
    place({17, 9600, TParity::paNone, milliseconds(10), c.bytes});
    engine.start(plan({"9600"}, {"8N1"}, 16, 18), clock.now());
    runToEnd();
    EXPECT_TRUE(engine.found().empty());
    EXPECT_EQ(link.writes.size(), 3U);
    EXPECT_THAT(log, ::testing::Contains(HasSubstr(" 接收：" + BytesToHexText(c.bytes))));
  }
}

TEST_F(ScanEngineTest, FindsAnAnswerBehindLeadingGarbageAndInPieces) {
  const Bytes answer = unitAnswer(17);
  link.onWrite = [this, &answer](const Bytes& data) {
    if (data != BuildReadAllRequest(17)) return;
    link.arriveAt(clock.now() + milliseconds(10), fromHex("00 FF"));
    link.arriveAt(clock.now() + milliseconds(20), Bytes(answer.begin(), answer.begin() + 30));
    link.arriveAt(clock.now() + milliseconds(40), Bytes(answer.begin() + 30, answer.end()));
  };
  engine.start(plan({"9600"}, {"8N1"}, 17, 17), clock.now());
  runToEnd();
  ASSERT_EQ(engine.found().size(), 1U);
  // Counted from the end of the request to the answer's own first byte: 20 - 8.33 = 11.67, rounded
  // to 12. Counting from the garbage at 10 ms would give 2.
  EXPECT_EQ(engine.found().front().responseTime, milliseconds(12)) << "the answer began 20 ms after the write";
  EXPECT_EQ(log.back(), "2026-12-15 10:00:00 接收：00 FF " + BytesToHexText(answer));
}

TEST_F(ScanEngineTest, StopLetsTheProbeInFlightFinishAndSendsNothingMore) {
  place({3, 9600, TParity::paNone, milliseconds(50), {}});
  engine.start(plan({"9600"}, {"8N1"}, 1, 247), clock.now());
  engine.tick(clock.now());
  // Leaves the loop right after the third request was written, so the stop falls between that
  // request and its answer 50 ms later.
  while (link.writes.size() < 3) {
    clock.advance(kTick);
    engine.tick(clock.now());
  }
  const milliseconds stoppedAt = clock.now();
  engine.stop();
  const milliseconds ran = runToEnd();

  EXPECT_EQ(engine.outcome(), ScanEngine::Outcome::Stopped);
  EXPECT_TRUE(engine.stoppedByOperator());
  EXPECT_EQ(link.writes.size(), 3U);
  ASSERT_EQ(engine.found().size(), 1U) << "the answer to the probe in flight still counts";
  EXPECT_LE(clock.now() - stoppedAt, probeWait(9600, "8N1"));
  // The unit answers 50 ms after the request, and the scan ends on that answer: 50 ms and at most
  // one tick.
  EXPECT_LE(ran, milliseconds(55));
  EXPECT_FALSE(link.open);
}

TEST_F(ScanEngineTest, AbortEndsAtOnce) {
  engine.start(plan({"9600"}, {"8N1"}, 1, 247), clock.now());
  engine.tick(clock.now());
  link.arrive(fromHex("01 03"));
  // Unlike stop, abort needs no further tick: the engine is no longer running and the port is
  // closed when it returns. The two bytes have arrived but no tick has read them, so the log holds
  // just the request.
  engine.abort();
  EXPECT_FALSE(engine.running());
  EXPECT_EQ(link.writes.size(), 1U);
  EXPECT_FALSE(link.open);
  EXPECT_EQ(log.size(), 1U) << "bytes not read yet are not logged";
}

TEST_F(ScanEngineTest, ClosesThePortTheConsoleHadOpenAndPutsItsSettingsBack) {
  // Settings that differ from the scan's in device, rate, parity and stop bits, so that each one
  // left unrestored would show.
  applyPortTexts(link.settings, "COM3", "4800", "7O2");
  link.open = true;
  engine.start(plan({"19200"}, {"8E1"}, 1, 1), clock.now());
  runToEnd();
  EXPECT_THAT(trace.events, ::testing::IsSupersetOf({"close", "open ttyUSB0"}));
  // IsSupersetOf ignores order, so this line is what proves that the port was closed before the
  // scan opened its own.
  EXPECT_EQ(trace.events.front(), "close");
  EXPECT_FALSE(link.open);
  EXPECT_EQ(link.settings.DeviceName, "COM3");
  EXPECT_EQ(link.settings.BaudValue(), 4800U);
  EXPECT_EQ(link.settings.DataControl.Parity, TParity::paOdd);
  EXPECT_EQ(link.settings.DataControl.StopBits, TStopBits::sb2);
}

TEST_F(ScanEngineTest, AFailedOpeningEndsTheScanWithTheReason) {
  // The error is thrown on opening, before any request, which is why both writes and log stay
  // empty. The expected reason is a text about the port being in use, not the exception's own
  // message.
  link.openException = std::make_exception_ptr(
      EOpenError("Unable to open port. (/dev/ttyUSB0: Device or resource busy)", OpenFailure::Busy, "/dev/ttyUSB0"));
  engine.start(plan({"9600"}, {"8N1"}, 1, 247), clock.now());
  runToEnd();
  EXPECT_EQ(engine.outcome(), ScanEngine::Outcome::OpenFailed);
  EXPECT_THAT(engine.failure(), HasSubstr("/dev/ttyUSB0 正被其他程序占用"));
  EXPECT_TRUE(link.writes.empty());
  EXPECT_TRUE(log.empty());
}

TEST_F(ScanEngineTest, AFailedWriteOrReadEndsTheScanWithItsMessage) {
  for (const bool failRead : {false, true}) {
    SCOPED_TRACE(failRead ? "read" : "write");
    // Both passes use the same link, so the error set in the first pass has to be removed before
    // the second.
    link.writeError.reset();
    link.readError.reset();
    link.writes.clear();
    EDeviceError lost("Unable to write to port. (errno 5: Input/output error)");
    if (failRead) {
      // The read error is set only once a request has been written, so exactly one write is
      // recorded in this pass. A failed write is not recorded at all, hence the 0 in the other.
      link.onWrite = [this](const Bytes&) {
        link.readError = EDeviceError("Unable to read from port. (errno 5: Input/output error)");
      };
    } else {
      link.writeError = lost;
    }
    engine.start(plan({"9600"}, {"8N1"}, 1, 247), clock.now());
    runToEnd();
    EXPECT_EQ(engine.outcome(), ScanEngine::Outcome::LinkFailed);
    EXPECT_THAT(engine.failure(), HasSubstr(failRead ? "Unable to read from port." : "Unable to write to port."));
    EXPECT_EQ(link.writes.size(), failRead ? 1U : 0U);
    EXPECT_FALSE(link.open);
  }
}

TEST_F(ScanEngineTest, BytesBetweenProbesAreLoggedBeforeTheNextRequestAndCountForNone) {
  link.onWrite = [this](const Bytes& data) {
    if (data != BuildReadAllRequest(1)) return;
    link.arriveAt(clock.now() + milliseconds(10), unitAnswer(1));
    // Address 2 is next in the plan but has not been asked yet. Its bytes are logged on a line of
    // their own before the request to 2, and they do not make it a found unit.
    link.arriveAt(clock.now() + milliseconds(12), unitAnswer(2));  // after the answer, unasked
  };
  engine.start(plan({"9600"}, {"8N1"}, 1, 2), clock.now());
  runToEnd();
  ASSERT_EQ(engine.found().size(), 1U);
  EXPECT_EQ(engine.found().front().address, 1);
  EXPECT_THAT(log, ElementsAre(HasSubstr(" 发送：01 03"), HasSubstr(" 接收：01 03 30"), HasSubstr(" 接收：02 03 30"),
                               HasSubstr(" 发送：02 03")));
}

TEST_F(ScanEngineTest, ProgressCountsProbesAndTheTimeLeft) {
  engine.start(plan({"9600", "1200"}, {"8N1", "8E1"}, 1, 10), clock.now());
  ScanProgress progress = engine.progress(clock.now());
  EXPECT_EQ(progress.total, 40U);
  EXPECT_EQ(progress.done, 0U);
  EXPECT_EQ(progress.rate, "9600");
  EXPECT_EQ(progress.format, "8N1");
  EXPECT_EQ(progress.address, 1);
  // 10 probes each of 59, 60 (8E1 at 9600), 117 and 124 ms: the request and 50 ms.
  EXPECT_EQ(progress.timeLeft, milliseconds(10 * (59 + 60 + 117 + 124)));

  engine.tick(clock.now());
  clock.advance(milliseconds(30));
  progress = engine.progress(clock.now());
  EXPECT_EQ(progress.done, 0U);
  // The time left also runs down within a probe, although no probe is finished yet.
  EXPECT_EQ(progress.timeLeft, milliseconds(10 * (59 + 60 + 117 + 124) - 30));

  // Six more ticks bring the clock to 60 ms after the request, just past the 59 ms of an
  // unanswered probe. The first address is then done and the second is being asked.
  for (int i = 0; i < 6; ++i) {
    clock.advance(kTick);
    engine.tick(clock.now());
  }
  progress = engine.progress(clock.now());
  EXPECT_EQ(progress.done, 1U);
  EXPECT_EQ(progress.address, 2);
}

TEST_F(ScanEngineTest, TriesTheFactoryAddressAtEveryRateAndFormatFirst) {
  place({1, 19200, TParity::paEven, milliseconds(30), {}});
  ScanPlan p = plan({"9600", "19200"}, {"8N1", "8E1"}, 1, 3);
  p.factoryFirst = true;
  engine.start(p, clock.now());
  runToEnd();
  // Four probes of address 1 come first, one per combination. The sweep then leaves out address 1,
  // so the total is still 4 x 3 = 12, and the unit is listed once.
  EXPECT_THAT(probedAddresses(), ElementsAre(1, 1, 1, 1, 2, 3, 2, 3, 2, 3, 2, 3));
  ASSERT_EQ(engine.found().size(), 1U);
  EXPECT_EQ(engine.found()[0].rate, "19200");
  EXPECT_EQ(engine.found()[0].format, "8E1");
  // Addresses out of the plan's range are not tried, the factory address included.
  link.writes.clear();
  p.firstAddress = 2;
  engine.start(p, clock.now());
  runToEnd();
  EXPECT_THAT(probedAddresses(), ElementsAre(2, 3, 2, 3, 2, 3, 2, 3));
}

// A unit left in data-centre mode answers nothing until the mode-0 frame reaches it. The first
// probe after the frame's wait goes out a second time when unanswered.
TEST_F(ScanEngineTest, SendsTheModeZeroFrameOnceAtEachRateAndFormatBeforeItsProbes) {
  bool modbusMode = false;
  std::vector<milliseconds> sentAt;
  link.onWrite = [this, &modbusMode, &sentAt](const Bytes& data) {
    sentAt.push_back(clock.now());
    // The mode frame takes effect only at the unit's own rate and parity, so the one sent at 9600
    // changes nothing and it has to be sent again at 19200.
    const bool atItsRate = link.settings.BaudValue() == 19200 && link.settings.DataControl.Parity == TParity::paNone;
    if (data == WorkingModeFrame(0) && atItsRate) modbusMode = true;
    if (data == BuildReadAllRequest(7) && atItsRate && modbusMode) {
      link.arriveAt(clock.now() + milliseconds(20), unitAnswer(7));
    }
  };
  ScanPlan p = plan({"9600", "19200"}, {"8N1"}, 6, 8);
  p.factoryFirst = true;  // address 1 is not in the range: no factory probes
  p.sendModeFrame = true;
  engine.start(p, clock.now());
  runToEnd();
  // Five writes per rate: the mode frame, address 6 twice, then 7 and 8. The second rate therefore
  // starts at index 5. The progress below counts 8, since mode frames are no probes.
  ASSERT_EQ(link.writes.size(), 10U);
  const Bytes& mode = WorkingModeFrame(0);
  for (std::size_t at : {0U, 5U}) {
    const milliseconds pause = modeFramePause(at == 0 ? 9600 : 19200, "8N1", kDefaultModeFrameWait);
    EXPECT_EQ(link.writes[at], mode) << at;
    EXPECT_EQ(link.writes[at + 1], BuildReadAllRequest(6)) << at;
    EXPECT_EQ(link.writes[at + 2], BuildReadAllRequest(6)) << at << ": the first probe, once more";
    EXPECT_EQ(link.writes[at + 3], BuildReadAllRequest(7)) << at;
    EXPECT_GE(sentAt[at + 1] - sentAt[at], pause) << at;
    EXPECT_LE(sentAt[at + 1] - sentAt[at], pause + kTick) << at;
  }
  EXPECT_THAT(log[0], HasSubstr("发送：AA 55 00 05 E0 50 00 01 35"));
  ASSERT_EQ(engine.found().size(), 1U);
  EXPECT_EQ(engine.found()[0].address, 7);
  EXPECT_EQ(engine.progress(clock.now()).done, 8U) << "the tries again count as probes";
  EXPECT_EQ(engine.progress(clock.now()).total, 8U);
  EXPECT_EQ(modeFramePause(9600, "8N1", kDefaultModeFrameWait), milliseconds(14 + 500))
      << "13 characters of 1.04 ms, and the console's wait before its first read";
}

struct ModeSwitchCase {
  const char* what;
  bool factoryFirst;      // address 1 in the range, tried at once after the frame
  milliseconds wait;      // the plan's wait after the mode frame
  milliseconds switchIn;  // how long the unit takes to switch
  bool found;
  std::size_t probesOfFirst;  // requests to the range's first address
};

// ScanEngineTest already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class ModeSwitchTest : public ScanEngineTest, public ::testing::WithParamInterface<ModeSwitchCase> {};

// A unit in data-centre mode that needs a while after the mode-0 frame before it answers, at the
// first address of the range. The sweep's probes and the second try wait until the plan's wait
// after the frame has passed.
TEST_P(ModeSwitchTest, TheUnitIsGivenTheWaitAndASecondRequest) {
  const ModeSwitchCase& c = GetParam();
  const int first = c.factoryFirst ? 1 : 2;
  std::optional<milliseconds> switchedAt;
  std::vector<milliseconds> probedAt;  // after the mode frame
  link.onWrite = [this, &switchedAt, &probedAt, &c, first](const Bytes& data) {
    if (data == WorkingModeFrame(0)) switchedAt = clock.now() + c.switchIn;
    // A read request has 8 bytes and the mode frame 13, so the length tells them apart. switchedAt
    // lies switchIn after the frame; subtracting it again gives the time since the frame itself.
    if (data.size() == 8 && switchedAt) probedAt.push_back(clock.now() - (*switchedAt - c.switchIn));
    if (data == BuildReadAllRequest(first) && switchedAt && clock.now() >= *switchedAt) {
      link.arriveAt(clock.now() + milliseconds(15), unitAnswer(first));
    }
  };
  // Three addresses, so that first + 2 is one that no special rule touches and that must be asked
  // exactly once.
  ScanPlan p = plan({"9600"}, {"8N1"}, first, first + 2);
  p.factoryFirst = c.factoryFirst;
  p.sendModeFrame = true;
  p.modeFrameWait = c.wait;
  engine.start(p, clock.now());
  runToEnd();
  EXPECT_EQ(engine.found().size(), c.found ? 1U : 0U);
  const auto addresses = probedAddresses();
  EXPECT_EQ(static_cast<std::size_t>(std::count(addresses.begin(), addresses.end(), first)), c.probesOfFirst);
  EXPECT_EQ(std::count(addresses.begin(), addresses.end(), first + 2), 1) << "only the first address twice";
  // The frame's 13 characters at 9600 take 14 ms; then the settle or the wait.
  ASSERT_FALSE(probedAt.empty());
  const milliseconds soonest = milliseconds(14) + (c.factoryFirst ? kModeSwitchSettle : c.wait);
  EXPECT_GE(probedAt.front(), soonest);
  EXPECT_LE(probedAt.front(), soonest + kTick);
  // Whatever follows the first probe, a second try or the sweep, must keep the whole wait, even if
  // the first probe went out after the short settle time.
  for (std::size_t at = 1; at < probedAt.size(); ++at) EXPECT_GE(probedAt[at], milliseconds(14) + c.wait) << at;
}

// With a wait of 500 ms and a unit that needs 200, the early factory probe is lost and the second
// try succeeds. A unit needing 400 ms with a wait of 100 misses both and is not found. Without the
// factory address the first probe itself comes after the whole wait, so one request is enough.
INSTANTIATE_TEST_SUITE_P(
    ModeFrame, ModeSwitchTest,
    ::testing::Values(
        ModeSwitchCase{"already_answering", true, kDefaultModeFrameWait, milliseconds(0), true, 1},
        ModeSwitchCase{"switching_within_the_wait", true, kDefaultModeFrameWait, milliseconds(200), true, 2},
        ModeSwitchCase{"a_shorter_wait_set", true, milliseconds(250), milliseconds(200), true, 2},
        ModeSwitchCase{"slower_than_the_wait", true, milliseconds(100), milliseconds(400), false, 2},
        ModeSwitchCase{"no_factory_address_the_sweep_waits", false, kDefaultModeFrameWait, milliseconds(200), true, 1}),
    [](const auto& info) { return std::string(info.param.what); });

// Something that answers every address is one gateway or echoing device, not a line full of units.
TEST_F(ScanEngineTest, AddressesAnsweringOneAfterAnotherAreOneSuspectedGateway) {
  // At 9600 a gateway answers every address; at 19200 one unit sits at address 3.
  place({3, 19200, TParity::paNone, milliseconds(30), {}});
  // Keeps the handler installed by place so that the new one can call it. Assigning link.onWrite
  // would otherwise drop the unit at 19200.
  const auto onUnit = link.onWrite;
  link.onWrite = [this, onUnit](const Bytes& data) {
    if (link.settings.BaudValue() == 9600 && data.size() == 8) {
      link.arriveAt(clock.now() + milliseconds(10), unitAnswer(data[0]));
    }
    onUnit(data);
  };
  ScanPlan p = plan({"9600", "19200"}, {"8N1"}, 1, 247);
  p.factoryFirst = true;
  engine.start(p, clock.now());
  runToEnd();
  const auto addresses = probedAddresses();
  EXPECT_EQ(std::count(addresses.begin(), addresses.end(), 1), 2) << "factory address at both rates";
  // 1 (factory), 2 and three controls far off at 9600, then every address but 1 at 19200.
  EXPECT_EQ(addresses.size(), 2U + 4U + 246U);
  ASSERT_EQ(engine.found().size(), 2U);
  EXPECT_TRUE(engine.found()[0].suspectGateway);
  EXPECT_EQ(engine.found()[0].rate, "9600");
  EXPECT_FALSE(engine.found()[1].suspectGateway);
  EXPECT_EQ(engine.found()[1].address, 3);
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.find("疑似网关") != std::string::npos; }),
            1);
  // At 9600 the scan gives up the remaining addresses, so fewer probes are sent than the 2 x 247
  // planned. The count has to follow the requests written.
  EXPECT_EQ(engine.progress(clock.now()).done, link.writes.size()) << "the probes sent, not the plan's";
}

TEST_F(ScanEngineTest, AFewAddressesAllAnsweringAreASuspectedGatewayToo) {
  // unitAnswer is used for each address here, so the replies differ in address and CRC but not in
  // their readings. That likeness is what the gateway check looks for.
  link.onWrite = [this](const Bytes& data) { link.arriveAt(clock.now() + milliseconds(10), unitAnswer(data[0])); };
  engine.start(plan({"9600"}, {"8N1"}, 10, 12), clock.now());
  runToEnd();
  ASSERT_EQ(engine.found().size(), 1U);
  EXPECT_TRUE(engine.found()[0].suspectGateway);
  // Two units side by side are two units.
  engine.start(plan({"9600"}, {"8N1"}, 10, 11), clock.now());
  runToEnd();
  // Two and not three: start begins a new list, and the gateway row of the previous scan is gone.
  EXPECT_EQ(engine.found().size(), 2U);
}

// What a line holds, for the gateway evidence: who answers which address, and with what.
struct LineCase {
  const char* what;
  int first;
  int last;
  bool echo;                // the request comes back first, as from an adapter without echo suppression
  std::vector<int> units;   // addresses answering with values of their own
  bool answersAll;          // every address answers alike, as one gateway does
  std::vector<int> listed;  // the units the scan lists
  bool gateway;             // one suspected gateway row
  bool echoNoticed;
  std::size_t probes;  // requests on the wire
};

class LineEvidenceTest : public ScanEngineTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineEvidenceTest, OnlyEvidenceMakesAGatewayOrAnEcho) {
  const LineCase& c = GetParam();
  std::vector<milliseconds> sentAt;
  link.onWrite = [this, &c, &sentAt](const Bytes& data) {
    sentAt.push_back(clock.now());
    // The echo ends with the request's last byte on the line: 8.3 ms at 9600.
    if (c.echo) link.arriveAt(clock.now() + milliseconds(9), data);
    const int address = data[0];
    const bool unit = std::find(c.units.begin(), c.units.end(), address) != c.units.end();
    if (unit || c.answersAll) {
      // ownAnswer gives each unit values of its own, while unitAnswer makes all addresses read
      // alike. Units must be listed one by one however many stand side by side, as long as their
      // values differ.
      link.arriveAt(clock.now() + milliseconds(20), c.answersAll ? unitAnswer(address) : ownAnswer(address));
    }
  };
  engine.start(plan({"9600"}, {"8N1"}, c.first, c.last), clock.now());
  runToEnd();

  std::vector<int> listed;
  bool gateway = false;
  for (const ScanFound& found : engine.found()) {
    if (found.suspectGateway) {
      gateway = true;
    } else {
      listed.push_back(found.address);
      // 20 - 8.33 = 11.67, rounded to 12. An echo taken for the start of the answer would give a
      // much smaller time.
      EXPECT_EQ(found.responseTime, milliseconds(12)) << found.address << ": from the request's end, echo or not";
    }
  }
  EXPECT_EQ(listed, c.listed);
  EXPECT_EQ(gateway, c.gateway);
  const auto& notices = engine.notices();
  // One notice and one log line for the scan, not one for each echoed request.
  EXPECT_EQ(std::count_if(notices.begin(), notices.end(),
                          [](const ScanNotice& notice) { return notice.kind == ScanNotice::Kind::Echo; }),
            c.echoNoticed ? 1 : 0);
  EXPECT_EQ(link.writes.size(), c.probes);
  EXPECT_EQ(engine.progress(clock.now()).done, c.probes) << "the status counts what was sent";
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.find(kEchoNote) != std::string::npos; }),
            c.echoNoticed ? 1 : 0);
  // An echo alone costs no more than silence: the request's line time and the answer-start wait.
  for (std::size_t at = 1; at < sentAt.size(); ++at) {
    const int before = link.writes[at - 1][0];
    const bool answered = std::find(listed.begin(), listed.end(), before) != listed.end();
    // Answered probes are left out since they end with the answer. The others are held to the 59
    // ms of a silent address at 9600 plus one tick.
    if (!answered && !c.answersAll) {
      EXPECT_LE(sentAt[at] - sentAt[at - 1], milliseconds(59) + kTick) << before;
    }
  }
}

// Both ends are included; numbered(1, 32) gives 32 addresses.
std::vector<int> numbered(int first, int last) {
  std::vector<int> addresses;
  for (int address = first; address <= last; ++address) addresses.push_back(address);
  return addresses;
}

// The gateway over the full range takes 5 probes: addresses 1 and 2 and three controls far off,
// after which the rest is skipped. Over three addresses all 3 are asked. Units with their own
// values stay units even when they fill the whole range of 1 to 3.
INSTANTIATE_TEST_SUITE_P(
    Gateway, LineEvidenceTest,
    ::testing::Values(
        LineCase{"pure_echo", 1, 20, true, {}, false, {}, false, true, 20},
        LineCase{"echo_and_answers_behind_it", 1, 20, true, {1, 2, 3, 9}, false, {1, 2, 3, 9}, false, true, 20},
        LineCase{"a_gateway_answering_every_address_alike", 1, 247, false, {}, true, {}, true, false, 5},
        LineCase{"a_gateway_over_three_addresses", 1, 3, false, {}, true, {}, true, false, 3},
        LineCase{"units_1_to_32", 1, 247, false, numbered(1, 32), false, numbered(1, 32), false, false, 247},
        LineCase{"units_1_to_6_and_9",
                 1,
                 247,
                 false,
                 {1, 2, 3, 4, 5, 6, 9},
                 false,
                 {1, 2, 3, 4, 5, 6, 9},
                 false,
                 false,
                 247},
        LineCase{"units_1_to_3_over_1_to_3", 1, 3, false, {1, 2, 3}, false, {1, 2, 3}, false, false, 3}),
    [](const auto& info) { return std::string(info.param.what); });

// Fresh units with nothing wired read alike: the controls far off stay silent, so they are units.
TEST_F(ScanEngineTest, UnitsReadingAlikeAreUnitsWhenTheControlsStaySilent) {
  link.onWrite = [this](const Bytes& data) {
    if (data[0] <= 8) link.arriveAt(clock.now() + milliseconds(20), unitAnswer(data[0]));
  };
  engine.start(plan({"9600"}, {"8N1"}, 1, 247), clock.now());
  runToEnd();
  std::vector<int> listed;
  // A gateway row is entered as -1, so it could not pass for one of the addresses 1 to 8.
  for (const ScanFound& found : engine.found()) listed.push_back(found.suspectGateway ? -1 : found.address);
  EXPECT_EQ(listed, numbered(1, 8));
  EXPECT_THAT(probedAddresses(), ::testing::ElementsAreArray([] {
                // The like answers of 1 and 2 bring the three controls forward. Once these stay
                // silent, the sweep goes on from 3 and does not ask 165, 84 or 247 again.
                std::vector<int> order{1, 2, 247, 165, 84};
                for (int address = 3; address < 247; ++address) {
                  if (address != 165 && address != 84) order.push_back(address);
                }
                return order;
              }()));
  EXPECT_THAT(
      log, ::testing::Contains(HasSubstr("下地址 1、2 的应答相同，相距较远的对照地址没有同样应答，按各自的设备列出")));
}

TEST_F(ScanEngineTest, DataThatNeverDecodesIsNoticedAtItsRateAndFormat) {
  // At 9600 the unit's answers come out garbled; at 19200 the unit at 4 answers properly.
  link.onWrite = [this](const Bytes& data) {
    if (link.settings.BaudValue() == 9600) link.arriveAt(clock.now() + milliseconds(20), fromHex("F0 FF 0F F8 80"));
    if (link.settings.BaudValue() == 19200 && data == BuildReadAllRequest(4)) {
      link.arriveAt(clock.now() + milliseconds(20), unitAnswer(4));
    }
  };
  engine.start(plan({"9600", "19200"}, {"8N1"}, 1, 5), clock.now());
  runToEnd();
  ASSERT_EQ(engine.found().size(), 1U);
  EXPECT_EQ(engine.found()[0].rate, "19200");
  ASSERT_EQ(engine.notices().size(), 1U);
  EXPECT_EQ(engine.notices()[0].kind, ScanNotice::Kind::Undecodable);
  EXPECT_EQ(engine.notices()[0].rate, "9600");
  EXPECT_EQ(engine.notices()[0].format, "8N1");
  // Five addresses with five garbled bytes each: the bytes are added up over all probes at that
  // rate and format, and reported in one notice.
  EXPECT_EQ(engine.notices()[0].bytes, 25U);
  EXPECT_THAT(log, ::testing::Contains(
                       HasSubstr(" 查找设备：9600 8N1 下收到 25 字节，有数据但无法解析：波特率或校验位可能不符")));
  // The notice comes when that rate and format is done, before the next one's first request.
  const auto notice = std::find_if(log.begin(), log.end(),
                                   [](const std::string& l) { return l.find("无法解析") != std::string::npos; });
  ASSERT_NE(notice, log.end());
  EXPECT_THAT(*(notice - 1), HasSubstr("接收：F0 FF"));
  EXPECT_THAT(*(notice + 1), HasSubstr("发送：01 03"));
}

struct LateCase {
  const char* what;
  milliseconds slowAfter;  // the slow unit at 5 begins its answer this long after the request was written
  milliseconds responseTime;
};

class LateAnswerTest : public ScanEngineTest, public ::testing::WithParamInterface<LateCase> {};

// A unit that begins its answer after the answer-start wait (8.3 + 50 ms at 9600): its answer comes
// while the next addresses are asked, and it is listed all the same, under its own address.
TEST_P(LateAnswerTest, IsCreditedToTheUnitWhoseAddressItCarries) {
  const LateCase& c = GetParam();
  link.onWrite = [this, &c](const Bytes& data) {
    const int address = data[0];
    if (address == 5) link.arriveAt(clock.now() + c.slowAfter, ownAnswer(5));
    // The neighbours answer promptly, so the late answer of 5 gets in the way of the probe of 6.
    // Neither may cost the other its entry or change its response time.
    if (address == 4 || address == 6) link.arriveAt(clock.now() + milliseconds(20), ownAnswer(address));
  };
  engine.start(plan({"9600"}, {"8N1"}, 3, 9), clock.now());
  runToEnd();
  std::vector<std::pair<int, milliseconds>> listed;
  for (const ScanFound& found : engine.found()) listed.emplace_back(found.address, found.responseTime);
  // The order is left open because unit 5 may be recognised after unit 6.
  EXPECT_THAT(listed, ::testing::UnorderedElementsAre(std::pair{4, milliseconds(12)}, std::pair{5, c.responseTime},
                                                      std::pair{6, milliseconds(12)}));
  EXPECT_THAT(log, ::testing::Contains(HasSubstr("查找设备：地址 5 的应答在请求发完 " +
                                                 std::to_string(c.responseTime.count()) + " ms 后才开始")));
  EXPECT_TRUE(engine.notices().empty()) << "a late answer is no undecodable data";
}

// The response time is the tick at which the answer is seen minus the 8.33 ms of the request. An
// answer at 61 ms is seen at 65, giving 56.67, or 57; one at 82 ms is seen at 85, giving 77. The
// request to 6 goes out at 60 ms, so at 80 ms both answers arrive together.
INSTANTIATE_TEST_SUITE_P(Late, LateAnswerTest,
                         // Ticks of 5 ms: an answer is seen at the tick after it came.
                         ::testing::Values(LateCase{"just_after_the_wait", milliseconds(61), milliseconds(57)},
                                           LateCase{"in_the_next_probe", milliseconds(80), milliseconds(72)},
                                           LateCase{"between_the_next_probes", milliseconds(82), milliseconds(77)},
                                           LateCase{"after_the_next_units_answer", milliseconds(100),
                                                    milliseconds(92)}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(ScanEngineTest, AWholeFrameThatIsNoAnswerIsLoggedAsWhatItIs) {
  link.onWrite = [this](const Bytes& data) {
    // Function 03 with its high bit set, 83, marks an exception, and 02 is its code. The frame is
    // whole and its check is good, so it is explained in words.
    if (data == BuildReadAllRequest(17)) link.arriveAt(clock.now() + milliseconds(10), fromHex("11 83 02 C1 34"));
  };
  engine.start(plan({"9600"}, {"8N1"}, 16, 18), clock.now());
  runToEnd();
  EXPECT_TRUE(engine.found().empty());
  EXPECT_THAT(log, ::testing::Contains(HasSubstr(" 查找设备：异常应答：功能03 异常码02（非法数据地址）")));
  EXPECT_TRUE(engine.notices().empty()) << "an exception answer is no undecodable data";
}

// A babbling device: each probe keeps its bound, the rest is counted in one line, and the scan
// goes on at its pace.
TEST_F(ScanEngineTest, AProbeKeepsAtMostItsBoundOfBytesAndSaysHowMuchItDropped) {
  link.onWrite = [this](const Bytes&) {
    // 100 blocks of 1000 bytes, one per millisecond, follow each request: 100000 bytes, far more
    // than a probe may keep.
    for (int at = 1; at <= 100; ++at) link.arriveAt(clock.now() + milliseconds(at), Bytes(1000, 0x5A));
  };
  engine.start(plan({"9600"}, {"8N1"}, 1, 2), clock.now());
  const milliseconds took = runToEnd();
  EXPECT_TRUE(engine.found().empty());
  ASSERT_GE(log.size(), 3U);
  // Each kept byte takes three characters in the log, two hex digits and a space, so the length of
  // the line shows that exactly kProbeByteBound bytes were kept. The line after it reports the
  // dropped ones.
  EXPECT_EQ(log[1].size(), std::string("2026-12-15 10:00:00 接收：").size() + 3 * kProbeByteBound)
      << log[1].substr(0, 60);
  EXPECT_THAT(log[2], HasSubstr("丢弃其后的 "));
  // The first byte came at 1 ms: 53 bytes at 9600 (56 ms) and the margin from there.
  EXPECT_LE(took, 2 * (milliseconds(1) + answerRestWait(9600, "8N1") + 2 * kTick) + milliseconds(200));
  std::size_t received = 0;
  for (const std::string& line : log) {
    if (line.find("接收：") != std::string::npos) received += (line.size() - 30) / 3;
  }
  EXPECT_LE(received, 3 * kProbeByteBound) << "the probes' lines and what came between them";
}

}  // namespace
}  // namespace kqt::test
