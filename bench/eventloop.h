#pragma once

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

}  // namespace kqt::bench
