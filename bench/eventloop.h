#pragma once

#include <algorithm>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace kqt::bench {

// Runs the event loop until `done` holds, looking every 20 ms, for at most `limitMs`; whether it
// came to hold.
template <typename Done>
bool runUntil(Done done, int limitMs) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(20);
  QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
  if (!done()) loop.exec();
  return done();
}

// The longest gap between the ticks of a 10 ms precise timer once started: how long the event loop
// was held.
class StallWatch {
 public:
  StallWatch() {
    heartbeat_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat_, &QTimer::timeout, [this] { worst_ = std::max(worst_, sinceTick_.restart()); });
  }
  void start() {
    sinceTick_.start();
    heartbeat_.start(10);
  }
  [[nodiscard]] long long worstMs() const { return worst_; }

 private:
  qint64 worst_ = 0;
  QElapsedTimer sinceTick_;
  QTimer heartbeat_;
};

}  // namespace kqt::bench
