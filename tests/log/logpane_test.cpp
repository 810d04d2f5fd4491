/*
 * Drives the log pane as an operator would, through key, mouse, wheel and input-method events, and
 * checks the text, the view and the painted pixels. The fixture's pane receives lines by
 * appendLine while the test acts on it; events are processed before view state or pixels are read,
 * because layout and painting may lag behind. The groups cover holding and following the end, the
 * look against a QPlainTextEdit, partial repaints, editing with undo, find, saving, the context
 * menu and a huge line. Saving replaces the dialogs by the pane's chooseSaveFile and showSaveError
 * hooks.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QRegion>
#include <QScreen>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/log/panefixture.h"
#include "tests/support/filesizelimit.h"
#include "ui/log/logfindbar.h"
#include "ui/log/logpane.h"

namespace kqt::test {
namespace {

using LogPaneTest = PaneTest;
using Lines = std::vector<std::string>;

// Lines as the console writes them.
const char* const kSendLine = "2026-12-15 10:00:00 发送：01 03 00 00 00 18 45 C0 ";
// Long enough to need more than one row at the fixture's width, which the wrapping and repaint
// tests depend on.
const char* const kReceiveLine =
    "2026-12-15 10:00:00 接收：01 03 30 40 80 00 00 41 A0 00 00 41 48 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 01 00 01 00 00 00 00 00 00 58 76 ";

void press(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(widget, key, modifiers);
}

TEST_F(LogPaneTest, LineGoesAtTheEndWhateverTheOperatorTypedOrWhereTheCursorIs) {
  pane.appendLine("first");
  pane.setCursorPosition({0, 0});
  QTest::keyClicks(&pane, "typed ");
  pane.appendLine("second");
  // The typed text is 6 bytes long, so the cursor stands at {0, 6}; the appended line must not
  // pull it to the end.
  EXPECT_EQ(logLines(), (Lines{"typed first", "second"}));
  EXPECT_EQ(pane.cursorPosition(), (LogPos{0, 6})) << "the operator's cursor stays where it was";
}

// ---- reading back while the log grows ----

void mouse(LogPane& pane, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  // A scroll area gets its mouse events on the viewport, not on itself, so the event is sent
  // there. The buttons argument is the state after the event: left while pressing and dragging,
  // none on release.
  QWidget* viewport = pane.viewport();
  QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &event);
}

// A press on the second row and a drag along it: a selection made with the mouse.
void dragSelect(LogPane& pane) {
  // One and a half line spacings down falls about the middle of the second row.
  const qreal row = pane.fontMetrics().lineSpacing() * 1.5;
  mouse(pane, QEvent::MouseButtonPress, {10, row}, Qt::LeftButton);
  mouse(pane, QEvent::MouseMove, {60, row}, Qt::LeftButton);
  mouse(pane, QEvent::MouseButtonRelease, {60, row}, Qt::NoButton);
}

// With no move between press and release nothing gets selected, in contrast to dragSelect.
void clickAt(LogPane& pane, QPoint at) {
  mouse(pane, QEvent::MouseButtonPress, at, Qt::LeftButton);
  mouse(pane, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// The act is run on a pane that already holds lines; the test then checks what it did to following
// the end.
struct ViewCase {
  const char* name;
  std::function<void(LogPane&)> act;
  bool roomBelow = false;  // the view is held at the end: new lines fill the room below the last one
};
void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

class LogViewTest : public PaneTest, public ::testing::WithParamInterface<ViewCase> {
 protected:
  LogViewTest() {
    show();
    for (int i = 0; i < 60; ++i) pane.appendLine("line " + std::to_string(i));
    QCoreApplication::processEvents();
  }

  void append(int count) {
    for (int i = 0; i < count; ++i) pane.appendLine("more " + std::to_string(i));
    QCoreApplication::processEvents();
  }

  // Converting to one format without alpha makes pixels of two pictures comparable by plain
  // equality.
  [[nodiscard]] QImage picture() const {
    return pane.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
};

using HoldTest = LogViewTest;

// HoldTest is an alias of the fixture, which lets this test have its own table of cases apart from
// ResumeTest. The picture is taken after the operator's act and before new lines come, so
// differences can only stem from the appended lines.
TEST_P(HoldTest, ViewStaysWhereTheOperatorPutItAndCountsNewLines) {
  ASSERT_TRUE(pane.followsEnd());
  GetParam().act(pane);
  QCoreApplication::processEvents();
  ASSERT_FALSE(pane.followsEnd());
  const std::size_t first = pane.firstLineInView();
  const std::size_t last = pane.lastLineInView();
  const QImage before = picture();
  EXPECT_TRUE(pane.newLinesMarkerRect().isNull()) << "no marker before a line arrives";

  append(37);
  EXPECT_EQ(pane.firstLineInView(), first);
  // A drag holds the view without scrolling it away from the end. New lines may then fill the
  // space below the last one, so neither the last line in view nor the pixels there stay as they
  // were.
  if (!GetParam().roomBelow) {
    EXPECT_EQ(pane.lastLineInView(), last);
  }
  EXPECT_EQ(pane.unseenLines(), 37U);
  const QRect marker = pane.newLinesMarkerRect();
  ASSERT_FALSE(marker.isNull());
  EXPECT_TRUE(pane.viewport()->rect().contains(marker));
  // The same pixels as before, but for the marker.
  const QImage after = picture();
  int changedOutside = 0;
  int changedInside = 0;
  for (int y = 0; y < after.height(); ++y) {
    for (int x = 0; x < after.width(); ++x) {
      if (after.pixel(x, y) == before.pixel(x, y)) continue;
      // The conditional yields one of the two counters itself, not a copy, so the increment lands
      // in the right one.
      ++(marker.contains(x, y) ? changedInside : changedOutside);
    }
  }
  if (!GetParam().roomBelow) {
    EXPECT_EQ(changedOutside, 0);
  }
  // Without this count, a marker that has a rectangle but is never painted would pass.
  EXPECT_GT(changedInside, 20) << "the marker is painted";

  append(5);
  // The count goes on from before, 37 + 5 = 42, and does not restart with a new batch.
  EXPECT_EQ(pane.unseenLines(), 42U);
  EXPECT_EQ(pane.firstLineInView(), first);
}

INSTANTIATE_TEST_SUITE_P(
    OperatorMoves, HoldTest,
    ::testing::Values(ViewCase{"wheel_up", [](LogPane& pane) { wheel(pane, 1); }},
                      ViewCase{"ctrl_home", [](LogPane& pane) { press(&pane, Qt::Key_Home, Qt::ControlModifier); }},
                      ViewCase{"page_up",
                               [](LogPane& pane) {
                                 // Appending left the cursor at its old place, so it is first sent
                                 // to the end; Page Up then moves away from there.
                                 press(&pane, Qt::Key_End, Qt::ControlModifier);
                                 press(&pane, Qt::Key_PageUp);
                               }},
                      ViewCase{"arrow_up",
                               [](LogPane& pane) {
                                 press(&pane, Qt::Key_End, Qt::ControlModifier);
                                 for (int i = 0; i < 20; ++i) press(&pane, Qt::Key_Up);
                               }},
                      ViewCase{"find", [](LogPane& pane) { pane.find(QStringLiteral("line 30"), false, true); }},
                      ViewCase{"find_bar",
                               [](LogPane& pane) {
                                 // Takes the way through the bar: the text goes into its field and
                                 // Return to that field, where the previous case calls find
                                 // directly.
                                 pane.showFindBar();
                                 pane.findBar()->text->setText(QStringLiteral("line 12"));
                                 press(pane.findBar()->text, Qt::Key_Return);
                               }},
                      ViewCase{"click_that_selects", [](LogPane& pane) { dragSelect(pane); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

using ResumeTest = LogViewTest;

// Home takes the view off the end before 20 more lines come. The log then has 80 lines, with 79 as
// the last index, and three further lines make it 82.
TEST_P(ResumeTest, BackAtTheEndTheViewFollowsAgain) {
  press(&pane, Qt::Key_Home, Qt::ControlModifier);
  append(20);
  ASSERT_EQ(pane.unseenLines(), 20U);
  GetParam().act(pane);
  QCoreApplication::processEvents();
  EXPECT_TRUE(pane.followsEnd());
  EXPECT_EQ(pane.unseenLines(), 0U);
  EXPECT_TRUE(pane.newLinesMarkerRect().isNull());
  EXPECT_TRUE(pane.isLineInView(79));
  append(3);
  EXPECT_TRUE(pane.isLineInView(82));
  EXPECT_EQ(pane.lastLineInView(), 82U);
}

// The 40 wheel steps and 40 Page Downs are more than the way down needs; overshooting must simply
// stop at the end. The marker's rectangle is read inside the act, since it is null until unseen
// lines exist.
INSTANTIATE_TEST_SUITE_P(
    OperatorMoves, ResumeTest,
    ::testing::Values(ViewCase{"ctrl_end", [](LogPane& pane) { press(&pane, Qt::Key_End, Qt::ControlModifier); }},
                      ViewCase{"wheel_to_the_bottom", [](LogPane& pane) { wheel(pane, -40); }},
                      ViewCase{"page_down_to_the_bottom",
                               [](LogPane& pane) {
                                 for (int i = 0; i < 40; ++i) press(&pane, Qt::Key_PageDown);
                               }},
                      ViewCase{"click_on_the_marker",
                               [](LogPane& pane) { clickAt(pane, pane.newLinesMarkerRect().center()); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Run with TEST_F on a parameterised fixture, so GetParam must not be called here. The last of 60
// + 3 lines has index 62.
TEST_F(LogViewTest, ClickThatSelectsNothingLeavesTheViewFollowing) {
  clickAt(pane, {10, 10});
  EXPECT_TRUE(pane.followsEnd());
  append(3);
  EXPECT_EQ(pane.lastLineInView(), 62U);
  EXPECT_EQ(pane.unseenLines(), 0U);
}

// No line arrives in between, so there is no marker, and equal pixels show that the view came back
// without a remaining offset.
TEST_F(LogViewTest, WheelUpAndDownAgainPaintsAsAtTheStart) {
  const QImage atEnd = picture();
  wheel(pane, 2);
  ASSERT_FALSE(pane.followsEnd());
  wheel(pane, -2);
  QCoreApplication::processEvents();
  EXPECT_TRUE(pane.followsEnd());
  EXPECT_TRUE(picture() == atEnd);
}

TEST_F(LogPaneTest, LongLineWrapsAtThePaneWidth) {
  show();
  // Without spaces there is no word boundary, so this line has to break inside a run of digits;
  // the second line can break at its spaces.
  pane.appendLine(std::string(400, '0'));
  pane.appendLine(kReceiveLine);
  const qreal room = pane.viewport()->width() - 8;
  for (std::size_t line : {0U, 1U}) {
    EXPECT_GT(pane.rowCount(line), 1) << line;
    EXPECT_LE(pane.widestRow(line), room) << line;
  }
  EXPECT_FALSE(pane.horizontalScrollBar()->isVisible());
  // Narrower pane, more rows.
  const int rows = pane.rowCount(1);
  resize(398);  // as in a console window 400 pixels wide
  QCoreApplication::processEvents();
  EXPECT_GT(pane.rowCount(1), rows);
}

// ---- the look: the pane paints a small log as the plain text edit it replaces did ----

struct LookCase {
  const char* name;
  std::vector<std::string> lines;
};
void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }

// Has its own fixture class so that its parameter type can differ from that of the view tests.
class LogLookTest : public PaneTest, public ::testing::WithParamInterface<LookCase> {};

// Pixels whose colour differs in any channel by more than anti-aliasing does.
int differingPixels(const QImage& a, const QImage& b) {
  // The limit applies to each channel separately: 200 against 240 passes, 200 against 241 counts.
  // Both pictures are read at the same coordinates, so the caller must make sure that their sizes
  // match.
  int differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y);
      const QColor q = b.pixelColor(x, y);
      if (std::abs(p.red() - q.red()) > 40 || std::abs(p.green() - q.green()) > 40 ||
          std::abs(p.blue() - q.blue()) > 40) {
        ++differing;
      }
    }
  }
  return differing;
}

TEST_P(LogLookTest, PaintsAsThePlainTextEditDid) {
  // The pane as it was built before: a plain text edit wrapping at its width, no scroll bars.
  auto* before = new QPlainTextEdit(&host);
  before->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  before->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  before->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  show();
  QCoreApplication::processEvents();
  // Copied only after the host has been shown and its events processed, when the pane has its real
  // size. The edit then covers the pane, which does no harm, as grab renders each widget by
  // itself.
  before->setGeometry(pane.geometry());
  before->show();
  for (const std::string& line : GetParam().lines) {
    pane.appendLine(line);
    before->appendPlainText(QString::fromStdString(line));
    // Scrolled explicitly after each line so that both widgets show the end of the log when
    // compared.
    before->verticalScrollBar()->setValue(before->verticalScrollBar()->maximum());
  }
  QCoreApplication::processEvents();
  const QImage now = pane.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage then = before->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Fatal, because differingPixels would otherwise read outside the smaller picture.
  ASSERT_EQ(now.size(), then.size());
  EXPECT_EQ(differingPixels(now, then), 0);
  // And the text is really there: the pane is not blank.
  int inked = 0;
  // The middle of the third pixel row from the bottom is taken as background colour, and pixels of
  // another colour count as ink. Two blank panes would agree perfectly, so agreement alone proves
  // nothing.
  const QRgb background = now.pixel(now.width() / 2, now.height() - 3);
  for (int y = 0; y < now.height(); ++y) {
    for (int x = 0; x < now.width(); ++x) inked += now.pixel(x, y) != background ? 1 : 0;
  }
  EXPECT_GT(inked, 200);
}

// Gives count + 1 lines, with the long one last, so the end of the log falls on a wrapped line and
// scrolling must go by rows.
Lines manyLines(int count) {
  Lines lines;
  for (int i = 0; i < count; ++i) lines.push_back("AI" + std::to_string(i % 8) + "=12.345");
  lines.emplace_back(kReceiveLine);
  return lines;
}

INSTANTIATE_TEST_SUITE_P(SmallLogs, LogLookTest,
                         ::testing::Values(LookCase{"one_send_line", {kSendLine}},
                                           LookCase{"a_read_with_its_values",
                                                    {kSendLine, kReceiveLine, "AI0=4.000", "DI0=01 "}},
                                           LookCase{"crc_failure", {kReceiveLine, "CRC校验失败！"}},
                                           LookCase{"scrolled_to_the_end", manyLines(40)}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- repaints of appended lines ----

using Step = std::function<void(LogPane&)>;

// The returned step owns its lines, because it runs long after the argument is gone. Lines in one
// step are appended together before the pane gets to paint; lines in separate steps are painted
// one step at a time.
Step appended(Lines lines) {
  return [lines = std::move(lines)](LogPane& pane) {
    for (const std::string& line : lines) pane.appendLine(line);
  };
}

// A read as the console logs it: the send line, then the answer with its values.
std::vector<Step> readCycle(int cycle) {
  // The values depend on the cycle: AI0 is 4.250 in cycle 0 and 5.250 in cycle 1, and the digital
  // values flip. A row left unpainted from an earlier cycle therefore differs from the right one.
  Lines answer{kReceiveLine};
  for (int i = 0; i < 8; ++i) answer.push_back("AI" + std::to_string(i) + "=" + std::to_string(4 + cycle + i) + ".250");
  for (int i = 0; i < 8; ++i)
    answer.push_back((i < 4 ? "DI" : "DO") + std::to_string(i % 4) + "=0" + std::to_string((i + cycle) % 2) + " ");
  return {appended({kSendLine}), appended(std::move(answer))};
}

// Yields two steps a cycle, the send line and then the 17 lines of the answer, as they would be
// painted apart in use.
std::vector<Step> readCycles(int count) {
  std::vector<Step> steps;
  for (int cycle = 0; cycle < count; ++cycle) {
    for (Step& step : readCycle(cycle)) steps.push_back(std::move(step));
  }
  return steps;
}

// Lets the case table join steps in reading order. The operand types belong to std, so it is
// ordinary lookup from this namespace that finds the operator.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct RepaintCase {
  const char* name;
  QSize size;
  std::vector<Step> steps;
};
void PrintTo(const RepaintCase& c, std::ostream* os) { *os << c.name; }

class AppendRepaintTest : public PaneTest, public ::testing::WithParamInterface<RepaintCase> {
 protected:
  // Shows the pane alone in its window at `size`.
  void showAt(QSize size) {
    // The pane fills the window exactly, so pictures of the window hold nothing else, and it gets
    // its size before the first paint.
    host.resize(size);
    pane.setGeometry(QRect(QPoint(0, 0), size));
    show();
  }
};

// Each step painted as it comes, only the rows repainted for appended lines, leaves on the screen
// what a paint of the whole pane shows.
TEST_P(AppendRepaintTest, ScreenMatchesAWholePaint) {
  showAt(GetParam().size);
  for (const Step& step : GetParam().steps) {
    step(pane);
    // Painting after each step is the point of the test: without it the requests would merge into
    // one larger repaint that hides a row missed by a smaller one.
    letPaint();
  }
  // grabWindow reads what the partial repaints left on the screen, while grab on the host renders
  // the widgets afresh. Both go through RGB32, and unlike in the look test no colour tolerance is
  // allowed.
  const QImage screen = host.screen()->grabWindow(host.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  const QImage whole = host.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(screen.size(), whole.size());
  int differing = 0;
  for (int y = 0; y < screen.height(); ++y) {
    for (int x = 0; x < screen.width(); ++x) differing += screen.pixel(x, y) != whole.pixel(x, y) ? 1 : 0;
  }
  EXPECT_EQ(differing, 0);
}

// The steps change the pane's state as well as its text. Select-all widens what must be repainted,
// and the wheel takes the view off the end, where the marker has to appear and then vanish again
// on followEnd.
INSTANTIATE_TEST_SUITE_P(
    Logs, AppendRepaintTest,
    ::testing::Values(
        RepaintCase{"reads_in_a_maximised_window", {1200, 400}, readCycles(4)},
        RepaintCase{"reads_at_the_consoles_size", kConsoleLogSize, readCycles(3)},
        RepaintCase{"chinese_and_wrapped_lines",
                    {420, 160},
                    readCycles(1) +
                        std::vector<Step>{
                            appended({"CRC校验失败！", std::string(300, '7'), "串口已打开"}),
                            appended({"接收超时", "AI0=4.000"})}},
        RepaintCase{"first_line_of_an_empty_pane", {600, 120}, {appended({"串口已打开"}), appended({"AI0=4.000"})}},
        RepaintCase{"lines_after_the_operator_selects_all",
                    {800, 200},
                    readCycles(2) + std::vector<Step>{[](LogPane& pane) { pane.selectAll(); }} + readCycles(1)},
        RepaintCase{"lines_while_held_then_followed_again",
                    {800, 200},
                    readCycles(2) + std::vector<Step>{[](LogPane& pane) { wheel(pane, 3); }} + readCycles(1) +
                        std::vector<Step>{[](LogPane& pane) { pane.followEnd(); }} + readCycles(1)}),
    [](const auto& info) { return std::string(info.param.name); });

using AppendRepaintRegionTest = AppendRepaintTest;

// The regions the pane's viewport is asked to paint.
class PaintRegions : public QObject {
 public:
  // Needs no removal at the end, since Qt drops a filter object when it is destroyed.
  explicit PaintRegions(QWidget* viewport) { viewport->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
    // The base class returns false, so the paint event still reaches the viewport after it was
    // recorded.
    return QObject::eventFilter(watched, event);
  }
  std::vector<QRegion> regions;
};

// A line below a view that follows the end repaints the rows, not the empty pane beside them; a
// selection, which may reach the pane's right edge, repaints it all.
TEST_F(AppendRepaintRegionTest, RowsOnlyUnlessASelectionMayReachTheEdge) {
  showAt({1400, 400});
  for (const Step& step : readCycles(1)) step(pane);
  // Lets the first paints happen before the filter is installed, so only the repaint for the next
  // line is recorded.
  QCoreApplication::processEvents();
  const int widest = static_cast<int>(pane.widestRow(1));
  ASSERT_LT(widest, 1200);

  PaintRegions paints(pane.viewport());
  pane.appendLine("AI0=4.000");
  letPaint();
  ASSERT_EQ(paints.regions.size(), 1U);
  // The region must reach past the widest row, though the appended line is short, and may exceed
  // it by less than 16 pixels.
  EXPECT_LT(paints.regions[0].boundingRect().right(), widest + 16);
  EXPECT_GT(paints.regions[0].boundingRect().right(), widest);

  pane.selectAll();
  QCoreApplication::processEvents();
  // selectAll caused paints of its own, which would upset the count of one.
  paints.regions.clear();
  pane.appendLine("AI1=4.000");
  letPaint();
  ASSERT_EQ(paints.regions.size(), 1U);
  EXPECT_EQ(paints.regions[0].boundingRect(), pane.viewport()->rect());
}

// ---- the operator's editing ----

TEST_F(LogPaneTest, OperatorTypesAndPastesAnywhere) {
  show();
  pane.appendLine("AI0=4.000");
  pane.appendLine("AI1=20.000");
  pane.setFocus();
  // The steps lead to "AI0x=4.000", a new line "note" below it, and the paste at its end, which
  // splits into "note两行" and "粘贴".
  pane.setCursorPosition({0, 3});
  QTest::keyClicks(&pane, "x");
  press(&pane, Qt::Key_End);
  press(&pane, Qt::Key_Return);
  QTest::keyClicks(&pane, "note");
  QGuiApplication::clipboard()->setText(QStringLiteral("两行\n粘贴"));
  pane.setCursorPosition({1, 4});
  press(&pane, Qt::Key_V, Qt::ControlModifier);
  // One Backspace takes the whole last character, three bytes, and leaves "粘". The Delete at the
  // start of the log then removes the "A".
  press(&pane, Qt::Key_Backspace);
  press(&pane, Qt::Key_Home, Qt::ControlModifier);
  press(&pane, Qt::Key_Delete);
  EXPECT_EQ(logLines(), (Lines{"I0x=4.000", "note两行", "粘", "AI1=20.000"}));
}

TEST_F(LogPaneTest, SelectionByKeysAndMouseIsCopied) {
  show();
  pane.appendLine("01 03 00 00");
  pane.setCursorPosition({0, 3});
  // Two Shift+Right from byte 3 cover "03" and move the cursor while the anchor stays.
  press(&pane, Qt::Key_Right, Qt::ShiftModifier);
  press(&pane, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(pane.selectedText(), QStringLiteral("03"));
  press(&pane, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("03"));

  // A drag from the left edge to the far right of the first row selects the whole line.
  const QPoint start(2, 8);
  // This point lies right of the text, so the drag has to end at the end of the line.
  const QPoint end(pane.viewport()->width() - 2, 8);
  QTest::mousePress(pane.viewport(), Qt::LeftButton, Qt::NoModifier, start);
  // Built by hand so that it carries the left button as held down; without that a move is no drag.
  QMouseEvent move(QEvent::MouseMove, end, pane.viewport()->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(pane.viewport(), &move);
  QTest::mouseRelease(pane.viewport(), Qt::LeftButton, Qt::NoModifier, end);
  EXPECT_EQ(pane.selectedText(), QStringLiteral("01 03 00 00"));
}

TEST_F(LogPaneTest, InputMethodComposesChineseWhereTheCursorIs) {
  show();
  pane.appendLine("DI0=01 ");
  pane.setFocus();
  pane.setCursorPosition({0, 4});

  // Carries only text under composition and commits nothing. The surrounding text reported to the
  // input method must leave it out as well.
  QInputMethodEvent composing(QStringLiteral("ceshi"), {});
  QCoreApplication::sendEvent(&pane, &composing);
  EXPECT_EQ(logLines(), (Lines{"DI0=01 "})) << "text being composed is not yet in the log";
  EXPECT_EQ(pane.inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("DI0=01 "));
  EXPECT_EQ(pane.inputMethodQuery(Qt::ImCursorPosition).toInt(), 4);
  EXPECT_TRUE(pane.inputMethodQuery(Qt::ImEnabled).toBool());
  EXPECT_TRUE(pane.inputMethodQuery(Qt::ImCursorRectangle).toRect().isValid());

  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("测试"));
  QCoreApplication::sendEvent(&pane, &commit);
  EXPECT_EQ(logLines(), (Lines{"DI0=测试01 "}));
  // Input methods count UTF-16 units: 4 + 2 = 6. In the log's own byte offsets the cursor would be
  // at 4 + 6 = 10, so the pane has to convert between the two.
  EXPECT_EQ(pane.inputMethodQuery(Qt::ImCursorPosition).toInt(), 6);

  // The input method replaces the two characters before the cursor.
  QInputMethodEvent replace;
  // The start -2 is relative to the cursor and the length 2 is in UTF-16 units, so the six bytes
  // of "测试" are replaced.
  replace.setCommitString(QStringLiteral("检验"), -2, 2);
  QCoreApplication::sendEvent(&pane, &replace);
  EXPECT_EQ(logLines(), (Lines{"DI0=检验01 "}));
}

// ---- undo and redo ----

TEST_F(LogPaneTest, UndoBringsBackALogWipedBySelectAllAndOneKey) {
  show();
  for (const char* line : {"AI0=4.000", "AI1=20.000", "DO1=01 "}) pane.appendLine(line);
  pane.setFocus();
  press(&pane, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(&pane, "x");
  EXPECT_EQ(logLines(), (Lines{"x"}));
  // These lines arrive after the wipe and before its undo, so undo has to put the old text in
  // front of them.
  pane.appendLine(kSendLine);
  pane.appendLine("AI0=5.000");

  press(&pane, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(logLines(), (Lines{"AI0=4.000", "AI1=20.000", "DO1=01 ", kSendLine, "AI0=5.000"}))
      << "the wiped lines are back, and the program's lines stay after them, in order";
  press(&pane, Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(logLines(), (Lines{"x", kSendLine, "AI0=5.000"}));
  press(&pane, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(logLines(), (Lines{"x", kSendLine, "AI0=5.000"})) << "nothing left to redo";
  // The first of the two undoes the wipe again. The second finds no step and must leave the log
  // alone, appended lines included.
  press(&pane, Qt::Key_Z, Qt::ControlModifier);
  press(&pane, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(logLines(), (Lines{"AI0=4.000", "AI1=20.000", "DO1=01 ", kSendLine, "AI0=5.000"}))
      << "the program's lines are no undo steps";
}

TEST_F(LogPaneTest, UndoRestoresAnOperatorsDeletionAndTypingInSteps) {
  show();
  for (const char* line : {"first", "second", "third"}) pane.appendLine(line);
  // Delete from inside "first" to inside "third".
  pane.setCursorPosition({0, 2});
  // The argument true keeps the anchor, so the selection runs from {0, 2} to {2, 3}. Deleting it
  // joins "fi" and "rd".
  pane.setCursorPosition({2, 3}, true);
  press(&pane, Qt::Key_Delete);
  EXPECT_EQ(logLines(), (Lines{"fird"}));
  QTest::keyClicks(&pane, "abc");
  // A program line that comes after the typing must not become a step or split "abc".
  pane.appendLine("program");
  EXPECT_EQ(logLines(), (Lines{"fiabcrd", "program"}));
  EXPECT_TRUE(pane.canUndo());
  pane.undo();
  EXPECT_EQ(logLines(), (Lines{"fird", "program"})) << "typed characters go back as one step";
  pane.undo();
  EXPECT_EQ(logLines(), (Lines{"first", "second", "third", "program"}));
  EXPECT_FALSE(pane.canUndo());
  // Redo goes forward in the order of the edits: the deletion first, then the typed characters.
  pane.redo();
  pane.redo();
  EXPECT_EQ(logLines(), (Lines{"fiabcrd", "program"}));
  // A new edit after an undo drops what could be redone.
  pane.undo();
  QTest::keyClicks(&pane, "Z");
  EXPECT_FALSE(pane.canRedo());
}

// Deleting all leaves an empty text that belongs to the operator's edit. "next" has to go below
// it; otherwise undo would bring "only" back into the same line.
TEST_F(LogPaneTest, OperatorEditsOfAnEmptiedPaneStayApartFromLaterLines) {
  show();
  pane.appendLine("only");
  pane.selectAll();
  press(&pane, Qt::Key_Delete);
  pane.appendLine("next");
  pane.undo();
  EXPECT_EQ(logLines(), (Lines{"only", "next"}));
}

TEST_F(LogPaneTest, UndoOfAWipeAcrossManyChunksKeepsEveryLine) {
  Lines expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "2026-12-15 10:00:00 line " + std::to_string(i);
    pane.appendLine(line);
    expected.push_back(line);
  }
  pane.setCursorPosition({100, 5});
  pane.setCursorPosition({19000, 7}, true);
  pane.cut();
  EXPECT_EQ(pane.lineCount(), 1100U);
  pane.appendLine("after");
  expected.emplace_back("after");
  pane.undo();
  EXPECT_EQ(logLines(), expected);
}

// ---- find ----

struct FindCase {
  // The place at is compared only when found is true, so misses leave it empty.
  const char* name;
  LogPos from;
  const char* text;
  bool backwards;
  bool matchCase;
  bool found;
  LogPos at;  // where the selected match begins
};
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class LogFindTest : public PaneTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(LogFindTest, SelectsTheMatch) {
  show();
  for (const char* line : {"AI0=4.000", "CRC校验失败！", "DO1=01 ", "ai0=5.000", "DO1=00 "}) pane.appendLine(line);
  pane.setCursorPosition(GetParam().from);
  const bool found = pane.find(QString::fromUtf8(GetParam().text), GetParam().backwards, GetParam().matchCase);
  ASSERT_EQ(found, GetParam().found);
  if (!found) {
    // A miss must leave the cursor where it was and select nothing, so the operator does not lose
    // the place.
    EXPECT_FALSE(pane.hasSelection());
    EXPECT_EQ(pane.cursorPosition(), GetParam().from);
    return;
  }
  EXPECT_EQ(pane.anchorPosition(), GetParam().at);
  // Compared in upper case, because a search in any case selects the log's own spelling and not
  // the one asked for.
  EXPECT_EQ(pane.selectedText().toUpper(), QString::fromUtf8(GetParam().text).toUpper());
  EXPECT_TRUE(pane.isLineInView(pane.cursorPosition().line));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFindTest,
    ::testing::Values(FindCase{"next", {0, 0}, "DO1", false, true, true, {2, 0}},
                      FindCase{"next_after_the_cursor", {2, 1}, "DO1", false, true, true, {4, 0}},
                      FindCase{"wraps_to_the_start", {4, 1}, "DO1", false, true, true, {2, 0}},
                      FindCase{"previous", {4, 0}, "DO1", true, true, true, {2, 0}},
                      FindCase{"previous_wraps_to_the_end", {1, 0}, "DO1", true, true, true, {4, 0}},
                      FindCase{"match_case_skips_lower_case", {0, 1}, "AI0", false, true, true, {0, 0}},
                      FindCase{"any_case", {0, 1}, "AI0", false, false, true, {3, 0}},
                      FindCase{"any_case_backwards", {4, 0}, "Ai0", true, false, true, {3, 0}},
                      FindCase{"any_case_past_near_misses", {0, 0}, "do1=00", false, false, true, {4, 0}},
                      FindCase{"any_case_backwards_past_near_misses", {4, 7}, "do1=01", true, false, true, {2, 0}},
                      FindCase{"chinese", {0, 0}, "校验", false, false, true, {1, 3}},
                      FindCase{"miss", {2, 2}, "DO2", false, false, false, {}},
                      FindCase{"miss_backwards", {2, 2}, "失败了", true, true, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogPaneTest, FindBarOpensWithCtrlFAndFindsWithEnter) {
  show();
  for (const char* line : {"AI0=4.000", "DO1=01 ", "DO1=00 "}) pane.appendLine(line);
  pane.setFocus();
  press(&pane, Qt::Key_F, Qt::ControlModifier);
  LogFindBar* bar = pane.findBar();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_LE(bar->geometry().bottom(), pane.height());
  QTest::keyClicks(bar->text, "DO1");
  press(bar->text, Qt::Key_Return);
  EXPECT_EQ(pane.anchorPosition(), (LogPos{1, 0}));
  // The same key moves on to the next match, because the first one left the cursor behind its end.
  press(bar->text, Qt::Key_Return);
  EXPECT_EQ(pane.anchorPosition(), (LogPos{2, 0}));
  // The current match ends at the cursor, so a backward search must look before the selection;
  // otherwise it would find {2, 0} again.
  press(bar->text, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(pane.anchorPosition(), (LogPos{1, 0}));
  bar->text->setText(QStringLiteral("nothing"));
  press(bar->text, Qt::Key_Return);
  EXPECT_EQ(bar->status->text(), QStringLiteral("未找到"));
  press(bar->text, Qt::Key_Escape);
  EXPECT_FALSE(bar->isVisible());
}

// ---- save ----

TEST_F(LogPaneTest, SaveWritesEveryLineAsShown) {
  QTemporaryDir dir;
  pane.appendLine(kSendLine);
  pane.appendLine("CRC校验失败！");
  const QString path = dir.filePath(QStringLiteral("log.txt"));
  QString suggested;
  // Takes the place of the file dialog: it receives the suggested name and returns the chosen
  // path. The lambda refers to locals of this test, so the pane must not save after the test ends.
  pane.chooseSaveFile = [&](const QString& name) {
    suggested = name;
    return path;
  };
  std::vector<QString> shown;
  pane.showSaveError = [&](const QString& reason) { shown.push_back(reason); };
  pane.saveLog();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The last line gets a newline too. The file is read without text mode, so a carriage return
  // would show up as a difference.
  EXPECT_EQ(file.readAll().toStdString(), std::string(kSendLine) + "\nCRC校验失败！\n");
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^kqt5706-log-\\d{8}-\\d{6}\\.txt$")).match(suggested).hasMatch())
      << suggested.toStdString();
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("log.txt")})
      << "no temporary file is left behind";
}

struct FailedSaveCase {
  const char* name;
  const char* target;  // relative to a fresh folder holding "kept.txt" and the folder "folder"
};
void PrintTo(const FailedSaveCase& c, std::ostream* os) { *os << c.name; }

class FailedSaveTest : public PaneTest, public ::testing::WithParamInterface<FailedSaveCase> {};

// The fresh folder is listed before and after the attempt, which catches leftovers of a failed
// save as well as lost entries. The file's contents are compared separately, since a listing would
// not show a truncated file.
TEST_P(FailedSaveTest, ShowsTheReasonAndLeavesPaneAndFilesAsTheyWere) {
  QTemporaryDir dir;
  {
    // The block closes the file, so its contents are on disk before the save is attempted.
    QFile kept(dir.filePath(QStringLiteral("kept.txt")));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("old contents\n");
  }
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
  const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  pane.appendLine("AI0=4.000");
  const QString path = dir.filePath(QString::fromUtf8(GetParam().target));
  pane.chooseSaveFile = [&](const QString&) { return path; };
  std::vector<QString> shown;
  pane.showSaveError = [&](const QString& reason) { shown.push_back(reason); };
  pane.saveLog();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_TRUE(
      shown[0].startsWith(QStringLiteral("日志未能保存到 ") + QDir::toNativeSeparators(path) + QStringLiteral("：")))
      << shown[0].toStdString();
  // The last 1 is the full-width colon, a single UTF-16 unit, so a longer message means that text
  // follows it.
  EXPECT_GT(shown[0].size(), QStringLiteral("日志未能保存到 ").size() + path.size() + 1) << "a reason follows";
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
  QFile kept(dir.filePath(QStringLiteral("kept.txt")));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll().toStdString(), "old contents\n");
  EXPECT_EQ(logLines(), (Lines{"AI0=4.000"}));
}

// The three targets fail for different causes: the name is taken by a folder, the parent does not
// exist, and the parent is a file.
INSTANTIATE_TEST_SUITE_P(Cases, FailedSaveTest,
                         ::testing::Values(FailedSaveCase{"target_is_a_folder", "folder"},
                                           FailedSaveCase{"folder_is_missing", "missing/log.txt"},
                                           FailedSaveCase{"parent_is_a_file", "kept.txt/log.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
struct CutShortCase {
  const char* name;
  bool targetExists;
};
void PrintTo(const CutShortCase& c, std::ostream* os) { *os << c.name; }

// Checks a failure in the middle of writing, where the cases above cannot even create the target.
// EFBIG is the POSIX error for a write beyond the file size limit.
class SaveCutShortTest : public PaneTest, public ::testing::WithParamInterface<CutShortCase> {};

TEST_P(SaveCutShortTest, SaysTheSystemsReasonAndLeavesNoPartialFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("log.txt"));
  if (GetParam().targetExists) {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents\n");
  }
  // The listing is empty for a new target and holds log.txt for an existing one; either must be
  // the same after the failure.
  const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  // About 300 KB of log against a limit of 100 000 bytes: the write stops part-way, mid-chunk.
  for (int i = 0; i < 3000; ++i) pane.appendLine(kReceiveLine);
  QString error;
  bool saved = true;
  {
    // The inner block confines the limit to the save itself, so the checks below run without it.
    const FileSizeLimit limit(100'000);
    saved = pane.saveTo(path, &error);
  }
  EXPECT_FALSE(saved);
  const QString system = QString::fromLocal8Bit(std::strerror(EFBIG));
  // Qt may give the system's message as it is or in its own translation, so both are accepted.
  EXPECT_TRUE(error == system || error == QCoreApplication::translate("QIODevice", std::strerror(EFBIG)))
      << error.toStdString();
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before) << "no partial file";
  if (GetParam().targetExists) {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // Writing straight into the target would have truncated it. The old contents survive only if
    // the target is replaced after a complete write.
    EXPECT_EQ(old.readAll().toStdString(), "old contents\n");
  }

  // The same failure from the menu's command is shown with that reason.
  std::vector<QString> shown;
  pane.chooseSaveFile = [&](const QString&) { return path; };
  pane.showSaveError = [&](const QString& reason) { shown.push_back(reason); };
  {
    const FileSizeLimit limit(100'000);
    pane.saveLog();
  }
  ASSERT_EQ(shown.size(), 1U);
  // Reuses the reason that saveTo gave above, so the command has to pass on that same text and not
  // one of its own.
  EXPECT_EQ(shown[0], QStringLiteral("日志未能保存到 %1：%2").arg(QDir::toNativeSeparators(path), error));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

INSTANTIATE_TEST_SUITE_P(Targets, SaveCutShortTest,
                         ::testing::Values(CutShortCase{"new_file", false}, CutShortCase{"existing_file", true}),
                         [](const auto& info) { return std::string(info.param.name); });

#endif  // !defined(_WIN32)

// Single-digit hour, minute and second show the padding: 9:05:07 becomes 090507, which keeps names
// the same length and sorted by time.
TEST(LogPaneNameTest, DefaultSaveNameCarriesDateAndTime) {
  const QDateTime at(QDate(2026, 12, 15), QTime(9, 5, 7));
  EXPECT_EQ(LogPane::defaultSaveName(at), QStringLiteral("kqt5706-log-20261215-090507.txt"));
}

// ---- the context menu ----

TEST_F(LogPaneTest, ContextMenuOffersTheEditsInChinese) {
  pane.appendLine("AI0=4.000");
  // Paste is enabled only with text on the clipboard, which other tests share, so it is set here
  // and not left to chance.
  QGuiApplication::clipboard()->setText(QStringLiteral("x"));
  // The caller owns the menu. The reset calls below delete the old one together with its actions,
  // so no action pointer may be kept across them.
  std::unique_ptr<QMenu> menu(pane.createContextMenu());
  QStringList texts;
  QStringList enabled;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    texts << action->text();
    if (action->isEnabled()) enabled << action->text();
  }
  EXPECT_EQ(texts, (QStringList{"撤销", "重做", "剪切", "复制", "粘贴", "删除", "全选", "查找…", "保存日志…"}));
  EXPECT_EQ(enabled, (QStringList{"粘贴", "全选", "查找…", "保存日志…"})) << "nothing selected, nothing to undo";

  pane.selectAll();
  menu.reset(pane.createContextMenu());
  for (QAction* action : menu->actions()) {
    if (action->text() == QStringLiteral("删除")) action->trigger();
  }
  // A pane emptied by the operator counts as having no lines at all, not one empty line.
  EXPECT_EQ(logLines(), Lines{});
  menu.reset(pane.createContextMenu());
  for (QAction* action : menu->actions()) {
    if (action->text() == QStringLiteral("撤销")) {
      EXPECT_TRUE(action->isEnabled());
      action->trigger();
    }
  }
  EXPECT_EQ(logLines(), (Lines{"AI0=4.000"}));
}

// ---- a babbling unit's megabyte line ----

TEST_F(LogPaneTest, MegabyteLineIsKeptWholeAndLaidOutOnlyInPieces) {
  show();
  std::string huge;
  // A million rounds of three characters give 3,000,000 bytes. The largest product, about
  // 13,000,000, still fits an int.
  for (int i = 0; i < 1'000'000; ++i) {
    static const char* const kHex = "0123456789ABCDEF";
    huge += kHex[(i * 7) % 16];
    huge += kHex[(i * 13) % 16];
    huge += ' ';
  }
  const std::string line = "2026-12-15 10:00:00 接收：" + huge;
  pane.appendLine(line);
  pane.appendLine("AI0=4.000");
  pane.grab();
  EXPECT_TRUE(pane.isLineInView(1));
  // The cap on one piece holds whatever the length of the line; laying out the 3 MB as a whole
  // would block the pane. The next check shows that the pieces exist only for display and the text
  // stays in one line.
  EXPECT_LE(pane.longestLaidOut(), static_cast<int>(LogPane::kPieceBytes));
  EXPECT_EQ(pane.line(0), line);

  // Moving through it lays out only pieces too.
  pane.setCursorPosition({0, 0});
  // End and Page Up go from one part of the huge line to another, where finding the right row
  // could tempt the pane to lay out all that lies before it.
  press(&pane, Qt::Key_End);
  press(&pane, Qt::Key_PageUp);
  press(&pane, Qt::Key_End, Qt::ControlModifier);
  pane.grab();
  EXPECT_LE(pane.longestLaidOut(), static_cast<int>(LogPane::kPieceBytes));
  // Ctrl+End lands behind the 9 bytes of the short last line.
  EXPECT_EQ(pane.cursorPosition(), (LogPos{1, 9}));
}

}  // namespace
}  // namespace kqt::test
