/*
 * Drives the console's find-device window against a simulated unit or a pseudo-terminal and checks
 * what an operator would see. Each scan test fills in the window, clicks start and runs the event
 * loop until the engine is no longer running, then compares the result table, the status text and
 * the number of log lines for sent frames. Those counts are exact in several tests, so a change to
 * the order or number of probes shows up here. The last test leaves scanning aside and checks the
 * reasons given when a port cannot be opened.
 */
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

// The helpers read portPath when they are called, so each test that uses them calls
// startSimulator() first.
class FindDeviceAgainstSimulator : public ConsoleTest {
 protected:
  // The format is fixed to 8N1, so a full sweep is the number of rates times the number of
  // addresses: two rates and 1 to 20 give 40 probes. The mode-frame box is left as it stands;
  // tests that depend on it being off clear it themselves.
  ScanWindow* scanWindow(const char* rates, int first, int last) {
    ScanWindow* scan = window->findDeviceWindow();
    scan->portEdit->setText(QString::fromStdString(portPath));
    scan->ratesEdit->setText(QString::fromUtf8(rates));
    scan->formatsEdit->setText(QStringLiteral("8N1"));
    scan->firstAddressBox->setValue(first);
    scan->lastAddressBox->setValue(last);
    return scan;
  }

  // The mode-1 frame on the line, as a unit left in data-centre mode was sent it.
  void putInDataCentreMode() {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const int fd = ::open(portPath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const Bytes& mode1 = WorkingModeFrame(1);
    ASSERT_EQ(::write(fd, mode1.data(), mode1.size()), static_cast<ssize_t>(mode1.size()));
    ::close(fd);
    // Gives the simulator time to take the frame before a scan starts on the same line.
    runFor(milliseconds(100));
  }

  // Counts every frame logged as sent, mode frames as well as probes, so the expected totals in
  // the tests add both.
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
  // Two rates times twenty addresses is 40, plus one mode-0 frame per rate and one repeat of
  // address 1 per rate: 40 + 2 + 2 = 44.
  EXPECT_EQ(sendLines(), 44U) << "40 probes, the mode-0 frame at each rate and address 1 once more after it";
  // 11 is address 17 in hex, 03 the read function and 30 the byte count, 48. One such line means
  // the unit answered once, at its own rate.
  EXPECT_EQ(countLines([](const std::string& l) { return l.find(" 接收：11 03 30 ") != std::string::npos; }), 1U);
  EXPECT_EQ(countLines([](const std::string& l) { return l.rfind("AI0=", 0) == 0; }), 0U) << "nothing decoded";
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(statusText(), "查找设备结束（找到 1 台设备），" + portPath + "已关闭");
  EXPECT_TRUE(errors.empty());

  // "使用", then "打开串口": the console reads the unit it found.
  scan->useButton->click();
  // The scan closed the port when it ended, so it has to be opened again; the status text then
  // proves that the found rate and format were carried over.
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
  // Waits for the first find, not for the end: 247 probes of about 59 ms at 9600 take over 14 s,
  // so a scan that swept the first rate before trying 19200 would also miss this 5 s bound.
  ASSERT_TRUE(waitFor([scan] { return !scan->engine().found().empty(); }, milliseconds(5000)));
  EXPECT_EQ(scan->engine().found().front().address, 1);
  EXPECT_EQ(scan->engine().found().front().rate, "19200");
  EXPECT_LE(sendLines(), 5U) << "mode frame and address 1 at 9600, then at 19200";
  // The rest of the sweep is not under test, but the engine has to come to rest before the fixture
  // is torn down.
  scan->stopButton->click();
  ASSERT_TRUE(waitFor([scan] { return !scan->engine().running(); }));
}

// A unit in data-centre mode answers no Modbus request; the scan's mode-0 frame brings it back.
TEST_F(FindDeviceAgainstSimulator, FindsAUnitLeftInDataCentreMode) {
  startSimulator({"--address", "3"});
  putInDataCentreMode();
  ScanWindow* scan = scanWindow("9600", 1, 5);
  // Without the mode-0 frame nothing switches the unit back, so this first run shows that it
  // really is silent; the second run differs only in the box.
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
  // Written by the test's thread and read by the device's, hence atomic.
  std::atomic<bool> done{false};
  std::thread device([&pty, &done] {
    while (!done) {
      // A Modbus read request is 8 bytes: address, function, two for the start, two for the count
      // and two for the CRC. The 50 ms limit also brings the loop back to look at done.
      const Bytes request = pty.readMaster(8, milliseconds(50));
      // The answer carries whatever address was asked for, which is what makes this device look
      // like a unit at every address.
      if (request.size() == 8 && request[1] == 0x03) pty.writeMaster(unitAnswer(request[0]));
    }
  });
  // Filled in by hand because the device sits on this test's own pseudo-terminal, not on portPath.
  ScanWindow* scan = window->findDeviceWindow();
  scan->portEdit->setText(QString::fromStdString(pty.slavePath()));
  scan->ratesEdit->setText(QStringLiteral("9600"));
  scan->formatsEdit->setText(QStringLiteral("8N1"));
  // With the mode frame off, only probes are logged as sent, so the count of 5 below is 2 + 3
  // probes.
  scan->modeFrameBox->setChecked(false);
  scan->startButton->click();
  // The result is kept and asserted only after the join: an ASSERT that returned here would
  // destroy a joinable thread, which ends the whole process.
  const bool ended = waitFor([scan] { return !scan->engine().running(); }, milliseconds(10000));
  done = true;
  device.join();
  ASSERT_TRUE(ended);
  ASSERT_EQ(scan->resultTable->rowCount(), 1);
  EXPECT_EQ(scan->resultTable->item(0, 3)->text(), QStringLiteral("疑似网关：各地址应答相同"));
  EXPECT_THAT(statusText(), StartsWith("查找设备结束（疑似网关：各地址应答相同）"));
  EXPECT_EQ(sendLines(), 5U) << "addresses 1 and 2 alike, then three controls far off alike too";
}

// The only unit is at address 200, far beyond the few probes sent before the stop, so the status
// has to say that nothing was found.
TEST_F(FindDeviceAgainstSimulator, StopEndsWithinOneProbe) {
  startSimulator({"--address", "200"});
  ScanWindow* scan = scanWindow("9600", 1, 247);
  scan->startButton->click();
  ASSERT_TRUE(waitFor([this] { return sendLines() >= 5; }));
  scan->stopButton->click();
  // Taken straight after the click, before the event loop runs again, so any later send raises the
  // count.
  const std::size_t sentAtStop = sendLines();
  QElapsedTimer sinceStop;
  sinceStop.start();
  ASSERT_TRUE(waitFor([scan] { return !scan->engine().running(); }));
  // One probe at 9600 bit/s waits 59 ms; a few timer ticks on top.
  EXPECT_LE(sinceStop.elapsed(), 59 + 50);
  // 300 ms is room for about five more probes at 59 ms each; a scan that had only seemed to stop
  // would show in the log.
  runFor(milliseconds(300));
  EXPECT_EQ(sendLines(), sentAtStop);
  EXPECT_EQ(scan->engine().outcome(), ScanEngine::Outcome::Stopped);
  EXPECT_FALSE(link.IsOpen());
  EXPECT_THAT(statusText(), StartsWith("查找设备已停止（未找到设备）"));
}

// One bus to scan: the simulator's arguments, the last address tried, the addresses expected in
// the order found, and the status text up to the port name. The test also derives the expected
// number of sends from last.
struct BusCase {
  const char* what;
  std::vector<std::string> simulator;
  int last;
  std::vector<int> listed;
  const char* status;
};

// WithParamInterface rather than TestWithParam, because the base fixture already derives from
// testing::Test and a second copy of that base would be ambiguous.
class FindDeviceOnABus : public FindDeviceAgainstSimulator, public ::testing::WithParamInterface<BusCase> {};

// A numbered bus at the line's pace: every unit with its own values is a row of its own.
TEST_P(FindDeviceOnABus, ListsEveryUnitAndSaysWhatElseTheLineShowed) {
  const BusCase& c = GetParam();
  std::vector<std::string> args = c.simulator;
  args.insert(args.end(), {"--pace"});
  startSimulator(args);
  ScanWindow* scan = scanWindow("9600", 1, c.last);
  scan->startButton->click();
  ASSERT_TRUE(waitFor([scan] { return !scan->engine().running(); }, milliseconds(30000)));
  EXPECT_EQ(scan->engine().outcome(), ScanEngine::Outcome::Completed);
  std::vector<int> listed;
  for (const ScanFound& unit : scan->engine().found()) {
    EXPECT_FALSE(unit.suspectGateway);
    listed.push_back(unit.address);
    // The simulator's silence, turnaround and first byte, less the request's 8.3 ms on the line
    // (which the pseudo-terminal does not take): a few ms. To the whole answer it would be 60 ms.
    EXPECT_LE(unit.responseTime, milliseconds(20)) << unit.address;
  }
  // Compares order and length too, so a unit listed twice or an echo taken for a unit fails here.
  EXPECT_EQ(listed, c.listed);
  EXPECT_EQ(statusText(), std::string(c.status) + portPath + "已关闭");
  // Holds only for buses with no unit at address 1, which is true of every case below: for last =
  // 40 it is 40 + 1 + 1 = 42.
  EXPECT_EQ(sendLines(), static_cast<std::size_t>(c.last) + 2) << "every address, the mode frame, address 1 again "
                                                                  "where it went unanswered";
  EXPECT_TRUE(errors.empty());
}

// Gives 1 to last inclusive, and an empty list when last is below 1.
std::vector<int> numberedFrom1(int last) {
  std::vector<int> addresses;
  for (int address = 1; address <= last; ++address) addresses.push_back(address);
  return addresses;
}

// The last argument turns what into the test's name, so it may hold only letters, digits and
// underscores and must differ between cases.
INSTANTIATE_TEST_SUITE_P(Buses, FindDeviceOnABus,
                         ::testing::Values(BusCase{"units_2_to_32",
                                                   {"--address", "2-32"},
                                                   40,
                                                   [] {
                                                     std::vector<int> units = numberedFrom1(32);
                                                     // Dropping address 1 leaves 2 to 32, the 31 units
                                                     // named in the status text.
                                                     units.erase(units.begin());
                                                     return units;
                                                   }(),
                                                   "查找设备结束（找到 31 台设备），"},
                                           BusCase{"units_2_to_6_and_9_behind_an_echo",
                                                   {"--address", "2-6,9", "--echo"},
                                                   12,
                                                   {2, 3, 4, 5, 6, 9},
                                                   "查找设备结束（找到 6 台设备，回显设备或未接终端的转换器），"},
                                           BusCase{"an_echo_alone",
                                                   {"--address", "200", "--echo"},
                                                   10,
                                                   {},
                                                   "查找设备结束（回显设备或未接终端的转换器），"}),
                         [](const auto& info) { return std::string(info.param.what); });

// Thirty-two units numbered from 1: all of them, each its own row.
TEST_F(FindDeviceAgainstSimulator, ListsThirtyTwoUnitsNumberedFromOne) {
  startSimulator({"--address", "1-32", "--pace"});
  ScanWindow* scan = scanWindow("9600", 1, 40);
  scan->startButton->click();
  ASSERT_TRUE(waitFor([scan] { return !scan->engine().running(); }, milliseconds(30000)));
  ASSERT_EQ(scan->resultTable->rowCount(), 32);
  for (int row = 0; row < 32; ++row) EXPECT_EQ(scan->resultTable->item(row, 0)->text(), QString::number(row + 1));
  EXPECT_EQ(statusText(), "查找设备结束（找到 32 台设备），" + portPath + "已关闭");
  // One fewer than for the same range without a unit at address 1: 40 + 1, as there is no
  // unanswered address 1 to repeat.
  EXPECT_EQ(sendLines(), 41U) << "the mode frame and 40 probes: address 1 answered at once";
  EXPECT_THAT(scan->progressLabel->text().toStdString(), HasSubstr("已尝试 40/40 次"));
}

// A unit in data-centre mode that takes 200 ms to switch after the mode-0 frame.
TEST_F(FindDeviceAgainstSimulator, FindsAUnitThatTakesItsTimeToLeaveDataCentreMode) {
  // A repeat of address 1 sent right after the mode-0 frame would wait only about 59 ms, less than
  // the 200 ms the unit needs, so it is found only if the scan allows for the switch.
  startSimulator({"--address", "1", "--mode-delay", "200"});
  putInDataCentreMode();
  ScanWindow* scan = scanWindow("9600", 1, 3);
  scan->startButton->click();
  ASSERT_TRUE(waitFor([scan] { return !scan->engine().running(); }, milliseconds(5000)));
  ASSERT_EQ(scan->resultTable->rowCount(), 1);
  EXPECT_EQ(scan->resultTable->item(0, 0)->text(), "1");
}

TEST_F(ConsoleTest, AFailedOpeningSaysWhyInTheStatusToolTip) {
  startSimulator();
  // Holds the port first, so that the console's own attempt is refused as in use by another
  // program.
  TXComm holder;
  holder.Settings().DeviceName = portPath;
  holder.OpenPort();
  openPort(portPath);
  EXPECT_EQ(statusText(), portPath + "打开失败");
  EXPECT_THAT(window->openFailureReason().toStdString(), HasSubstr("正被其他程序占用"));
  // Has to be released before the last opening below, which is expected to succeed on the same
  // port.
  holder.ClosePort();

  // This path exists but is no terminal, so the reason differs from that for a missing device.
  openPort("/dev/null");
  EXPECT_EQ(statusText(), "/dev/null打开失败");
  EXPECT_THAT(window->openFailureReason().toStdString(), StartsWith("/dev/null 不是串口设备\n"));

  // A bare name is looked up under /dev/, as the path in the reason shows.
  openPort("ttyKQT-none");
  EXPECT_THAT(window->openFailureReason().toStdString(), StartsWith("没有这个设备：/dev/ttyKQT-none\n"));

  // A successful opening clears the reason left by the failure before it.
  openPort(portPath);
  EXPECT_EQ(window->openFailureReason(), "");
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kqt::test
