// What two ticking timers cost an idle Qt window: a plain window of the console's size with two
// timers at the console's receive and auto-read intervals whose handlers do nothing. Beside the
// console's idle figure it tells how much of that figure ticking timers alone would explain.
//   kqt-timerfloor SECONDS
// The last line: "result cpu_s=… seconds=… ticks=… wakeups=…", CPU time and wake-ups (context
// switches, voluntary and involuntary) of all the process's threads.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

#include "bench/processcounters.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: kqt-timerfloor SECONDS\n");
    return 2;
  }
  QApplication app(argc, argv);
  QWidget window;
  window.resize(626, 674);
  window.show();
  {
    // Shown and painted once before anything is counted, as the console's idle run does.
    QEventLoop settle;
    QTimer::singleShot(1500, &settle, &QEventLoop::quit);
    settle.exec();
  }

  long ticks = 0;
  QTimer poll;  // the console's receive tick
  QTimer send;  // the console's auto-read tick
  QObject::connect(&poll, &QTimer::timeout, [&] { ++ticks; });
  QObject::connect(&send, &QTimer::timeout, [&] { ++ticks; });
  poll.start(200);
  send.start(500);

  QElapsedTimer since;
  since.start();
  const kqt::bench::ProcessCounters first = kqt::bench::selfCounters();
  QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
  app.exec();
  const kqt::bench::ProcessCounters last = kqt::bench::selfCounters();
  std::printf("result cpu_s=%.4f seconds=%.1f ticks=%ld wakeups=%ld\n", last.cpuSeconds - first.cpuSeconds,
              static_cast<double>(since.elapsed()) / 1000.0, ticks, last.switches - first.switches);
  return 0;
}
