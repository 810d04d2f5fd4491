#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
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
#include "ui/diagnostics/csvrecorder.h"
#include "ui/loopcheck/loopcheckwindow.h"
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
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    portPath = dir.filePath(QStringLiteral("tty"));
    controlPath = dir.filePath(QStringLiteral("control"));
    sim.setProgram(QStringLiteral(KQT_SIM_EXECUTABLE));
    sim.setArguments({QStringLiteral("--link"), portPath, QStringLiteral("--quiet"), QStringLiteral("--control"),
                      controlPath, QStringLiteral("--di"), QStringLiteral("0,0,0,0")});
    sim.start();
    ASSERT_TRUE(sim.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([this] { return QFile::exists(portPath) && QFile::exists(controlPath); }, 5000))
        << sim.readAllStandardError().toStdString();
    controlPipe.setFileName(controlPath);
    ASSERT_TRUE(controlPipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    window = std::make_unique<TfrmRTUTest>(link, clock, pump);
    TApplication::instance()->setErrorPresenter(
        [this](const QString& message) { errors.push_back(message.toStdString()); });
    window->Edit1->setText(portPath);
    window->Button1->click();
    ASSERT_TRUE(link.IsOpen());
  }

  void TearDown() override {
    window.reset();
    TApplication::instance()->setErrorPresenter({});
    controlPipe.close();
    sim.terminate();
    sim.waitForFinished(3000);
  }

  void control(const std::string& command) { controlPipe.write(QByteArray::fromStdString(command + "\n")); }

  // Every acknowledgement the simulator has given so far.
  std::vector<std::string> acknowledgements() {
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
  std::unique_ptr<TfrmRTUTest> window;
  std::vector<std::string> errors;
};

std::vector<std::string> csvRows(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string text = file.readAll().toStdString();
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    rows.push_back(text.substr(start, end - start));
  }
  return rows;
}

std::vector<std::string> fields(const std::string& row) {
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
  process.waitForFinished(30000);
  return QString::fromUtf8(process.readAllStandardOutput());
}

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
  for (int ch = 0; ch < loop::kAnalogChannels; ++ch) {
    check->setupTable->item(ch, 0)->setText(QStringLiteral("TT-10%1").arg(ch));
    check->setupTable->item(ch, 3)->setText(QStringLiteral("0,50,100"));
  }
  check->loopbackBoxes[0]->setChecked(true);

  bool heldWhileRunning = true;
  QObject::connect(check, &LoopCheckWindow::stepChanged, [&] {
    if (check->running())
      heldWhileRunning = heldWhileRunning && !window->CheckBox3->isEnabled() && !window->Button3->isEnabled() &&
                         !window->iSwitchRocker1->isEnabled();
  });
  check->startButton->click();
  ASSERT_TRUE(check->running()) << check->promptLabel->text().toStdString();
  EXPECT_EQ(check->promptLabel->text(), QStringLiteral("请将 AIN0 输入设为 4.000 mA"));
  ASSERT_TRUE(QTest::qWaitFor([check] { return !check->running(); }, 100000))
      << check->promptLabel->text().toStdString() << "\n"
      << check->readingLabel->text().toStdString() << "\n"
      << window->Memo1->toPlainText().left(900).toStdString() << "\n"
      << sim.readAllStandardError().toStdString() << sim.readAllStandardOutput().toStdString() << sim.state();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(heldWhileRunning);
  EXPECT_TRUE(window->CheckBox3->isEnabled() && window->Button3->isEnabled() && window->iSwitchRocker1->isEnabled());

  const loop::Results& r = check->check().results;
  EXPECT_EQ(r.pointsTaken(), 8 * 5);
  for (int ch = 0; ch < loop::kAnalogChannels; ++ch) {
    const auto& channel = r.analog[static_cast<std::size_t>(ch)];
    for (const auto& point : channel.points) EXPECT_FALSE(point.byHand) << "AIN" << ch << " by the stability rule";
    EXPECT_EQ(channel.verdict(), ch == 5 ? Verdict::Fail : Verdict::Pass) << "AIN" << ch;
  }
  for (const auto& input : r.digital) EXPECT_EQ(input.verdict(), Verdict::Pass);
  for (int n = 1; n <= loop::kRelays; ++n) {
    const auto& relay = r.relays[static_cast<std::size_t>(n - 1)];
    EXPECT_EQ(relay.verdict(), n == 3 ? Verdict::Fail : Verdict::Pass) << "DO" << n;
    EXPECT_TRUE(relay.switchOn.echoMs && relay.switchOff.echoMs) << "DO" << n << " echoed";
    EXPECT_EQ(relay.echoedWithoutSwitching(), n == 3) << "DO" << n;
  }
  EXPECT_EQ(r.relays[0].switchOn.loopState, std::optional<bool>(true));
  EXPECT_EQ(r.relays[0].switchOff.loopState, std::optional<bool>(false));
  EXPECT_EQ(r.unitVerdict(), Verdict::Fail);
  EXPECT_EQ(check->promptLabel->text(), QStringLiteral("回路测试结束：不合格"));

  // The console's own lines: relay 1 on sent by its relay routine and echoed.
  const QString log = window->Memo1->toPlainText();
  EXPECT_TRUE(log.contains(QStringLiteral(" 发送：01 10 00 14 00 01 02 00 01 64 84 ")));
  EXPECT_TRUE(log.contains(QStringLiteral(" 接收：01 10 00 14 00 01 41 CD ")));
  for (const std::string& ack : acknowledgements()) EXPECT_EQ(ack.rfind("ok ", 0), 0U) << ack;

  const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
  const QString csv = dir.filePath(QStringLiteral("report.csv"));
  QString error;
  ASSERT_TRUE(check->exportReport(pdf, csv, &error)) << error.toStdString();

  // The CSV's analogue rows hold exactly what the simulator served, as floats.
  const auto rows = csvRows(csv);
  ASSERT_EQ(rows.size(), 1U + 8 * 5 + 4 * 2 + 4 * 2);
  ASSERT_EQ(calibrator.served.size(), 8U * 5);
  for (std::size_t i = 0; i < calibrator.served.size(); ++i) {
    const auto f = fields(rows[1 + i]);
    const auto& served = calibrator.served[i];
    EXPECT_EQ(f[1], "AI");
    EXPECT_EQ(f[2], std::to_string(served.channel));
    EXPECT_EQ(f[11], numberText(served.targetMa)) << rows[1 + i];
    EXPECT_EQ(f[12], diag::shortestFloatText(std::stof(served.valueText))) << rows[1 + i];
    EXPECT_EQ(f[20], served.channel == 5 ? "不合格" : "合格") << rows[1 + i];
  }
  EXPECT_THAT(rows[rows.size() - 4], HasSubstr(",DO,3,,,,,,on,,,1,0,"));
  EXPECT_THAT(rows[rows.size() - 4], HasSubstr(",不合格"));

  // The report's text as a reader of the PDF gets it.
  const QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  EXPECT_TRUE(text.contains(QStringLiteral("KQT5706 回路测试报告"))) << text.left(400).toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("张工")));
  EXPECT_TRUE(text.contains(QStringLiteral("KQT-0042")));
  EXPECT_TRUE(text.contains(QStringLiteral("TT-105")));
  EXPECT_TRUE(text.contains(QStringLiteral("有回显但未动作")));
  EXPECT_TRUE(text.contains(QStringLiteral("12.100")));
  EXPECT_TRUE(text.contains(QStringLiteral("测试人签字")));
  EXPECT_GE(text.count(QStringLiteral("不合格")), 1 + 1 + 5 + 2) << "the unit, AIN5 with its 5 points, DO3";

  // Its first page drawn: ink on the page, much of it in the Chinese headings.
  const QString page = dir.filePath(QStringLiteral("page"));
  run(QStringLiteral("pdftoppm"),
      {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("50"), QStringLiteral("-f"), QStringLiteral("1"),
       QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-singlefile"), pdf, page});
  const QImage image(page + QStringLiteral(".png"));
  ASSERT_FALSE(image.isNull());
  int ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ink += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
  }
  EXPECT_GT(ink, image.width() * image.height() / 100);
}

// A check of the channels in `channels` only, each at `points`, read every 200 ms.
void planAnalog(LoopCheckWindow& check, const std::vector<int>& channels, const QString& points) {
  check.intervalSpin->setValue(200);
  for (int ch = 0; ch < loop::kAnalogChannels; ++ch) {
    const bool tested = std::find(channels.begin(), channels.end(), ch) != channels.end();
    check.setupTable->item(ch, 3)->setText(points);
    check.setupTable->item(ch, 5)->setCheckState(tested ? Qt::Unchecked : Qt::Checked);
  }
}

TEST_F(LoopCheckE2e, AStopDuringARelayStepLeavesTheRelayAndItsRockerOff) {
  LoopCheckWindow* check = window->loopCheckWindow();
  SimCalibrator calibrator(*check, [this](const std::string& command) { control(command); });
  planAnalog(*check, {}, QStringLiteral("0,100"));
  check->startButton->click();
  ASSERT_TRUE(check->running());
  ASSERT_TRUE(QTest::qWaitFor(
      [check] {
        return check->step().phase == LoopCheckWindow::Phase::Relay && check->step().channel == 2 &&
               check->check().results.relays[1].switchOn.echoMs;
      },
      30000))
      << check->promptLabel->text().toStdString();
  check->stopButton->click();
  ASSERT_TRUE(QTest::qWaitFor([check] { return !check->running(); }, 10000));
  const loop::RelayCheck& relay = check->check().results.relays[1];
  EXPECT_EQ(relay.leftOn, std::optional<bool>(false));
  EXPECT_TRUE(relay.leftConfirmed);
  EXPECT_FALSE(window->iSwitchRocker2->Active()) << "the rocker shows the relay off";

  // The console reads on its own again: nothing switches relay 2 on behind the stop.
  window->CheckBox3->setChecked(true);
  QTest::qWait(1500);
  const QString log = window->Memo1->toPlainText();
  EXPECT_EQ(log.count(QStringLiteral(" 发送：01 10 00 15 00 01 02 00 01 ")), 1) << "only the check's own command";
  EXPECT_EQ(log.count(QStringLiteral(" 发送：01 10 00 15 00 01 02 00 00 ")), 1) << "switched off once, by the stop";
  EXPECT_TRUE(log.endsWith(QStringLiteral("DO4=00 ")) || log.contains(QStringLiteral("DO2=00 ")));
  EXPECT_FALSE(window->iSwitchRocker2->Active());
}

TEST_F(LoopCheckE2e, TheUnitAndThePortStayTheChecksWhileItRuns) {
  LoopCheckWindow* check = window->loopCheckWindow();
  SimCalibrator calibrator(*check, [this](const std::string& command) { control(command); });
  planAnalog(*check, {0}, QStringLiteral("0,100"));
  window->ComboBox1->setCurrentText(QStringLiteral("19200"));  // typed, not applied
  check->startButton->click();
  ASSERT_TRUE(check->running());
  EXPECT_EQ(check->check().header.port, portPath.toStdString());
  EXPECT_EQ(check->check().header.settings, "9600 8N1") << "as the port was opened, not as the fields read now";
  EXPECT_FALSE(window->Button1->isEnabled());
  EXPECT_FALSE(window->Button2->isEnabled());
  EXPECT_FALSE(window->edmodaddr->isEnabled());

  window->edmodaddr->setText(QStringLiteral("2"));
  window->Button2Click();
  EXPECT_EQ(window->unitAddress(), 1) << "确定 is held";
  window->Button1Click();
  window->viewBusUnit(2);
  EXPECT_EQ(window->unitAddress(), 1);
  window->showBusOverview();
  window->busOverviewWindow()->addressEdit->setText(QStringLiteral("1-2"));
  window->busOverviewWindow()->startButton->click();
  EXPECT_EQ(window->busOverviewWindow()->messageLabel->text(), QStringLiteral("回路测试进行中，端口被占用"));
  EXPECT_FALSE(window->portLent());
  EXPECT_TRUE(link.IsOpen());
  window->showFindDevice();
  EXPECT_FALSE(window->lendPort());

  ASSERT_TRUE(QTest::qWaitFor([check] { return !check->running(); }, 60000))
      << check->promptLabel->text().toStdString();
  EXPECT_EQ(check->check().results.unitVerdict(), Verdict::Pass);
  const QString log = window->Memo1->toPlainText();
  EXPECT_FALSE(log.contains(QStringLiteral("发送：02 "))) << "no frame to unit 2";
  EXPECT_TRUE(window->Button2->isEnabled()) << "given back at the end";
  EXPECT_TRUE(window->lendPort());
  window->returnPort("");
}

TEST_F(LoopCheckE2e, ADampedChannelIsRecordedOnceSettled) {
  LoopCheckWindow* check = window->loopCheckWindow();
  SimCalibrator calibrator(*check, [this](const std::string& command) { control(command); });
  control("lag 1 4 400");
  planAnalog(*check, {4}, QStringLiteral("0,100"));
  check->startButton->click();
  ASSERT_TRUE(QTest::qWaitFor([check] { return check->step().phase != LoopCheckWindow::Phase::Analog; }, 60000))
      << check->readingLabel->text().toStdString();
  check->stop();
  const loop::AnalogChannel& channel = check->check().results.analog[4];
  for (const loop::AnalogPoint& point : channel.points) {
    ASSERT_TRUE(point.taken());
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
  ASSERT_TRUE(QTest::qWaitFor([check] { return check->step().point == 1; }, 20000));
  control("silent 1");
  ASSERT_TRUE(QTest::qWaitFor([check] { return check->paused(); }, 6000));
  EXPECT_EQ(check->readingLabel->text(), QStringLiteral("无应答"));
  EXPECT_THAT(check->promptLabel->text().toStdString(), HasSubstr("无应答"));
  check->recordByHand();
  EXPECT_FALSE(check->check().results.analog[0].points[1].taken()) << "the last reading before the silence is stale";
  control("answer 1");
  ASSERT_TRUE(QTest::qWaitFor([check] { return !check->paused(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([check] { return !check->running(); }, 30000));
  EXPECT_EQ(check->check().results.analog[0].verdict(), Verdict::Pass);
  EXPECT_EQ(check->check().results.unitVerdict(), Verdict::Pass);
}

TEST_F(LoopCheckE2e, ExportFailsWholeAndLeavesNoFile) {
  LoopCheckWindow* check = window->loopCheckWindow();
  const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
  const QString csv = dir.filePath(QStringLiteral("missing/report.csv"));
  QString error;
  EXPECT_FALSE(check->exportReport(pdf, csv, &error));
  EXPECT_TRUE(error.startsWith(QStringLiteral("无法写入 report.csv："))) << error.toStdString();
  EXPECT_FALSE(QFile::exists(pdf));
  EXPECT_FALSE(QFile::exists(csv));
}

}  // namespace
}  // namespace kqt::test
