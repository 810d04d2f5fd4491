#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QStringList>
#include <QTimerEvent>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/eventtrace.h"
#include "tests/support/fakeclock.h"
#include "tests/support/fakelink.h"
#include "ui/application.h"
#include "ui/rtutest.h"

namespace kqt::test {

inline constexpr const char* kNow = "2026-12-15 10:00:00";

// A left click as the operator makes it, delivered through the application object.
inline void click(QWidget* widget) {
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  const QPointF global = widget->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

// A click the operator made while the console was busy: it waits in the event queue.
inline void postClick(QWidget* widget) {
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonPress, at, widget->mapToGlobal(at),
                                                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at),
                                                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// One tick of a running timer, delivered through the application object.
inline void tick(QTimer* timer) {
  QTimerEvent event(timer->timerId());
  QCoreApplication::sendEvent(timer, &event);
}

// A fresh window over a fake link, a clock that never sleeps and a pump that runs what the
// test puts into it. Errors that reach the application object are collected, not shown.
class WindowTest : public ::testing::Test {
 protected:
  // Whether the timers keep the window's own intervals or are parked an hour away.
  enum class Intervals { Parked, Design };

  explicit WindowTest(Intervals intervals = Intervals::Parked)
      : clock(&trace), link(&trace, &clock), pump(&trace), window(link, clock, pump) {
    clock.fixedText = kNow;
    // The tests tick the timers themselves; a real tick would race them.
    if (intervals == Intervals::Parked) {
      window.Timer1->setInterval(std::chrono::hours(1));
      window.Timer2->setInterval(std::chrono::hours(1));
    }
    TApplication::instance()->setErrorPresenter([this](const QString& message) {
      errors.push_back(message.toStdString());
      if (duringErrorBox) duringErrorBox();
    });
  }

  ~WindowTest() override { TApplication::instance()->setErrorPresenter({}); }

  // Every line of the log pane, in order.
  [[nodiscard]] std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    const QString text = window.Memo1->toPlainText();
    if (text.isEmpty()) return lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) lines.push_back(line.toStdString());
    return lines;
  }

  [[nodiscard]] static std::string sendLine(const std::string& hex) { return std::string(kNow) + " 发送：" + hex; }
  [[nodiscard]] static std::string receiveLine(const std::string& hex) { return std::string(kNow) + " 接收：" + hex; }

  // The port as a successful "打开串口" leaves it: open, WorkMode 0, the log and trace empty.
  void openPort() {
    click(window.Button1);
    window.Memo1->clear();
    trace.events.clear();
    link.writes.clear();
    clock.sleeps.clear();
  }

  EventTrace trace;
  FakeClock clock;
  FakeLink link;
  FakePump pump;
  TfrmRTUTest window;
  std::vector<std::string> errors;
  std::function<void()> duringErrorBox;  // what happens while the error box is open
};

}  // namespace kqt::test
