/*
 * Drives a TiSwitchRocker with synthetic mouse and key input and checks its state, its two
 * signals, its focus behaviour and its painted picture. The fixture shows the switch in a real
 * window beside a line edit and appends a text to a shared event list whenever a signal fires, so
 * one list comparison checks which signals came, in what order and with what state. Operator input
 * is table driven: a row acts on the fixture, then names the events it expects. The painting tests
 * mostly use a bare switch without a window and sample pixels of the picture it draws.
 */
#include "ui/instruments/switchrocker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/instruments/pictures.h"

namespace kqt {
namespace {

using test::closeTo;
using test::picture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// SetUp makes the switch 33 by 73, so (16, 36) is its middle pixel. The x of -20 in the other
// point lies left of the switch, since positions count from its own top left corner.
const QPoint kInside(16, 36);
const QPoint kOutside(-20, 36);

// Opens the protected input handlers so a test can call one directly, without Qt's dispatch.
class OpenRocker : public TiSwitchRocker {
 public:
  using TiSwitchRocker::keyReleaseEvent;
  using TiSwitchRocker::mouseReleaseEvent;
};

// A window with the switch and a second control that can take the focus away.
class RockerTest : public ::testing::Test {
 public:
  // The using-declarations in OpenRocker bring in no constructors, so the switch is built bare and
  // gets its parent afterwards. From then on the window owns both child widgets and deletes them,
  // which is why the fixture holds plain pointers.
  void SetUp() override {
    window.resize(200, 120);
    rocker = new OpenRocker;
    rocker->setParent(&window);
    rocker->setGeometry(10, 10, 33, 73);
    other = new QLineEdit(&window);
    other->setGeometry(60, 10, 100, 24);
    window.show();
    // Qt gives keyboard focus only within the active window. Without this wait the hasFocus()
    // checks and the tests that move the focus would depend on the window system's timing.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The entry is recorded before the test's own handler runs, so a handler that throws still
    // leaves its "OnChange" in the list. The state is read at the moment of the signal, which
    // proves that Active() has already changed by then.
    QObject::connect(rocker, &TiSwitchRocker::OnChange, rocker, [this] {
      events.push_back(std::string("OnChange ") + (rocker->Active() ? "on" : "off"));
      if (onChange) onChange();
    });
    QObject::connect(rocker, &TiSwitchRocker::OnChangeUser, rocker,
                     [this] { events.push_back(std::string("OnChangeUser ") + (rocker->Active() ? "on" : "off")); });
  }

  // The press always lands inside; only the release point varies, so a case can drag off the
  // switch before letting go.
  void click(QPoint releaseAt = kInside, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mousePress(rocker, button, {}, kInside);
    QTest::mouseRelease(rocker, button, {}, releaseAt);
  }
  // sendEvent delivers straight to the switch and returns when it has been handled, whether or not
  // the switch has the focus. The autoRepeat flag marks events a held key produces by itself.
  void key(QEvent::Type type, bool autoRepeat = false) {
    QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), autoRepeat);
    QApplication::sendEvent(rocker, &event);
  }

  QWidget window;
  OpenRocker* rocker = nullptr;
  QLineEdit* other = nullptr;
  std::vector<std::string> events;
  std::function<void()> onChange;
};

TEST_F(RockerTest, CodeWriteThatChangesFiresOnChangeOnly) {
  rocker->setActive(true);
  rocker->setActive(false);
  EXPECT_THAT(events, ElementsAre("OnChange on", "OnChange off"));
}

// A new switch starts off, so the first write is already an equal one. Of the three writes only
// the second changes anything.
TEST_F(RockerTest, EqualCodeWriteFiresNothing) {
  rocker->setActive(false);
  rocker->setActive(true);
  rocker->setActive(true);
  EXPECT_THAT(events, ElementsAre("OnChange on"));
}

TEST_F(RockerTest, LoadingStoresTheStateSilently) {
  rocker->setLoading(true);
  rocker->setActive(true);
  EXPECT_TRUE(rocker->Active());
  EXPECT_THAT(events, IsEmpty());

  // Leaving the loading state does not make up for the signal that was held back; the next event
  // comes from the next real change, here from on to off.
  rocker->setLoading(false);
  rocker->setActive(false);
  EXPECT_THAT(events, ElementsAre("OnChange off"));
}

// One row of operator input: act receives the running fixture, and events is the complete list
// expected afterwards, where an empty list means no signal at all.
struct OperatorCase {
  std::string name;
  std::function<void(RockerTest&)> act;
  std::vector<std::string> events;
};
// GoogleTest finds PrintTo by argument lookup and prints the row's name in messages instead of the
// raw bytes of the struct.
void PrintTo(const OperatorCase& c, std::ostream* os) { *os << c.name; }

class RockerOperator : public RockerTest, public ::testing::WithParamInterface<OperatorCase> {};

TEST_P(RockerOperator, FiresExactlyTheseEventsAndEndsDisarmed) {
  GetParam().act(*this);
  EXPECT_EQ(events, GetParam().events);
  EXPECT_FALSE(rocker->isArmed());
}

// Width 33 covers x from 0 to 32, so the release at x = 33 is the first column outside and pins
// the edge exactly.
INSTANTIATE_TEST_SUITE_P(
    Input, RockerOperator,
    ::testing::Values(
        OperatorCase{"LeftClickInsideTogglesThenTellsTheUser",
                     [](RockerTest& t) { t.click(); },
                     {"OnChange on", "OnChangeUser on"}},
        OperatorCase{"SecondClickTogglesBack",
                     [](RockerTest& t) {
                       t.click();
                       t.click();
                     },
                     {"OnChange on", "OnChangeUser on", "OnChange off", "OnChangeUser off"}},
        OperatorCase{"ReleaseOutsideLeavesTheState", [](RockerTest& t) { t.click(kOutside); }, {}},
        OperatorCase{"ReleaseJustPastTheRightEdgeLeavesTheState", [](RockerTest& t) { t.click(QPoint(33, 36)); }, {}},
        OperatorCase{"RightButtonDoesNotArm", [](RockerTest& t) { t.click(kInside, Qt::RightButton); }, {}},
        OperatorCase{"MiddleButtonDoesNotArm", [](RockerTest& t) { t.click(kInside, Qt::MiddleButton); }, {}},
        OperatorCase{"SpaceDownAndUpToggles",
                     [](RockerTest& t) {
                       t.key(QEvent::KeyPress);
                       t.key(QEvent::KeyRelease);
                     },
                     {"OnChange on", "OnChangeUser on"}},
        OperatorCase{"SpaceUpAloneDoesNothing", [](RockerTest& t) { t.key(QEvent::KeyRelease); }, {}},
        OperatorCase{"HeldSpaceTogglesOnceWhenLetGo",
                     [](RockerTest& t) {
                       t.key(QEvent::KeyPress);
                       // A held key arrives as repeated release and press pairs, all flagged as
                       // auto-repeat. The marker pushed after the loop must come first in the
                       // list, which proves that none of the three flagged releases toggled the
                       // switch.
                       for (int i = 0; i < 3; ++i) {
                         t.key(QEvent::KeyRelease, true);
                         t.key(QEvent::KeyPress, true);
                       }
                       t.events.push_back("let go");
                       t.key(QEvent::KeyRelease);
                     },
                     {"let go", "OnChange on", "OnChangeUser on"}},
        OperatorCase{"OtherKeysDoNotArm", [](RockerTest& t) { QTest::keyClick(t.rocker, Qt::Key_Return); }, {}},
        OperatorCase{"FocusLostBetweenPressAndReleaseDisarms",
                     [](RockerTest& t) {
                       // The release still lands inside, so only the loss of focus in between can
                       // explain the empty event list.
                       QTest::mousePress(t.rocker, Qt::LeftButton, {}, kInside);
                       t.other->setFocus(Qt::TabFocusReason);
                       QTest::mouseRelease(t.rocker, Qt::LeftButton, {}, kInside);
                     },
                     {}},
        OperatorCase{"FocusLostBetweenSpaceDownAndUpDisarms",
                     [](RockerTest& t) {
                       // The switch must really hold the focus first, because key() bypasses focus
                       // and moving it to the other control would otherwise take nothing away from
                       // the switch.
                       t.rocker->setFocus(Qt::TabFocusReason);
                       t.key(QEvent::KeyPress);
                       t.other->setFocus(Qt::TabFocusReason);
                       t.key(QEvent::KeyRelease);
                     },
                     {}},
        OperatorCase{"ReleaseInsideAHandlerDoesNotToggleTwice",
                     [](RockerTest& t) {
                       // The nested release arrives while the outer one is still signalling, so
                       // the switch must be disarmed before it fires OnChange. The once flag
                       // limits this to the first call; if the nested release did toggle, the
                       // handler would not recurse without end and the extra events would show in
                       // the list.
                       t.onChange = [&t, once = true]() mutable {
                         if (std::exchange(once, false)) QTest::mouseRelease(t.rocker, Qt::LeftButton, {}, kInside);
                       };
                       t.click();
                     },
                     {"OnChange on", "OnChangeUser on"}},
        OperatorCase{"SpaceUpInsideAHandlerDoesNotToggleTwice",
                     [](RockerTest& t) {
                       t.onChange = [&t, once = true]() mutable {
                         if (std::exchange(once, false)) t.key(QEvent::KeyRelease);
                       };
                       t.key(QEvent::KeyPress);
                       t.key(QEvent::KeyRelease);
                     },
                     {"OnChange on", "OnChangeUser on"}},
        OperatorCase{"HandlerPumpingMessagesStillGetsOneToggle",
                     [](RockerTest& t) {
                       // Running the event loop inside the handler lets pending events in while
                       // the toggle is under way, and still one pair of signals is expected.
                       t.onChange = [] { QCoreApplication::processEvents(); };
                       t.click();
                     },
                     {"OnChange on", "OnChangeUser on"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(RockerTest, LeftPressTakesTheFocusAndArms) {
  // The focus starts elsewhere, so having it afterwards can only come from the press.
  other->setFocus(Qt::TabFocusReason);
  ASSERT_FALSE(rocker->hasFocus());

  QTest::mousePress(rocker, Qt::LeftButton, {}, kInside);

  EXPECT_TRUE(rocker->hasFocus());
  EXPECT_TRUE(rocker->isArmed());
  EXPECT_THAT(events, IsEmpty()) << "the press alone changes nothing";
}

TEST_F(RockerTest, IsATabStop) {
  other->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(rocker->focusPolicy() & Qt::TabFocus);
  rocker->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(rocker->hasFocus());
}

// The application object catches what escapes a handler; the switch must be usable afterwards.
TEST_F(RockerTest, ThrowingHandlerLeavesTheNewStateAndADisarmedSwitch) {
  onChange = [] { throw std::runtime_error("Unable to write to port."); };
  QTest::mousePress(rocker, Qt::LeftButton, {}, kInside);
  // The event is built by hand and given to the handler directly, so the exception reaches
  // EXPECT_THROW without crossing Qt's event delivery. The list of held buttons is empty because
  // at a release the released button no longer counts as down.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(kInside), rocker->mapToGlobal(QPointF(kInside)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);

  EXPECT_THROW(rocker->mouseReleaseEvent(&release), std::runtime_error);

  EXPECT_TRUE(rocker->Active());
  EXPECT_FALSE(rocker->isArmed());
  EXPECT_THAT(events, ElementsAre("OnChange on")) << "OnChangeUser follows only a handler that returned";

  // With the throwing handler gone, an ordinary click must work again. The switch was left on, so
  // this click turns it off.
  onChange = nullptr;
  events.clear();
  click();
  EXPECT_THAT(events, ElementsAre("OnChange off", "OnChangeUser off"));
}

TEST_F(RockerTest, ThrowingHandlerOnSpaceLeavesADisarmedSwitch) {
  onChange = [] { throw std::runtime_error("Unable to write to port."); };
  key(QEvent::KeyPress);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));

  EXPECT_THROW(rocker->keyReleaseEvent(&release), std::runtime_error);

  EXPECT_TRUE(rocker->Active());
  EXPECT_FALSE(rocker->isArmed());
}

struct IndicatorCase {
  std::string name;
  bool active;
  QColor colour;
};
void PrintTo(const IndicatorCase& c, std::ostream* os) { *os << c.name; }

class RockerIndicator : public ::testing::TestWithParam<IndicatorCase> {};

TEST_P(RockerIndicator, LampNearTheTopShowsTheState) {
  TiSwitchRocker rocker;
  rocker.resize(33, 73);
  rocker.setActive(GetParam().active);

  const QImage image = picture(rocker);
  const QPoint lamp = rocker.indicatorRect().center().toPoint();

  // Height 73 divided by 4 is 18 in whole numbers, so the lamp's centre must lie above row 18.
  EXPECT_LT(lamp.y(), rocker.height() / 4);
  EXPECT_TRUE(closeTo(image.pixelColor(lamp), GetParam().colour))
      << "lamp is " << image.pixelColor(lamp).name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(States, RockerIndicator,
                         ::testing::Values(IndicatorCase{"OnIsLime", true, QColor(0, 255, 0)},
                                           IndicatorCase{"OffIsLimeDividedBy3", false, QColor(0, 85, 0)}),
                         [](const auto& info) { return info.param.name; });

// Mean grey of the face in rows [top, bottom), away from the edges and the lamp.
double faceGrey(const QImage& image, const QRectF& lamp, int top, int bottom) {
  double sum = 0;
  int count = 0;
  for (int y = top; y < bottom; ++y) {
    // Columns 8 to 24 leave out eight columns on either side of the 33.
    for (int x = 8; x < 25; ++x) {
      // The lamp's rectangle is grown by two pixels each way, so that its colour and soft edge do
      // not shift the mean.
      if (lamp.adjusted(-2, -2, 2, 2).contains(QPointF(x, y))) continue;
      sum += qGray(image.pixel(x, y));
      ++count;
    }
  }
  // The caller must pass rows that leave at least one pixel beside the lamp, or this divides zero
  // by zero.
  return sum / count;
}

TEST(RockerFace, PressedHalfIsTheDarkerOne) {
  TiSwitchRocker rocker;
  rocker.resize(33, 73);

  const QImage off = picture(rocker);
  // Rows 8 to 33 and 39 to 64 are 26 rows each and mirror one another about the middle row 36, so
  // both halves are sampled alike.
  const double offTop = faceGrey(off, rocker.indicatorRect(), 8, 34);
  const double offBottom = faceGrey(off, rocker.indicatorRect(), 39, 65);
  rocker.setActive(true);
  const QImage on = picture(rocker);
  const double onTop = faceGrey(on, rocker.indicatorRect(), 8, 34);
  const double onBottom = faceGrey(on, rocker.indicatorRect(), 39, 65);

  EXPECT_GT(offTop, offBottom + 20) << "off: the bottom half is pressed";
  EXPECT_GT(onBottom, onTop + 20) << "on: the top half is pressed";
}

TEST_F(RockerTest, FocusRectangleOnlyWhileFocused) {
  // Counts the pixels in the top and bottom rows that are not fully transparent, at most 66 for a
  // width of 33. It relies on those rows staying transparent where the switch paints nothing.
  const auto borderPainted = [this] {
    const QImage image = picture(*rocker);
    int painted = 0;
    for (int x = 0; x < image.width(); ++x)
      painted += (image.pixelColor(x, 0).alpha() > 0) + (image.pixelColor(x, image.height() - 1).alpha() > 0);
    return painted;
  };

  rocker->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(rocker->hasFocus());
  EXPECT_GT(borderPainted(), 10);

  other->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(borderPainted(), 0);
}

}  // namespace
}  // namespace kqt
