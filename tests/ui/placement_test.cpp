/*
 * Checks in two steps where tool windows open. A table feeds placeToolWindow plain rectangles,
 * which covers screens and console positions the test machine does not have. Then real windows are
 * opened with the console's buttons and compared with the routine's answer for their actual
 * frames, which shows that opening them goes by the routine. That comparison takes the answer as
 * given, so the rule itself is mainly the table's to check.
 */
#include "ui/placement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <ostream>
#include <string>

#include "tests/ui/windowfixture.h"
#include "ui/diagnostics/diagnostics.h"
#include "ui/loopcheck/loopcheckwindow.h"
#include "ui/scan/scanwindow.h"

// googletest finds PrintTo by the argument's namespace, so it has to stand in QRect's own: the
// macros open that namespace where Qt is built with one and expand to nothing otherwise.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
}
QT_END_NAMESPACE

namespace kqt::test {
namespace {

struct PlacementCase {
  const char* name;
  QRect console;
  QSize tool;
  QRect available;
  // The expected frame, worked out by hand with a gap of 8. On the right: 100 + 626 + 8 = 734. On
  // the left: 1200 - 8 - 460 = 732. With room on neither side the tool is centred on the console:
  // the centre (612, 389) less half of 460 x 420 gives (382, 179). The result is then kept on the
  // screen: a console at y 900 puts the tool at 1040 - 420 = 620.
  QRect placed;
};
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class ToolWindowPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(ToolWindowPlacement, BesideTheConsoleWhereThereIsRoomAndWhollyOnTheScreen) {
  const PlacementCase& c = GetParam();
  const QRect placed = placeToolWindow(c.console, c.tool, c.available);
  EXPECT_EQ(placed, c.placed);
  // Tests the table as well: a row whose expected rectangle left the screen would pass the
  // comparison above.
  EXPECT_TRUE(c.available.contains(placed)) << "off the screen";
}

// The console is 626 x 700 with its frame; the scan window 460 x 420, the diagnostics 640 x 560.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolWindowPlacement,
    ::testing::Values(
        PlacementCase{"room_on_the_right", {100, 50, 626, 700}, {460, 420}, {0, 0, 1920, 1040}, {734, 50, 460, 420}},
        PlacementCase{"only_on_the_left", {1200, 100, 626, 700}, {460, 420}, {0, 0, 1920, 1040}, {732, 100, 460, 420}},
        PlacementCase{"no_room_either_side_over_the_console",
                      {300, 40, 626, 700},
                      {460, 420},
                      {0, 0, 1280, 800},
                      {382, 179, 460, 420}},
        PlacementCase{"console_partly_off_the_left_and_top",
                      {-400, -50, 626, 700},
                      {460, 420},
                      {0, 0, 1920, 1040},
                      {234, 0, 460, 420}},
        PlacementCase{"console_partly_off_the_right",
                      {1700, 100, 626, 700},
                      {460, 420},
                      {0, 0, 1920, 1040},
                      {1232, 100, 460, 420}},
        PlacementCase{
            "console_low_on_the_screen", {100, 900, 626, 700}, {460, 420}, {0, 0, 1920, 1040}, {734, 620, 460, 420}},
        PlacementCase{
            "console_above_the_screen", {1000, -800, 626, 700}, {640, 560}, {0, 0, 1280, 800}, {352, 0, 640, 560}},
        PlacementCase{
            "tool_larger_than_the_screen", {300, 40, 626, 700}, {1500, 900}, {0, 0, 1280, 800}, {0, 0, 1280, 800}},
        PlacementCase{"second_screen_right_of_the_first",
                      {2000, 100, 626, 700},
                      {460, 420},
                      {1920, 0, 1280, 1024},
                      {2634, 100, 460, 420}},
        PlacementCase{
            "panel_on_top_of_the_screen", {100, 0, 626, 700}, {460, 420}, {0, 30, 1920, 1010}, {734, 30, 460, 420}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each tool window opens where the routine puts it beside the console as it stands.
class ToolWindowShown : public WindowTest {
 protected:
  ToolWindowShown() {
    window.show();
    // Hard against the screen's right edge, partly beyond it: the only room is on the left.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // On an 800 pixel wide screen right() is 799 and the console starts at 499. That leaves 491
    // pixels beyond a gap of 8: enough for a scan window 460 wide, too few for diagnostics 640
    // wide, so only the find-device test insists on the left side.
    window.move(screen.right() - 300, screen.top() + 10);
  }

  // Compares whole frames, title bar and borders included. A failed ASSERT returns from this
  // helper only; the calling test runs on.
  void expectPlaced(const QWidget& tool) {
    ASSERT_TRUE(tool.isVisible());
    const QRect available = window.screen()->availableGeometry();
    EXPECT_EQ(tool.frameGeometry(), placeToolWindow(window.frameGeometry(), tool.frameGeometry().size(), available));
    EXPECT_TRUE(available.contains(tool.frameGeometry()));
  }
};

TEST_F(ToolWindowShown, FindDeviceOpensBesideTheConsole) {
  click(window.findDeviceButton);
  const ScanWindow& scan = *window.findDeviceWindow();
  expectPlaced(scan);
  // A precondition of the two checks below: with less room the routine may rightly choose another
  // place.
  ASSERT_GE(window.frameGeometry().left() - kToolWindowGap - scan.frameGeometry().width(),
            window.screen()->availableGeometry().left())
      << "the screen leaves room on the console's left";
  // QRect::right() is the last pixel inside, one less than left + width, hence the + 1: a frame at
  // 732, 460 wide, has right() 1191, and 1191 + 1 + 8 = 1200 is the console's left edge.
  EXPECT_EQ(scan.frameGeometry().right() + 1 + kToolWindowGap, window.frameGeometry().left()) << "on the left";
  EXPECT_EQ(scan.frameGeometry().top(), window.frameGeometry().top());
}

TEST_F(ToolWindowShown, DiagnosticsOpensBesideTheConsoleAndStaysWhereTheOperatorPutIt) {
  click(window.diagnosticsButton);
  diag::DiagnosticsWindow& diagnostics = *window.diagnostics().window();
  expectPlaced(diagnostics);

  diagnostics.close();
  diagnostics.move(diagnostics.pos() + QPoint(20, 20));
  // Read back after the move, so the check holds even if the window system adjusted the position.
  // The offset makes a second placement beside the console show up as a difference.
  const QPoint movedTo = diagnostics.pos();
  click(window.diagnosticsButton);
  EXPECT_EQ(diagnostics.pos(), movedTo);
}

TEST_F(ToolWindowShown, TheLoopCheckOpensWhollyOnTheScreenBesideTheConsole) {
  click(window.loopCheckButton);
  const loop::LoopCheckWindow& check = *window.loopCheckWindow();
  expectPlaced(check);
  EXPECT_GE(check.frameGeometry().top(), window.screen()->availableGeometry().top()) << "its title bar on the screen";
}

}  // namespace
}  // namespace kqt::test
