/*
 * Drives the console's main window over a test link and a clock moved by hand, and checks what its
 * diagnostics window then shows about the line, the relays, the input channels, the recording and
 * the trend. A request goes out through a click, the test moves the clock and hands the unit's
 * bytes to the link, and a timer tick lets the console decode them. The counts and states are kept
 * by a model that outlives a closed window, so several tests build or reopen the window after the
 * events and expect them to be there. Table rows and columns are addressed by number, counted from
 * 0.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QHeaderView>

#include <QTabBar>
#include <QTest>

#include <fstream>
#include <sstream>

#include "link/openfailure.h"
#include "protocol/frames.h"
#include "tests/support/hexbytes.h"
#include "tests/diagnostics/frames.h"
#include "tests/sim/simprocess.h"
#include "tests/support/filesizelimit.h"
#include "tests/ui/windowfixture.h"
#include "ui/diagnostics/diagnosticswindow.h"

namespace kqt::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Adds the unit's side of the conversation to the window fixture. Tests call openPort() first
// where requests have to go out, then pair read() with answer(), or leave out the answer to play a
// silent unit.
class DiagnosticsInTheConsole : public WindowTest {
 protected:
  diag::Diagnostics& diagnostics() { return window.diagnostics(); }
  // Opens the window directly, without the button or F12. The pointer is null until showWindow()
  // has run, so the order of the two lines matters; a second call shows the existing window again.
  diag::DiagnosticsWindow& shown() {
    diagnostics().showWindow();
    return *diagnostics().window();
  }
  // The unit's answer reaches the port, which tells the window through the link's notice, and
  // the next poll tick takes it.
  void answer(const Bytes& bytes, diag::Millis after = 30ms) {
    // The clock moves before the bytes arrive, so the arrival falls `after` later than the last
    // request. That distance is what the response times are worked out from.
    clock.advance(after);
    link.arrive(bytes);
    // A failed ASSERT leaves this helper but not the test that called it. It stands here so that
    // an unset callback is reported instead of being called on the next line.
    ASSERT_TRUE(link.onData) << "the window listens for arrivals";
    link.onData(static_cast<int>(bytes.size()));
    tick(window.Timer1);
  }
  void read() { click(window.BitBtn1); }
  // A unit answering in 700 ms under the 500 ms auto read: three answers, each after the next read.
  void answerEachReadAfterTheNext() {
    read();
    // The first read is left open for 500 ms, then the loop sends another and lets 200 ms pass:
    // the first answer arrives 700 ms after its own read but 200 ms after the latest one. Four
    // reads and three answers result, so one read is still open at the end.
    clock.advance(500ms);
    for (int i = 0; i < 3; ++i) {
      read();
      answer(readAnswer(kTypicalAi), 200ms);
      clock.advance(240ms);
    }
  }
  // A table's cell as shown: its tab is brought to the front first (only the front one is kept up to date).
  static QString cell(QTableWidget* table, int row, int column) {
    // QTabWidget keeps its pages in an inner stacked widget, hence three steps up: page, stack,
    // tab widget. For a table that sits elsewhere the cast gives null and the cell is read as it
    // stands.
    auto* tabs = qobject_cast<QTabWidget*>(table->parentWidget()->parentWidget()->parentWidget());
    if (tabs != nullptr) tabs->setCurrentWidget(table->parentWidget());
    return table->item(row, column)->text();
  }
};

TEST_F(DiagnosticsInTheConsole, ButtonSitsInTheTabStripCornerClearOfAutoRead) {
  EXPECT_EQ(window.diagnosticsButton->text(), "诊断");
  EXPECT_EQ(window.PageControl1->cornerWidget(Qt::TopRightCorner), window.cornerTools);
  EXPECT_EQ(window.diagnosticsButton->parentWidget(), window.cornerTools);
  // Positions and visibility mean something once the window is shown and the layout has run, so
  // pending events are processed before anything is measured.
  window.show();
  QCoreApplication::processEvents();
  EXPECT_GT(window.diagnosticsButton->x(), window.findDeviceButton->x()) << "at the right end of the corner";
  EXPECT_TRUE(window.diagnosticsButton->isVisible());
  // Qt gives a widget's geometry relative to its parent. The button lies deeper, in the corner
  // widget, so it is mapped into Panel2 before it is compared with the check box; for the same
  // reason the tab bar's bottom gets the tab control's y added below.
  const QRect button(window.diagnosticsButton->mapTo(window.Panel2, QPoint(0, 0)), window.diagnosticsButton->size());
  EXPECT_FALSE(button.intersects(window.CheckBox3->geometry()));
  EXPECT_GT(button.left(), window.CheckBox3->geometry().right());
  EXPECT_LE(button.bottom(), window.PageControl1->tabBar()->geometry().bottom() + window.PageControl1->y());
  EXPECT_EQ(window.PageControl1->height(), 488) << "the tab control keeps its height";
  EXPECT_EQ(diagnostics().window(), nullptr) << "nothing is built until it is asked for";
}

// Why "打开串口" failed stands under the unit's state, also in a window made after the failure,
// and goes once an opening succeeds.
TEST_F(DiagnosticsInTheConsole, ShowsWhyTheLatestOpeningFailed) {
  link.openException = std::make_exception_ptr(
      EOpenError("Unable to open port. (/dev/ttyS0: Device or resource busy)", OpenFailure::Busy, "/dev/ttyS0"));
  click(window.Button1);
  // ASSERT, because the point of the first half is lost otherwise: with no window at the time of
  // the failure, the label can get its text only from a reason that was kept elsewhere.
  ASSERT_EQ(diagnostics().window(), nullptr);
  diag::DiagnosticsWindow& diagnosticsWindow = shown();
  EXPECT_TRUE(diagnosticsWindow.openFailureLabel->isVisible());
  EXPECT_EQ(diagnosticsWindow.openFailureLabel->text(), QStringLiteral("打开失败：") + window.openFailureReason());
  EXPECT_THAT(diagnosticsWindow.openFailureLabel->text().toStdString(), HasSubstr("/dev/ttyS0 正被其他程序占用"));

  // With the exception gone the same button opens the port. The window stays open from here on, so
  // the label has to follow both the success and the next failure by itself.
  link.openException = nullptr;
  click(window.Button1);
  EXPECT_FALSE(diagnosticsWindow.openFailureLabel->isVisible());
  EXPECT_EQ(diagnosticsWindow.openFailureLabel->text(), "");

  link.openException = std::make_exception_ptr(EOpenError(
      "Unable to open port. (/dev/ttyUSB9: No such file or directory)", OpenFailure::NoSuchDevice, "/dev/ttyUSB9"));
  click(window.Button1);
  EXPECT_TRUE(diagnosticsWindow.openFailureLabel->isVisible()) << "an open window follows the next failure";
  EXPECT_THAT(diagnosticsWindow.openFailureLabel->text().toStdString(), HasSubstr("/dev/ttyUSB9"));
}

TEST_F(DiagnosticsInTheConsole, ButtonAndF12OpenOneNonModalWindowThatKeepsItsPlace) {
  window.show();
  click(window.diagnosticsButton);
  diag::DiagnosticsWindow* diagnosticsWindow = diagnostics().window();
  ASSERT_NE(diagnosticsWindow, nullptr);
  EXPECT_TRUE(diagnosticsWindow->isVisible());
  EXPECT_EQ(diagnosticsWindow->windowTitle(), "通信诊断");
  EXPECT_FALSE(diagnosticsWindow->isModal());
  EXPECT_TRUE(diagnosticsWindow->isWindow());
  EXPECT_NE(diagnosticsWindow->minimumSize(), diagnosticsWindow->maximumSize()) << "resizable";

  // A size and place unlike the defaults, so that a window rebuilt or reset on reopening would be
  // noticed.
  diagnosticsWindow->setGeometry(40, 50, 700, 600);
  const QRect place = diagnosticsWindow->geometry();
  diagnosticsWindow->close();
  EXPECT_FALSE(diagnosticsWindow->isVisible());
  window.activateWindow();
  // Key presses trigger a shortcut when its window is active, and activation arrives from the
  // window system some time after it is requested. Without the wait F12 could be lost.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_F12);
  EXPECT_EQ(diagnostics().window(), diagnosticsWindow) << "the same window, not a new one";
  EXPECT_TRUE(diagnosticsWindow->isVisible());
  // Position is left out of the comparison, since a window system may place a reopened window
  // differently; the size has to survive.
  EXPECT_EQ(diagnosticsWindow->geometry().size(), place.size());
}

TEST_F(DiagnosticsInTheConsole, CountersKeepCountingWhileTheWindowIsClosed) {
  openPort();
  diag::DiagnosticsWindow& w = shown();
  w.close();
  read();
  // The default 30 ms gives the time checked below: a read request is 8 bytes of 10 bits each, 80
  // bits at 9600 bit/s or 8.33 ms, counted as 9, and 30 - 9 leaves 21 ms.
  answer(readAnswer(kTypicalAi));
  read();
  // The second read gets no answer within this second, which makes one decoded answer and one
  // missing answer out of two reads. The same second is the age of the values in the main window.
  clock.advance(1000ms);
  w.show();
  EXPECT_EQ(cell(w.lineTable, 0, 1), "2");  // reads
  EXPECT_EQ(cell(w.lineTable, 4, 1), "1");  // decoded
  EXPECT_EQ(cell(w.lineTable, 8, 1), "1");  // no answer
  // The answer's first byte 30 ms after the write, the request 9 ms on the line at 9600 8N1.
  EXPECT_EQ(cell(w.lineTable, 13, 1), "21 ms");
  EXPECT_THAT(w.lineTable->item(13, 0)->toolTip().toStdString(), HasSubstr("从请求的最后一个字节离开线路"));
  EXPECT_THAT(w.lineTable->item(14, 1)->toolTip().toStdString(), HasSubstr("到应答的第一个字节"));
  EXPECT_EQ(w.stateLabel->text(), "无应答");
  EXPECT_THAT(w.stateDetail->text().toStdString(), HasSubstr("连续 1 次"));
  EXPECT_EQ(w.ageLabel->text(), "主窗口数值已有 1 秒");
  EXPECT_TRUE(errors.empty());
}

TEST_F(DiagnosticsInTheConsole, StateInWordsAndColour) {
  diag::DiagnosticsWindow& w = shown();
  EXPECT_EQ(w.stateLabel->text(), "端口关闭");
  openPort();
  // The clock and the model move without the window being told, so the tests ask it to redraw
  // before they look at its labels.
  w.refresh();
  EXPECT_EQ(w.stateLabel->text(), "等待应答");
  read();
  answer(readAnswer(kTypicalAi));
  w.refresh();
  EXPECT_EQ(w.stateLabel->text(), "在线");
  const QColor online = w.stateLabel->palette().color(QPalette::Window);
  read();
  clock.advance(1000ms);
  w.refresh();
  EXPECT_EQ(w.stateLabel->text(), "无应答");
  // The colour is compared with the one seen while online, not with a fixed value, so the palette
  // may change as long as the two states stay distinguishable.
  EXPECT_NE(w.stateLabel->palette().color(QPalette::Window), online);
}

// A unit answering in 700 ms under the 500 ms auto read: every answer comes after the next read.
TEST_F(DiagnosticsInTheConsole, UnitSlowerThanThePollIsSaidToBeAndGetsNoTimes) {
  openPort();
  diag::DiagnosticsWindow& w = shown();
  answerEachReadAfterTheNext();
  w.refresh();
  EXPECT_EQ(w.stateLabel->text(), "在线（应答慢于轮询）");
  EXPECT_THAT(w.stateDetail->text().toStdString(), HasSubstr("连续 3 次"));
  EXPECT_EQ(cell(w.lineTable, 4, 1), "3");  // decoded
  // A late answer still counts as an answer: three are decoded and none is missing. An answer that
  // arrives with two reads open cannot be tied to one of them for certain, so the time column
  // keeps its dash.
  EXPECT_EQ(cell(w.lineTable, 8, 1), "0");  // no answer
  EXPECT_EQ(cell(w.lineTable, 13, 1), "—") << "no answer's time is known";
}

// The longest state word and the times stand whole at the window's first size and at the
// smallest the operator can drag it to.
TEST_F(DiagnosticsInTheConsole, StateWordAndTimesFitAtEverySizeTheWindowTakes) {
  openPort();
  diag::DiagnosticsWindow& w = shown();
  click(window.Button3);  // a relay commanded and confirmed: times in the relay table
  answer(fromHex("01 10 00 14 00 01 41 CD"));
  answerEachReadAfterTheNext();
  w.refresh();
  ASSERT_EQ(w.stateLabel->text(), "在线（应答慢于轮询）");
  // Both sizes are taken when the list is built, before the first resize, so the second round does
  // not depend on the first.
  for (const QSize size : {w.size(), w.minimumSizeHint()}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    w.resize(size);
    QCoreApplication::processEvents();
    EXPECT_GE(w.stateLabel->width(), w.stateLabel->fontMetrics().horizontalAdvance(w.stateLabel->text()));
    for (const auto& [table, columns] : {std::pair<QTableWidget*, std::vector<int>>{w.relayTable, {1, 3, 6}},
                                         std::pair<QTableWidget*, std::vector<int>>{w.channelTable, {6}}}) {
      cell(table, 0, 0);  // brings its tab to the front, with the times in its cells
      QCoreApplication::processEvents();
      for (const int column : columns) {
        SCOPED_TRACE(table->horizontalHeaderItem(column)->text().toStdString());
        // QTableView makes sizeHintForColumn() protected while QAbstractItemView has it public;
        // the cast gives access, and the virtual call still reaches the table's own version. Cell
        // and header are measured separately because either can be the wider one.
        EXPECT_GE(table->columnWidth(column), static_cast<const QAbstractItemView*>(table)->sizeHintForColumn(column));
        EXPECT_GE(table->columnWidth(column), table->horizontalHeader()->sectionSizeHint(column));
      }
    }
  }
  // Guards the width checks above: a column holding nothing but dashes would fit at nearly any
  // size and prove nothing.
  EXPECT_NE(cell(w.relayTable, 0, 1), "—") << "a time to measure";
}

// The decoder turns rocker 1 on and its handler writes that state back at once: the window shows
// it as the console's write-back, not as a command, and the read as its confirmation.
TEST_F(DiagnosticsInTheConsole, WriteBackIsShownApartFromCommandsAndTheReadConfirmsIt) {
  openPort();
  read();
  answer(readAnswer(kTypicalAi, {}, {1, 0, 0, 0}));
  // The first write is the read request, the second the write-back caused by decoding its answer.
  // ASSERT keeps the index on the next line within the vector.
  ASSERT_EQ(link.writes.size(), 2U);
  EXPECT_EQ(link.writes[1], BuildRelayWriteRequest(1, 1, true));

  diag::DiagnosticsWindow& w = shown();
  EXPECT_EQ(w.relayTable->horizontalHeaderItem(5)->text(), "回写");
  EXPECT_EQ(cell(w.relayTable, 0, 0), "—") << "the operator commanded nothing";
  EXPECT_EQ(cell(w.relayTable, 0, 5), "开");
  EXPECT_NE(cell(w.relayTable, 0, 6), "—");
  EXPECT_EQ(cell(w.relayTable, 0, 2), "开");
  EXPECT_EQ(cell(w.relayTable, 0, 4), "读取");
  EXPECT_EQ(cell(w.relayTable, 1, 0), "—");
  EXPECT_EQ(cell(w.relayTable, 1, 5), "—");
  EXPECT_EQ(cell(w.relayTable, 1, 2), "关");
  EXPECT_EQ(cell(w.lineTable, 1, 1), "1") << "the write-back counts as a relay write";

  // The echo of the write-back arrives after the read, so the confirmation changes from the read
  // to that echo: the latest evidence is the one shown.
  answer(withCrc("01 10 00 14 00 01"));
  w.refresh();
  EXPECT_EQ(cell(w.relayTable, 0, 4), "回写的回显");
}

// The operator flips DO1 on by hand; the unit echoes the write but keeps reporting DO1 off. The
// next read turns the rocker back and its handler writes "off" back: the operator's "on" stays
// the command, the write-back shows beside it, and after two reads the row is red.
TEST_F(DiagnosticsInTheConsole, OperatorsFailedSwitchStaysRedWhateverTheWriteBacksDo) {
  openPort();
  diag::DiagnosticsWindow& w = shown();
  // The relay tab stays in front for the whole test, which keeps its table up to date. The cells
  // can therefore be read straight from the items after refresh().
  w.tabs->setCurrentWidget(w.relayTable->parentWidget());
  const QColor plain = w.relayTable->item(0, 0)->background().color();

  click(window.iSwitchRocker1);
  ASSERT_TRUE(window.iSwitchRocker1->Active());
  answer(withCrc("01 10 00 14 00 01"));
  w.refresh();
  EXPECT_EQ(w.relayTable->item(0, 0)->text(), "开");
  EXPECT_EQ(w.relayTable->item(0, 4)->text(), "回显");

  read();
  // The unit reports relay 1 off although the operator's "on" was echoed. Decoding this turns the
  // rocker back and sends "off"; the second echo below belongs to that write.
  answer(readAnswer(kTypicalAi, {}, {0, 0, 0, 0}));
  EXPECT_FALSE(window.iSwitchRocker1->Active()) << "the read turned the rocker back";
  answer(withCrc("01 10 00 14 00 01"));
  w.refresh();
  EXPECT_EQ(w.relayTable->item(0, 0)->text(), "开");
  EXPECT_EQ(w.relayTable->item(0, 5)->text(), "关");
  EXPECT_EQ(w.relayTable->item(0, 2)->text(), "关");
  EXPECT_EQ(w.relayTable->item(0, 4)->text(), "回写的回显");
  EXPECT_EQ(w.relayTable->item(0, 0)->background().color(), plain) << "one read is not yet two";

  clock.advance(500ms);
  // The second read that contradicts the command. The rocker is already off by now, so no further
  // write-back follows, which is why the list of writes ends with this read.
  read();
  answer(readAnswer(kTypicalAi, {}, {0, 0, 0, 0}));
  w.refresh();
  EXPECT_EQ(w.relayTable->item(0, 0)->text(), "开");
  EXPECT_EQ(w.relayTable->item(0, 2)->text(), "关");
  EXPECT_EQ(w.relayTable->item(0, 4)->text(), "读取");
  EXPECT_EQ(w.relayTable->item(0, 0)->background().color(), QColor(240, 120, 120));

  const std::vector<Bytes> sent{BuildRelayWriteRequest(1, 1, true), BuildReadAllRequest(1),
                                BuildRelayWriteRequest(1, 1, false), BuildReadAllRequest(1)};
  EXPECT_EQ(link.writes, sent) << "on by hand, read, write-back of off, read";
  EXPECT_TRUE(errors.empty());
}

TEST_F(DiagnosticsInTheConsole, UnconfirmedRelayShowsRedAfterTwoReads) {
  openPort();
  diag::DiagnosticsWindow& w = shown();
  w.tabs->setCurrentWidget(w.relayTable->parentWidget());
  click(window.Button7);  // relay 3 on; the unit stays silent
  const QColor plain = w.relayTable->item(2, 0)->background().color();
  // Here the reads themselves go unanswered: the second passes after the unit has had a full
  // second to reply to each, and the row turns red without the unit ever having reported a state
  // for relay 3. Row 2 is relay 3, as rows count from 0.
  for (int i = 0; i < 2; ++i) {
    read();
    clock.advance(1000ms);
    w.refresh();
    if (i == 0) {
      EXPECT_EQ(w.relayTable->item(2, 0)->background().color(), plain) << "one read is not yet two";
    }
  }
  EXPECT_EQ(w.relayTable->item(2, 0)->background().color(), QColor(240, 120, 120));
}

TEST_F(DiagnosticsInTheConsole, ChannelRowsShowBandInWordsAndColour) {
  openPort();
  read();
  // One value for each band: 3.7 lies below the 4 to 20 range and 20.6 above it, without yet being
  // a fault, while 0.0 and 21.5 are a low and a high fault. NaN is shown as "nan" and called
  // invalid. The digital inputs follow the eight channels, from row 8.
  answer(readAnswer({3.7F, 12.0F, 0.0F, 21.5F, std::numeric_limits<float>::quiet_NaN(), 20.6F, 4.0F, 20.0F},
                    {1, 0, 0, 1}));
  diag::DiagnosticsWindow& w = shown();
  EXPECT_EQ(cell(w.channelTable, 0, 4), "欠量程");
  EXPECT_EQ(cell(w.channelTable, 1, 4), "正常");
  EXPECT_EQ(cell(w.channelTable, 2, 4), "断线/低故障");
  EXPECT_EQ(cell(w.channelTable, 3, 4), "高故障");
  EXPECT_EQ(cell(w.channelTable, 4, 4), "无效");
  EXPECT_EQ(cell(w.channelTable, 4, 1), "nan");
  EXPECT_EQ(cell(w.channelTable, 4, 2), "—");
  EXPECT_EQ(cell(w.channelTable, 5, 4), "超量程");
  EXPECT_EQ(cell(w.channelTable, 0, 1), "3.700");
  EXPECT_EQ(cell(w.channelTable, 8, 1), "01");
  EXPECT_EQ(cell(w.channelTable, 9, 1), "00");
  // An under-range row has to stand out from a normal one, whereas the two kinds of fault share a
  // colour.
  EXPECT_NE(w.channelTable->item(0, 0)->background(), w.channelTable->item(1, 0)->background());
  EXPECT_EQ(w.channelTable->item(2, 0)->background(), w.channelTable->item(3, 0)->background());
}

TEST_F(DiagnosticsInTheConsole, TimeoutBoxAndClearButtonReachTheModel) {
  openPort();
  diag::DiagnosticsWindow& w = shown();
  w.timeoutBox->setValue(300);
  EXPECT_EQ(diagnostics().model().answerTimeout(), 300ms);
  read();
  // The clock moves by the new limit of 300 ms, so the read counts as unanswered because of the
  // value just set in the box.
  clock.advance(300ms);
  w.refresh();
  EXPECT_EQ(cell(w.lineTable, 8, 1), "1");
  click(w.clearButton);
  // There is no refresh() after the click: clearing has to update the table in front by itself.
  EXPECT_EQ(cell(w.lineTable, 8, 1), "0");
  EXPECT_EQ(cell(w.lineTable, 0, 1), "0");
}

// Reads in binary mode, so that the "\r" before each line end survives on any platform. A file
// that cannot be opened gives an empty string, not an error.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(DiagnosticsInTheConsole, RecordingWritesARowPerDecodedAnswer) {
  TempDir dir;
  const std::string path = dir.path("rec.csv");
  openPort();
  diag::DiagnosticsWindow& w = shown();
  QString suggested;
  // Takes the place of the file dialog, which would wait for a person. It records the suggested
  // name and returns the test's path; both locals are captured by reference and outlive the click.
  w.askForFile = [&](const QString& name) {
    suggested = name;
    return QString::fromStdString(path);
  };
  click(w.recordButton);
  EXPECT_THAT(suggested.toStdString(), StartsWith("kqt5706-"));
  EXPECT_EQ(w.recordButton->text(), "停止记录");
  read();
  answer(readAnswer(kTypicalAi, {1, 0, 0, 1}));
  read();
  answer(withCrc("01 03 02 00 00 00 00 00 00 00 00"));  // too short: no row
  read();
  answer(readAnswer(kTypicalAi, {1, 0, 0, 1}));
  click(w.recordButton);
  EXPECT_EQ(w.recordButton->text(), "开始记录…");

  const std::string text = fileText(path);
  std::vector<std::string> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // Three answers arrived, one of them too short to decode, which leaves the header and two rows.
  // The label below counts the rows without the header.
  ASSERT_EQ(rows.size(), 3U) << text;
  EXPECT_EQ(rows[0], "time,AI0,AI1,AI2,AI3,AI4,AI5,AI6,AI7,DI0,DI1,DI2,DI3,DO1,DO2,DO3,DO4\r");
  // The start of a row is the time, which is left unchecked. Splitting at "\n" leaves the "\r" on
  // each line, so the comparison also fixes the line ending.
  EXPECT_THAT(rows[1], ::testing::EndsWith(",4,20,12.5,8,10,16,5.5,19,1,0,0,1,0,0,0,0\r"));
  EXPECT_THAT(w.recordLabel->text().toStdString(), HasSubstr("已记录 2 行"));
}

TEST_F(DiagnosticsInTheConsole, CancelledFileChoiceStartsNothing) {
  diag::DiagnosticsWindow& w = shown();
  // An empty name is what a cancelled dialog hands back.
  w.askForFile = [](const QString&) { return QString(); };
  click(w.recordButton);
  EXPECT_FALSE(diagnostics().recorder().recording());
  EXPECT_EQ(w.recordButton->text(), "开始记录…");
}

TEST_F(DiagnosticsInTheConsole, FailingWriteStopsTheRecordingAndSaysWhyWithoutAnErrorBox) {
  TempDir dir;
  const std::string path = dir.path("rec.csv");
  openPort();
  diag::DiagnosticsWindow& w = shown();
  w.startRecording(path);
  read();
  answer(readAnswer(kTypicalAi));
  const std::string before = fileText(path);
  {
    // The limit equals what the file already holds, so the next row cannot add a byte. The block
    // confines it to two answers: the first runs into the failing write, the second finds the
    // recording stopped.
    FileSizeLimit limit(before.size());
    read();
    answer(readAnswer(kTypicalAi));
    read();
    answer(readAnswer(kTypicalAi));
  }
  EXPECT_FALSE(diagnostics().recorder().recording());
  EXPECT_EQ(w.recordButton->text(), "开始记录…");
  EXPECT_THAT(w.recordLabel->text().toStdString(),
              StartsWith("记录已停止：文件超过系统允许的大小（" + path + "）\nFile too large"));
  EXPECT_EQ(fileText(path), before) << "the rows written before stay whole";
  EXPECT_TRUE(errors.empty()) << "no error box";
  // One answer before the limit and two under it: decoding does not depend on the recorder.
  EXPECT_EQ(diagnostics().model().statistics().decoded, 3) << "the console and the counters go on";
}

TEST_F(DiagnosticsInTheConsole, FileThatCannotBeCreatedIsSaidInTheWindow) {
  diag::DiagnosticsWindow& w = shown();
  w.startRecording("/nonexistent-folder/rec.csv");
  // The whole text is compared: the reason in words with the path, then the system's own message
  // on a second line.
  EXPECT_THAT(w.recordLabel->text().toStdString(),
              Eq("记录已停止：文件夹不存在（/nonexistent-folder/rec.csv）\nNo such file or directory"));
  EXPECT_TRUE(errors.empty());
}

TEST_F(DiagnosticsInTheConsole, TrendFollowsTheSpanAndTheLegend) {
  openPort();
  diag::DiagnosticsWindow& w = shown();
  EXPECT_EQ(w.trend->span(), std::chrono::minutes(10));
  // The choices run from short to long: index 0 is 1 minute and index 2 is 60. The 10 minutes
  // checked above are the setting a new window starts with.
  w.spanBox->setCurrentIndex(2);
  EXPECT_EQ(w.trend->span(), std::chrono::minutes(60));
  w.spanBox->setCurrentIndex(0);
  EXPECT_EQ(w.trend->span(), std::chrono::minutes(1));
  w.legend[3]->setChecked(false);
  EXPECT_FALSE(w.trend->channelShown(3));
  // A neighbouring channel is checked too, so that hiding one curve cannot pass by hiding them
  // all.
  EXPECT_TRUE(w.trend->channelShown(2));
}

}  // namespace
}  // namespace kqt::test
