// The tools of the whole console, offscreen, through the simulator's Modbus TCP gateway and its
// serial device server on loopback: one connection, borrowed as the port is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "link/anylink.h"
#include "link/qtclock.h"
#include "tests/sim/simprocess.h"
#include "ui/application.h"
#include "ui/bus/buswindow.h"
#include "ui/diagnostics/diagnostics.h"
#include "ui/rtutest.h"
#include "ui/scan/scanwindow.h"

namespace kqt::test {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;

// Builds the whole console on a network-capable link and collects its error messages in a list
// instead of showing them. A test starts the simulator, types its name into a tool's port field,
// and waits on the event loop for the tool's engine or model to reach a state.
class ToolsOverNetwork : public ::testing::Test {
 protected:
  ToolsOverNetwork() {
    window = std::make_unique<TfrmRTUTest>(link, clock, pump);
    // The presenter belongs to the application object, which outlives the fixture, and the lambda
    // holds this; the destructor therefore has to take it out again.
    TApplication::instance()->setErrorPresenter(
        [this](const QString& message) { errors.push_back(message.toStdString()); });
  }
  ~ToolsOverNetwork() override {
    // The window goes first, while link, clock and pump still exist and while an error raised on
    // closing can still be collected.
    window.reset();
    TApplication::instance()->setErrorPresenter({});
  }

  // The simulator in `mode` ("mbtcp" or "tcp") on a free loopback port; the name to type.
  void startSimulator(const std::string& mode, const std::vector<std::string>& extra) {
    sim = std::make_unique<NetworkSimulator>(mode, extra);
    name = sim->name();
    // A failed ASSERT leaves only this helper, not the test that called it, so each test checks
    // HasFatalFailure() right after the call.
    ASSERT_FALSE(name.empty()) << sim->process().errorText();
  }

  // 总线总览 on the simulator's port, polling `addresses`.
  BusWindow* startBusOverview(const QString& addresses) {
    // The overview has no port field set here; it works on the name in the main window, which is
    // therefore filled in before the overview is opened and started.
    window->Edit1->setText(QString::fromStdString(name));
    window->busOverviewButton->click();
    BusWindow* bus = window->busOverviewWindow();
    bus->addressEdit->setText(addresses);
    bus->startButton->click();
    return bus;
  }

  // Searches the whole log each time, so a count covers everything since the window was built,
  // including earlier runs in the same test.
  [[nodiscard]] std::size_t countContaining(const std::string& text) const {
    std::size_t n = 0;
    for (const QString& line : window->Memo1->toPlainText().split(QLatin1Char('\n'))) {
      if (line.toStdString().find(text) != std::string::npos) ++n;
    }
    return n;
  }
  // Runs the event loop while it waits, so timers and sockets go on working; a plain sleep would
  // stall the tool under test.
  static bool waitFor(const std::function<bool()>& done, milliseconds bound = milliseconds(10000)) {
    return QTest::qWaitFor(done, static_cast<int>(bound.count()));
  }

  SystemClock clock;
  QtMessagePump pump;
  // Declared after clock, which it is built with; members are constructed in this order and
  // destroyed in reverse.
  AnyLink link{clock};
  std::unique_ptr<TfrmRTUTest> window;
  std::vector<std::string> errors;
  std::unique_ptr<NetworkSimulator> sim;
  std::string name;
};

// Only address 7 exists behind the gateway; the other eleven of the twelve are answered by the
// gateway itself.
TEST_F(ToolsOverNetwork, FindDeviceThroughAGatewayFindsItsOneUnitAndNoOthers) {
  startSimulator("mbtcp", {"--address", "7", "--quiet"});
  ASSERT_FALSE(HasFatalFailure());
  ScanWindow* scan = window->findDeviceWindow();
  // A serial name first, to show that the rate field is enabled for it and that the network name
  // is what disables it.
  scan->portEdit->setText(QStringLiteral("ttyUSB0"));
  EXPECT_TRUE(scan->ratesEdit->isEnabled());
  scan->portEdit->setText(QString::fromStdString(name));
  EXPECT_FALSE(scan->ratesEdit->isEnabled()) << "the server's rates are not tried";
  EXPECT_FALSE(scan->formatsEdit->isEnabled());
  EXPECT_EQ(scan->ratesEdit->toolTip().toStdString(), kNetworkScanNote);
  // Set from code although the fields are disabled: two rates times two formats would make 48
  // probes over twelve addresses, so the 12 counted below prove they were ignored.
  scan->ratesEdit->setText(QStringLiteral("9600, 19200"));
  scan->formatsEdit->setText(QStringLiteral("8N1, 8E1"));
  scan->firstAddressBox->setValue(1);
  scan->lastAddressBox->setValue(12);
  QElapsedTimer timer;
  timer.start();
  scan->startButton->click();
  ASSERT_TRUE(waitFor([scan] { return !scan->engine().running(); }));
  const auto took = milliseconds(timer.elapsed());

  EXPECT_EQ(scan->engine().outcome(), ScanEngine::Outcome::Completed) << scan->engine().failure();
  ASSERT_EQ(scan->resultTable->rowCount(), 1);
  EXPECT_EQ(scan->resultTable->item(0, 0)->text(), "7");
  ASSERT_EQ(scan->engine().found().size(), 1U);
  // One pass over the twelve addresses: eleven answered by the gateway's 0x0B after its 100 ms,
  // none waiting out the 1000 ms a silent gateway is given.
  EXPECT_EQ(countContaining(" 发送："), 12U);
  EXPECT_EQ(countContaining("异常码0B（网关目标设备无响应）"), 11U);
  // Eleven answers after 100 ms each come to about 1.1 s; waiting out 1000 ms for each would take
  // the 11 s given here as the limit.
  EXPECT_LT(took, milliseconds(11 * 1000)) << took.count();
  EXPECT_FALSE(link.IsOpen());
  EXPECT_TRUE(errors.empty());
}

// A serial device server whose answers come 300 ms late: at the wait the field takes for a network
// port the unit is found; at a line's 50 ms its answer comes during later probes and the window
// says it could not tell, not "未找到设备".
TEST_F(ToolsOverNetwork, FindDeviceOverASlowServerFindsTheUnitOrSaysItCouldNotTell) {
  startSimulator("tcp", {"--address", "3", "--net-delay", "300", "--pace", "--quiet"});
  ASSERT_FALSE(HasFatalFailure());
  ScanWindow* scan = window->findDeviceWindow();
  scan->portEdit->setText(QString::fromStdString(name));
  // Checked before anything is set by hand: the port name alone has raised the wait to 1000 ms,
  // well above the 300 ms delay.
  EXPECT_EQ(scan->answerWaitBox->value(), 1000);
  scan->firstAddressBox->setValue(1);
  scan->lastAddressBox->setValue(4);
  scan->startButton->click();
  ASSERT_TRUE(waitFor([scan] { return !scan->engine().running(); }));
  ASSERT_EQ(scan->engine().found().size(), 1U) << window->Memo1->toPlainText().toStdString();
  EXPECT_EQ(scan->engine().found()[0].address, 3);
  // The measured time includes the delay of the link, so it cannot be below the 300 ms the server
  // adds.
  EXPECT_GE(scan->engine().found()[0].responseTime, milliseconds(300));
  EXPECT_TRUE(scan->engine().notices().empty());
  EXPECT_EQ(countContaining("查找设备：应答等待 1000 ms：网络连接的往返时间计入应答等待"), 1U);

  // The answer from address 3 now comes some 250 ms after its own wait has run out, with only
  // address 4 left to probe, so it cannot be credited as an answer in time.
  scan->answerWaitBox->setValue(50);
  scan->startButton->click();
  ASSERT_TRUE(waitFor([scan] { return !scan->engine().running(); }));
  EXPECT_TRUE(scan->engine().found().empty());
  // The undecided address gets a row in the table although found() is empty: the engine's list
  // holds only units it is sure of.
  ASSERT_EQ(scan->resultTable->rowCount(), 1);
  EXPECT_EQ(scan->resultTable->item(0, 0)->text(), "3");
  EXPECT_EQ(scan->resultTable->item(0, 3)->text(), QStringLiteral("应答晚到，无法判定"));
  EXPECT_EQ(window->StatusBar1->panelText(1).toStdString(),
            "查找设备结束（地址 3 应答晚到，无法判定），" + name + "已关闭");
  EXPECT_EQ(countContaining("无法判定地址 3 是否有设备"), 1U);
  EXPECT_FALSE(link.IsOpen());
  EXPECT_TRUE(errors.empty());
}

// Units 2 and 3 exist and 4 does not, so rows 0 and 1 have to come online while row 2 stays
// silent.
TEST_F(ToolsOverNetwork, BusOverviewThroughAGatewayShowsTheAbsentUnitWithoutAnswerAndTheOthersOnline) {
  startSimulator("mbtcp", {"--address", "2,3", "--quiet"});
  ASSERT_FALSE(HasFatalFailure());
  BusWindow* bus = startBusOverview(QStringLiteral("2,3,4"));
  // Looks the unit up afresh on each call, by row and not by address; row 2 is address 4.
  const auto unit = [bus](std::size_t row) -> const BusUnit& { return bus->engine().units().at(row); };
  // Several answers and at least two failures are awaited, so the states below rest on repeated
  // polling and not on one lucky round.
  ASSERT_TRUE(waitFor([&] { return unit(0).answers >= 3 && unit(1).answers >= 3 && unit(2).noAnswers >= 2; }))
      << window->Memo1->toPlainText().toStdString();
  EXPECT_EQ(unit(0).state, BusUnitState::Online);
  EXPECT_EQ(unit(1).state, BusUnitState::Online);
  EXPECT_EQ(unit(2).state, BusUnitState::Silent);
  // The gateway's code is kept on the row, yet exceptions stays 0: that the target did not answer
  // is the gateway's word, not an exception from the unit.
  EXPECT_EQ(unit(2).gatewayCode, 0x0B);
  EXPECT_EQ(unit(2).exceptions, 0);
  EXPECT_EQ(unit(0).noAnswers + unit(1).noAnswers, 0);
  bus->stopButton->click();
  ASSERT_TRUE(waitFor([bus] { return !bus->engine().running(); }));
  EXPECT_TRUE(errors.empty());
}

// A serial device server whose answers come 300 ms late, two units behind it with values of their
// own: each row shows its own unit online with its own values, whatever came late.
TEST_F(ToolsOverNetwork, BusOverviewOverASlowServerShowsEachUnitOnlineWithItsOwnValues) {
  // Both units start with the same eight inputs; the control option lets the test change one of
  // them through the simulator's standard input.
  startSimulator("tcp", {"--address", "2,3", "--net-delay", "300", "--pace", "--quiet", "--control", "-", "--ai",
                         "4,20,12.5,0,0,0,0,0"});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(sim->process().writeInput("ai 3 0 17.5\n"));
  // Waits for the acknowledgement before polling starts, so no round can still read unit 3's old
  // value of 4.
  ASSERT_TRUE(sim->process().waitForLine("ok ai 3 0 17.5").has_value());
  BusWindow* bus = startBusOverview(QStringLiteral("2,3"));
  const auto unit = [bus](std::size_t row) -> const BusUnit& { return bus->engine().units().at(row); };
  // Gathers each pair of row and state seen at a check, so a row that was silent at one check and
  // online at the end still fails the test.
  std::set<std::pair<std::size_t, BusUnitState>> shown;
  ASSERT_TRUE(waitFor(
      [&] {
        // Recorded inside the condition because it is evaluated again and again during the wait;
        // looking only afterwards would show just the final state.
        for (std::size_t row : {0U, 1U}) shown.emplace(row, unit(row).state);
        return unit(0).answers >= 4 && unit(1).answers >= 4;
      },
      milliseconds(20000)))
      << window->Memo1->toPlainText().toStdString();
  EXPECT_EQ(shown.count({0U, BusUnitState::Silent}) + shown.count({1U, BusUnitState::Silent}), 0U)
      << "a unit whose answers come late over the link was never absent";
  for (std::size_t row : {0U, 1U}) {
    EXPECT_EQ(unit(row).state, BusUnitState::Online) << row;
    ASSERT_TRUE(unit(row).values.has_value()) << row;
    // Input 1 was left alone, so it is 20 in both units. Input 0 tells them apart, 4 against 17.5,
    // and would expose a late answer credited to the wrong row. These values are exact in a float,
    // so plain equality is enough.
    EXPECT_EQ(unit(row).values->AI[1], 20.0F) << row;
  }
  EXPECT_EQ(unit(0).values->AI[0], 4.0F) << "unit 2's own value";
  EXPECT_EQ(unit(1).values->AI[0], 17.5F) << "unit 3's own value";
  EXPECT_EQ(unit(0).crcFailures + unit(1).crcFailures, 0);
  bus->stopButton->click();
  ASSERT_TRUE(waitFor([bus] { return !bus->engine().running(); }));
  EXPECT_TRUE(errors.empty());
}

// Reads address 9 through a gateway that has only unit 1, so the gateway's own answer is what the
// statistics have to count.
TEST_F(ToolsOverNetwork, DiagnosticsCountTheGatewaysWordForAnAbsentUnitInItsOwnRow) {
  startSimulator("mbtcp", {"--address", "1", "--quiet"});
  ASSERT_FALSE(HasFatalFailure());
  window->edmodaddr->setText(QStringLiteral("9"));
  window->Button2->click();
  window->Edit1->setText(QString::fromStdString(name));
  window->Button1->click();
  ASSERT_TRUE(link.IsOpen()) << errors.size();
  // Shown before window() is dereferenced on the next line.
  window->diagnostics().showWindow();
  diag::DiagnosticsWindow& shown = *window->diagnostics().window();
  window->BitBtn1->click();
  const diag::DiagnosticsModel& model = window->diagnostics().model();
  ASSERT_TRUE(waitFor([&] { return model.statistics().gatewayTargetFailed >= 1; }))
      << window->Memo1->toPlainText().toStdString();
  // The gateway's code has its own counter and must not appear among the exceptions of a unit as
  // well.
  EXPECT_TRUE(model.statistics().exceptions.empty());
  EXPECT_EQ(model.connectionText(), "已连接");
  // Finds a row by its label, so the test does not depend on the order of the table; -1 means
  // there is no such row.
  const auto rowOf = [&](const QString& label) {
    for (int row = 0; row < shown.lineTable->rowCount(); ++row) {
      if (shown.lineTable->item(row, 0)->text() == label) return row;
    }
    return -1;
  };
  const int target = rowOf(QStringLiteral("网关目标设备无响应"));
  const int path = rowOf(QStringLiteral("网关路径不可用"));
  const int connection = rowOf(QStringLiteral("网络连接"));
  // Asserted before use, because item() returns a null pointer for row -1 and the checks below
  // dereference it.
  ASSERT_GE(target, 0);
  ASSERT_GE(path, 0);
  ASSERT_GE(connection, 0);
  // The window refreshes on its own timer.
  EXPECT_TRUE(waitFor(
      [&] { return shown.lineTable->item(target, 1)->text().toLong() == model.statistics().gatewayTargetFailed; }));
  EXPECT_FALSE(shown.lineTable->isRowHidden(target));
  // The two gateway answers are counted apart: an unanswered target must not raise the count for
  // an unavailable path.
  EXPECT_EQ(shown.lineTable->item(path, 1)->text(), "0");
  EXPECT_EQ(shown.lineTable->item(connection, 1)->text(), "已连接");
}

}  // namespace
}  // namespace kqt::test
