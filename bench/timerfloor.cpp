// What any Qt window pays for the console's idle wake-ups: a plain window of the console's size
// with two timers at the console's intervals whose handlers do nothing. Run beside the console's
// idle figure, it tells the part of that figure no console code can remove.
//   kqt-timerfloor SECONDS
// The last line: "result cpu_s=… seconds=… ticks=…".
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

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
  const double cpu0 = processCpuSeconds();
  QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
  app.exec();
  const double cpu = processCpuSeconds() - cpu0;
  std::printf("result cpu_s=%.4f seconds=%.1f ticks=%ld\n", cpu, static_cast<double>(since.elapsed()) / 1000.0, ticks);
  return 0;
}
