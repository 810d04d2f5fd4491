/*
 * Runs the scan window against the console's fake link and clock, from the start button to the
 * result table, the status bar and the port's return. The link's write hook plays the bus: it sees
 * what the scan sends and schedules answers at a later fake time. Rounds of 5 ms then move the
 * clock and tick the scan's and the console's timers, so answers come due and waits run out
 * without real time passing. Tests set the inputs and the hook first, start the scan, run rounds
 * until the engine stops, and then check frames, rows and texts.
 */
#include <QSignalSpy>
#include "ui/scan/scanwindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "tests/scan/unitanswer.h"
#include "tests/ui/windowfixture.h"

namespace kqt::test {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;

// The scan window over the console's fake link; a unit answers at address 17, 19200 bit/s.
class ScanWindowTest : public WindowTest {
 protected:
  ScanWindowTest() : scan(window.findDeviceWindow()) {
    // The scan reads the same fake clock that dates the link's answers, so waits and answer times
    // are on one scale. Two rates, one format and addresses 1 to 20 make a plan of 40 probes.
    scan->setTimeSource([this] { return clock.now(); });
    scan->portEdit->setText(QStringLiteral("ttyUSB0"));
    scan->ratesEdit->setText(QStringLiteral("9600, 19200"));
    scan->formatsEdit->setText(QStringLiteral("8N1"));
    scan->firstAddressBox->setValue(1);
    scan->lastAddressBox->setValue(20);
    link.onWrite = [this](const Bytes& data) {
      // Both the address and the current rate must match; other writes stay unanswered and run
      // into the scan's answer wait.
      if (data == BuildReadAllRequest(17) && link.settings.BaudValue() == 19200) {
        link.arriveAt(clock.now() + milliseconds(30), unitAnswer(17));
      }
    };
  }

  // One round of the message loop as it would run every 5 ms: the scan's tick and the console's
  // own timers.
  void round() {
    // The clock moves first, so that the ticks after it see the new time.
    clock.advance(milliseconds(5));
    tick(scan->tickTimer());
    // The console's timers are ticked too, so that a console which still sent or decoded during a
    // scan would be noticed.
    tick(window.Timer1);
    tick(window.Timer2);
  }

  void runScan() {
    // The bound of 10000 rounds, 50 s on the fake clock, keeps a scan that does not end from
    // hanging the test.
    for (int i = 0; i < 10000 && scan->engine().running(); ++i) {
      round();
      // Asked again because the round may have ended the scan and given the port back, after which
      // the console is enabled as it should be.
      if (scan->engine().running()) duringScan();
    }
  }

  void duringScan() {
    // Once false this stays false, so a single round with an enabled panel or an unlent port is
    // remembered to the end.
    sawDisabled = sawDisabled && !window.Panel1->isEnabled() && !window.TabSheet1->isEnabled() &&
                  !window.TabSheet2->isEnabled() && window.portLent();
  }

  ScanWindow* scan;
  bool sawDisabled = true;
};

TEST_F(ScanWindowTest, TheScanOwnsThePortAndTheConsoleIsAsAfterStartWhenItEnds) {
  openPort();
  window.CheckBox3->setChecked(true);
  click(scan->startButton);
  EXPECT_EQ(window.StatusBar1->panelText(1), "查找设备中…");
  runScan();

  EXPECT_TRUE(sawDisabled);
  EXPECT_FALSE(scan->engine().running());
  // 44 is 2 mode frames, 4 requests to address 1, and 19 further addresses at 2 rates. The
  // assertion also keeps the loop below from indexing past the expected list.
  ASSERT_EQ(link.writes.size(), 44U) << "the scan's frames only: no auto-read went out meanwhile";
  // At each rate the mode-0 frame once and address 1 at once; address 1 again at both rates once
  // the frame's wait has passed, then 2-20 at each.
  std::vector<Bytes> expected{WorkingModeFrame(0),    BuildReadAllRequest(1), WorkingModeFrame(0),
                              BuildReadAllRequest(1), BuildReadAllRequest(1), BuildReadAllRequest(1)};
  // The frames carry no rate, so the two runs look alike: entries 6 to 24 belong to one rate, 25
  // to 43 to the other.
  for (int round = 0; round < 2; ++round) {
    for (int address = 2; address <= 20; ++address) expected.push_back(BuildReadAllRequest(address));
  }
  for (std::size_t i = 0; i < link.writes.size(); ++i) EXPECT_EQ(link.writes[i], expected[i]) << i;
  // The answer was the scan's: nothing decoded into the console.
  EXPECT_EQ(window.ListView1->item(1, 1)->text(), "");
  const auto lines = logLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("AI0=", 0) == 0; }), 0);
  EXPECT_EQ(lines.front(), sendLine("AA 55 00 05 E0 50 00 01 35 "));
  EXPECT_EQ(lines[1], sendLine("01 03 00 00 00 18 45 C0 "));
  // 11 is address 17 in hex, 03 the function and 30 the byte count: the request asks for 0x18 = 24
  // registers, which makes 48 bytes. One such line means the answer was logged as traffic though
  // it was not decoded.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind(std::string(kNow) + " 接收：11 03 30 ", 0) == 0; }),
            1);

  EXPECT_FALSE(link.open);
  EXPECT_FALSE(window.portLent());
  // The mode is unknown again, so the next relay command would send the mode frame before its own.
  EXPECT_EQ(window.traffic().WorkMode, -1);
  EXPECT_TRUE(window.Panel1->isEnabled());
  EXPECT_TRUE(window.TabSheet2->isEnabled());
  EXPECT_EQ(window.StatusBar1->panelText(1), "查找设备结束（找到 1 台设备），ttyUSB0已关闭");
  ASSERT_EQ(scan->resultTable->rowCount(), 1);
  EXPECT_EQ(scan->resultTable->item(0, 0)->text(), "17");
  EXPECT_EQ(scan->resultTable->item(0, 1)->text(), "19200");
  EXPECT_EQ(scan->resultTable->item(0, 2)->text(), "8N1");
  // The request is 8 bytes of 10 bits at 19200 bit/s, about 4.2 ms; 30 - 4.2 = 25.8, shown as 26.
  EXPECT_EQ(scan->resultTable->item(0, 3)->text(), "26 ms") << "30 ms after the write, less the request's 4.2 ms";

  // The console's timers do nothing on the closed port; "读取" fails as after start.
  link.writes.clear();
  round();
  EXPECT_TRUE(link.writes.empty());
  click(window.BitBtn1);
  EXPECT_THAT(errors, ::testing::ElementsAre("Device not opened."));
}

TEST_F(ScanWindowTest, UseFillsTheConsolesFieldsAndTakesTheAddressWithoutOpening) {
  click(scan->startButton);
  runScan();
  // The scan itself opened the port, so the count is taken after it and compared, not expected to
  // be zero.
  const std::size_t openings = link.openings.size();
  click(scan->useButton);
  EXPECT_EQ(window.Edit1->text(), "ttyUSB0");
  EXPECT_EQ(window.ComboBox1->currentText(), "19200");
  EXPECT_EQ(window.ComboBox6->currentText(), "8N1");
  EXPECT_EQ(window.edmodaddr->text(), "17");
  EXPECT_EQ(window.SlaveAddress, 17);
  EXPECT_FALSE(link.open);
  EXPECT_EQ(link.openings.size(), openings) << "the operator presses 打开串口";

  // The fields filled in by the use button are what this opening goes by, hence 19200 although the
  // scan tried 9600 first.
  click(window.Button1);
  EXPECT_EQ(window.StatusBar1->panelText(1), "ttyUSB0打开成功,BaudRate=19200,参数=8N1");
  EXPECT_EQ(link.openings.back().BaudValue(), 19200U);
}

TEST_F(ScanWindowTest, StopSendsNothingAfterTheProbeInFlight) {
  scan->lastAddressBox->setValue(247);
  click(scan->startButton);
  EXPECT_FALSE(scan->startButton->isEnabled());
  EXPECT_TRUE(scan->stopButton->isEnabled());
  for (int i = 0; i < 200; ++i) round();  // past the first mode frame's wait
  // Counted before the stop: the probe in flight is already among these writes, so the number must
  // not grow while the scan winds down.
  const std::size_t sent = link.writes.size();
  const milliseconds stoppedAt = clock.now();
  click(scan->stopButton);
  runScan();
  EXPECT_EQ(link.writes.size(), sent);
  // The scan notices the passing of time only at a tick, so one tick interval is allowed on top of
  // the limit.
  EXPECT_LE(clock.now() - stoppedAt, milliseconds(164) + ScanWindow::kTickInterval);
  EXPECT_EQ(scan->engine().outcome(), ScanEngine::Outcome::Stopped);
  EXPECT_TRUE(scan->startButton->isEnabled());
  EXPECT_FALSE(scan->stopButton->isEnabled());
  EXPECT_EQ(window.StatusBar1->panelText(1), "查找设备已停止（未找到设备），ttyUSB0已关闭");
  // Mode frames are left out because the progress counts probes only. The 496 is 247 addresses at
  // 2 rates, 494, plus address 1 once more at each rate.
  const auto requests = std::count_if(link.writes.begin(), link.writes.end(),
                                      [](const Bytes& frame) { return frame != WorkingModeFrame(0); });
  EXPECT_THAT(scan->progressLabel->text().toStdString(), HasSubstr("已尝试 " + std::to_string(requests) + "/496 次"))
      << "the probes sent, of the plan and the second try";
}

TEST_F(ScanWindowTest, ClosingTheWindowStopsTheScan) {
  scan->lastAddressBox->setValue(247);
  scan->show();
  click(scan->startButton);
  for (int i = 0; i < 50; ++i) round();
  const std::size_t sent = link.writes.size();
  scan->close();
  // Closing only requests the stop; the port is back and the link closed once these rounds have
  // let the engine finish.
  runScan();
  EXPECT_EQ(link.writes.size(), sent);
  EXPECT_EQ(scan->engine().outcome(), ScanEngine::Outcome::Stopped);
  EXPECT_FALSE(window.portLent());
  EXPECT_FALSE(link.open);
}

TEST_F(ScanWindowTest, ProgressShowsTheCombinationAndTheTimeLeft) {
  click(scan->startButton);
  round();
  // 40 probes of 59 ms (the request and 50 ms) and the mode frame's pause at 19200 still to come.
  EXPECT_EQ(scan->progressLabel->text(), "正在尝试 9600 8N1 地址 1（第 1/40 次），剩余约 0:03");
  EXPECT_EQ(scan->progressBar->maximum(), 40);
  // With the round above this makes 20 rounds, 100 ms. That is just past the 34 ms from the mode
  // frame to the first request and the 59 ms of that probe, 93 ms together, so one probe is done
  // and the second is under way.
  for (int i = 0; i < 19; ++i) round();
  EXPECT_EQ(scan->progressBar->value(), 1);
  EXPECT_EQ(scan->progressBar->maximum(), 41) << "address 1 once more at 9600, after the frame's wait";
  EXPECT_THAT(scan->progressLabel->text().toStdString(), HasSubstr("19200 8N1 地址 1（第 2/41 次）"));
}

// One refused set of inputs; message is only a part of the text expected in the window.
struct BadInput {
  const char* rates;
  const char* formats;
  int first;
  int last;
  const char* message;
};

TEST_F(ScanWindowTest, BadInputsStartNothing) {
  // One bad entry spoils a whole list, as 56000 does beside the valid 9600. An empty rate list, a
  // format in lower case and a range that runs backwards are refused as well.
  const BadInput cases[] = {
      {"9600, 56000", "8N1", 1, 247, "波特率无效"},
      {"", "8N1", 1, 247, "波特率无效"},
      {"9600", "8n1", 1, 247, "格式无效"},
      {"9600", "8N1", 20, 10, "地址范围无效"},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.rates);
    scan->ratesEdit->setText(QString::fromUtf8(c.rates));
    scan->formatsEdit->setText(QString::fromUtf8(c.formats));
    scan->firstAddressBox->setValue(c.first);
    scan->lastAddressBox->setValue(c.last);
    click(scan->startButton);
    EXPECT_THAT(scan->messageLabel->text().toStdString(), HasSubstr(c.message));
    EXPECT_FALSE(window.portLent());
    EXPECT_FALSE(scan->engine().running());
  }
  // Checked once after the loop: openings add up, so this covers the four cases together.
  EXPECT_TRUE(link.openings.empty());
}

// "开始" pressed while a relay command waits in its mode switch: the scan waits for the console.
TEST_F(ScanWindowTest, AScanAskedForInsideAConsoleHandlerWaitsUntilItEnds) {
  openPort();
  window.traffic().WorkMode = -1;
  // The pump runs inside the relay command's mode pause, so this press of start comes while the
  // console is still in its handler and cannot lend the port.
  pump.duringPump = [this] { click(scan->startButton); };
  click(window.Button3);
  // Cleared so that a later pump run does not press start again.
  pump.duringPump = nullptr;
  EXPECT_FALSE(window.portLent());
  EXPECT_EQ(scan->messageLabel->text(), "等待控制台空闲…");
  EXPECT_EQ(link.writes.size(), 2U) << "the mode-0 frame and the relay write, nothing of the scan";

  // The relay handler has returned by now, so the first retry gets the port and starts the engine;
  // the round after it sends the first frame.
  tick(scan->lendRetryTimer());
  EXPECT_TRUE(window.portLent());
  EXPECT_TRUE(scan->engine().running());
  round();
  EXPECT_EQ(link.writes.back(), WorkingModeFrame(0));
}

TEST_F(ScanWindowTest, AddToBusOverviewHandsOverTheUnitsFoundAtOneRateAndFormat) {
  // Replaces the fixture's hook: two units now answer, both at 19200 only, so the result has one
  // rate and one format to hand over.
  link.onWrite = [this](const Bytes& data) {
    for (int address : {4, 17}) {
      if (data == BuildReadAllRequest(address) && link.settings.BaudValue() == 19200) {
        link.arriveAt(clock.now() + milliseconds(30), unitAnswer(address));
      }
    }
  };
  QSignalSpy added(scan, &ScanWindow::addToBusOverview);
  EXPECT_FALSE(scan->busOverviewButton->isEnabled()) << "nothing found yet";
  scan->startScan();
  // The button stays off while the scan runs and comes on only when it has ended with units found.
  EXPECT_FALSE(scan->busOverviewButton->isEnabled());
  runScan();
  ASSERT_EQ(scan->resultTable->rowCount(), 2);
  ASSERT_TRUE(scan->busOverviewButton->isEnabled());
  scan->busOverviewButton->click();
  ASSERT_EQ(added.count(), 1);
  // The signal carries the addresses as numbers, but the rate and the format as the texts that the
  // table shows.
  EXPECT_EQ(added[0][0].value<QList<int>>(), (QList<int>{4, 17}));
  EXPECT_EQ(added[0][1].toString(), QStringLiteral("19200"));
  EXPECT_EQ(added[0][2].toString(), QStringLiteral("8N1"));
}

TEST_F(ScanWindowTest, ADeviceAnsweringEveryAddressIsShownAsOneSuspectedGateway) {
  link.onWrite = [this](const Bytes& data) {
    // Read requests are 8 bytes long and the mode frame 9, so the size keeps the mode frame
    // unanswered. The first byte of a request is its address, and the answer comes from whichever
    // address was asked.
    if (data.size() == 8 && link.settings.BaudValue() == 9600) {
      link.arriveAt(clock.now() + milliseconds(10), unitAnswer(data[0]));
    }
  };
  scan->startScan();
  runScan();
  // Answers from address after address are folded into one row instead of one per address, and
  // such a result cannot be added to the bus overview.
  ASSERT_EQ(scan->resultTable->rowCount(), 1);
  EXPECT_EQ(scan->resultTable->item(0, 0)->text(), QStringLiteral("全部"));
  EXPECT_EQ(scan->resultTable->item(0, 3)->text(), QStringLiteral("疑似网关：各地址应答相同"));
  EXPECT_THAT(scan->progressLabel->text().toStdString(), HasSubstr("（疑似网关：各地址应答相同）"));
  const auto requests = static_cast<std::size_t>(std::count_if(
      link.writes.begin(), link.writes.end(), [](const Bytes& frame) { return frame != WorkingModeFrame(0); }));
  EXPECT_THAT(scan->progressLabel->text().toStdString(), HasSubstr("已尝试 " + std::to_string(requests) + "/"));
  EXPECT_FALSE(scan->busOverviewButton->isEnabled());
}

TEST_F(ScanWindowTest, TheModeFrameAndTheAnswerWaitAreTheOperatorsToSet) {
  std::vector<Bytes> writes;
  std::vector<milliseconds> sentAt;
  // Nothing answers here; the hook only notes what was sent and when, so each probe runs its full
  // wait.
  link.onWrite = [this, &writes, &sentAt](const Bytes& data) {
    writes.push_back(data);
    sentAt.push_back(clock.now());
  };
  scan->lastAddressBox->setValue(2);
  EXPECT_TRUE(scan->modeFrameBox->isChecked());
  EXPECT_EQ(scan->answerWaitBox->value(), 50);
  EXPECT_EQ(scan->modeWaitBox->value(), 500) << "as the console waits for its first read";
  scan->startScan();
  runScan();
  // Per rate: the mode-0 frame first and the factory address soon after it; the factory address
  // again at each rate once 500 ms have passed since that rate's frame; then address 2.
  ASSERT_EQ(writes.size(), 8U);
  EXPECT_EQ(writes[0], WorkingModeFrame(0));
  EXPECT_EQ(writes[1], BuildReadAllRequest(1));
  EXPECT_EQ(writes[2], WorkingModeFrame(0));
  EXPECT_EQ(writes[3], BuildReadAllRequest(1));
  EXPECT_EQ(writes[4], BuildReadAllRequest(1));
  EXPECT_EQ(writes[5], BuildReadAllRequest(1));
  EXPECT_EQ(writes[6], BuildReadAllRequest(2));
  EXPECT_EQ(writes[7], BuildReadAllRequest(2));
  EXPECT_GE(sentAt[1] - sentAt[0], milliseconds(34)) << "the frame's 14 ms on the line and 20 ms";
  EXPECT_LE(sentAt[1] - sentAt[0], milliseconds(34) + ScanWindow::kTickInterval);
  // 14 ms for the frame on the line plus the 500 ms set in the mode wait box. The bounds are one
  // tick wide because a send can only happen at a tick.
  EXPECT_GE(sentAt[4] - sentAt[0], milliseconds(514));
  EXPECT_LE(sentAt[4] - sentAt[0], milliseconds(514) + ScanWindow::kTickInterval);
  EXPECT_GE(sentAt[5] - sentAt[2], milliseconds(507)) << "19200: the frame's 7 ms and 500 ms";

  writes.clear();
  sentAt.clear();
  scan->modeWaitBox->setValue(1000);
  scan->startScan();
  runScan();
  ASSERT_EQ(writes.size(), 8U);
  // Only the operator's part has changed: 14 + 1000 = 1014 ms.
  EXPECT_GE(sentAt[4] - sentAt[0], milliseconds(1014));
  EXPECT_LE(sentAt[4] - sentAt[0], milliseconds(1014) + ScanWindow::kTickInterval);

  writes.clear();
  scan->modeFrameBox->setChecked(false);
  scan->answerWaitBox->setValue(300);
  const auto began = clock.now();
  scan->startScan();
  runScan();
  // Without mode frames there is nothing to wait for, so address 1 is not asked again: 2 addresses
  // at 2 rates.
  ASSERT_EQ(writes.size(), 4U);
  EXPECT_EQ(writes[0], BuildReadAllRequest(1));
  EXPECT_GE(clock.now() - began, 4 * milliseconds(300));
}

TEST_F(ScanWindowTest, TheAnswerWaitLeftAtItsDefaultFollowsTheKindOfPort) {
  EXPECT_EQ(scan->answerWaitBox->value(), 50);
  scan->portEdit->setText(QStringLiteral("tcp://10.0.0.5:4001"));
  EXPECT_EQ(scan->answerWaitBox->value(), 1000) << "a network link's round trip is part of the wait";
  scan->portEdit->setText(QStringLiteral("udp://10.0.0.5:4001"));
  EXPECT_EQ(scan->answerWaitBox->value(), 1000);
  scan->portEdit->setText(QStringLiteral("ttyUSB0"));
  EXPECT_EQ(scan->answerWaitBox->value(), 50);
  // A wait the operator typed stays, whatever the port.
  scan->answerWaitBox->setValue(300);
  scan->portEdit->setText(QStringLiteral("mbtcp://10.0.0.5"));
  EXPECT_EQ(scan->answerWaitBox->value(), 300);
  scan->portEdit->setText(QStringLiteral("ttyUSB1"));
  EXPECT_EQ(scan->answerWaitBox->value(), 300);
}

// Over a serial device server whose round trip is 300 ms, at a wait shorter than that: the unit's
// answer comes while a later address is asked, and the window says it could not tell.
TEST_F(ScanWindowTest, ALateAnswerOverANetworkLinkIsARowOfItsAddressAndInTheStatus) {
  link.onWrite = [this](const Bytes& data) {
    // The answer is due 300 ms after its request. Counting 50 ms a probe, that is about six probes
    // later, so the range up to 8 keeps the scan busy long enough to hear it.
    if (data == BuildReadAllRequest(2)) link.arriveAt(clock.now() + milliseconds(300), unitAnswer(2));
  };
  scan->portEdit->setText(QStringLiteral("tcp://10.0.0.5:4001"));
  scan->modeFrameBox->setChecked(false);
  scan->lastAddressBox->setValue(8);
  // Set after the port: 50 is the serial default, and choosing the network port afterwards would
  // have raised it to 1000.
  scan->answerWaitBox->setValue(50);
  scan->startScan();
  runScan();
  ASSERT_EQ(scan->resultTable->rowCount(), 1);
  EXPECT_EQ(scan->resultTable->item(0, 0)->text(), "2");
  EXPECT_EQ(scan->resultTable->item(0, 3)->text(), QStringLiteral("应答晚到，无法判定"));
  EXPECT_EQ(window.StatusBar1->panelText(1), "查找设备结束（地址 2 应答晚到，无法判定），tcp://10.0.0.5:4001已关闭");
  scan->resultTable->selectRow(0);
  // The row has an address, but a late answer does not settle which settings the unit has, so it
  // can neither be used nor added.
  EXPECT_FALSE(scan->useButton->isEnabled()) << "no unit to use";
  EXPECT_FALSE(scan->busOverviewButton->isEnabled());
}

// A line that echoes every request and, at 19200, a unit behind the echo at address 17.
TEST_F(ScanWindowTest, AnEchoIsANoticeRowAndTheUnitBehindItIsListed) {
  link.onWrite = [this](const Bytes& data) {
    // The echo is the request itself, 5 ms after it was written. At 19200 the unit's answer to
    // address 17 follows at 30 ms, so that one probe receives both.
    link.arriveAt(clock.now() + milliseconds(5), data);
    if (data == BuildReadAllRequest(17) && link.settings.BaudValue() == 19200) {
      link.arriveAt(clock.now() + milliseconds(30), unitAnswer(17));
    }
  };
  scan->startScan();
  runScan();
  ASSERT_EQ(scan->resultTable->rowCount(), 2);
  EXPECT_TRUE(scan->useButton->isEnabled()) << "the unit's row is selected";
  // The unit comes first and the notice row after it, although the echo was already heard at 9600,
  // before the unit could answer.
  EXPECT_EQ(scan->resultTable->item(0, 0)->text(), "17");
  EXPECT_EQ(scan->resultTable->item(0, 3)->text(), "26 ms") << "the echo is not the answer";
  EXPECT_EQ(scan->resultTable->item(1, 0)->text(), QStringLiteral("—"));
  EXPECT_EQ(scan->resultTable->item(1, 1)->text(), "9600");
  EXPECT_EQ(scan->resultTable->item(1, 3)->text(), QStringLiteral("回显设备或未接终端的转换器"));
  EXPECT_EQ(window.StatusBar1->panelText(1),
            "查找设备结束（找到 1 台设备，回显设备或未接终端的转换器），ttyUSB0已关闭");
  EXPECT_THAT(scan->resultTable->horizontalHeaderItem(3)->toolTip().toStdString(),
              HasSubstr("从请求的最后一个字节离开线路"));

  // Only the echo: not "未找到设备" without a hint.
  link.onWrite = [this](const Bytes& data) { link.arriveAt(clock.now() + milliseconds(5), data); };
  scan->startScan();
  runScan();
  ASSERT_EQ(scan->resultTable->rowCount(), 1);
  EXPECT_EQ(window.StatusBar1->panelText(1), "查找设备结束（回显设备或未接终端的转换器），ttyUSB0已关闭");
  scan->resultTable->selectRow(0);
  EXPECT_FALSE(scan->useButton->isEnabled()) << "the echo's row names no unit";
  EXPECT_FALSE(scan->busOverviewButton->isEnabled());
}

// A long port path in the status line: the window keeps its size, the text wraps, its tooltip
// holds it whole.
TEST_F(ScanWindowTest, TheWindowKeepsItsSizeWhateverTheTexts) {
  const QString path = QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2.4.1:1.0-port0-rs485bus");
  // Pins the length of the path, so that an edit cannot quietly make it short enough to fit
  // without wrapping.
  ASSERT_EQ(path.size(), 67);
  scan->show();
  const QSize before = scan->size();
  scan->portEdit->setText(path);
  scan->lastAddressBox->setValue(2);
  const auto expectFitted = [&](const QLabel* label) {
    // Lets pending layout requests run first; only then would a label that is too wide have pushed
    // the window's size.
    QApplication::processEvents();
    EXPECT_THAT(label->toolTip().toStdString(), HasSubstr(path.toStdString()));
    EXPECT_LE(scan->minimumSizeHint().width(), before.width());
    EXPECT_EQ(scan->size(), before);
  };
  scan->startScan();
  runScan();
  expectFitted(scan->progressLabel);

  // The first scan put the path into the progress text. This error puts it into the message label,
  // so the second label is tried as well.
  link.openError = EDeviceError(("Unable to open port. (" + path + ": No such file or directory)").toStdString());
  scan->startScan();
  round();
  expectFitted(scan->messageLabel);
}

TEST_F(ScanWindowTest, TheOpenFailureEndsTheScanAndSaysWhy) {
  link.openError = EDeviceError("Unable to open port. (/dev/ttyUSB0: No such file or directory)");
  click(scan->startButton);
  // One round is enough: the failed opening ends the scan at once, without trying the other rate,
  // and the port goes back to the console.
  round();
  EXPECT_FALSE(scan->engine().running());
  EXPECT_EQ(scan->messageLabel->text(), "无法打开串口\nUnable to open port. (/dev/ttyUSB0: No such file or directory)");
  EXPECT_EQ(window.StatusBar1->panelText(1), "查找设备结束（打开失败），ttyUSB0已关闭");
  EXPECT_FALSE(window.portLent());
}

// Uses WindowTest and not ScanWindowTest, whose constructor overwrites the port, rates, formats
// and addresses that are checked here as defaults.
TEST_F(WindowTest, FindDeviceSitsInTheTabStripsCornerAndOpensItsWindow) {
  EXPECT_EQ(window.PageControl1->cornerWidget(Qt::TopRightCorner), window.cornerTools);
  EXPECT_EQ(window.findDeviceButton->parentWidget(), window.cornerTools);
  EXPECT_EQ(window.findDeviceButton->text(), "查找设备");
  window.show();
  // Typed before the window is opened, as the scan takes its port from the console's field when
  // the button is pressed.
  window.Edit1->setText(QStringLiteral("ttyUSB3"));
  click(window.findDeviceButton);
  ScanWindow* scan = window.findDeviceWindow();
  EXPECT_TRUE(scan->isVisible());
  EXPECT_EQ(scan->windowTitle(), "查找设备");
  EXPECT_EQ(scan->portEdit->text(), "ttyUSB3");
  EXPECT_EQ(scan->ratesEdit->text(), "9600, 19200, 4800, 38400, 115200, 2400, 1200");
  EXPECT_EQ(scan->formatsEdit->text(), "8N1, 8E1, 8O1");
  EXPECT_EQ(scan->firstAddressBox->value(), 1);
  EXPECT_EQ(scan->lastAddressBox->value(), 247);
  EXPECT_FALSE(scan->stopAtFirstBox->isChecked());
  EXPECT_TRUE(link.openings.empty()) << "opening the window sends nothing";
}

}  // namespace
}  // namespace kqt::test
