#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/qtclock.h"
#include "link/txcomm.h"
#include "tests/sim/simprocess.h"
#include "ui/application.h"
#include "ui/rtutest.h"

namespace kqt::test {

inline constexpr std::chrono::milliseconds kE2eWait{5000};

// The console as the program builds it, with the real serial component, clock and pump.
// Errors that reach the application object are collected instead of shown in a box.
class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() {
    window = std::make_unique<TfrmRTUTest>(link, clock, pump);
    TApplication::instance()->setErrorPresenter(
        [this](const QString& message) { errors.push_back(message.toStdString()); });
  }

  ~ConsoleTest() override {
    window.reset();
    TApplication::instance()->setErrorPresenter({});
  }

  // Starts the simulated unit on a link in this test's own directory.
  void startSimulator(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--link", portPath, "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    sim = std::make_unique<SimProcess>(args);
    ASSERT_TRUE(sim->waitForLine(portPath)) << sim->errorText();
  }

  // Types the port name and presses "打开串口".
  void openPort(const std::string& name) {
    window->Edit1->setText(QString::fromStdString(name));
    window->Button1->click();
  }

  [[nodiscard]] std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    const QString text = window->Memo1->toPlainText();
    if (text.isEmpty()) return lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) lines.push_back(line.toStdString());
    return lines;
  }

  [[nodiscard]] std::size_t countLines(const std::function<bool(const std::string&)>& match) const {
    const auto lines = logLines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), match));
  }

  [[nodiscard]] std::size_t countEnding(const std::string& tail) const {
    return countLines([&tail](const std::string& line) {
      return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    });
  }

  // Runs the console's message loop until `done` or the bound passes.
  static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kE2eWait) {
    return QTest::qWaitFor(done, static_cast<int>(bound.count()));
  }

  // Runs the console's message loop for a while, real timers included.
  static void runFor(std::chrono::milliseconds duration) { QTest::qWait(static_cast<int>(duration.count())); }

  [[nodiscard]] std::string statusText() const { return window->StatusBar1->panelText(1).toStdString(); }

  TempDir dir;
  std::string portPath = dir.path("ttyKQT5706");
  std::unique_ptr<SimProcess> sim;
  TXComm link;
  SystemClock clock;
  QtMessagePump pump;
  std::unique_ptr<TfrmRTUTest> window;
  std::vector<std::string> errors;
};

}  // namespace kqt::test
