/*
 * Drives the console window and its loop check end to end against a simulator process. The fixture
 * starts the simulator, waits for its port and control pipe, and opens the port with the console's
 * own button; SimCalibrator then answers the prompts with commands down the pipe. Everything runs
 * on one Qt event loop, so the tests wait with calls that keep it turning. What the calibrator
 * served is compared with the check's results and again with the exported CSV, PDF and JSON.
 * Further tests stop a check, silence the unit, and make exports fail.
 */
#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "link/qtclock.h"
#include "link/txcomm.h"
#include "tests/loopcheck/calibrator.h"
#include "ui/application.h"
#include "ui/bus/buswindow.h"
#include "tools/diagnostics/csvrecorder.h"
#include "ui/loopcheck/loopcheckwindow.h"
#include "tools/loopcheck/report.h"
#include "ui/rtutest.h"

namespace kqt::test {
namespace {

using loop::LoopCheckWindow;
using loop::Verdict;
using ::testing::HasSubstr;

// The console on the simulated unit, the simulator taking control commands through the named pipe
// it makes.
class LoopCheckE2e : public ::testing::Test {
 protected:
  // The order matters: the simulator makes the port and the pipe, the pipe is opened next, and
  // only then is the console connected.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    portPath = dir.filePath(QStringLiteral("tty"));
    controlPath = dir.filePath(QStringLiteral("control"));
    sim.setProgram(QStringLiteral(KQT_SIM_EXECUTABLE));
    sim.setArguments({QStringLiteral("--link"), portPath, QStringLiteral("--quiet"), QStringLiteral("--control"),
                      controlPath, QStringLiteral("--di"), QStringLiteral("0,0,0,0")});
    sim.start();
    ASSERT_TRUE(sim.waitForStarted());
    // A started process has not yet made its files. Opening the control path too early for writing
    // would create an ordinary file there, and no command would reach the simulator.
    ASSERT_TRUE(QTest::qWaitFor([this] { return QFile::exists(portPath) && QFile::exists(controlPath); }, 5000))
        << sim.readAllStandardError().toStdString();
    controlPipe.setFileName(controlPath);
    // Unbuffered, so that a command reaches the pipe when it is written and does not wait in
    // QFile's buffer for more.
    ASSERT_TRUE(controlPipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    window = std::make_unique<TfrmRTUTest>(link, clock, pump);
    // Collects the console's error messages so that a test can assert that there were none. The
    // function holds this, which is why TearDown takes it away again.
    TApplication::instance()->setErrorPresenter(
        [this](const QString& message) { errors.push_back(message.toStdString()); });
    window->Edit1->setText(portPath);
    // The port is opened as the operator does it, by the field and the button, with the line
    // settings the window starts with.
    window->Button1->click();
    ASSERT_TRUE(link.IsOpen());
  }

  // The window goes first, because it works on the link, the clock and the pump, and while the
  // presenter can still take an error raised by its closing. The simulator ends last, so the port
  // does not vanish under an open window.
  void TearDown() override {
    window.reset();
    TApplication::instance()->setErrorPresenter({});
    controlPipe.close();
    sim.terminate();
    sim.waitForFinished(3000);
  }

  // The newline ends a command. Nothing is waited for here: an effect shows in a later reading,
  // and a refusal only in acknowledgements().
  void control(const std::string& command) { controlPipe.write(QByteArray::fromStdString(command + "\n")); }

  // Every acknowledgement the simulator has given so far.
  std::vector<std::string> acknowledgements() {
    // Reading the process's output empties it, so the text is gathered in a member. A line that
    // was cut between two reads is whole at the next call, and earlier acknowledgements are
    // returned again.
    output += sim.readAllStandardOutput();
    std::vector<std::string> lines;
    for (const QByteArray& line : output.split('\n')) {
      if (line.startsWith("ok ") || line.startsWith("error ")) lines.push_back(line.toStdString());
    }
    return lines;
  }

  QTemporaryDir dir;
  QString portPath;
  QString controlPath;
  QFile controlPipe;
  QProcess sim;
  QByteArray output;
  TXComm link;
  SystemClock clock;
  QtMessagePump pump;
  // Declared after the link, the clock and the pump, so it is destroyed before them even if
  // TearDown did not reset it.
  std::unique_ptr<TfrmRTUTest> window;
  std::vector<std::string> errors;
};

// The CSV's rows from its header on; the comment lines that lead it (the record's origin) go to
// `comments`.
std::vector<std::string> csvRows(const QString& path, std::vector<std::string>* comments = nullptr) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string text = file.readAll().toStdString();
  std::vector<std::string> rows;
  std::size_t start = 0;
  // Rows end in CRLF, and text after the last CRLF is not returned: "a\r\nb\r\nc" gives a and b. A
  // writer that left its last row open would therefore fail the row count.
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string row = text.substr(start, end - start);
    // Comment lines count only before the first row. Once the header is in rows, a line that
    // starts with "# " is kept as data.
    if (rows.empty() && row.rfind("# ", 0) == 0) {
      if (comments) comments->push_back(row);
      continue;
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> fields(const std::string& row) {
  // Starts with one empty field, so "a,,b" gives a, an empty text and b. Quotes are not
  // interpreted: a quoted comma would split its field and shift the column numbers the tests use.
  std::vector<std::string> out(1);
  for (const char c : row) {
    if (c == ',') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

QString run(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  // A program that is not installed or does not finish in 30 s is not reported here; its output is
  // then empty or short, and the caller's checks on the text fail.
  process.waitForFinished(30000);
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The long run through the whole check, with two faults planted: one channel reads high and one
// relay does not switch. Both must be found, nothing else may fail, and the three exported files
// must agree with the results in the window.
TEST_F(LoopCheckE2e, ACompleteCheckAgainstTheSimulatedUnit) {
  window->loopCheckButton->click();
  LoopCheckWindow* check = window->loopCheckWindow();
  ASSERT_TRUE(check->isVisible());
  SimCalibrator calibrator(*check, [this](const std::string& command) { control(command); });
  calibrator.offsetMa[5] = 0.1;  // AIN5 reads 0.625 % of span high: outside ±0.25 %
  calibrator.loopbacks = {1};
  control("stuck 1 3");  // relay 3 echoes its commands but does not switch

  check->engineerEdit->setText(QStringLiteral("张工"));
  check->serialEdit->setText(QStringLiteral("KQT-0042"));
  check->notesEdit->setPlainText(QStringLiteral("出厂回路测试"));
  check->intervalSpin->setValue(200);
  check->settleSpin->setValue(0);  // the settle time has tests of its own; this run is about the whole
  // Column 0 is the tag, column 3 the test points in percent. Three percentages are expected to
  // give five points for a channel, 40 for the eight.
  for (int ch = 0; ch < loop::kAnalogChannels; ++ch) {
    check->setupTable->item(ch, 0)->setText(QStringLiteral("TT-10%1").arg(ch));
    check->setupTable->item(ch, 3)->setText(QStringLiteral("0,50,100"));
  }
  check->setupTable->item(0, 6)->setText(QStringLiteral("进水流量"));
  check->setupTable->item(0, 7)->setText(QStringLiteral("0–100 m³/h"));
  // The boxes count from 0 and the relays from 1, so box 0 is relay 1. It must match the
  // calibrator's loopbacks: the check expects the wiring that the calibrator switches on.
  check->loopbackBoxes[0]->setChecked(true);

  // Judged at each step change and kept in one flag, since a control released for a single step
  // would not show after the run. It covers the read box, a button and a relay rocker.
  bool heldWhileRunning = true;
  QObject::connect(check, &LoopCheckWindow::stepChanged, [&] {
    if (check->running())
      heldWhileRunning = heldWhileRunning && !window->CheckBox3->isEnabled() && !window->Button3->isEnabled() &&
                         !window->iSwitchRocker1->isEnabled();
  });
  check->startButton->click();
  ASSERT_TRUE(check->running()) << check->promptLabel->text().toStdString();
  // The first point is 0 %, which on the 4 to 20 mA range is 4.000 mA. The calibrator does not
  // touch the prompt, so it still stands here.
  EXPECT_EQ(check->promptLabel->text(), QStringLiteral("请将 AIN0 输入设为 4.000 mA"));
  // The wait turns the event loop, on which the polling and the calibrator run. If it times out,
  // the prompt, the reading, the log and the simulator's output tell where the check stood.
  ASSERT_TRUE(QTest::qWaitFor([check] { return !check->running(); }, 100000))
      << check->promptLabel->text().toStdString() << "\n"
      << check->readingLabel->text().toStdString() << "\n"
      << window->Memo1->toPlainText().left(900).toStdString() << "\n"
      << sim.readAllStandardError().toStdString() << sim.readAllStandardOutput().toStdString() << sim.state();
  // The message after << is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(heldWhileRunning);
  EXPECT_TRUE(window->CheckBox3->isEnabled() && window->Button3->isEnabled() && window->iSwitchRocker1->isEnabled());

  const loop::Results& r = check->check().results;
  EXPECT_EQ(r.pointsTaken(), 8 * 5);
  for (int ch = 0; ch < loop::kAnalogChannels; ++ch) {
    const auto& channel = r.analog[static_cast<std::size_t>(ch)];
    // No point may have been taken by recordByHand; the check must have found the readings stable
    // by itself.
    for (const auto& point : channel.points) EXPECT_FALSE(point.byHand) << "AIN" << ch << " by the stability rule";
    EXPECT_EQ(channel.verdict(), ch == 5 ? Verdict::Fail : Verdict::Pass) << "AIN" << ch;
  }
  for (const auto& input : r.digital) EXPECT_EQ(input.verdict(), Verdict::Pass);
  // Relays are numbered from 1 on the unit but stored from 0, hence the n - 1.
  for (int n = 1; n <= loop::kRelays; ++n) {
    const auto& relay = r.relays[static_cast<std::size_t>(n - 1)];
    EXPECT_EQ(relay.verdict(), n == 3 ? Verdict::Fail : Verdict::Pass) << "DO" << n;
    EXPECT_TRUE(relay.switchOn.echoMs && relay.switchOff.echoMs) << "DO" << n << " echoed";
    // Relay 3 is the one told to stick. Its echoes arrive as for the others, so the echo alone
    // cannot pass a relay; the state read back decides.
    EXPECT_EQ(relay.echoedWithoutSwitching(), n == 3) << "DO" << n;
  }
  // Relay 1 is the one with a loop-back, so its input must have followed it both ways. An empty
  // optional, where no state was taken, would fail the comparison as well.
  EXPECT_EQ(r.relays[0].switchOn.loopState, std::optional<bool>(true));
  EXPECT_EQ(r.relays[0].switchOff.loopState, std::optional<bool>(false));
  // One failed channel or relay is enough to fail the unit.
  EXPECT_EQ(r.unitVerdict(), Verdict::Fail);
  EXPECT_EQ(check->promptLabel->text(), QStringLiteral("回路测试结束：不合格"));

  // Every result in the window reads whole, the longest included.
  const QString stuck = QStringLiteral("不合格（有回显但未动作）");
  const QList<QTableWidgetItem*> stuckRows = check->resultTable->findItems(stuck, Qt::MatchExactly);
  ASSERT_FALSE(stuckRows.isEmpty());
  // Column 6 holds the result. Its width is compared with the drawn width of the longest text,
  // which would otherwise be cut short with no other sign.
  EXPECT_GE(check->resultTable->columnWidth(6), check->resultTable->fontMetrics().horizontalAdvance(stuck));
  const QHeaderView* headings = check->resultTable->horizontalHeader();
  for (int column = 0; column < check->resultTable->columnCount(); ++column) {
    EXPECT_GE(check->resultTable->columnWidth(column), headings->sectionSizeHint(column))
        << check->resultTable->horizontalHeaderItem(column)->text().toStdString();
  }

  // The console's own lines: relay 1 on sent by its relay routine and echoed.
  const QString log = window->Memo1->toPlainText();
  // Relay 1 is register 0x0014: address 01, function 10, register 00 14, count 00 01, two bytes of
  // data, value 00 01 for on, then the CRC. The echo below repeats the address, function, register
  // and count with a CRC of its own.
  EXPECT_TRUE(log.contains(QStringLiteral(" 发送：01 10 00 14 00 01 02 00 01 64 84 ")));
  EXPECT_TRUE(log.contains(QStringLiteral(" 接收：01 10 00 14 00 01 41 CD ")));
  // A position of 0 means that the line begins with "ok ". A command the simulator refused,
  // perhaps a misspelt one, would otherwise leave a fault unplanted without notice.
  for (const std::string& ack : acknowledgements()) EXPECT_EQ(ack.rfind("ok ", 0), 0U) << ack;

  const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
  const QString csv = dir.filePath(QStringLiteral("report.csv"));
  const QString json = dir.filePath(QStringLiteral("report.json"));
  QString error;
  ASSERT_TRUE(check->exportReport(pdf, csv, json, &error)) << error.toStdString();

  // The CSV's analogue rows hold exactly what the simulator served, as floats; its comment lines
  // name the record for a later as-left run.
  std::vector<std::string> comments;
  const auto rows = csvRows(csv, &comments);
  const std::string number = check->check().header.reportNumber;
  // The number is the serial, eight digits for the date and a two-digit count.
  EXPECT_THAT(number, ::testing::MatchesRegex("KQT-0042-[0-9]{8}-[0-9]{2}"));
  ASSERT_EQ(comments.size(), 4U);
  EXPECT_EQ(comments[0], "# 报告编号," + number);
  EXPECT_EQ(comments[1], "# 测试人,张工");
  EXPECT_THAT(comments[2], ::testing::StartsWith("# 日期,20"));
  EXPECT_EQ(comments[3], "# 设备序列号,KQT-0042");
  // The header, 8 × 5 analogue points, 4 inputs in two states and 4 relays in two states: 1 + 40 +
  // 8 + 8 = 57 rows.
  ASSERT_EQ(rows.size(), 1U + 8 * 5 + 4 * 2 + 4 * 2);
  // Asserted before the loops, which use an index into served to pick the matching row.
  ASSERT_EQ(calibrator.served.size(), 8U * 5);
  for (std::size_t i = 0; i < calibrator.served.size(); ++i) {
    // Row 0 is the header, so served point i is in row 1 + i; both lists follow the order of the
    // check.
    const auto f = fields(rows[1 + i]);
    const auto& served = calibrator.served[i];
    EXPECT_EQ(f[1], "AI");
    EXPECT_EQ(f[2], std::to_string(served.channel));
    EXPECT_EQ(f[11], numberText(served.targetMa)) << rows[1 + i];
    // The unit gives its readings as 32-bit floats. The served text is taken through a float in
    // the same way, so the comparison is exact and needs no tolerance.
    EXPECT_EQ(f[12], diag::shortestFloatText(std::stof(served.valueText))) << rows[1 + i];
    EXPECT_EQ(f[20], served.channel == 5 ? "不合格" : "合格") << rows[1 + i];
  }
  // The last eight rows are the relays, on before off. Counted from the end, relay 4 takes rows 1
  // and 2 and relay 3 rows 3 and 4, so this is relay 3 being switched on.
  EXPECT_THAT(rows[rows.size() - 4], HasSubstr(",DO,3,,,,,,on,,,1,0,"));
  EXPECT_THAT(rows[rows.size() - 4], HasSubstr(",不合格"));

  // The report's text as a reader of the PDF gets it.
  const QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  EXPECT_TRUE(text.contains(QStringLiteral("KQT5706 回路测试报告"))) << text.left(400).toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("张工")));
  EXPECT_TRUE(text.contains(QStringLiteral("KQT-0042")));
  EXPECT_TRUE(text.contains(QStringLiteral("TT-105")));
  EXPECT_TRUE(text.contains(QStringLiteral("有回显但未动作")));
  // AIN5 at 50 %: 4 + 0.5 × 16 = 12 mA, plus the 0.1 mA offset.
  EXPECT_TRUE(text.contains(QStringLiteral("12.100")));
  for (const QString& label :
       {QStringLiteral("报告编号"), QStringLiteral("参考标准"), QStringLiteral("判定规则"),
        QStringLiteral("缺陷与备注"), QStringLiteral("测试人"), QStringLiteral("审核人"), QStringLiteral("用户代表")}) {
    EXPECT_TRUE(text.contains(label)) << label.toStdString();
  }
  EXPECT_TRUE(text.contains(QString::fromStdString(number)));
  // pdftotext gives the pages apart by form feeds, and the heading's words without their spaces.
  const QStringList pageTexts = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
  ASSERT_GE(pageTexts.size(), 2);
  // The page count comes from the text itself, so the check holds for a report of another length:
  // page 1 of 3 must read 1 of 3, and carry the report number too.
  for (int p = 0; p < pageTexts.size(); ++p) {
    QString page = pageTexts[p];
    page.remove(QLatin1Char(' '));
    EXPECT_TRUE(page.contains(QStringLiteral("第%1页/共%2页").arg(p + 1).arg(pageTexts.size()))) << p + 1;
    EXPECT_TRUE(page.contains(QStringLiteral("报告编号") + QString::fromStdString(number))) << p + 1;
  }
  EXPECT_TRUE(text.contains(QStringLiteral("读数每 200 ms 读取一次"))) << "the interval the check ran at";

  // The JSON carries the same record.
  QFile jsonFile(json);
  ASSERT_TRUE(jsonFile.open(QIODevice::ReadOnly));
  QJsonParseError parseError{};
  // A parse error gives an empty object here rather than a crash; the assertion on the next line
  // reports it before a value is used.
  const QJsonObject record = QJsonDocument::fromJson(jsonFile.readAll(), &parseError).object();
  ASSERT_EQ(parseError.error, QJsonParseError::NoError) << parseError.errorString().toStdString();
  EXPECT_EQ(record[QStringLiteral("header")][QStringLiteral("report_number")].toString().toStdString(), number);
  EXPECT_EQ(record[QStringLiteral("header")][QStringLiteral("engineer")].toString(), QStringLiteral("张工"));
  const QJsonObject results = record[QStringLiteral("results")].toObject();
  EXPECT_EQ(results[QStringLiteral("points_taken")].toInt(), 8 * 5);
  EXPECT_EQ(results[QStringLiteral("verdict")].toString(), QStringLiteral("不合格"));
  const QJsonArray analog = results[QStringLiteral("analog")].toArray();
  ASSERT_EQ(analog.size(), 8);
  for (std::size_t i = 0; i < calibrator.served.size(); ++i) {
    const auto& served = calibrator.served[i];
    const QJsonArray points = analog[served.channel][QStringLiteral("points")].toArray();
    // Counts the earlier served points of the same channel, which is this point's index within it.
    // With five points to a channel, served point 7 belongs to channel 1 and has two before it, so
    // it is compared with points[2].
    const auto step = static_cast<int>(std::count_if(calibrator.served.begin(), calibrator.served.begin() + i,
                                                     [&](const auto& s) { return s.channel == served.channel; }));
    EXPECT_EQ(points[step][QStringLiteral("reading_ma")].toString().toStdString(),
              diag::shortestFloatText(std::stof(served.valueText)));
  }
  EXPECT_EQ(analog[5][QStringLiteral("verdict")].toString(), QStringLiteral("不合格"));
  EXPECT_EQ(analog[0][QStringLiteral("service")].toString(), QStringLiteral("进水流量"));
  EXPECT_EQ(analog[0][QStringLiteral("range")].toString(), QStringLiteral("0–100 m³/h"));
  EXPECT_TRUE(text.contains(QStringLiteral("用途 进水流量"))) << "the tag's service and range on the certificate";
  // The array counts from 0, so index 2 is DO3.
  EXPECT_EQ(results[QStringLiteral("relays")][2][QStringLiteral("verdict")].toString(), QStringLiteral("不合格"));
  EXPECT_GE(text.count(QStringLiteral("不合格")), 1 + 1 + 5 + 2) << "the unit, AIN5 with its 5 points, DO3";

  // Its first page drawn: ink on the page, much of it in the Chinese headings.
  const QString page = dir.filePath(QStringLiteral("page"));
  // Draws only page 1, at 50 dpi. With -singlefile the image is named page.png, without a page
  // number, which the next line relies on.
  run(QStringLiteral("pdftoppm"),
      {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("50"), QStringLiteral("-f"), QStringLiteral("1"),
       QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-singlefile"), pdf, page});
  const QImage image(page + QStringLiteral(".png"));
  ASSERT_FALSE(image.isNull());
  int ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    // A pixel counts as ink when it is darker than middle grey.
    for (int x = 0; x < image.width(); ++x) ink += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
  }
  // More than one pixel in a hundred must be dark: a page of 400 × 600 pixels needs over 2400.
  // Text that was extracted properly could still be drawn blank, for instance without a font for
  // it.
  EXPECT_GT(ink, image.width() * image.height() / 100);
}

// A check of the channels in `channels` only, each at `points`, read every 200 ms.
void planAnalog(LoopCheckWindow& check, const std::vector<int>& channels, const QString& points) {
  check.intervalSpin->setValue(200);
  for (int ch = 0; ch < loop::kAnalogChannels; ++ch) {
    // Column 5 is ticked to leave a channel out, so the state is the reverse of tested. An empty
    // list leaves out the eight channels, and the check goes on to the inputs and relays.
    const bool tested = std::find(channels.begin(), channels.end(), ch) != channels.end();
    check.setupTable->item(ch, 3)->setText(points);
    check.setupTable->item(ch, 5)->setCheckState(tested ? Qt::Unchecked : Qt::Checked);
  }
}

TEST_F(LoopCheckE2e, AStopDuringARelayStepLeavesTheRelayAndItsRockerOff) {
  LoopCheckWindow* check = window->loopCheckWindow();
  SimCalibrator calibrator(*check, [this](const std::string& command) { control(command); });
  // No analogue channel is wanted, so the run reaches the relays sooner.
  planAnalog(*check, {}, QStringLiteral("0,100"));
  check->startButton->click();
  ASSERT_TRUE(check->running());
  // Waits until relay 2 (index 1) has echoed its on command. A stop before that would not show
  // that an energised relay is switched off.
  ASSERT_TRUE(QTest::qWaitFor(
      [check] {
        return check->step().phase == LoopCheckWindow::Phase::Relay && check->step().channel == 2 &&
               check->check().results.relays[1].switchOn.echoMs;
      },
      30000))
      << check->promptLabel->text().toStdString();
  check->stopButton->click();
  // The click does not end the check at once: the off command must still go out and be confirmed,
  // so the end is waited for.
  ASSERT_TRUE(QTest::qWaitFor([check] { return !check->running(); }, 10000));
  const loop::RelayCheck& relay = check->check().results.relays[1];
  // The optional must hold false: the relay's final state is known and is off. An empty one would
  // mean that the state was not recorded.
  EXPECT_EQ(relay.leftOn, std::optional<bool>(false));
  EXPECT_TRUE(relay.leftConfirmed);
  EXPECT_FALSE(window->iSwitchRocker2->Active()) << "the rocker shows the relay off";

  // The console reads on its own again: nothing switches relay 2 on behind the stop.
  window->CheckBox3->setChecked(true);
  // Leaves the console time to poll by itself, while the event loop goes on turning. A rocker left
  // on would send its command again in this time.
  QTest::qWait(1500);
  const QString log = window->Memo1->toPlainText();
  // Relay 2 is register 0x0015. The spaces and the value bytes are part of the searched text, so
  // on and off commands are counted apart, whatever the CRC.
  EXPECT_EQ(log.count(QStringLiteral(" 发送：01 10 00 15 00 01 02 00 01 ")), 1) << "only the check's own command";
  EXPECT_EQ(log.count(QStringLiteral(" 发送：01 10 00 15 00 01 02 00 00 ")), 1) << "switched off once, by the stop";
  EXPECT_TRUE(log.endsWith(QStringLiteral("DO4=00 ")) || log.contains(QStringLiteral("DO2=00 ")));
  EXPECT_FALSE(window->iSwitchRocker2->Active());
}

TEST_F(LoopCheckE2e, TheUnitAndThePortStayTheChecksWhileItRuns) {
  LoopCheckWindow* check = window->loopCheckWindow();
  SimCalibrator calibrator(*check, [this](const std::string& command) { control(command); });
  planAnalog(*check, {0}, QStringLiteral("0,100"));
  // The field now differs from the open port. The report header must show the 9600 the port was
  // opened with.
  window->ComboBox1->setCurrentText(QStringLiteral("19200"));  // typed, not applied
  check->startButton->click();
  ASSERT_TRUE(check->running());
  EXPECT_EQ(check->check().header.port, portPath.toStdString());
  EXPECT_EQ(check->check().header.settings, "9600 8N1") << "as the port was opened, not as the fields read now";
  EXPECT_FALSE(window->Button1->isEnabled());
  EXPECT_FALSE(window->Button2->isEnabled());
  EXPECT_FALSE(window->edmodaddr->isEnabled());

  window->edmodaddr->setText(QStringLiteral("2"));
  // A disabled button ignores click(), so the handlers are called directly. They must refuse by
  // themselves, for other code can reach them without the button.
  window->Button2Click();
  EXPECT_EQ(window->unitAddress(), 1) << "确定 is held";
  window->Button1Click();
  // A second way to change the unit under test, from the bus overview; the address must stay at 1
  // here too.
  window->viewBusUnit(2);
  EXPECT_EQ(window->unitAddress(), 1);
  window->showBusOverview();
  window->busOverviewWindow()->addressEdit->setText(QStringLiteral("1-2"));
  // The overview would need to borrow the port for its scan. It has to say why it does not start,
  // and the port must be neither lent nor closed.
  window->busOverviewWindow()->startButton->click();
  EXPECT_EQ(window->busOverviewWindow()->messageLabel->text(), QStringLiteral("回路测试进行中，端口被占用"));
  EXPECT_FALSE(window->portLent());
  EXPECT_TRUE(link.IsOpen());
  window->showFindDevice();
  // Opening the search window is allowed, but the loan it would need is refused while the check
  // runs.
  EXPECT_FALSE(window->lendPort());

  ASSERT_TRUE(QTest::qWaitFor([check] { return !check->running(); }, 60000))
      << check->promptLabel->text().toStdString();
  EXPECT_EQ(check->check().results.unitVerdict(), Verdict::Pass);
  const QString log = window->Memo1->toPlainText();
  // Frames in the log begin with the unit's address, so this finds a request to unit 2 from any of
  // the attempts above.
  EXPECT_FALSE(log.contains(QStringLiteral("发送：02 "))) << "no frame to unit 2";
  EXPECT_TRUE(window->Button2->isEnabled()) << "given back at the end";
  // The same call that was refused during the run now succeeds. The port is handed back at once,
  // so the console is whole again when TearDown closes it.
  EXPECT_TRUE(window->lendPort());
  window->returnPort("");
}

TEST_F(LoopCheckE2e, ADampedChannelIsRecordedOnceSettled) {
  LoopCheckWindow* check = window->loopCheckWindow();
  SimCalibrator calibrator(*check, [this](const std::string& command) { control(command); });
  // Unit 1, channel 4: its reading now follows a new current gradually. Unlike the full run, the
  // settle time keeps its default.
  control("lag 1 4 400");
  planAnalog(*check, {4}, QStringLiteral("0,100"));
  check->startButton->click();
  // Leaving the analogue phase means that the channel's points are done. The check is then
  // stopped, as the inputs and relays add nothing to this test.
  ASSERT_TRUE(QTest::qWaitFor([check] { return check->step().phase != LoopCheckWindow::Phase::Analog; }, 60000))
      << check->readingLabel->text().toStdString();
  check->stop();
  const loop::AnalogChannel& channel = check->check().results.analog[4];
  for (const loop::AnalogPoint& point : channel.points) {
    ASSERT_TRUE(point.taken());
    // Half of the ±0.25 % limit, or 0.02 mA on the 16 mA span. A point taken while the reading was
    // still creeping could pass the verdict, but not this.
    EXPECT_LE(std::fabs(point.errorPct(channel.setup)), 0.125) << point.plan.percent << " % taken before it settled";
  }
  EXPECT_EQ(channel.verdict(), Verdict::Pass);
  for (const std::string& ack : acknowledgements()) EXPECT_EQ(ack.rfind("ok ", 0), 0U) << ack;
}

TEST_F(LoopCheckE2e, SilencePausesTheCheckUntilTheUnitAnswersAgain) {
  LoopCheckWindow* check = window->loopCheckWindow();
  SimCalibrator calibrator(*check, [this](const std::string& command) { control(command); });
  check->settleSpin->setValue(0);
  planAnalog(*check, {0}, QStringLiteral("0,100"));
  check->startButton->click();
  // Points count from 0, so the first is recorded and the check stands at the second when the unit
  // falls silent.
  ASSERT_TRUE(QTest::qWaitFor([check] { return check->step().point == 1; }, 20000));
  control("silent 1");
  ASSERT_TRUE(QTest::qWaitFor([check] { return check->paused(); }, 6000));
  EXPECT_EQ(check->readingLabel->text(), QStringLiteral("无应答"));
  EXPECT_THAT(check->promptLabel->text().toStdString(), HasSubstr("无应答"));
  // The display had a reading before the silence, and recording by hand must not take that old
  // value for the new point.
  check->recordByHand();
  EXPECT_FALSE(check->check().results.analog[0].points[1].taken()) << "the last reading before the silence is stale";
  control("answer 1");
  // The pause must end without a click once answers return. The interrupted point is then taken in
  // the ordinary way, and the check passes.
  ASSERT_TRUE(QTest::qWaitFor([check] { return !check->paused(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([check] { return !check->running(); }, 30000));
  EXPECT_EQ(check->check().results.analog[0].verdict(), Verdict::Pass);
  EXPECT_EQ(check->check().results.unitVerdict(), Verdict::Pass);
}

TEST_F(LoopCheckE2e, ExportFailsWholeAndLeavesNoFile) {
  LoopCheckWindow* check = window->loopCheckWindow();
  const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
  // The folder does not exist, so only the CSV cannot be written. The PDF and the JSON could be,
  // and must still not be left behind.
  const QString csv = dir.filePath(QStringLiteral("missing/report.csv"));
  const QString json = dir.filePath(QStringLiteral("report.json"));
  QString error;
  EXPECT_FALSE(check->exportReport(pdf, csv, json, &error));
  EXPECT_TRUE(error.startsWith(QStringLiteral("无法写入 report.csv："))) << error.toStdString();
  EXPECT_FALSE(QFile::exists(pdf));
  EXPECT_FALSE(QFile::exists(csv));
  EXPECT_FALSE(QFile::exists(json));
  // Hidden files are listed too, as a temporary name may begin with a dot.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".tmp")), QStringList())
      << "no temporary file left";
}

// The files for the name typed in the dialog: ".pdf" added where it is missing, the CSV and JSON
// beside it, a relative name in the dialog's folder, quotes taken off or refused.
TEST(ExportPaths, FromTheNameChosen) {
  struct Case {
    const char* chosen;
    const char* pdf;  // nothing: refused
    const char* csv;
    const char* json;
  };
  // Only a .pdf ending counts as one, in either case of letters: report.txt becomes
  // report.txt.pdf, while Report.PDF stays as typed. One pair of quotes around the whole name is
  // taken off; a quote inside it is refused.
  const std::vector<Case> cases{
      {"/r/report.pdf", "/r/report.pdf", "/r/report.csv", "/r/report.json"},
      {"/r/report", "/r/report.pdf", "/r/report.csv", "/r/report.json"},
      {"/r/Report.PDF", "/r/Report.PDF", "/r/Report.csv", "/r/Report.json"},
      {"/r/report.txt", "/r/report.txt.pdf", "/r/report.txt.csv", "/r/report.txt.json"},
      {"\"y\"", "/d/y.pdf", "/d/y.csv", "/d/y.json"},
      {"\"/r/y.pdf\"", "/r/y.pdf", "/r/y.csv", "/r/y.json"},
      {"sub/x", "/d/sub/x.pdf", "/d/sub/x.csv", "/d/sub/x.json"},
      {"/r/报告 1", "/r/报告 1.pdf", "/r/报告 1.csv", "/r/报告 1.json"},
      {"a\"b", nullptr, nullptr, nullptr},
      {"\"a\" \"b\"", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    QString why;
    const auto paths = LoopCheckWindow::exportPaths(QString::fromUtf8(c.chosen), QStringLiteral("/d"), &why);
    // A null pdf marks a name that must be refused. The loop goes on from here, because the other
    // two expected names are null as well and there are no paths to read.
    if (c.pdf == nullptr) {
      EXPECT_FALSE(paths) << c.chosen;
      EXPECT_TRUE(why.startsWith(QStringLiteral("文件名不对"))) << c.chosen;
      continue;
    }
    ASSERT_TRUE(paths) << c.chosen << ": " << why.toStdString();
    EXPECT_EQ(paths->pdf.toStdString(), c.pdf) << c.chosen;
    EXPECT_EQ(paths->csv.toStdString(), c.csv) << c.chosen;
    EXPECT_EQ(paths->json.toStdString(), c.json) << c.chosen;
  }
}

QString fileText(const QString& path) {
  QFile file(path);
  // The marker tells a missing file from an empty one, so a comparison with the expected text
  // fails visibly.
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("(none)");
}

// ASSERT needs a function that returns void, and it ends only this function, not the calling test.
// The bytes are on disk on return, since the QFile closes as it goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

TEST_F(LoopCheckE2e, ReplacingAnyOfTheThreeFilesIsAskedFirst) {
  window->loopCheckButton->click();
  LoopCheckWindow* check = window->loopCheckWindow();
  // Only the JSON exists beforehand. A question tied to the name of the PDF alone would miss it.
  writeFile(dir.filePath(QStringLiteral("old.json")), "older record");
  std::vector<QString> asked;
  bool answer = false;
  // Takes the place of the question box, which would wait for a click. It notes the question and
  // gives whatever answer holds at the time, so the test can refuse first and agree later.
  check->setConfirmation([&](const QString& question) {
    asked.push_back(question);
    return answer;
  });
  check->exportTo(QStringLiteral("old"), dir.path());
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0], QStringLiteral("old.json 已存在，要替换吗？"));
  EXPECT_EQ(check->readingLabel->text(), QStringLiteral("未导出：文件已存在"));
  // A refusal stops the export before its first file: the two that did not exist are not written
  // either, and the older record is unchanged.
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("old.pdf"))));
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("old.csv"))));
  EXPECT_EQ(fileText(dir.filePath(QStringLiteral("old.json"))), QStringLiteral("older record"));

  answer = true;
  check->exportTo(QStringLiteral("old"), dir.path());
  // The second export asks again; the earlier refusal is not remembered, and neither is it turned
  // into consent.
  EXPECT_EQ(asked.size(), 2U);
  EXPECT_EQ(check->readingLabel->text(), QStringLiteral("已导出 old.pdf、old.csv 和 old.json"));
  // A PDF file begins with these four characters.
  EXPECT_TRUE(fileText(dir.filePath(QStringLiteral("old.pdf"))).startsWith(QStringLiteral("%PDF")));
  EXPECT_TRUE(fileText(dir.filePath(QStringLiteral("old.json"))).contains(QStringLiteral("\"report_number\"")));

  check->exportTo(QStringLiteral("回路测试 报告"), dir.path());
  EXPECT_EQ(asked.size(), 2U) << "nothing to replace, nothing asked";
  for (const char* suffix : {".pdf", ".csv", ".json"}) {
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("回路测试 报告") + QLatin1String(suffix)))) << suffix;
  }
}

// A small file system of its own (tmpfs, which needs root to mount; skipped elsewhere): a full disk
// and one with room for the PDF and 8 KiB more.
class ExportOnASmallDisk : public LoopCheckE2e {
 protected:
  void TearDown() override {
    // Unmounted before the base class ends the simulator, and before the temporary folder is
    // removed: a folder that is still a mount point cannot be deleted.
    if (mounted) QProcess::execute(QStringLiteral("umount"), {disk});
    LoopCheckE2e::TearDown();
  }

  // Leaves mounted false when the mount command fails. Callers must test it and skip, or they
  // would fill the ordinary disk.
  void mount(qint64 bytes) {
    disk = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(disk));
    mounted = QProcess::execute(QStringLiteral("mount"),
                                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                 QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"), disk}) == 0;
  }

  // Exports to the disk over an older CSV and checks that nothing but that CSV is left, unchanged.
  void exportFails(LoopCheckWindow& check) {
    // The older CSV serves two ends: it takes a page of the small disk, and it shows whether a
    // failed export touches a file that was there before.
    const QString csv = disk + QStringLiteral("/new.csv");
    writeFile(csv, "older CSV\r\n");
    QString error;
    EXPECT_FALSE(
        check.exportReport(disk + QStringLiteral("/new.pdf"), csv, disk + QStringLiteral("/new.json"), &error));
    // Which of the three files meets the full disk depends on their sizes, so the message is
    // compared only up to the common part of the name.
    EXPECT_TRUE(error.startsWith(QStringLiteral("无法写入 new."))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("：磁盘已满（No space left on device）"))) << error.toStdString();
    EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("new.csv")});
    EXPECT_EQ(fileText(csv), QStringLiteral("older CSV\r\n"));
  }

  QString disk;
  bool mounted = false;
};

TEST_F(ExportOnASmallDisk, AFullDiskLeavesNoneOfTheFiles) {
  // 24 KiB is six pages of 4096 bytes, one of which goes to the older CSV.
  mount(24 * 1024);
  if (!mounted) GTEST_SKIP() << "no tmpfs could be mounted here";
  window->loopCheckButton->click();
  exportFails(*window->loopCheckWindow());
}

TEST_F(ExportOnASmallDisk, RoomForThePdfAnd8KiBIsNoSuccess) {
  window->loopCheckButton->click();
  LoopCheckWindow* check = window->loopCheckWindow();
  const QString probe = dir.filePath(QStringLiteral("probe.pdf"));
  QString error;
  // Written to the ordinary disk to learn the size of the PDF. Empty paths leave the CSV and the
  // JSON out.
  ASSERT_TRUE(check->exportReport(probe, QString(), QString(), &error)) << error.toStdString();
  // Rounded up to whole pages, as tmpfs hands out its space: 50000 bytes give (50000 + 4095) /
  // 4096 = 13 pages, and the disk is then made 16 pages large.
  const qint64 pages = (QFileInfo(probe).size() + 4095) / 4096;
  mount((pages + 3) * 4096);  // the PDF, the older CSV's page and 8 KiB
  if (!mounted) GTEST_SKIP() << "no tmpfs could be mounted here";
  exportFails(*check);
}

TEST_F(LoopCheckE2e, AnExpiredStandardIsAskedAboutAndTheFieldsAreRemembered) {
  window->loopCheckButton->click();
  LoopCheckWindow* check = window->loopCheckWindow();
  check->engineerEdit->setText(QStringLiteral("张工"));
  check->serialEdit->setText(QStringLiteral("KQT-0042"));
  check->reportForm->referenceModelEdit->setText(QStringLiteral("CAL-1"));
  check->reportForm->certificateEdit->setText(QStringLiteral("JZ-0815"));
  // Far enough in the past to have expired whenever the test runs.
  check->reportForm->dueEdit->setText(QStringLiteral("2020-01-01"));
  std::vector<QString> asked;
  bool answer = false;
  check->setConfirmation([&](const QString& question) {
    asked.push_back(question);
    return answer;
  });
  // The answer is still no, so the start must be given up with the reason in the prompt.
  check->startButton->click();
  EXPECT_FALSE(check->running());
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_TRUE(asked[0].startsWith(QStringLiteral("参考标准已过期（校准有效期 2020-01-01）。仍要开始吗？")))
      << asked[0].toStdString();
  EXPECT_EQ(check->promptLabel->text(), QStringLiteral("未开始：参考标准已过期"));

  answer = true;
  check->startButton->click();
  ASSERT_TRUE(check->running());
  const std::string first = check->check().header.reportNumber;
  EXPECT_THAT(first, ::testing::MatchesRegex("KQT-0042-[0-9]{8}-[0-9]{2}"));
  EXPECT_TRUE(loop::referenceExpired(check->check().header));
  check->stop();
  // A second run for the same unit on the same day must not reuse the number of the stopped one.
  check->startButton->click();
  ASSERT_TRUE(check->running());
  const std::string second = check->check().header.reportNumber;
  // The last two characters are the count and the rest must be equal: after ...-01 comes ...-02.
  EXPECT_EQ(second.substr(0, second.size() - 2), first.substr(0, first.size() - 2));
  EXPECT_EQ(std::stoi(second.substr(second.size() - 2)), std::stoi(first.substr(first.size() - 2)) + 1)
      << "the unit's next report that day";
  // The lowest float read: a short text, and the window keeps its width.
  const int width = check->width();
  // No calibrator is connected in this test, so the reading is the value set here. It is the
  // extreme of a 32-bit float, and its plain decimal form would be dozens of digits wide.
  control("ai 1 0 -3.4028235e38");
  ASSERT_TRUE(QTest::qWaitFor(
      [check] { return check->readingLabel->text().startsWith(QStringLiteral("读数 -3.40282e+38 mA")); }, 5000))
      << check->readingLabel->text().toStdString();
  // The error in percent of the 16 mA span is the reading times 100 / 16 = 6.25, about
  // -2.12676e+39. That lies beyond the range of a float, so it has to be worked out in double.
  EXPECT_TRUE(check->readingLabel->text().contains(QStringLiteral("误差 -3.40282e+38 mA（-2.12676e+39 %量程）")))
      << check->readingLabel->text().toStdString();
  // A wider label would enlarge the window only when its layout is next processed, so pending
  // events run before the width is compared.
  QCoreApplication::processEvents();
  EXPECT_EQ(check->width(), width);
  check->stop();

  // Every page of its report says the standard had run out.
  const QString pdf = dir.filePath(QStringLiteral("expired.pdf"));
  QString error;
  ASSERT_TRUE(check->exportReport(pdf, QString(), QString(), &error)) << error.toStdString();
  const QStringList pages =
      run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).split(QLatin1Char('\f'), Qt::SkipEmptyParts);
  ASSERT_GE(pages.size(), 2);
  // Looked for on each page by itself, since a single page may be passed on without the others.
  for (int p = 0; p < pages.size(); ++p) EXPECT_TRUE(pages[p].contains(QStringLiteral("参考标准已过期"))) << p + 1;

  // The form is wrong: nothing starts.
  check->reportForm->dueEdit->setText(QStringLiteral("2020-13-01"));
  check->startButton->click();
  EXPECT_FALSE(check->running());
  EXPECT_EQ(check->promptLabel->text(), QStringLiteral("校准有效期应为 YYYY-MM-DD 形式的日期"));

  // Remembered in the tool's own file, under the user's configuration folder (the tests' own).
  const QString path = check->settings().path();
  EXPECT_TRUE(path.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME"))) << path.toStdString();
  EXPECT_TRUE(path.endsWith(QStringLiteral("/loopcheck.ini")));
  // A second window on the same settings file stands for the next start of the program. It must
  // find the fields the first one saved.
  loop::LoopCheckWindow next(*window, nullptr, path);
  EXPECT_EQ(next.engineerEdit->text(), QStringLiteral("张工"));
  EXPECT_EQ(next.reportForm->referenceModelEdit->text(), QStringLiteral("CAL-1"));
  EXPECT_EQ(next.reportForm->certificateEdit->text(), QStringLiteral("JZ-0815"));
  EXPECT_EQ(next.reportForm->dueEdit->text(), QStringLiteral("2020-01-01"));
  // The serial belongs to one unit; carried over, it could put the next unit's report under the
  // wrong number.
  EXPECT_EQ(next.serialEdit->text(), QString()) << "the unit's serial is not remembered";
}

}  // namespace
}  // namespace kqt::test
