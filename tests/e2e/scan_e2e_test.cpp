#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <chrono>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "protocol/frames.h"
#include "tests/e2e/consolefixture.h"
#include "tests/link/ptypair.h"
#include "tests/scan/unitanswer.h"
#include "ui/scan/scanwindow.h"

namespace kqt::test {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class FindDeviceAgainstSimulator : public ConsoleTest {
 protected:
  ScanWindow* scanWindow(const char* rates, int first, int last) {
    ScanWindow* scan = window->findDeviceWindow();
    scan->portEdit->setText(QString::fromStdString(portPath));
    scan->ratesEdit->setText(QString::fromUtf8(rates));
    scan->formatsEdit->setText(QStringLiteral("8N1"));
    scan->firstAddressBox->setValue(first);
    scan->lastAddressBox->setValue(last);
    return scan;
  }

  [[nodiscard]] std::size_t sendLines() const {
    return countLines([](const std::string& l) { return l.find(" 发送：") != std::string::npos; });
  }
};

// The unit at address 17 and 19200 bit/s: the scan tries 9600 first, and 19200 only after all
// twenty addresses there.
TEST_F(FindDeviceAgainstSimulator, FindsExactlyTheUnitAtItsAddressAndRate) {
  startSimulator({"--address", "17", "--baud", "19200"});
  ScanWindow* scan = scanWindow("9600, 19200", 1, 20);
  scan->startButton->click();
  ASSERT_TRUE(waitFor([scan] { return !scan->engine().running(); }, milliseconds(20000)));

  EXPECT_EQ(scan->engine().outcome(), ScanEngine::Outcome::Completed);
  ASSERT_EQ(scan->resultTable->rowCount(), 1);
  EXPECT_EQ(scan->resultTable->item(0, 0)->text(), "17");
  EXPECT_EQ(scan->resultTable->item(0, 1)->text(), "19200");
  EXPECT_EQ(scan->resultTable->item(0, 2)->text(), "8N1");
  EXPECT_EQ(sendLines(), 42U) << "40 probes and the mode-0 frame at each rate";
  EXPECT_EQ(countLines([](const std::string& l) { return l.find(" 接收：11 03 30 ") != std::string::npos; }), 1U);
  EXPECT_EQ(countLines([](const std::string& l) { return l.rfind("AI0=", 0) == 0; }), 0U) << "nothing decoded";
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(statusText(), "查找设备结束（找到 1 台设备），" + portPath + "已关闭");
  EXPECT_TRUE(errors.empty());

  // "使用", then "打开串口": the console reads the unit it found.
  scan->useButton->click();
  window->Button1->click();
  EXPECT_EQ(statusText(), portPath + "打开成功,BaudRate=19200,参数=8N1");
  window->BitBtn1->click();
  EXPECT_TRUE(
      waitFor([this] { return countLines([](const std::string& l) { return l.rfind("DO4=", 0) == 0; }) == 1; }));
  EXPECT_TRUE(errors.empty());
}

// A unit left at the factory address is found by the first pass over every rate, long before
// the full sweep of the first rate would reach it.
TEST_F(FindDeviceAgainstSimulator, FindsAUnitAtTheFactoryAddressAtAnyRateFirst) {
  startSimulator({"--baud", "19200"});
  ScanWindow* scan = scanWindow("9600, 19200", 1, 247);
  scan->startButton->click();
  ASSERT_TRUE(waitFor([scan] { return !scan->engine().found().empty(); }, milliseconds(5000)));
  EXPECT_EQ(scan->engine().found().front().address, 1);
  EXPECT_EQ(scan->engine().found().front().rate, "19200");
  EXPECT_LE(sendLines(), 5U) << "mode frame and address 1 at 9600, then at 19200";
  scan->stopButton->click();
  ASSERT_TRUE(waitFor([scan] { return !scan->engine().running(); }));
}

// A unit in data-centre mode answers no Modbus request; the scan's mode-0 frame brings it back.
TEST_F(FindDeviceAgainstSimulator, FindsAUnitLeftInDataCentreMode) {
  startSimulator({"--address", "3"});
  {
    const int fd = ::open(portPath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const Bytes& mode1 = WorkingModeFrame(1);
    ASSERT_EQ(::write(fd, mode1.data(), mode1.size()), static_cast<ssize_t>(mode1.size()));
    ::close(fd);
  }
  runFor(milliseconds(100));
  ScanWindow* scan = scanWindow("9600", 1, 5);
  scan->modeFrameBox->setChecked(false);
  scan->startButton->click();
  ASSERT_TRUE(waitFor([scan] { return !scan->engine().running(); }, milliseconds(5000)));
  EXPECT_EQ(scan->resultTable->rowCount(), 0) << "in mode 1 the unit is silent";

  scan->modeFrameBox->setChecked(true);
  scan->startButton->click();
  ASSERT_TRUE(waitFor([scan] { return !scan->engine().running(); }, milliseconds(5000)));
  ASSERT_EQ(scan->resultTable->rowCount(), 1);
  EXPECT_EQ(scan->resultTable->item(0, 0)->text(), "3");
}

// Something on the line that answers whatever address it is asked for, as a gateway might.
TEST_F(FindDeviceAgainstSimulator, ReportsADeviceAnsweringEveryAddressAsSuch) {
  PtyPair pty;
  std::atomic<bool> done{false};
  std::thread device([&pty, &done] {
    while (!done) {
      const Bytes request = pty.readMaster(8, milliseconds(50));
      if (request.size() == 8 && request[1] == 0x03) pty.writeMaster(unitAnswer(request[0]));
    }
  });
  ScanWindow* scan = window->findDeviceWindow();
  scan->portEdit->setText(QString::fromStdString(pty.slavePath()));
  scan->ratesEdit->setText(QStringLiteral("9600"));
  scan->formatsEdit->setText(QStringLiteral("8N1"));
  scan->modeFrameBox->setChecked(false);
  scan->startButton->click();
  const bool ended = waitFor([scan] { return !scan->engine().running(); }, milliseconds(10000));
  done = true;
  device.join();
  ASSERT_TRUE(ended);
  ASSERT_EQ(scan->resultTable->rowCount(), 1);
  EXPECT_EQ(scan->resultTable->item(0, 3)->text(), QStringLiteral("疑似网关或回显设备"));
  EXPECT_THAT(statusText(), StartsWith("查找设备结束（疑似网关或回显设备）"));
  EXPECT_LE(sendLines(), 6U) << "the sweep stops after a run of answers";
}

TEST_F(FindDeviceAgainstSimulator, StopEndsWithinOneProbe) {
  startSimulator({"--address", "200"});
  ScanWindow* scan = scanWindow("9600", 1, 247);
  scan->startButton->click();
  ASSERT_TRUE(waitFor([this] { return sendLines() >= 5; }));
  scan->stopButton->click();
  const std::size_t sentAtStop = sendLines();
  QElapsedTimer sinceStop;
  sinceStop.start();
  ASSERT_TRUE(waitFor([scan] { return !scan->engine().running(); }));
  // One probe at 9600 bit/s waits 59 ms; a few timer ticks on top.
  EXPECT_LE(sinceStop.elapsed(), 59 + 50);
  runFor(milliseconds(300));
  EXPECT_EQ(sendLines(), sentAtStop);
  EXPECT_EQ(scan->engine().outcome(), ScanEngine::Outcome::Stopped);
  EXPECT_FALSE(link.IsOpen());
  EXPECT_THAT(statusText(), StartsWith("查找设备结束（未找到设备）"));
}

TEST_F(ConsoleTest, AFailedOpeningSaysWhyInTheStatusToolTip) {
  startSimulator();
  TXComm holder;
  holder.Settings().DeviceName = portPath;
  holder.OpenPort();
  openPort(portPath);
  EXPECT_EQ(statusText(), portPath + "打开失败");
  EXPECT_THAT(window->openFailureReason().toStdString(), HasSubstr("正被其他程序占用"));
  holder.ClosePort();

  openPort("/dev/null");
  EXPECT_EQ(statusText(), "/dev/null打开失败");
  EXPECT_THAT(window->openFailureReason().toStdString(), StartsWith("/dev/null 不是串口设备\n"));

  openPort("ttyKQT-none");
  EXPECT_THAT(window->openFailureReason().toStdString(), StartsWith("没有这个设备：/dev/ttyKQT-none\n"));

  openPort(portPath);
  EXPECT_EQ(window->openFailureReason(), "");
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kqt::test
