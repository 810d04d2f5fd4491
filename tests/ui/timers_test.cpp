#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#include "link/traffic.h"
#include "protocol/frames.h"
#include "protocol/hextext.h"
#include "tests/support/unitframes.h"
#include "tests/ui/windowfixture.h"
#include "ui/caretrest.h"

namespace kqt::test {
namespace {

// The window with its design intervals: nothing here runs the event loop, so no real tick comes.
class TimersTest : public WindowTest {
 protected:
  TimersTest() : WindowTest(Intervals::Design) {}

  void open() { click(window.Button1); }

  // The receive poll's read fails and the port is let go, as the serial component does with a
  // device that is gone.
  void loseDevice() {
    link.errorClosesPort = true;
    link.readError = EDeviceError("Unable to read from port. (errno 5: Input/output error)");
    tick(window.Timer1);
    clearFaults();
  }

  void clearFaults() {
    link.openError.reset();
    link.openSucceeds = true;
    link.writeError.reset();
    link.readError.reset();
    link.errorClosesPort = false;
  }

  [[nodiscard]] bool running() const { return window.Timer1->isActive() && window.Timer2->isActive(); }
  [[nodiscard]] bool stopped() const { return !window.Timer1->isActive() && !window.Timer2->isActive(); }
};

TEST_F(TimersTest, WaitForThePortAndTheirTicksDoNothingWhileItIsClosed) {
  EXPECT_TRUE(stopped());
  EXPECT_EQ(window.Timer1->interval(), 200);
  EXPECT_EQ(window.Timer2->interval(), 500);

  window.CheckBox3->setChecked(true);
  tick(window.Timer1);
  tick(window.Timer2);
  EXPECT_TRUE(trace.events.empty());
  EXPECT_TRUE(window.Memo1->toPlainText().isEmpty());
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(stopped());
}

// Started as the port opens, before the mode-0 frame and its pause: ticks that fall due in the
// pause run in its pump, and the first poll and the first automatic read come one period after
// the opening.
TEST_F(TimersTest, StartWhenTheOpenSequenceHasOpenedThePort) {
  std::vector<std::string> seen;
  const auto timers = [this] {
    return std::string(window.Timer1->isActive() ? "poll" : "-") + (window.Timer2->isActive() ? " read" : " -");
  };
  link.onWrite = [&](const Bytes& frame) { seen.push_back("write " + hexOf(frame) + ": " + timers()); };
  clock.duringSleep = [&](std::chrono::milliseconds pause) {
    seen.push_back("sleep " + std::to_string(pause.count()) + ": " + timers());
  };
  open();
  EXPECT_EQ(seen, (std::vector<std::string>{"write AA 55 00 05 E0 50 00 01 35: poll read", "sleep 500: poll read"}));
  ASSERT_TRUE(running());
  EXPECT_EQ(window.Timer1->interval(), 200);
  EXPECT_EQ(window.Timer2->interval(), 500);

  window.CheckBox3->setChecked(true);
  link.writes.clear();
  tick(window.Timer2);
  EXPECT_EQ(link.writes, std::vector<Bytes>{BuildReadAllRequest(1)});
}

struct OpeningCase {
  const char* name;
  std::function<void(FakeLink&)> script;
  bool running;
};
void PrintTo(const OpeningCase& c, std::ostream* os) { *os << c.name; }

class OpeningTimersTest : public TimersTest, public ::testing::WithParamInterface<OpeningCase> {};

// Each press of "打开串口" decides anew: a port left closed stops both, whatever ran before.
TEST_P(OpeningTimersTest, RunExactlyWhenAPressLeavesThePortOpen) {
  for (const bool openedBefore : {false, true}) {
    if (openedBefore) {
      clearFaults();
      open();
      ASSERT_TRUE(running());
    }
    GetParam().script(link);
    open();
    EXPECT_EQ(running(), GetParam().running) << (openedBefore ? "pressed again" : "first press");
    EXPECT_EQ(stopped(), !GetParam().running) << (openedBefore ? "pressed again" : "first press");
    EXPECT_EQ(link.open, GetParam().running);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Press, OpeningTimersTest,
    ::testing::Values(OpeningCase{"opens", [](FakeLink&) {}, true},
                      OpeningCase{"device_refuses",
                                  [](FakeLink& link) { link.openError = EDeviceError("Unable to open port."); }, false},
                      OpeningCase{"port_stays_closed", [](FakeLink& link) { link.openSucceeds = false; }, false},
                      // The mode-0 frame fails and the serial component lets the port go.
                      OpeningCase{"mode_frame_loses_the_device",
                                  [](FakeLink& link) {
                                    link.writeError = EDeviceError("Write timed out.");
                                    link.errorClosesPort = true;
                                  },
                                  false},
                      // The status says the opening failed, but the port is open and is polled.
                      OpeningCase{"mode_frame_fails_on_an_open_port",
                                  [](FakeLink& link) { link.writeError = EDeviceError("Unable to write to port."); },
                                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// A lost device is noticed by the read or write that fails; the tick after it finds the port
// closed and stops both timers, whichever of them it is.
TEST_F(TimersTest, StopAtTheTickAfterTheDeviceWasLost) {
  for (QTimer* next : {window.Timer1, window.Timer2}) {
    open();
    window.CheckBox3->setChecked(true);
    loseDevice();
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_TRUE(running()) << "the failing tick found the port open";
    link.writes.clear();
    tick(next);
    EXPECT_TRUE(stopped());
    EXPECT_TRUE(link.writes.empty());
    EXPECT_EQ(errors.size(), 1U) << "the closed port is neither read nor written";
    errors.clear();

    open();
    EXPECT_TRUE(running()) << "opening again starts them again";
    link.readCount = 0;
    link.arrive({0x01, 0x02});
    tick(window.Timer1);
    EXPECT_EQ(link.readCount, 2) << "polled again";
  }
}

// A tool that borrows the port polls and reads on its own; the console's timers rest meanwhile
// and the port comes back as the tool leaves it.
TEST_F(TimersTest, RestWhileAToolHasThePort) {
  for (const bool openAtReturn : {false, true}) {
    open();
    window.CheckBox3->setChecked(true);
    ASSERT_TRUE(window.lendPort());
    EXPECT_TRUE(stopped());
    link.writes.clear();
    link.arrive({0x01, 0x03});
    tick(window.Timer1);
    tick(window.Timer2);
    EXPECT_TRUE(link.writes.empty());
    EXPECT_EQ(link.pendingChunks(), 1U) << "the tool's bytes stay for the tool";
    link.ReadAvailable();
    if (!openAtReturn) link.ClosePort();
    window.returnPort("查找完成");
    EXPECT_EQ(running(), openAtReturn);
    EXPECT_EQ(stopped(), !openAtReturn);
  }
}

// The link's notice of arriving bytes: over a network link the whole answer is taken at once,
// unless a tool has the port; on a serial port the notice reads nothing, as ever.
struct NoticeCase {
  const char* name;
  AnswerFraming framing;
  bool lent;
  bool taken;
};
void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class DataNotice : public TimersTest, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(DataNotice, TakesTheWholeAnswerOnlyOverANetworkLinkThePortIsNotLentOn) {
  const NoticeCase& c = GetParam();
  link.framing = c.framing;
  open();
  if (c.lent) {
    ASSERT_TRUE(window.lendPort());
  }
  const Bytes answer = readAllAnswer(1, Registers{});
  link.readCount = 0;
  const auto linesBefore = logLines().size();
  link.arrive(answer);
  ASSERT_TRUE(link.onData);
  link.onData(static_cast<int>(answer.size()));

  EXPECT_TRUE(errors.empty());
  if (c.taken) {
    EXPECT_EQ(link.pendingChunks(), 0U);
    const auto lines = logLines();
    ASSERT_GT(lines.size(), linesBefore);
    EXPECT_EQ(lines[linesBefore], std::string(kNow) + " 接收：" + BytesToHexText(answer));
    EXPECT_EQ(lines.back(), "DO4=00 ") << "decoded";
  } else {
    EXPECT_EQ(link.readCount, 0);
    EXPECT_EQ(link.pendingChunks(), 1U) << "left to the poll, or to the tool that has the port";
    EXPECT_EQ(logLines().size(), linesBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, DataNotice,
                         ::testing::Values(NoticeCase{"network", AnswerFraming::Rtu, false, true},
                                           NoticeCase{"network_lent", AnswerFraming::Rtu, true, false},
                                           NoticeCase{"gateway_lent", AnswerFraming::Mbap, true, false},
                                           NoticeCase{"serial", AnswerFraming::ByPause, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A connection lost under the notice's read is told once, as the poll tells it, and the window
// goes on.
TEST_F(TimersTest, NoticeWhoseReadLosesTheConnectionShowsOneErrorAndTheDisconnectedStatus) {
  link.framing = AnswerFraming::Rtu;
  open();
  link.errorClosesPort = true;
  link.readError = EDeviceError("Unable to read from port. (The remote host closed the connection)");
  link.onData(1);
  EXPECT_EQ(errors, std::vector<std::string>{"Unable to read from port. (The remote host closed the connection)"});
  EXPECT_EQ(window.StatusBar1->panelText(1).toStdString(), "COM1已断开");
  clearFaults();
  link.onData(1);
  EXPECT_EQ(errors.size(), 1U) << "a closed port is not read";
}

// The loop check keeps the console's port and its poll; only the automatic read holds.
TEST_F(TimersTest, RunOnWhileTheLoopCheckHoldsTheOperatorsSends) {
  open();
  window.CheckBox3->setChecked(true);
  window.holdOperatorSends(true);
  link.writes.clear();
  tick(window.Timer2);
  EXPECT_TRUE(link.writes.empty());
  link.arrive({0x01, 0x10, 0x00, 0x14, 0x00, 0x01, 0x00, 0x0D});
  tick(window.Timer1);
  EXPECT_EQ(link.pendingChunks(), 0U);
  EXPECT_TRUE(running());
}

// With nothing typed or clicked for a while the carets stop blinking, so nothing wakes an idle
// console; the next key makes them blink again.
TEST_F(TimersTest, CaretsRestWhenTheOperatorPausesAndBlinkAgainOnTheNextKey) {
  QStyleHints& hints = *QGuiApplication::styleHints();
  const int flash = hints.cursorFlashTime();
  ASSERT_GT(flash, 0);
  CaretRest& carets = window.caretRest();
  QTimer& rest = *carets.restTimer();
  EXPECT_TRUE(rest.isActive());
  EXPECT_EQ(rest.interval(), CaretRest::kRestAfterMs);

  tick(&rest);
  EXPECT_TRUE(carets.resting());
  EXPECT_EQ(hints.cursorFlashTime(), 0) << "the carets show steadily";

  QTest::keyClick(window.Edit1, Qt::Key_End);
  EXPECT_FALSE(carets.resting());
  EXPECT_EQ(hints.cursorFlashTime(), flash);
  EXPECT_TRUE(rest.isActive()) << "the pause is counted again from the key";

  tick(&rest);
  QTest::mouseClick(window.Memo1->viewport(), Qt::LeftButton);
  EXPECT_EQ(hints.cursorFlashTime(), flash) << "a click wakes them too";
}

}  // namespace
}  // namespace kqt::test
