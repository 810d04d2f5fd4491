/*
 * Checks what happens when a window handler pauses for the working-mode switch and the message
 * pump runs other handlers inside that pause. A hook in the fake clock's sleep posts clicks, keys
 * or timer ticks to Qt's queue, and the pump hook then delivers them while the outer handler is
 * still on the stack. Logs, link writes and traces fix the order: nested work comes between the
 * mode frame and the outer command's own frame.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimerEvent>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/hexbytes.h"
#include "tests/ui/windowfixture.h"

namespace kqt::test {
namespace {

using Lines = std::vector<std::string>;

class ReentryTest : public WindowTest {
 protected:
  ReentryTest() {
    // The pump runs what is really waiting in the window's event queue.
    pump.duringPump = [] { QCoreApplication::processEvents(); };
  }

  // Posted, not sent, so the tick keeps its place behind events already queued. Qt takes ownership
  // of a posted event and deletes it, hence the new.
  static void postTick(QTimer* timer) { QCoreApplication::postEvent(timer, new QTimerEvent(timer->timerId())); }
};

TEST_F(ReentryTest, ClickAndTickQueuedDuringTheModePauseRunInsideItInOrder) {
  openPort();
  // With -1 the relay command has to switch the mode first, and the pause of that switch is where
  // the hook acts.
  window.traffic().WorkMode = -1;
  clock.duringSleep = [this](std::chrono::milliseconds pause) {
    if (pause != kModeSwitchPause) return;
    postClick(window.BitBtn1);
    link.arrive(fromHex("AA 55 00 05 E0 50 00 01 35"));
    postTick(window.Timer1);
  };
  click(window.Button5);

  EXPECT_EQ(logLines(),
            (Lines{sendLine("AA 55 00 05 E0 50 00 01 35 "), sendLine("01 03 00 00 00 18 45 C0 "),
                   receiveLine("AA 55 00 05 E0 50 00 01 35 "), sendLine("01 10 00 15 00 01 02 00 01 65 55 ")}));
  EXPECT_TRUE(errors.empty());
}

TEST_F(ReentryTest, NestedOpeningDuringARelayCommandDoesNotStopItsFrame) {
  openPort();
  window.traffic().WorkMode = 1;
  clock.duringSleep = [this](std::chrono::milliseconds pause) {
    // openPort made one opening, so the first pause passes this guard. The nested opening makes it
    // two, and its own pause then queues no further press, which would nest again.
    if (pause != kModeSwitchPause || link.openings.size() > 1) return;
    postClick(window.Button1);
  };
  click(window.Button9);
  EXPECT_EQ(trace.events,
            (Lines{"write AA 55 00 05 E0 50 00 01 35", "sleep 500", "pump", "close", "open COM1",
                   "write AA 55 00 05 E0 50 00 01 35", "sleep 500", "pump", "write 01 10 00 17 00 01 02 00 01 64 B7"}));
}

// The operator hammers "打开串口" (clicks, or the space bar on the focused button) while the
// opening pauses: those presses are dropped rather than opening again inside the pause, one level
// deeper each time. Once the sequence has ended, the button works again.
TEST_F(ReentryTest, PressesOfOpenQueuedDuringItsPauseAreDropped) {
  constexpr int kPresses = 300;
  const auto modeZeroFrames = [this] {
    return std::count(link.writes.begin(), link.writes.end(), fromHex("AA 55 00 05 E0 50 00 01 35"));
  };
  // One batch only: the 300 presses are 150 clicks and 150 space bar strokes, all queued in the
  // first mode pause.
  bool queued = false;
  clock.duringSleep = [&](std::chrono::milliseconds pause) {
    if (pause != kModeSwitchPause || queued) return;
    queued = true;
    for (int i = 0; i < kPresses; ++i) {
      if (i % 2 == 0) {
        postClick(window.Button1);
      } else {
        QCoreApplication::postEvent(window.Button1,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " "));
        QCoreApplication::postEvent(window.Button1,
                                    new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " "));
      }
    }
    postClick(window.BitBtn1);  // other commands still run inside the pause
  };
  window.Button1->setFocus();
  click(window.Button1);

  // openPort is not called here, so the click alone accounts for one opening, one mode frame and
  // one pump run; a press that got through would raise these counts.
  EXPECT_EQ(link.openings.size(), 1U);
  EXPECT_EQ(modeZeroFrames(), 1);
  EXPECT_EQ(link.writes.back(), fromHex("01 03 00 00 00 18 45 C0"));
  EXPECT_EQ(pump.count, 1);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(link.IsOpen());

  // Without the hook the next click queues nothing, so exactly one more opening and one more mode
  // frame are due.
  clock.duringSleep = nullptr;
  click(window.Button1);
  EXPECT_EQ(link.openings.size(), 2U);
  EXPECT_EQ(modeZeroFrames(), 2);
}

TEST_F(ReentryTest, ErrorInANestedHandlerIsShownAndTheOuterCommandGoesOn) {
  openPort();
  window.traffic().WorkMode = -1;
  clock.duringSleep = [this](std::chrono::milliseconds pause) {
    if (pause != kModeSwitchPause) return;
    // The nested tick's read fails with this error. It is reported there and does not unwind the
    // relay command, whose own write still follows the mode frame.
    link.readError = EDeviceError("Unable to read from port. (errno 5: Input/output error)");
    postTick(window.Timer1);
  };
  click(window.Button3);
  EXPECT_EQ(errors, (Lines{"Unable to read from port. (errno 5: Input/output error)"}));
  ASSERT_EQ(link.writes.size(), 2U);
  EXPECT_EQ(link.writes[1], fromHex("01 10 00 14 00 01 02 00 01 64 84"));
}

}  // namespace
}  // namespace kqt::test
