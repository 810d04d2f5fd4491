/*
 * Drives a Session against a fake link, clock and pump, so that waits pass in simulated time and
 * can be checked to the millisecond. A frame the session writes reaches the link's onWrite hook,
 * which looks up a reply in the fake unit and schedules its arrival. The session's log lines, its
 * outcomes and the event trace shared by the fakes are then compared with what is expected. The
 * open() helper gets past the mode switch and empties log and trace, so a test that uses it sees
 * its own traffic alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/diagnostics/frames.h"
#include "tests/support/eventtrace.h"
#include "tests/support/fakeclock.h"
#include "tests/support/fakelink.h"
#include "tests/support/hexbytes.h"
#include "tools/session/session.h"

namespace kqt {
namespace {

using test::fromHex;
using test::readAnswer;
using test::withCrc;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

// These texts are compared with hexOf() and serve as keys of the reply map, so upper case, single
// spaces and the absence of a trailing space all matter.
const char* const kMode0Hex = "AA 55 00 05 E0 50 00 01 35";
const char* const kReadAllHex = "01 03 00 00 00 18 45 C0";
// Relay 1 is register 0x14 and relay 3 is 0x16. The echo repeats the first six bytes of this
// request and closes with a CRC of its own.
const char* const kRelay1OnHex = "01 10 00 14 00 01 02 00 01 64 84";
const char* const kRelay1EchoHex = "01 10 00 14 00 01 41 CD";

// A unit on the fake line: each request written gets the reply given for it, `delay` after the
// write, in one piece; for `switching` after a mode-0 frame it answers nothing.
struct FakeUnit {
  std::map<std::string, Bytes> replies;
  std::chrono::milliseconds delay{10};
  std::chrono::milliseconds switching{0};
  std::chrono::milliseconds switchedAt{0};
};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    // Both hooks use members declared after the session; that works because this body runs once
    // all members exist.
    session.setLog([this](const std::string& line) { logs.push_back(line); });
    link.onWrite = [this](const Bytes& frame) {
      // The working-mode frame sets the end of the switch before the check below, so with a
      // nonzero switching time the frame itself is ignored too. A request at exactly switchedAt is
      // answered, because the comparison is strict.
      if (test::hexOf(frame) == kMode0Hex) unit.switchedAt = clock.now() + unit.switching;
      if (clock.now() < unit.switchedAt) return;
      const auto reply = unit.replies.find(test::hexOf(frame));
      if (reply != unit.replies.end()) link.arriveAt(clock.now() + unit.delay, reply->second);
    };
  }

  // Opened, and as far on as the window's pause after the working-mode frame: the requests that
  // follow are not the first ones hurried after it.
  void open() {
    ASSERT_TRUE(session.open("/tmp/ttyKQT5706", "9600", "8N1"));
    // The opening at 9600 8N1 leaves the clock at 15 ms, so this adds 485 ms and ends at 500 ms,
    // the time stamped on the first send line of the tests that use this helper.
    clock.advance(kModeSwitchPause - clock.now());
    logs.clear();
    trace.events.clear();
  }

  // The trace without the looks at the line: writes and reads that brought something.
  [[nodiscard]] std::vector<std::string> wire() const {
    std::vector<std::string> events;
    for (const std::string& event : trace.events) {
      if (event.rfind("write", 0) == 0 || (event.rfind("read ", 0) == 0 && event != "read nothing")) {
        events.push_back(event);
      }
    }
    return events;
  }

  // Declaration order matters: the clock takes the trace, the link takes trace and clock, and the
  // session takes link, clock and pump, so they must be built before their users and destroyed
  // after them.
  test::EventTrace trace;
  test::FakeClock clock{&trace};
  test::FakeLink link{&trace, &clock};
  test::FakePump pump{&trace};
  Session session{link, clock, pump};
  FakeUnit unit;
  std::vector<std::string> logs;
};

// The wait after the working-mode frame is the line's: 9 characters of 11 bits at 19200 bit/s
// (5.2 ms) and the silence after a frame (3 ms), rounded up; then a look at the line.
TEST_F(SessionTest, OpensAsTheWindowDoesAndSendsTheModeFrameOnceThenWaitsOnlyForTheLine) {
  ASSERT_TRUE(session.open("/tmp/ttyKQT5706", "19200", "8E1"));

  EXPECT_THAT(trace.events, ElementsAre("open /tmp/ttyKQT5706", std::string("write ") + kMode0Hex, "pump", "sleep 9",
                                        "read nothing"));
  EXPECT_EQ(session.statusText(), "/tmp/ttyKQT5706打开成功,BaudRate=19200,参数=8E1");
  EXPECT_EQ(link.openings.at(0).BaudValue(), 19200u);
  EXPECT_EQ(link.openings.at(0).DataControl.Parity, TParity::paEven);
  EXPECT_THAT(logs, ElementsAre(std::string("2026-12-15 10:00:00.000 发送：") + kMode0Hex + " "));

  // The reads add one request each and no second working-mode frame. The first is hurried after
  // the opening, but once answered it is not repeated.
  unit.replies[kReadAllHex] = readAnswer(test::kTypicalAi);
  static_cast<void>(session.read());
  static_cast<void>(session.read());
  EXPECT_THAT(wire(),
              ElementsAre(std::string("write ") + kMode0Hex, std::string("write ") + kReadAllHex,
                          "read " + test::hexOf(readAnswer(test::kTypicalAi)), std::string("write ") + kReadAllHex,
                          "read " + test::hexOf(readAnswer(test::kTypicalAi))));
}

struct ModeCase {
  const char* name;
  std::chrono::milliseconds switching;  // the unit ignores requests this long after the frame
  std::chrono::milliseconds askAt;      // the request goes out then, or at once after opening
  bool relay;                           // relay 1 on instead of a read
  std::vector<std::string> lines;       // the send and receive lines: time, tag, first bytes
  bool answered;
  // Stays false for a relay case even when its lines show two sends, because the test fills it
  // from a ReadOutcome alone.
  bool repeated;  // a read's outcome says it went out twice
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name; without
// it a failure would show the struct as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class SessionModeFrame : public SessionTest, public ::testing::WithParamInterface<ModeCase> {};

// At 9600 bit/s 8N1 the frame and the silence after it take 14.4 ms: the first request goes out
// at 15 ms. Unanswered there, it goes out once more when the window's 500 ms have passed.
TEST_P(SessionModeFrame, TheFirstRequestIsRepeatedOnlyWhenItWasHurried) {
  const ModeCase& c = GetParam();
  unit.switching = c.switching;
  // One set of replies serves both kinds of case: relay 1 reads as on, so the confirming read of
  // the relay case succeeds.
  unit.replies[kReadAllHex] = readAnswer(test::kTypicalAi, {}, {1, 0, 0, 0});
  unit.replies[kRelay1OnHex] = fromHex(kRelay1EchoHex);
  ASSERT_TRUE(session.open("/tmp/ttyKQT5706", "9600", "8N1"));
  // The opening ends at 15 ms, so an askAt of 0 ms is already past and must not wind the clock
  // back; 500 ms adds 485 ms.
  if (c.askAt > clock.now()) clock.advance(c.askAt - clock.now());

  bool answered = false;
  bool repeated = false;
  if (c.relay) {
    const RelayOutcome outcome = session.switchRelay(1, true);
    answered = outcome.confirmed();
  } else {
    const ReadOutcome outcome = session.read();
    answered = outcome.answer.hasValues();
    repeated = outcome.repeated;
    EXPECT_FALSE(outcome.late);
  }

  std::vector<std::string> lines;
  for (const std::string& line : logs) {
    if (line.find("发送：") != std::string::npos || line.find("接收：") != std::string::npos) {
      // substr counts UTF-8 bytes: 24 for date, time and blanks, 9 for the three-character tag and
      // 2 for the first hex byte make 35.
      lines.push_back(line.substr(0, 35));  // the time, the tag and the first byte
    }
  }
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(answered, c.answered);
  EXPECT_EQ(repeated, c.repeated);
}

// With 300 ms of switching, the request at 15 ms is ignored and the one at 515 ms is answered.
// With 900 ms both are ignored, and no third follows. Asked at 500 ms, the request was not
// hurried, so silence brings no repeat. The relay case repeats its write at 515 ms, gets the echo
// logged at 585 ms and sends the confirming read at once; both frames start with 01, so the
// shortened lines look alike.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionModeFrame,
    ::testing::Values(ModeCase{"a_unit_in_modbus_mode",
                               0ms,
                               0ms,
                               false,
                               {"2026-12-15 10:00:00.000 发送：AA", "2026-12-15 10:00:00.015 发送：01",
                                "2026-12-15 10:00:00.085 接收：01"},
                               true,
                               false},
                      ModeCase{"a_unit_still_switching",
                               300ms,
                               0ms,
                               false,
                               {"2026-12-15 10:00:00.000 发送：AA", "2026-12-15 10:00:00.015 发送：01",
                                "2026-12-15 10:00:00.515 发送：01", "2026-12-15 10:00:00.585 接收：01"},
                               true,
                               true},
                      ModeCase{"a_unit_that_does_not_switch_in_time",
                               900ms,
                               0ms,
                               false,
                               {"2026-12-15 10:00:00.000 发送：AA", "2026-12-15 10:00:00.015 发送：01",
                                "2026-12-15 10:00:00.515 发送：01"},
                               false,
                               true},
                      ModeCase{"asked_when_the_window_would_have",
                               900ms,
                               500ms,
                               false,
                               {"2026-12-15 10:00:00.000 发送：AA", "2026-12-15 10:00:00.500 发送：01"},
                               false,
                               false},
                      ModeCase{"a_relay_while_switching",
                               300ms,
                               0ms,
                               true,
                               {"2026-12-15 10:00:00.000 发送：AA", "2026-12-15 10:00:00.015 发送：01",
                                "2026-12-15 10:00:00.515 发送：01", "2026-12-15 10:00:00.585 接收：01",
                                "2026-12-15 10:00:00.585 发送：01", "2026-12-15 10:00:00.655 接收：01"},
                               true,
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, AnOpeningThatFailsSaysWhyAndSendsNothing) {
  link.openError = EDeviceError("Unable to open port. (/dev/ttyUSB9: No such file or directory)");

  EXPECT_FALSE(session.open("ttyUSB9", "9600", "8N1"));

  EXPECT_EQ(session.openFailure(), "无法打开串口\nUnable to open port. (/dev/ttyUSB9: No such file or directory)");
  EXPECT_EQ(session.statusText(), "ttyUSB9打开失败");
  // Not even the working-mode frame may go out on a link that did not open.
  EXPECT_TRUE(link.writes.empty());
}

TEST_F(SessionTest, AReadTakesTheAnswerLogsItAsTheWindowAndHandsTheValuesOver) {
  open();
  // The values probe the three-decimal formatting: 3.5999999 rounds to 3.600 and 1e30 prints the
  // float's exact value in full. Negative zero compares equal to zero, so the value check cannot
  // tell them apart; the "-0.000" log line can.
  const std::array<float, 8> ai{4.0F, 20.0F, 12.5F, 3.5999999F, 0.0F, -0.0F, 1e30F, 21.0F};
  unit.replies[kReadAllHex] = readAnswer(ai, {0, 1, 0, 1}, {1, 0, 0, 1});
  unit.delay = 20ms;

  const ReadOutcome outcome = session.read();

  EXPECT_FALSE(outcome.late);
  const Exchange& answer = outcome.answer;
  ASSERT_TRUE(answer.hasValues());
  EXPECT_THAT(answer.values.AI, ElementsAreArray(ai));
  EXPECT_THAT(answer.values.DI, ElementsAre(0, 1, 0, 1));
  EXPECT_THAT(answer.values.DO, ElementsAre(1, 0, 0, 1));
  // Written at 500 ms, on the line until 508.3 ms, first seen by the look at 520 ms.
  EXPECT_EQ(answer.at, clock.wallStart + 520ms);
  ASSERT_TRUE(answer.responseTime);
  // The request's 8 characters of 10 bits take 8.3 ms at 9600 bit/s, so the look at 520 ms comes
  // 11.7 ms after its end, rounded to 12.
  EXPECT_EQ(*answer.responseTime, 12ms);
  // The receive line is stamped 580 ms, 60 ms after the bytes were first seen, while answer.at
  // keeps the 520 ms. Inputs are numbered from 0 but relays from 1, so DO1 shows the first
  // element.
  EXPECT_THAT(logs,
              ElementsAre(std::string("2026-12-15 10:00:00.500 发送：") + kReadAllHex + " ",
                          "2026-12-15 10:00:00.580 接收：" + BytesToHexText(readAnswer(ai, {0, 1, 0, 1}, {1, 0, 0, 1})),
                          "AI0=4.000", "AI1=20.000", "AI2=12.500", "AI3=3.600", "AI4=0.000", "AI5=-0.000",
                          "AI6=1000000015047466219876688855040.000", "AI7=21.000", "DI0=00 ", "DI1=01 ", "DI2=00 ",
                          "DI3=01 ", "DO1=01 ", "DO2=00 ", "DO3=00 ", "DO4=01 "));
}

TEST_F(SessionTest, AnUnansweredReadWaitsItsBoundAndSaysSo) {
  open();

  // No reply is set, so the unit stays silent. The pause after the working-mode frame is over, so
  // the request goes out once and costs a single wait.
  const ReadOutcome outcome = session.read();

  EXPECT_FALSE(outcome.answer.answered);
  EXPECT_FALSE(outcome.answer.hasValues());
  EXPECT_FALSE(outcome.answer.responseTime);
  EXPECT_EQ(clock.now(), 500ms + kAnswerStartWait);
  EXPECT_EQ(outcome.answer.at, clock.wallStart + clock.now());
  EXPECT_THAT(logs, ElementsAre(std::string("2026-12-15 10:00:00.500 发送：") + kReadAllHex + " "));
}

// How long a request waits for its answer depends on the link: over a network the answer timeout
// the window's diagnostics and the tools give an answer there, so that one slower than a unit on a
// serial line starts is still this read's, not the next one's or the repeat's.
struct WaitCase {
  const char* name;
  std::string port;
  std::chrono::milliseconds wait;
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class SessionWaitByLink : public SessionTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(SessionWaitByLink, AnAnswerIsTakenWithinTheLinksWaitAndNoLonger) {
  ASSERT_TRUE(session.open(GetParam().port, "9600", "8N1"));
  const std::chrono::milliseconds wait = GetParam().wait;
  unit.replies[kReadAllHex] = readAnswer(test::kTypicalAi);
  unit.delay = wait - 20ms;

  // The first request after the working-mode frame, answered late within the wait: not repeated.
  const ReadOutcome slow = session.read();
  EXPECT_FALSE(slow.repeated);
  EXPECT_FALSE(slow.late);
  ASSERT_TRUE(slow.answer.hasValues());
  ASSERT_TRUE(slow.answer.responseTime);
  // The delay runs from the write, but the response time from the end of the request. On a serial
  // line at 9600 8N1 that is 8.3 ms later, so the answer is timed at about wait - 28 ms, just
  // above this bound.
  EXPECT_GE(slow.answer.responseTime->count(), (wait - 30ms).count());

  // Without replies the second read runs into the timeout. An elapsed time of exactly one wait
  // also shows that it was not sent twice.
  unit.replies.clear();
  const auto sent = clock.now();
  const ReadOutcome silent = session.read();
  EXPECT_FALSE(silent.answer.answered);
  EXPECT_EQ((clock.now() - sent).count(), wait.count());
}

INSTANTIATE_TEST_SUITE_P(Links, SessionWaitByLink,
                         ::testing::Values(WaitCase{"serial", "/tmp/ttyKQT5706", kAnswerStartWait},
                                           WaitCase{"tcp", "tcp://127.0.0.1:4001", kNetworkAnswerTimeout},
                                           WaitCase{"udp", "udp://127.0.0.1:4001", kNetworkAnswerTimeout},
                                           WaitCase{"mbtcp", "mbtcp://127.0.0.1", kNetworkAnswerTimeout}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, AnAnswerAfterTheWaitIsTakenAsLateBeforeTheNextRequest) {
  open();
  unit.replies[kReadAllHex] = readAnswer(test::kTypicalAi);
  // The reply arrives 30 ms after the first read has given up. The 100 ms advanced below leave it
  // waiting on the line before the second read starts.
  unit.delay = kAnswerStartWait + 30ms;

  const ReadOutcome first = session.read();
  clock.advance(100ms);
  unit.delay = 10ms;
  const ReadOutcome second = session.read();

  EXPECT_FALSE(first.answer.answered);
  ASSERT_TRUE(second.late);
  // The late bytes belong to no request the session still waits for, so they carry neither a
  // request nor a response time.
  EXPECT_TRUE(second.late->request.empty());
  EXPECT_EQ(second.late->data, readAnswer(test::kTypicalAi));
  EXPECT_FALSE(second.late->responseTime);
  // The late answer is logged and decoded as the window would; the next request goes out after it.
  EXPECT_THAT(wire(),
              ElementsAre(std::string("write ") + kReadAllHex, "read " + test::hexOf(readAnswer(test::kTypicalAi)),
                          std::string("write ") + kReadAllHex, "read " + test::hexOf(readAnswer(test::kTypicalAi))));
  EXPECT_TRUE(second.answer.hasValues());
}

struct AnswerCase {
  const char* name;
  std::function<Bytes()> reply;
  AnswerKind kind;
  std::vector<std::string> noteLines;  // the log's lines after the receive line
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class SessionAnswers : public SessionTest, public ::testing::WithParamInterface<AnswerCase> {};

// Only this unit's whole read-all answer carries values; anything else is what classifyAnswer
// says it is, with the window's line for it.
TEST_P(SessionAnswers, AreJudgedAsTheWindowJudgesThem) {
  const AnswerCase& c = GetParam();
  open();
  const Bytes reply = c.reply();
  unit.replies[kReadAllHex] = reply;

  const Exchange answer = session.read().answer;

  ASSERT_TRUE(answer.answered);
  EXPECT_EQ(answer.answer.kind, c.kind);
  EXPECT_FALSE(answer.hasValues());
  EXPECT_EQ(answer.data, reply);
  // Sent at 500 ms, answered 10 ms later and logged 60 ms after that, hence 570 ms. The whole log
  // is compared, so a decoded value line such as "AI0=" would fail the case.
  std::vector<std::string> expected{std::string("2026-12-15 10:00:00.500 发送：") + kReadAllHex + " ",
                                    "2026-12-15 10:00:00.570 接收：" + BytesToHexText(reply)};
  expected.insert(expected.end(), c.noteLines.begin(), c.noteLines.end());
  EXPECT_EQ(logs, expected);
}

// Cuts off the two CRC bytes, changes the address to 5 and appends a matching CRC. Without the new
// CRC the frame would be judged as damaged rather than as another unit's.
Bytes otherUnitAnswer() {
  Bytes frame = readAnswer(test::kTypicalAi);
  frame.resize(frame.size() - 2);
  frame[0] = 0x05;
  return withCrc(test::hexOf(frame));
}

// Flips one bit of the last CRC byte, so address, function and length still fit and the checksum
// alone is wrong.
Bytes brokenAnswer() {
  Bytes frame = readAnswer(test::kTypicalAi);
  frame.back() ^= 0x01;
  return frame;
}

// The exception frame has function 03 with the top bit set, 83, and code 02. The short frame is
// consistent in itself: its byte count 0A matches its 10 data bytes and its CRC is right, but a
// read of 24 registers brings 48. Noise and a relay echo add no line after the receive line.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionAnswers,
    ::testing::Values(
        AnswerCase{"another_units_answer", otherUnitAnswer, AnswerKind::Foreign, {"非本站应答：地址05 功能03"}},
        AnswerCase{"crc_failed", brokenAnswer, AnswerKind::CrcFailed, {"CRC校验失败！"}},
        AnswerCase{"exception",
                   [] { return withCrc("01 83 02"); },
                   AnswerKind::Exception,
                   {"异常应答：功能03 异常码02（非法数据地址）"}},
        AnswerCase{"too_short",
                   [] { return withCrc("01 03 0A 00 00 00 00 00 00 00 00 00 00"); },
                   AnswerKind::TooShort,
                   {"数据长度错误！"}},
        AnswerCase{"noise", [] { return fromHex("FF 00 13"); }, AnswerKind::NotFrame, {}},
        AnswerCase{"a_relay_echo", [] { return fromHex(kRelay1EchoHex); }, AnswerKind::RelayEcho, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, ARelayIsWrittenEchoedAndConfirmedByTheNextRead) {
  open();
  unit.replies[kRelay1OnHex] = fromHex(kRelay1EchoHex);
  unit.replies[kReadAllHex] = readAnswer(test::kTypicalAi, {}, {1, 0, 0, 0});

  // The echo shows that the unit took the request; confirmed() also needs the read that follows to
  // show relay 1 on.
  const RelayOutcome outcome = session.switchRelay(1, true);

  EXPECT_TRUE(outcome.echoed());
  EXPECT_TRUE(outcome.confirmed());
  // The unit is in mode 0 since the opening: no second working-mode frame.
  EXPECT_THAT(wire(), ElementsAre(std::string("write ") + kRelay1OnHex, std::string("read ") + kRelay1EchoHex,
                                  std::string("write ") + kReadAllHex,
                                  "read " + test::hexOf(readAnswer(test::kTypicalAi, {}, {1, 0, 0, 0}))));
  EXPECT_EQ(logs.at(0), std::string("2026-12-15 10:00:00.500 发送：") + kRelay1OnHex + " ");
  EXPECT_EQ(logs.at(1), std::string("2026-12-15 10:00:00.570 接收：") + kRelay1EchoHex + " ");
}

struct RelayCase {
  const char* name;
  std::map<std::string, Bytes> replies;
  bool echoed;
  bool reads;  // a confirming read went out
};
void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

class RelayFailures : public SessionTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(RelayFailures, AreNeverConfirmed) {
  const RelayCase& c = GetParam();
  open();
  unit.replies = c.replies;

  const RelayOutcome outcome = session.switchRelay(1, true);

  EXPECT_EQ(outcome.echoed(), c.echoed);
  EXPECT_FALSE(outcome.confirmed());
  EXPECT_EQ(outcome.confirmation.has_value(), c.reads);
  // The last write tells how far the switch got: without a valid echo it is still the relay
  // request, after one it is the confirming read.
  EXPECT_EQ(link.writes.back(), fromHex(c.reads ? kReadAllHex : kRelay1OnHex));
}

// The first four cases fail at the echo: silence, register 0x15 in place of 0x14, an exception
// (function 10 with the top bit set, 90) and address 2. The other three have the right echo and
// fail at the read, which shows the relay off, stays unanswered or has a wrong CRC.
INSTANTIATE_TEST_SUITE_P(
    Table, RelayFailures,
    ::testing::Values(RelayCase{"no_echo", {}, false, false},
                      RelayCase{"echo_of_another_relay", {{kRelay1OnHex, withCrc("01 10 00 15 00 01")}}, false, false},
                      RelayCase{"exception", {{kRelay1OnHex, withCrc("01 90 02")}}, false, false},
                      RelayCase{"another_units_echo", {{kRelay1OnHex, withCrc("02 10 00 14 00 01")}}, false, false},
                      RelayCase{"stuck_relay_reads_off",
                                {{kRelay1OnHex, fromHex(kRelay1EchoHex)}, {kReadAllHex, readAnswer(test::kTypicalAi)}},
                                true,
                                true},
                      RelayCase{"no_answer_to_the_read", {{kRelay1OnHex, fromHex(kRelay1EchoHex)}}, true, true},
                      RelayCase{"the_read_fails_its_check",
                                {{kRelay1OnHex, fromHex(kRelay1EchoHex)}, {kReadAllHex, brokenAnswer()}},
                                true,
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, ARelayOffIsConfirmedOnlyByAZero) {
  open();
  // The request for relay 3 names register 0x16 and carries the value 00 00 for off.
  unit.replies["01 10 00 16 00 01 02 00 00 A4 A6"] = withCrc("01 10 00 16 00 01");
  // Relay 3 alone reads 0, so a confirmation that looked at another relay's element would fail
  // here.
  unit.replies[kReadAllHex] = readAnswer(test::kTypicalAi, {}, {1, 1, 0, 1});

  const RelayOutcome outcome = session.switchRelay(3, false);

  EXPECT_TRUE(outcome.echoed());
  EXPECT_TRUE(outcome.confirmed());
}

TEST_F(SessionTest, AFailedWritePassesThroughWithoutASendLine) {
  open();
  // The error leaves read() as an exception, and the log stays empty: the send line is written
  // only for a frame that went out.
  link.writeError = EDeviceError("Unable to write to port. (errno 5: Input/output error)");

  EXPECT_THROW(static_cast<void>(session.read()), EDeviceError);
  EXPECT_TRUE(logs.empty());
}

}  // namespace
}  // namespace kqt
