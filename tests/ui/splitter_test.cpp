/*
 * Drags the bar between the tab control and the log with synthetic mouse events and checks the
 * resulting heights, then checks splitterSize alone with plain numbers. Both expect one rule: the
 * log keeps at least 30 pixels, and a tab area of 30 or less closes to 0. Each parameterised case
 * gets a fresh window, so its drag starts from the design heights.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include <ostream>
#include <string>

#include "tests/ui/windowfixture.h"
#include "ui/docking.h"

namespace kqt::test {
namespace {

// The border between the tab control and the operation log.
struct SplitCase {
  const char* name;
  int drag;  // pixels the bar moves, down positive
  int tabHeight;
  int logHeight;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitterTest : public WindowTest, public ::testing::WithParamInterface<SplitCase> {
 protected:
  void drag(int dy) {
    QWidget* bar = window.Splitter1;
    const QPointF at(10, 1);
    // Taken once, before the press, so move and release carry the whole distance dy even if the
    // bar has moved by then.
    const QPointF global = bar->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &press);
    const QPointF to = at + QPointF(0, dy);
    QMouseEvent move(QEvent::MouseMove, to, global + QPointF(0, dy), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, global + QPointF(0, dy), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &release);
  }
};

// For up_100 the tab area gets 488 - 100 = 388 and the log 98 + 100 = 198. A drag of 200 would
// swallow the log, so the tab area stops at 586 - 30 = 556.
TEST_P(SplitterTest, DragMovesTheBorderWithinItsLimits) {
  window.show();
  drag(GetParam().drag);
  EXPECT_EQ(window.PageControl1->height(), GetParam().tabHeight);
  EXPECT_EQ(window.Memo1->height(), GetParam().logHeight);
  EXPECT_EQ(window.Splitter1->y(), 1 + GetParam().tabHeight);
}

// At design size the tab control and the log share 488 + 98 = 586 pixels.
INSTANTIATE_TEST_SUITE_P(Drags, SplitterTest,
                         ::testing::Values(SplitCase{"up_100", -100, 388, 198},
                                           SplitCase{"down_to_a_30_pixel_log", 68, 556, 30},
                                           SplitCase{"down_past_the_log_minimum", 200, 556, 30},
                                           SplitCase{"up_to_31_stays_open", 31 - 488, 31, 555},
                                           SplitCase{"up_to_30_snaps_shut", 30 - 488, 0, 586},
                                           SplitCase{"past_the_top_snaps_shut", -600, 0, 586}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SplitterTest, ShutTabAreaOpensAgainWhenDraggedPastTheLimit) {
  window.show();
  drag(-600);
  drag(20);
  EXPECT_EQ(window.PageControl1->height(), 0);
  // This drag starts from height 0 again, so the refused 20 does not add up: 45, not 65.
  drag(45);
  EXPECT_EQ(window.PageControl1->height(), 45);
}

TEST(SplitterSizeTest, KeepsTheFarSideAndSnapsTheNearSide) {
  EXPECT_EQ(splitterSize(300, 586, 30), 300);
  EXPECT_EQ(splitterSize(600, 586, 30), 556);
  EXPECT_EQ(splitterSize(31, 586, 30), 31);
  EXPECT_EQ(splitterSize(30, 586, 30), 0);
  EXPECT_EQ(splitterSize(-5, 586, 30), 0);
  // The far side's 30 leaves 50 - 30 = 20, which is within the near side's snap limit.
  EXPECT_EQ(splitterSize(50, 50, 30), 0) << "no room for both";
}

}  // namespace
}  // namespace kqt::test
