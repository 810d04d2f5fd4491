/*
 * Runs the bus overview against a simulator process over a paced line, and checks that units
 * sharing the line keep their own values, counts and timing. A fixture starts the simulator, fills
 * in the console's port settings and opens the overview; the test starts polling and changes the
 * units' behaviour through the control pipe. Progress is awaited with waitFor(), and rates are
 * taken as differences between counts before and after a fixed stretch of real time. Rows count
 * from 0 while addresses start at 1, so row 2 is unit 3.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/consolefixture.h"
#include "ui/bus/buswindow.h"

namespace kqt::test {
namespace {

using std::chrono::milliseconds;
using ::testing::StartsWith;

// Units on one simulated line at 9600 bit/s, answering byte by byte at that rate; the simulator
// takes commands through a pipe.
class BusOnSimulator : public ConsoleTest {
 protected:
  // Leaves polling stopped, so that a test can set up the units before it presses the start
  // button. The caller's options are added after the common ones.
  void startBus(const std::vector<std::string>& options, const char* addresses) {
    std::vector<std::string> args{"--pace", "--baud", "9600", "--control", control};
    args.insert(args.end(), options.begin(), options.end());
    startSimulator(args);
    // A fatal failure inside startSimulator() ends that function alone. Without this check the
    // window would be set up for a port that does not exist; the SetUp() methods repeat it for the
    // same reason.
    ASSERT_FALSE(HasFatalFailure());
    window->Edit1->setText(QString::fromStdString(portPath));
    window->ComboBox1->setCurrentText(QStringLiteral("9600"));
    window->ComboBox6->setCurrentText(QStringLiteral("8N1"));
    window->busOverviewButton->click();
    // Fetched after the click that opens the overview; until then `bus` is null, and unit() and
    // cell() must not be used.
    bus = window->busOverviewWindow();
    bus->addressEdit->setText(QString::fromUtf8(addresses));
  }

  // One control command; the simulator's answer line.
  std::string send(const std::string& command) {
    // Opening a pipe for writing blocks until the other side has it open for reading, so the
    // simulator must be running. Each failure comes back as text, which then shows up in the
    // caller's comparison with "ok ...".
    const int fd = ::open(control.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open the control pipe";
    const std::string line = command + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written) return "cannot write the control pipe";
    // The simulator repeats the command in its reply, so "ai 1 0 5.5" finds the line "ok ai 1 0
    // 5.5".
    const auto answer = sim->waitForLine(command);
    return answer ? *answer : "no answer";
  }

  // at() throws for a row outside the address list instead of reading past its end.
  [[nodiscard]] const BusUnit& unit(int row) const { return bus->engine().units().at(static_cast<std::size_t>(row)); }
  [[nodiscard]] std::string cell(int row, int column) const {
    return bus->model()->data(bus->model()->index(row, column)).toString().toStdString();
  }

  std::string control = dir.path("control");
  BusWindow* bus = nullptr;
};

// Three units, each with an AI0 of its own.
class BusOverviewAgainstSimulator : public BusOnSimulator {
 protected:
  void SetUp() override {
    startBus({"--address", "1-3"}, "1-3");
    ASSERT_FALSE(HasFatalFailure());
    // Unit, channel, value: three different numbers, so that an answer credited to the wrong unit
    // would show in the table.
    for (const char* command : {"ai 1 0 5.5", "ai 2 0 7.25", "ai 3 0 15.5"})
      ASSERT_EQ(send(command), std::string("ok ") + command);
  }
};

// Eight units numbered 1-8 as a commissioned bus is, unit 3 starting its answers 200 ms late.
class SlowUnitAmongEight : public BusOnSimulator {
 protected:
  void SetUp() override {
    startBus({"--address", "1-8", "--delay", "3:200"}, "1-8");
    ASSERT_FALSE(HasFatalFailure());
  }
};

TEST_F(BusOverviewAgainstSimulator, EachUnitShowsItsOwnValuesAndASilentOneTurnsNoAnswerWhileTheOthersKeepTheirPace) {
  bus->startButton->click();
  ASSERT_TRUE(waitFor([this] { return unit(0).answers >= 2 && unit(1).answers >= 2 && unit(2).answers >= 2; }));
  EXPECT_EQ(cell(0, BusTableModel::kFirstAiColumn), "5.500");
  EXPECT_EQ(cell(1, BusTableModel::kFirstAiColumn), "7.250");
  EXPECT_EQ(cell(2, BusTableModel::kFirstAiColumn), "15.500");
  for (int row = 0; row < 3; ++row) EXPECT_EQ(cell(row, BusTableModel::kStateColumn), "在线") << row;
  EXPECT_TRUE(window->portLent());

  ASSERT_EQ(send("silent 2"), "ok silent 2");
  ASSERT_TRUE(waitFor([this] { return unit(1).state == BusUnitState::Silent; }));
  EXPECT_THAT(cell(1, BusTableModel::kStateColumn), StartsWith("无应答 ×"));

  // Three units take less than 500 ms a round: the live ones are read every 500 ms, the silent
  // one in each round's share for units that do not answer, after them.
  const long answers1 = unit(0).answers;
  const long answers3 = unit(2).answers;
  const long reads2 = unit(1).reads;
  // The counts above were taken once unit 2 was known to be silent. In 5000 ms at one read per 500
  // ms a live unit gets about 10 answers; 9 to 11 allows for where the stretch begins and ends.
  // The silent unit has just an upper bound, as it may be asked less often.
  runFor(milliseconds(5000));
  EXPECT_GE(unit(0).answers - answers1, 9);
  EXPECT_LE(unit(0).answers - answers1, 11);
  EXPECT_GE(unit(2).answers - answers3, 9);
  EXPECT_LE(unit(1).reads - reads2, 11);
  EXPECT_EQ(unit(0).noAnswers, 0);
  EXPECT_EQ(unit(2).noAnswers, 0);
  EXPECT_EQ(cell(0, BusTableModel::kStateColumn), "在线");
  EXPECT_EQ(cell(2, BusTableModel::kStateColumn), "在线");
  EXPECT_EQ(cell(1, BusTableModel::kFirstAiColumn), "7.250") << "the last values stay";

  ASSERT_EQ(send("answer 2"), "ok answer 2");
  ASSERT_TRUE(waitFor([this] { return unit(1).state == BusUnitState::Online; }));
  EXPECT_EQ(unit(0).crcFailures + unit(1).crcFailures + unit(2).crcFailures, 0);
  EXPECT_TRUE(errors.empty());
}

TEST_F(BusOverviewAgainstSimulator, ViewOpensTheChosenUnitInTheConsole) {
  bus->startButton->click();
  ASSERT_TRUE(waitFor([this] { return unit(2).answers >= 1; }));
  bus->viewButton(2)->click();
  // Both conditions are needed: polling has to end before the port goes back, and the console then
  // opens it again for itself.
  ASSERT_TRUE(waitFor([this] { return !bus->engine().running() && link.IsOpen(); }));
  EXPECT_FALSE(window->portLent());
  EXPECT_EQ(window->SlaveAddress, 3);
  EXPECT_EQ(statusText(), portPath + "打开成功,BaudRate=9600,参数=8N1");

  window->BitBtn1->click();
  // 15.5 was set at unit 3 alone, so this line proves that the console now talks to the chosen
  // unit.
  EXPECT_TRUE(waitFor([this] { return countLines([](const std::string& l) { return l == "AI0=15.500"; }) == 1; }));
  EXPECT_TRUE(errors.empty());
}

TEST_F(SlowUnitAmongEight, TheSlowUnitsLateAnswerIsItsOwnAndItsNeighboursKeepTheirReadsOnceItIsKnown) {
  bus->startButton->click();
  // The first round: the slow answer holds the line, and those asked meanwhile lose that read.
  ASSERT_TRUE(waitFor([this] { return unit(2).lateAnswers >= 1 && bus->engine().round() >= 2; }));
  // The misses of the first rounds are accepted and kept as a baseline; the loop after the 4
  // seconds demands that no neighbour has added to them.
  std::vector<long> missed;
  for (int row = 0; row < 8; ++row) missed.push_back(unit(row).noAnswers);
  runFor(milliseconds(4000));

  for (int row = 0; row < 8; ++row) {
    if (row == 2) continue;
    EXPECT_EQ(unit(row).noAnswers, missed[static_cast<std::size_t>(row)]) << "unit " << row + 1;
    EXPECT_EQ(unit(row).crcFailures, 0) << "unit " << row + 1;
    EXPECT_EQ(cell(row, BusTableModel::kStateColumn), "在线") << "unit " << row + 1;
    EXPECT_LT(unit(row).responses.median(), milliseconds(30)) << "unit " << row + 1;
  }
  const BusUnit& slow = unit(2);
  // Exactly one late answer: once the unit's delay is known its answers are waited for, so the
  // count stays at 1 through the 4 seconds.
  EXPECT_EQ(slow.lateAnswers, 1);
  EXPECT_EQ(slow.crcFailures, 0);
  EXPECT_EQ(cell(2, BusTableModel::kStateColumn), "在线");
  EXPECT_EQ(cell(2, BusTableModel::kLateColumn), "1");
  // 200 ms after the unit's own turnaround of 3.5 characters (4 ms at 9600 bit/s).
  EXPECT_GE(slow.responses.median(), milliseconds(200));
  // The expected time is about 200 + 4 = 204 ms, so the upper bound leaves some 26 ms for a busy
  // machine.
  EXPECT_LT(slow.responses.median(), milliseconds(230));
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kqt::test
