#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "link/anylink.h"
#include "link/qtclock.h"
#include "ui/application.h"
#include "ui/rtutest.h"

namespace kqt {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;

// The console as the program builds it, its link picking the serial component or the network link
// by the port's name, with the simulated unit behind the port named in the environment variable
// `variable`.
class ConsoleOnLine : public ::testing::Test {
 protected:
  explicit ConsoleOnLine(const char* variable) : variable_(variable) {}

  void SetUp() override {
    port = qEnvironmentVariable(variable_);
    if (port.isEmpty()) GTEST_SKIP() << variable_ << " names no port";
    window = std::make_unique<TfrmRTUTest>(link, clock, pump);
    TApplication::instance()->setErrorPresenter(
        [this](const QString& message) { errors.push_back(message.toStdString()); });
  }

  void TearDown() override {
    window.reset();
    TApplication::instance()->setErrorPresenter({});
  }

  [[nodiscard]] QStringList logLines() const {
    const QString text = window->Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
  }

  [[nodiscard]] int linesEndingWith(const QString& tail) const {
    int count = 0;
    for (const QString& line : logLines()) count += line.endsWith(tail) ? 1 : 0;
    return count;
  }

  [[nodiscard]] int linesStartingWith(const QString& head) const {
    int count = 0;
    for (const QString& line : logLines()) count += line.startsWith(head) ? 1 : 0;
    return count;
  }

  QString port;
  SystemClock clock;
  AnyLink link{clock};
  QtMessagePump pump;
  std::unique_ptr<TfrmRTUTest> window;
  std::vector<std::string> errors;

 private:
  const char* variable_;
};

// The unit with the worked example's values, `--ai 4,20,12.5,0,0,0,0,0 --di 1,0,0,1`, reached
// over a COM port (KQT_TEST_COM_PORT) and over RTU on TCP through a serial device server
// (KQT_TEST_TCP_UNIT, tcp://127.0.0.1:PORT): the same frames, the same log, the same window.
class ConsoleOnUnit : public ConsoleOnLine, public ::testing::WithParamInterface<const char*> {
 protected:
  ConsoleOnUnit() : ConsoleOnLine(GetParam()) {}
};

TEST_P(ConsoleOnUnit, OpeningAndOneReadShowTheUnitsValues) {
  window->Edit1->setText(port);
  window->Button1->click();
  EXPECT_EQ(window->StatusBar1->panelText(1), port + QStringLiteral("打开成功,BaudRate=9600,参数=8N1"));
  ASSERT_TRUE(link.IsOpen());
  ASSERT_EQ(logLines().size(), 1);
  EXPECT_THAT(logLines()[0].toStdString(), EndsWith(" 发送：AA 55 00 05 E0 50 00 01 35 "));

  window->BitBtn1->click();
  ASSERT_TRUE(QTest::qWaitFor([this] { return linesStartingWith(QStringLiteral("DO4=")) == 1; }, 5000));

  const QStringList lines = logLines();
  ASSERT_GE(lines.size(), 19);
  EXPECT_THAT(lines[1].toStdString(), EndsWith(" 发送：01 03 00 00 00 18 45 C0 "));
  EXPECT_THAT(lines[2].toStdString(),
              EndsWith(" 接收：01 03 30 40 80 00 00 41 A0 00 00 41 48 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                       "00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 01 00 00 00 00 00 00 00 00 48 B6 "));
  std::vector<std::string> decoded;
  for (int i = 3; i < 19; ++i) decoded.push_back(lines[i].toStdString());
  EXPECT_THAT(decoded, ElementsAre("AI0=4.000", "AI1=20.000", "AI2=12.500", "AI3=0.000", "AI4=0.000", "AI5=0.000",
                                   "AI6=0.000", "AI7=0.000", "DI0=01 ", "DI1=00 ", "DI2=00 ", "DI3=01 ", "DO1=00 ",
                                   "DO2=00 ", "DO3=00 ", "DO4=00 "));
  EXPECT_EQ(window->ListView1->item(1, 1)->text(), "4.000");
  EXPECT_EQ(window->ListView1->item(3, 1)->text(), "12.500");
  EXPECT_EQ(window->Label19->text(), "4.00");
  EXPECT_EQ(window->Label20->text(), "20.00");
  EXPECT_FALSE(window->iLedRound1->Active());
  EXPECT_TRUE(window->iLedRound2->Active());
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_P(ConsoleOnUnit, RelayButtonSwitchesTheUnitsRelay) {
  window->Edit1->setText(port);
  window->Button1->click();
  ASSERT_TRUE(link.IsOpen());
  window->Button3->click();  // 继电器1开
  ASSERT_EQ(linesEndingWith(QStringLiteral(" 发送：01 10 00 14 00 01 02 00 01 64 84 ")), 1);
  // The unit's 8-byte echo is logged by a later tick and never decoded.
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return linesEndingWith(QStringLiteral(" 接收：01 10 00 14 00 01 41 CD ")) == 1; }, 5000));

  window->BitBtn1->click();
  ASSERT_TRUE(QTest::qWaitFor([this] { return linesStartingWith(QStringLiteral("DO4=")) == 1; }, 5000));
  EXPECT_EQ(window->ListView1->item(15, 1)->text(), "01 ");
  EXPECT_TRUE(window->iSwitchRocker1->Active());
  // The rocker was off while the unit reported relay 1 on: its change writes that state back.
  EXPECT_EQ(linesEndingWith(QStringLiteral(" 发送：01 10 00 14 00 01 02 00 01 64 84 ")), 2);

  // The unit echoes the write-back. An operator's next click comes later than that: written
  // straight behind it, without the line's silence between, both would reach the unit as one
  // frame that fails its CRC.
  const QString echo = QStringLiteral(" 接收：01 10 00 14 00 01 41 CD ");
  ASSERT_TRUE(QTest::qWaitFor([&] { return linesEndingWith(echo) == 2; }, 5000));

  // 继电器1关 leaves the unit as the other cases expect it; its echo says the unit took it.
  window->Button4->click();
  EXPECT_EQ(linesEndingWith(QStringLiteral(" 发送：01 10 00 14 00 01 02 00 00 A5 44 ")), 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return linesEndingWith(echo) == 3; }, 5000));
  EXPECT_TRUE(errors.empty()) << errors.front();
}

INSTANTIATE_TEST_SUITE_P(Ports, ConsoleOnUnit, ::testing::Values("KQT_TEST_COM_PORT", "KQT_TEST_TCP_UNIT"),
                         [](const auto& info) { return std::string(info.index == 0 ? "com" : "tcp"); });

// The whole console on a line that stops taking bytes once the port is open: scripts/dev/windows.sh
// maps the COM port named in KQT_TEST_STALLING_COM_PORT to a pseudo-terminal that lets the
// opening's mode frame through and then suspends its output, as a hung adapter leaves a line.
class ConsoleOnStallingLine : public ConsoleOnLine {
 protected:
  ConsoleOnStallingLine() : ConsoleOnLine("KQT_TEST_STALLING_COM_PORT") {}
};

// As on Linux: the auto-read tick that meets the stopped line gives up within the request's bound,
// one error box says so, the port is let go with "...已断开" in the status bar, the request is not
// logged as sent, and no later tick writes into the line. The window never stands still longer
// than a write's longest wait plus the time to let the port go.
TEST_F(ConsoleOnStallingLine, AutoReadMeetsTheStoppedLineOnceAndLetsThePortGo) {
  window->Edit1->setText(port);
  window->Button1->click();
  ASSERT_TRUE(link.IsOpen()) << "the mode frame of the opening goes through";

  // The longest the window's event loop stood still, seen by a timer that asks every 5 ms.
  QElapsedTimer sinceLast;
  qint64 longestGap = 0;
  QTimer probe;
  probe.setInterval(5);
  QObject::connect(&probe, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceLast.restart()); });
  sinceLast.start();
  probe.start();
  window->CheckBox3->setChecked(true);  // 自动读取: a read every 500 ms
  ASSERT_TRUE(QTest::qWaitFor([this] { return !errors.empty(); }, 3000));
  QTest::qWait(1600);  // three more ticks
  probe.stop();
  std::cout << "[ MEASURED ] auto-read into a stopped line: the window stood still at most " << longestGap
            << " ms (the read request's bound is 109 ms)\n";

  EXPECT_THAT(errors, ElementsAre("Write timed out."));
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(window->StatusBar1->panelText(1), port + QStringLiteral("已断开"));
  EXPECT_EQ(linesEndingWith(QStringLiteral(" 发送：01 03 00 00 00 18 45 C0 ")), 0);
  EXPECT_LT(longestGap, 1000) << "the window stood still for a write far beyond its bound";

  window->CheckBox3->setChecked(false);  // the operator can always untick
  EXPECT_FALSE(window->CheckBox3->isChecked());
}

}  // namespace
}  // namespace kqt
