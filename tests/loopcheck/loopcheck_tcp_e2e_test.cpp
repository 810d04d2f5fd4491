// 回路测试 through the simulator's serial device server (tcp://) on loopback: the same check as
// over a serial port, nothing of it changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "link/anylink.h"
#include "link/qtclock.h"
#include "tests/loopcheck/calibrator.h"
#include "ui/application.h"
#include "ui/loopcheck/loopcheckwindow.h"
#include "ui/rtutest.h"

namespace kqt::test {
namespace {

using loop::Verdict;

// Drives the real windows against a simulator process. The address it prints goes into the connect
// field, the loop check is run from its window, and SimCalibrator sends its commands to the
// simulator through the control path.
TEST(LoopCheckOverTcp, ACompleteCheckThroughASerialDeviceServer) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString controlPath = dir.filePath(QStringLiteral("control"));
  QProcess sim;
  sim.setProgram(QStringLiteral(KQT_SIM_EXECUTABLE));
  // Port 0 lets the system pick a free port, so the port really in use has to be read from the
  // simulator's output.
  sim.setArguments({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--quiet"),
                    QStringLiteral("--control"), controlPath, QStringLiteral("--di"), QStringLiteral("0,0,0,0")});
  sim.start();
  ASSERT_TRUE(sim.waitForStarted());
  QByteArray out;
  // Output may come in pieces, so it is collected until a whole line is there. The control path
  // must exist too, because it is opened below.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        out += sim.readAllStandardOutput();
        return out.contains('\n') && QFile::exists(controlPath);
      },
      5000))
      << sim.readAllStandardError().toStdString();
  const QByteArray first = out.left(out.indexOf('\n'));
  const int at = first.indexOf("tcp://");
  ASSERT_GE(at, 0) << first.toStdString();
  int end = at;
  while (end < first.size() && first[end] != ' ' && first[end] != '\r') ++end;
  const QString name = QString::fromLatin1(first.mid(at, end - at));

  QFile controlPipe(controlPath);
  // Unbuffered, so each command goes out with its write and needs no flush.
  ASSERT_TRUE(controlPipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
  SystemClock clock;
  QtMessagePump pump;
  AnyLink link{clock};
  std::vector<std::string> errors;
  auto window = std::make_unique<TfrmRTUTest>(link, clock, pump);
  TApplication::instance()->setErrorPresenter([&](const QString& message) { errors.push_back(message.toStdString()); });
  window->Edit1->setText(name);
  window->Button1->click();
  ASSERT_TRUE(link.IsOpen()) << name.toStdString();

  window->loopCheckButton->click();
  loop::LoopCheckWindow* check = window->loopCheckWindow();
  SimCalibrator calibrator(
      *check, [&](const std::string& command) { controlPipe.write(QByteArray::fromStdString(command + "\n")); });
  // Relay numbers count from 1 here, while loopbackBoxes and results.relays count from 0: all
  // three mean DO1.
  calibrator.loopbacks = {1};
  check->engineerEdit->setText(QStringLiteral("张工"));
  check->serialEdit->setText(QStringLiteral("KQT-0042"));
  check->intervalSpin->setValue(200);
  check->settleSpin->setValue(0);
  for (int ch = 0; ch < loop::kAnalogChannels; ++ch) {
    check->setupTable->item(ch, 0)->setText(QStringLiteral("TT-10%1").arg(ch));
    // Three percents make five points (0, 50, 100, 50, 0), hence the 8 * 5 expected below.
    check->setupTable->item(ch, 3)->setText(QStringLiteral("0,50,100"));
  }
  check->loopbackBoxes[0]->setChecked(true);
  check->startButton->click();
  ASSERT_TRUE(check->running()) << check->promptLabel->text().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([check] { return !check->running(); }, 100000))
      << check->promptLabel->text().toStdString() << "\n"
      << window->Memo1->toPlainText().left(900).toStdString();

  const loop::Results& r = check->check().results;
  EXPECT_EQ(r.pointsTaken(), 8 * 5);
  for (int ch = 0; ch < loop::kAnalogChannels; ++ch) {
    EXPECT_EQ(r.analog[static_cast<std::size_t>(ch)].verdict(), Verdict::Pass) << "AIN" << ch;
  }
  for (const auto& input : r.digital) EXPECT_EQ(input.verdict(), Verdict::Pass);
  for (int n = 1; n <= loop::kRelays; ++n) {
    EXPECT_EQ(r.relays[static_cast<std::size_t>(n - 1)].verdict(), Verdict::Pass) << "DO" << n;
  }
  EXPECT_EQ(r.relays[0].switchOn.loopState, std::optional<bool>(true));
  EXPECT_EQ(r.unitVerdict(), Verdict::Pass);
  EXPECT_EQ(check->promptLabel->text(), QStringLiteral("回路测试结束：合格"));
  // GoogleTest evaluates the streamed part only on failure, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(errors.empty()) << errors.front();

  // The window goes first, while the simulator still runs and the link, clock and pump it was
  // given still exist.
  window.reset();
  // The application object outlives this test and the presenter captures errors by reference, so
  // it is dropped before that vector dies.
  TApplication::instance()->setErrorPresenter({});
  controlPipe.close();
  sim.terminate();
  sim.waitForFinished(3000);
}

}  // namespace
}  // namespace kqt::test
