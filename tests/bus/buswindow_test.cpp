/*
 * Drives the bus overview window inside the console window over a fake serial link and a fake
 * clock, and checks what the operator sees, what goes out on the line and who holds the port. A
 * test types addresses, presses start and then runs the timers by hand; the link's write hook
 * plays the units by scheduling answers on the same clock. The window's engine updates the table
 * model, which the tests read cell by cell through its roles. Starting lends the console's port to
 * the overview, and stopping or closing hands it back, so several tests follow a stop with more
 * loop time before they look at the port. Number formatting and the destruction of a console
 * during a run are tested without the fixture.
 */
#include "ui/bus/buswindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QHeaderView>
#include <QKeySequence>
#include <QShortcut>
#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "tests/bus/unitframes.h"
#include "tests/support/filesizelimit.h"
#include "tests/ui/windowfixture.h"
#include "tools/bus/buscsv.h"
#include "ui/scan/scanwindow.h"

namespace kqt::test {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The overview in the console over the fake link; units answer on their own addresses with
// values of their own, 10 ms after the request, the answer whole 56 ms later.
class BusWindowTest : public WindowTest {
 protected:
  BusWindowTest() : bus(window.busOverviewWindow()) {
    // The overview must read the same clock that schedules the link's arrivals, or response times
    // and ages would not match the simulated traffic.
    bus->setTimeSource([this] { return clock.now(); });
    window.Edit1->setText(QStringLiteral("ttyUSB3"));
    window.ComboBox1->setCurrentText(QStringLiteral("19200"));
    window.ComboBox6->setCurrentText(QStringLiteral("8E1"));
    link.onWrite = [this](const Bytes& data) {
      // The first byte of a request is the unit address. An address without a base value, or one
      // listed in silent, gets no reply, which the engine sees as a missing unit.
      const auto unit = bases.find(data.at(0));
      if (unit == bases.end() || silent.count(data.at(0)) != 0) return;
      const Bytes answer = busAnswer(data.at(0), unit->second);
      // The first byte comes alone and the rest 30 ms later, so a response time taken at the first
      // byte can be told from one taken at the end of the answer.
      link.arriveAt(clock.now() + milliseconds(10), Bytes(answer.begin(), answer.begin() + 1));
      link.arriveAt(clock.now() + milliseconds(40), Bytes(answer.begin() + 1, answer.end()));
    };
  }

  // The message loop for `duration`, 1 ms at a time: the overview's tick and the console's timers.
  void run(milliseconds duration) {
    // The clock moves first, then the timers fire, so each handler sees the new time. The
    // overview's timer is ticked only while active, as a real timer would be. Ageing is not driven
    // here: tests tick ageTimer themselves.
    for (milliseconds spent{0}; spent < duration; spent += milliseconds(1)) {
      clock.advance(milliseconds(1));
      if (bus->tickTimer()->isActive()) tick(bus->tickTimer());
      tick(window.Timer1);
      tick(window.Timer2);
      consoleGreyed = consoleGreyed &&
                      (!bus->engine().running() || (!window.Panel1->isEnabled() && !window.TabSheet1->isEnabled() &&
                                                    !window.TabSheet2->isEnabled() && window.portLent()));
    }
  }

  void startWith(const char* addresses) {
    bus->addressEdit->setText(QString::fromUtf8(addresses));
    click(bus->startButton);
  }

  [[nodiscard]] QVariant cellData(int row, int column, int role) const {
    return bus->model()->data(bus->model()->index(row, column), role);
  }
  [[nodiscard]] QString cell(int row, int column) const { return cellData(row, column, Qt::DisplayRole).toString(); }
  [[nodiscard]] QColor colour(int row, int column) const {
    const QVariant background = cellData(row, column, Qt::BackgroundRole);
    // No background from the model counts as white, so uncoloured cells can be compared like the
    // others.
    return background.isValid() ? background.value<QColor>() : QColor(Qt::white);
  }

  BusWindow* bus;
  std::map<int, float> bases{{1, 4.0F}, {2, 8.0F}, {3, 12.0F}};
  // Being in the map is what silences a unit; the bool is not looked at. Entries may be added in
  // the middle of a run.
  std::map<int, bool> silent;
  // Once false it stays false: a single millisecond in which the engine ran with the console
  // enabled or the port not lent is enough to fail the test.
  bool consoleGreyed = true;
};

TEST_F(BusWindowTest, TheToolButtonStandsLeftOfFindDeviceAndF11OpensTheWindow) {
  EXPECT_EQ(window.busOverviewButton->text(), "总线总览");
  auto* corner = window.cornerTools->layout();
  ASSERT_EQ(corner->count(), 4);
  EXPECT_EQ(corner->itemAt(0)->widget(), window.loopCheckButton);
  EXPECT_EQ(corner->itemAt(1)->widget(), window.busOverviewButton);
  EXPECT_EQ(corner->itemAt(2)->widget(), window.findDeviceButton);
  EXPECT_EQ(corner->itemAt(3)->widget(), window.diagnosticsButton);

  std::vector<QShortcut*> f11;
  for (QShortcut* shortcut : window.findChildren<QShortcut*>()) {
    if (shortcut->key() == QKeySequence(Qt::Key_F11)) f11.push_back(shortcut);
  }
  ASSERT_EQ(f11.size(), 1U) << "F11 is the overview's alone";
  EXPECT_FALSE(bus->isVisible());
  emit f11.front()->activated();
  EXPECT_TRUE(bus->isVisible());
  EXPECT_EQ(bus->windowTitle(), "总线总览");
  EXPECT_THAT(bus->portLabel->text().toStdString(), HasSubstr("ttyUSB3，19200，8E1"));
  bus->close();
}

TEST_F(BusWindowTest, RunsOnTheConsolesPortSettingsWithTheConsoleGreyedAndEveryFrameInItsLog) {
  openPort();
  // Ticked before the start, so the check of the writes below also covers what the console's own
  // timers might send.
  window.CheckBox3->setChecked(true);
  startWith("1-3");
  EXPECT_EQ(window.StatusBar1->panelText(1), "总线总览中…");
  ASSERT_TRUE(bus->engine().running());
  ASSERT_FALSE(link.openings.empty());
  EXPECT_EQ(link.openings.back().DeviceName, "ttyUSB3");
  EXPECT_EQ(link.openings.back().BaudValue(), 19200U);
  EXPECT_EQ(link.openings.back().DataControl.Parity, TParity::paEven);
  run(milliseconds(1200));
  EXPECT_TRUE(consoleGreyed);

  ASSERT_GE(link.writes.size(), 6U);
  // Write 0 goes to unit 1, write 2 to unit 3 and write 3 to unit 1 again, so a foreign or
  // repeated request would break the sequence.
  for (std::size_t i = 0; i < link.writes.size(); ++i) {
    EXPECT_EQ(link.writes[i], BuildReadAllRequest(static_cast<int>(i % 3) + 1))
        << i << ": read requests only, in turn, no auto-read of the console's";
  }
  const auto lines = logLines();
  ASSERT_GE(lines.size(), 2U);
  // Unit 1, function 03, 0x18 = 24 registers from 0, then the CRC. The answer announces 0x30 = 48
  // data bytes, two per register, and begins with 40 80 00 00, the float 4.0 that is unit 1's
  // base.
  EXPECT_EQ(lines[0], sendLine("01 03 00 00 00 18 45 C0 "));
  EXPECT_THAT(lines[1], StartsWith(receiveLine("01 03 30 40 80 00 00 ")));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("AI0=", 0) == 0; }), 0)
      << "nothing decoded into the console";

  click(bus->stopButton);
  // The stop is given loop time to finish before the port is expected closed.
  run(milliseconds(100));
  EXPECT_FALSE(bus->engine().running());
  EXPECT_FALSE(link.open);
  EXPECT_FALSE(window.portLent());
  EXPECT_TRUE(window.Panel1->isEnabled());
  EXPECT_TRUE(window.TabSheet2->isEnabled());
  EXPECT_EQ(window.StatusBar1->panelText(1), "总线总览结束（已停止），ttyUSB3已关闭");
  EXPECT_TRUE(errors.empty());
}

TEST_F(BusWindowTest, OneRowPerUnitWithItsOwnValuesStateAndCounts) {
  silent[3] = true;
  startWith("1-3");
  run(milliseconds(1100));

  ASSERT_EQ(bus->model()->rowCount(), 3);
  EXPECT_EQ(cell(0, BusTableModel::kAddressColumn), "1");
  EXPECT_EQ(cell(0, BusTableModel::kStateColumn), "在线");
  EXPECT_EQ(colour(0, BusTableModel::kStateColumn), QColor(150, 220, 150));
  EXPECT_EQ(cell(1, BusTableModel::kFirstAiColumn), "8.000");
  // The channels count up from the unit's base: unit 1 starts at 4, so its eighth channel is 4 + 7
  // = 11.
  EXPECT_EQ(cell(0, BusTableModel::kFirstAiColumn + 7), "11.000");
  // In hex, as the console's channel list shows them.
  EXPECT_EQ(cell(0, BusTableModel::kFirstDiColumn), "01");
  EXPECT_EQ(cell(0, BusTableModel::kFirstDoColumn + 3), "00");
  // The request takes 5 ms on the line at 19200 bit/s 8E1; the first byte comes 10 ms after it began.
  EXPECT_EQ(cell(0, BusTableModel::kResponseColumn), "5 ms");
  // Unit 3 is asked in each round's share for absent units, after the two that answer: its third
  // read is in flight.
  EXPECT_EQ(cell(2, BusTableModel::kStateColumn), "无应答 ×2");
  EXPECT_EQ(colour(2, BusTableModel::kStateColumn), QColor(240, 120, 120));
  EXPECT_EQ(cell(2, BusTableModel::kFirstAiColumn), "");
  EXPECT_EQ(cell(2, BusTableModel::kAgeColumn), "—");
  // Rounds start 500 ms apart, at 0, 500 and 1000 ms, so a run of 1100 ms holds three complete
  // reads of an answering unit.
  EXPECT_EQ(cell(0, BusTableModel::kReadsColumn), "3");
  EXPECT_EQ(cell(0, BusTableModel::kAnswersColumn), "3");
  EXPECT_EQ(cell(2, BusTableModel::kReadsColumn), "3");
  EXPECT_EQ(cell(2, BusTableModel::kNoAnswersColumn), "2");
  EXPECT_EQ(cell(0, BusTableModel::kCrcColumn), "0");

  // The ages move on between answers.
  const auto lastAnswer = bus->engine().units()[0].lastAnswerAt;
  ASSERT_TRUE(lastAnswer.has_value());
  // Moves the clock to exactly 3250 ms after the last answer, wherever the run ended. The age then
  // shows as 3.2 s, not 3.3 s, once the age timer has refreshed it.
  clock.advance(*lastAnswer + milliseconds(3250) - clock.now());
  tick(bus->ageTimer());
  EXPECT_EQ(cell(0, BusTableModel::kAgeColumn), "3.2 s");
}

TEST_F(BusWindowTest, AnalogueInputsAreColouredByTheirLoopBand) {
  bases = {{1, 2.5F}, {2, 20.55F}};
  startWith("1,2");
  run(milliseconds(200));
  struct Band {
    int row;
    int channel;
    QColor colour;
    const char* tip;
  };
  // With the channels counting up from the base, row 0 gives 2.5 on channel 0 and 4.5 on channel
  // 2, and row 1 gives 20.55 on channel 0 and 21.55 on channel 1. The low and the high fault share
  // one colour, so only the tooltip tells them apart.
  for (const Band& band : {Band{0, 0, {245, 170, 170}, "断线/低故障"}, Band{0, 2, {215, 240, 215}, "正常"},
                           Band{1, 0, {250, 235, 170}, "超量程"}, Band{1, 1, {245, 170, 170}, "高故障"}}) {
    const int column = BusTableModel::kFirstAiColumn + band.channel;
    EXPECT_EQ(colour(band.row, column), band.colour) << band.row << "/" << band.channel;
    EXPECT_EQ(cellData(band.row, column, Qt::ToolTipRole).toString().toStdString(), band.tip)
        << band.row << "/" << band.channel;
  }
}

TEST_F(BusWindowTest, AddressesOutOfRangeAreRefusedAndNothingIsSent) {
  // One bad entry refuses the whole text: the valid 5 in "0,5" is not polled on its own. 248 lies
  // one past the last Modbus unit address, 247.
  for (const char* text : {"0,5", "1-248", "abc", ""}) {
    startWith(text);
    EXPECT_FALSE(bus->engine().running()) << text;
    EXPECT_FALSE(bus->messageLabel->text().isEmpty()) << text;
  }
  startWith("0");
  EXPECT_THAT(bus->messageLabel->text().toStdString(), HasSubstr("地址 0 超出范围"));
  EXPECT_FALSE(window.portLent());
  EXPECT_TRUE(link.writes.empty());
}

TEST_F(BusWindowTest, ViewStopsTheOverviewAndOpensThatUnitInTheConsoleReadyToRead) {
  startWith("1-3");
  run(milliseconds(300));
  ASSERT_NE(bus->viewButton(1), nullptr);
  EXPECT_EQ(bus->viewButton(1)->text(), "查看");
  // The button is looked up by row, so row 1 is unit 2. The following 200 ms let the overview give
  // up the port and the console open it again.
  click(bus->viewButton(1));
  run(milliseconds(200));

  EXPECT_FALSE(bus->engine().running());
  EXPECT_FALSE(window.portLent());
  EXPECT_EQ(window.edmodaddr->text(), "2");
  EXPECT_EQ(window.SlaveAddress, 2);
  EXPECT_TRUE(link.open);
  EXPECT_EQ(link.settings.DeviceName, "ttyUSB3");
  EXPECT_EQ(link.settings.BaudValue(), 19200U);
  EXPECT_EQ(window.StatusBar1->panelText(1), "ttyUSB3打开成功,BaudRate=19200,参数=8E1");

  // Drops the overview's requests, so that the last write checked below can only come from the
  // console's read button.
  link.writes.clear();
  click(window.BitBtn1);
  ASSERT_FALSE(link.writes.empty());
  EXPECT_EQ(link.writes.back(), BuildReadAllRequest(2));
  EXPECT_TRUE(errors.empty());
}

TEST_F(BusWindowTest, RecordsOneRowPerAnswerWithTheAddressFirst) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bus.csv"));
  QString suggested;
  bus->askForFile = [&](const QString& name) {
    suggested = name;
    return path;
  };
  silent[3] = true;
  // Recording begins before the overview does, so the very first answer already has its row.
  click(bus->recordButton);
  EXPECT_THAT(suggested.toStdString(), StartsWith("kqt5706-"));
  EXPECT_EQ(bus->recordButton->text(), "停止记录");
  startWith("1-3");
  run(milliseconds(1100));
  click(bus->recordButton);
  EXPECT_EQ(bus->recordButton->text(), "开始记录…");

  // Read in binary, since text mode on some platforms would turn CR LF into LF and hide a wrong
  // line end.
  std::ifstream file(path.toStdString(), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::vector<std::string> rows;
  std::string all = text.str();
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every row ends in CR LF";
    rows.push_back(all.substr(at, end - at));
    at = end + 2;
  }
  // Rounds at 0, 500 and 1000 ms with two answering units make six rows; the silent unit 3 adds
  // none.
  ASSERT_EQ(rows.size(), 1U + 6U) << "header, then units 1 and 2 three times each";
  EXPECT_EQ(rows[0] + "\r\n", busCsvHeader());
  EXPECT_THAT(rows[1], StartsWith("1,2026-12-15T"));
  // Eight currents without trailing zeros, then four digital inputs at 1 and four outputs at 0.
  EXPECT_THAT(rows[1], HasSubstr(",4,5,6,7,8,9,10,11,1,1,1,1,0,0,0,0"));
  EXPECT_THAT(rows[2], StartsWith("2,"));
  EXPECT_THAT(rows[2], HasSubstr(",8,9,10,11,12,13,14,15,"));
  EXPECT_EQ(bus->recorder().rows(), 6);
}

#if !defined(_WIN32)
TEST_F(BusWindowTest, AFailedRecordingWriteStopsAndSaysWhy) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bus.csv"));
  bus->askForFile = [&](const QString&) { return path; };
  {
    // Leaves room for the header and 40 bytes, less than one data row needs, so the first row
    // fails partway through. The inner block ends the limit before the file is read back.
    const FileSizeLimit limit(busCsvHeader().size() + 40);
    click(bus->recordButton);
    startWith("1");
    run(milliseconds(200));
  }
  EXPECT_FALSE(bus->recorder().recording());
  EXPECT_THAT(bus->recordLabel->text().toStdString(), StartsWith("记录已停止："));
  std::ifstream file(path.toStdString(), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), busCsvHeader()) << "cut back to the last whole row";
  EXPECT_TRUE(bus->engine().running()) << "the overview goes on";
}
#endif  // !defined(_WIN32)

TEST_F(BusWindowTest, UnitsFoundByTheScanLandInTheAddressFieldAndTheirLineInTheConsole) {
  bus->addressEdit->setText(QStringLiteral("5"));
  // The scan's units are merged with the 5 already typed: sorted, the duplicate dropped, and 1, 2,
  // 3 joined into a range.
  bus->addScanResults({3, 1, 2, 5}, QStringLiteral("38400"), QStringLiteral("8O1"));
  EXPECT_EQ(bus->addressEdit->text(), "1-3,5");
  EXPECT_EQ(window.ComboBox1->currentText(), "38400");
  EXPECT_EQ(window.ComboBox6->currentText(), "8O1");
  // 0 and 300 are no unit addresses and are left out, while 17 is still added.
  bus->addUnits({17, 0, 300});
  EXPECT_EQ(bus->addressEdit->text(), "1-3,5,17");
}

TEST_F(BusWindowTest, AddingTheScansUnitsOpensTheOverviewWithThemOnTheScansPortRateAndFormat) {
  bus->addressEdit->setText(QStringLiteral("9"));
  ScanWindow* scan = window.findDeviceWindow();
  scan->portEdit->setText(QStringLiteral("ttyUSB7"));
  scan->ratesEdit->setText(QStringLiteral("38400"));
  scan->formatsEdit->setText(QStringLiteral("8O1"));
  scan->firstAddressBox->setValue(1);
  scan->lastAddressBox->setValue(3);
  scan->setTimeSource([this] { return clock.now(); });
  // Replaces the fixture's units for the scan: an 8-byte read request to any unit but 2 is
  // answered, so of addresses 1 to 3 the scan finds 1 and 3.
  link.onWrite = [this](const Bytes& data) {
    if (data.size() == 8 && data[1] == 0x03 && data[0] != 2)
      link.arriveAt(clock.now() + milliseconds(20), busAnswer(data[0], 4.0F));
  };
  click(scan->startButton);
  // The step limit allows 10 s of simulated time, so a scan that never ends fails the assertion
  // below instead of hanging.
  for (int i = 0; i < 2000 && scan->engine().running(); ++i) {
    clock.advance(milliseconds(5));
    tick(scan->tickTimer());
  }
  ASSERT_FALSE(scan->engine().running());
  ASSERT_GE(scan->resultTable->rowCount(), 1);
  // Only the first row is selected, yet both found units are expected in the address field, merged
  // with the 9 typed earlier.
  scan->resultTable->selectRow(0);
  scan->addFoundToBusOverview();

  EXPECT_TRUE(bus->isVisible());
  EXPECT_EQ(bus->addressEdit->text(), "1,3,9");
  EXPECT_EQ(window.Edit1->text(), "ttyUSB7");
  EXPECT_EQ(window.ComboBox1->currentText(), "38400");
  EXPECT_EQ(window.ComboBox6->currentText(), "8O1");
  bus->close();
  scan->close();
}

TEST_F(BusWindowTest, ClosingTheOverviewStopsItAndGivesThePortBack) {
  bus->show();
  startWith("1-3");
  run(milliseconds(50));
  ASSERT_TRUE(link.open);
  bus->close();
  run(milliseconds(200));
  EXPECT_FALSE(bus->engine().running());
  EXPECT_FALSE(link.open);
  EXPECT_FALSE(window.portLent());
}

TEST_F(BusWindowTest, AfterStopEveryRowSaysSoWithItsValuesGreyedAndItsAgeGoingOn) {
  startWith("1-2");
  run(milliseconds(600));
  ASSERT_EQ(cell(0, BusTableModel::kStateColumn), "在线");
  // While a unit is online the model gives no text colour and the view uses its default; a colour
  // here is what marks old values.
  EXPECT_FALSE(cellData(0, BusTableModel::kFirstAiColumn, Qt::ForegroundRole).isValid());
  click(bus->stopButton);
  run(milliseconds(200));
  ASSERT_FALSE(bus->engine().running());
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(cell(row, BusTableModel::kStateColumn), "已停止") << row;
    // One cell each of the currents, inputs and outputs. The loop band's background goes as well,
    // since a stopped value says nothing about the loop now.
    for (const int column : {static_cast<int>(BusTableModel::kFirstAiColumn), BusTableModel::kFirstDiColumn + 1,
                             BusTableModel::kFirstDoColumn + 3}) {
      EXPECT_EQ(cellData(row, column, Qt::ForegroundRole).value<QColor>(), QColor(150, 150, 150)) << row;
    }
    EXPECT_FALSE(cellData(row, BusTableModel::kFirstAiColumn, Qt::BackgroundRole).isValid()) << row;
  }
  const QString age = cell(0, BusTableModel::kAgeColumn);
  // Far more than the display's tenth of a second, so the age text must change if the age timer
  // still works after the stop.
  clock.advance(milliseconds(5000));
  ASSERT_TRUE(bus->ageTimer()->isActive());
  tick(bus->ageTimer());
  EXPECT_NE(cell(0, BusTableModel::kAgeColumn), age);
}

TEST_F(BusWindowTest, ASilentUnitKeepsItsLastValuesGreyedWithTheirAge) {
  startWith("1-2");
  run(milliseconds(600));
  // Silenced only after it has answered, so there are values to keep. Unit 1 goes on answering and
  // shows that the greying is per unit.
  silent[2] = true;
  run(milliseconds(1500));
  ASSERT_THAT(cell(1, BusTableModel::kStateColumn).toStdString(), StartsWith("无应答 ×"));
  EXPECT_EQ(cell(1, BusTableModel::kFirstAiColumn), "8.000");
  EXPECT_EQ(cellData(1, BusTableModel::kFirstAiColumn, Qt::ForegroundRole).value<QColor>(), QColor(150, 150, 150));
  EXPECT_THAT(cellData(1, BusTableModel::kFirstAiColumn, Qt::ToolTipRole).toString().toStdString(),
              HasSubstr("上次应答的值"));
  EXPECT_NE(cell(1, BusTableModel::kAgeColumn), "—");
  EXPECT_FALSE(cellData(0, BusTableModel::kFirstAiColumn, Qt::ForegroundRole).isValid());
}

TEST_F(BusWindowTest, OnlyTheRowsThatChangedAreAnnouncedAndTheAgesOnceASecondAlone) {
  startWith("1-3");
  run(milliseconds(1000));
  std::vector<std::pair<QModelIndex, QModelIndex>> changes;
  // Connected after the first second, so the changes from starting up are not counted.
  QObject::connect(bus->model(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex& to) { changes.emplace_back(from, to); });
  run(milliseconds(60));  // one read of one unit
  ASSERT_FALSE(changes.empty());
  for (const auto& [from, to] : changes) EXPECT_EQ(from.row(), to.row());
  changes.clear();
  // The age refresh is one signal for the age column alone, so the value cells are not announced
  // again.
  tick(bus->ageTimer());
  ASSERT_EQ(changes.size(), 1U);
  EXPECT_EQ(changes[0].first.column(), BusTableModel::kAgeColumn);
  EXPECT_EQ(changes[0].second.column(), BusTableModel::kAgeColumn);
  EXPECT_EQ(bus->ageTimer()->interval(), 1000);
}

TEST_F(BusWindowTest, ColumnsKeepTheirWidthsWhateverTheValues) {
  bases = {{1, 1e30F}, {2, -0.0F}};
  std::vector<int> widths;
  // Widths are taken before any value arrives, then compared after extreme ones have been shown.
  for (int column = 0; column < BusTableModel::kColumnCount; ++column) {
    widths.push_back(bus->unitTable->horizontalHeader()->sectionSize(column));
  }
  startWith("1,2");
  run(milliseconds(600));
  EXPECT_EQ(cell(0, BusTableModel::kFirstAiColumn), "≥1e6");
  EXPECT_EQ(cell(1, BusTableModel::kFirstAiColumn), "0.000");
  for (int column = 0; column < BusTableModel::kColumnCount; ++column) {
    EXPECT_EQ(bus->unitTable->horizontalHeader()->sectionSize(column), widths[static_cast<std::size_t>(column)])
        << column;
  }
  EXPECT_EQ(bus->unitTable->horizontalHeader()->sectionResizeMode(BusTableModel::kAgeColumn), QHeaderView::Interactive);
}

TEST_F(BusWindowTest, TheResponseTimeSaysWhatItMeasuresAndTheRowsTooltipSumsUpTheUnit) {
  startWith("1");
  run(milliseconds(1100));
  const QString meaning =
      bus->model()->headerData(BusTableModel::kResponseColumn, Qt::Horizontal, Qt::ToolTipRole).toString();
  // The time runs from the last byte of the request to the first byte of the answer, and the
  // header's tooltip must name both ends.
  EXPECT_THAT(meaning.toStdString(), HasSubstr("最后一个字节"));
  EXPECT_THAT(meaning.toStdString(), HasSubstr("第一个字节"));
  EXPECT_EQ(cellData(0, BusTableModel::kStateColumn, Qt::ToolTipRole).toString().toStdString(),
            "响应时间 最小 5 ms，中位 5 ms，最大 5 ms；超时 0/3（0 %）；迟到应答 0");
}

TEST_F(BusWindowTest, TheRoundsTimeAndTheBusLoadStandUnderTheTable) {
  startWith("1-3");
  run(milliseconds(1100));
  tick(bus->ageTimer());
  // Three units a round, the first every 500 ms: 37 ms of frames each at 19200 bit/s 8E1.
  EXPECT_THAT(bus->cycleLabel->text().toStdString(), StartsWith("轮询周期 500 ms，总线负载 "));
}

TEST_F(BusWindowTest, TheAnswerWaitIsTheOperatorsAndASlowUnitAnswersWithinIt) {
  link.onWrite = [this](const Bytes& data) {
    if (data.at(0) != 1) return;
    const Bytes answer = busAnswer(1, 4.0F);
    // 205 ms after the write, less the 5 ms the request takes on the line, gives the 200 ms
    // expected in the response column.
    link.arriveAt(clock.now() + milliseconds(205), answer);
  };
  // Set before the start, because the plan takes the wait from the box and the box is locked
  // during a run.
  bus->answerWaitBox->setValue(300);
  startWith("1");
  run(milliseconds(400));
  EXPECT_EQ(bus->engine().plan().answerStartWait, milliseconds(300));
  EXPECT_EQ(cell(0, BusTableModel::kStateColumn), "在线");
  EXPECT_EQ(cell(0, BusTableModel::kResponseColumn), "200 ms");
  EXPECT_FALSE(bus->answerWaitBox->isEnabled());
  EXPECT_EQ(bus->answerWaitBox->maximum(), 1000);
}

struct LineTextCase {
  const char* rate;
  const char* format;
  const char* message;
};

class BusWindowLineText : public BusWindowTest, public ::testing::WithParamInterface<LineTextCase> {};

TEST_P(BusWindowLineText, ARateOrFormatTheConsoleWouldNotOpenIsRefusedAndNothingIsSent) {
  const LineTextCase& c = GetParam();
  window.ComboBox1->setCurrentText(QString::fromUtf8(c.rate));
  window.ComboBox6->setCurrentText(QString::fromUtf8(c.format));
  startWith("1");
  EXPECT_FALSE(bus->engine().running());
  EXPECT_EQ(bus->messageLabel->text().toStdString(), c.message);
  EXPECT_FALSE(window.portLent());
  EXPECT_TRUE(link.writes.empty());
}

// The text must be one rate or one format as a whole: "9600 19200" is refused although it begins
// with a usable rate. The message quotes the text, so the operator sees which field to correct.
INSTANTIATE_TEST_SUITE_P(
    Texts, BusWindowLineText,
    ::testing::Values(LineTextCase{"1-100", "8N1", "波特率“1-100”无法识别：请在主窗口选择波特率"},
                      LineTextCase{"9600 19200", "8N1", "波特率“9600 19200”无法识别：请在主窗口选择波特率"},
                      LineTextCase{"9600", "9X1", "格式“9X1”无法识别：请在主窗口选择数据位、校验位和停止位，如 8N1"}));

TEST_F(BusWindowTest, ALongAddressListOrPortNameLeavesTheWindowItsSize) {
  bus->resize(1000, 400);
  bus->show();
  const QSize before = bus->size();
  bus->addressEdit->setText(QString(10'000, QLatin1Char('7')) + QStringLiteral(" x"));
  click(bus->startButton);
  // Lets pending layout work happen before the size is compared; a window that grows would
  // otherwise do so only after the check.
  QCoreApplication::processEvents();
  EXPECT_FALSE(bus->messageLabel->text().isEmpty());
  EXPECT_EQ(bus->size(), before);
  EXPECT_LT(bus->minimumSizeHint().width(), 1000);

  // A port path of 300 characters, in the port line and in the message of a failed opening.
  window.Edit1->setText(QStringLiteral("/dev/serial/by-path/") + QString(280, QLatin1Char('p')));
  // Makes the opening fail, so the long port name also ends up in the error message, a second way
  // it could widen the window.
  link.openError = EDeviceError("Unable to open port.");
  startWith("1");
  QCoreApplication::processEvents();
  EXPECT_THAT(bus->messageLabel->text().toStdString(), HasSubstr("打开失败"));
  EXPECT_EQ(bus->size(), before);
  EXPECT_LT(bus->minimumSizeHint().width(), 1000);
  bus->close();
}

TEST_F(BusWindowTest, TheDiagnosticsSayThatTheOverviewHasThePortInsteadOfWaitingForAnAnswer) {
  const diag::DiagnosticsModel& diagnostics = window.diagnostics().model();
  startWith("1-3");
  run(milliseconds(600));
  ASSERT_TRUE(bus->engine().running());
  // The port is open during the run but not for the console, so its diagnostics must not treat the
  // console's unit as one that owes an answer.
  EXPECT_EQ(diagnostics.unitState(), diag::UnitState::PortLent);
  EXPECT_STREQ(diag::unitStateText(diagnostics.unitState()), "工具占用串口");
  click(bus->stopButton);
  run(milliseconds(200));
  EXPECT_EQ(diagnostics.unitState(), diag::UnitState::PortClosed);
}

struct ShownNumberCase {
  float milliamperes;
  const char* text;
};

class BusCurrentText : public ::testing::TestWithParam<ShownNumberCase> {};

TEST_P(BusCurrentText, NeverWidensItsColumn) { EXPECT_EQ(busCurrentText(GetParam().milliamperes), GetParam().text); }

// Three decimals are usual, but 3.5996 keeps a fourth because three would round it to 3.600.
// Negative zero loses its sign. 999999 is still written out, while the huge values of either sign
// collapse to a short bound.
INSTANTIATE_TEST_SUITE_P(Values, BusCurrentText,
                         ::testing::Values(ShownNumberCase{4.0F, "4.000"}, ShownNumberCase{-0.0F, "0.000"},
                                           ShownNumberCase{1e30F, "≥1e6"}, ShownNumberCase{-1e30F, "≤-1e6"},
                                           ShownNumberCase{999999.0F, "999999.000"}, ShownNumberCase{3.5996F, "3.5996"},
                                           ShownNumberCase{-2.5F, "-2.500"}));

TEST(BusByteText, IsTheChannelListsHex) {
  // The leading zero is kept, so a byte takes two digits whatever its value.
  EXPECT_EQ(busByteText(0x01), "01");
  EXPECT_EQ(busByteText(0xAB), "AB");
}

TEST(BusWindowInAConsole, AConsoleClosedWhileTheOverviewRunsTakesThePortBackFirst) {
  FakeClock clock;
  FakeLink link(nullptr, &clock);
  FakePump pump;
  // Held by pointer so the test can destroy the console while clock, link and pump, which it uses,
  // are still alive.
  auto console = std::make_unique<TfrmRTUTest>(link, clock, pump);
  console->Edit1->setText(QStringLiteral("ttyUSB3"));
  BusWindow* bus = console->busOverviewWindow();
  bus->addressEdit->setText(QStringLiteral("1-3"));
  bus->startButton->click();
  ASSERT_TRUE(bus->engine().running());
  ASSERT_TRUE(link.open);
  // Destroys the console in the middle of a run, without a stop or any further tick, so the port
  // has to be closed during destruction itself. The bus pointer must not be used after this.
  console.reset();
  EXPECT_FALSE(link.open);
}

}  // namespace
}  // namespace kqt::test
