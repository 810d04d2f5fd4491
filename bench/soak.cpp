// Runs the console as the program does, against a port given on the command line, and reports
// what the whole process costs: idle with the port closed, or auto-reading for a while. The
// figures start once the window is on the screen and painted, so they hold the read cycles only.
//
//   kqt-soak idle SECONDS [--buttons]
//   kqt-soak autoread SECONDS PORT [SAMPLE_SECONDS] [--buttons]
//
// --buttons puts the button panel (the channel list) in front instead of the instrument panel.
// The last line sums the run up for scripts: "result cpu_s=… seconds=… reads=… cycle_us=…".

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "link/qtclock.h"
#include "link/txcomm.h"
#include "ui/rtutest.h"

namespace {

using kqt::bench::processCpu;
using kqt::bench::residentBytes;

struct Sample {
  double seconds;
  long resident;
  std::chrono::microseconds cpu;
  int logLines;
  long reads;
};

Sample sampleNow(const QElapsedTimer& since, const kqt::TfrmRTUTest& window, long reads) {
  return {static_cast<double>(since.elapsed()) / 1000.0, residentBytes(), processCpu(),
          window.Memo1->blockCount(), reads};
}

void print(const char* what, const Sample& s, const Sample& previous) {
  const double cpuShare = static_cast<double>((s.cpu - previous.cpu).count()) / 1e6 /
                          std::max(1e-9, s.seconds - previous.seconds);
  std::printf("%-8s t=%7.1f s  rss=%8.1f KiB  cpu=%5.1f %%  log=%8d lines  reads=%7ld\n", what, s.seconds,
              static_cast<double>(s.resident) / 1024.0, 100.0 * cpuShare, s.logLines, s.reads);
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr,
               "usage: kqt-soak idle SECONDS [--buttons] | kqt-soak autoread SECONDS PORT [SAMPLE_SECONDS] "
               "[--buttons]\n");
  return 2;
}

// Lets the window come up and paint itself whole, so that its first painting is not counted.
void settle(QWidget& window) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (window.windowHandle() && window.windowHandle()->isExposed()) loop.quit();
  });
  check.start(20);
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
  QTimer::singleShot(1000, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  bool buttonPanel = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--buttons") {
      buttonPanel = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  const int count = static_cast<int>(args.size());
  if (count < 3) return usage();
  const std::string mode = args[1];
  const double seconds = std::atof(args[2]);
  if ((mode != "idle" && mode != "autoread") || seconds <= 0 || (mode == "autoread" && count < 4)) return usage();
  const double sampleSeconds = count > 4 ? std::atof(args[4]) : 10.0;

  QApplication app(argc, argv);
  kqt::TXComm port;
  kqt::bench::CountingLink link(port);
  kqt::SystemClock clock;
  kqt::QtMessagePump pump;
  kqt::TfrmRTUTest window(link, clock, pump);
  if (buttonPanel) window.PageControl1->setCurrentIndex(1);
  window.show();
  settle(window);

  QElapsedTimer since;
  if (mode == "autoread") {
    window.Edit1->setText(QString::fromLocal8Bit(args[3]));
    window.Button1Click();
    if (!port.IsOpen()) {
      std::fprintf(stderr, "could not open %s: %s\n", args[3], window.StatusBar1->panelText(1).toLocal8Bit().constData());
      return 1;
    }
    window.CheckBox3->setChecked(true);
    QCoreApplication::processEvents();
  }
  since.start();
  const Sample first = sampleNow(since, window, link.readRequests);
  Sample previous = first;
  print("start", first, first);

  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    const Sample now = sampleNow(since, window, link.readRequests);
    print("sample", now, previous);
    previous = now;
  });
  sampler.start(static_cast<int>(sampleSeconds * 1000));
  QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
  app.exec();

  const Sample last = sampleNow(since, window, link.readRequests);
  print("end", last, first);
  const double cpuSeconds = static_cast<double>((last.cpu - first.cpu).count()) / 1e6;
  std::printf("cpu: %.3f s over %.1f s (%.2f %% of one core)\n", cpuSeconds, last.seconds,
              100.0 * cpuSeconds / last.seconds);
  if (last.reads > 0) {
    std::printf("per read cycle: %.1f us of CPU, %ld reads\n", cpuSeconds * 1e6 / static_cast<double>(last.reads),
                last.reads);
  }
  const double cycleUs = last.reads > first.reads
                             ? cpuSeconds * 1e6 / static_cast<double>(last.reads - first.reads)
                             : 0.0;
  if (last.logLines > first.logLines) {
    std::printf("resident growth: %.1f bytes per log line (%d lines)\n",
                static_cast<double>(last.resident - first.resident) / (last.logLines - first.logLines),
                last.logLines - first.logLines);
  }
  std::printf("result cpu_s=%.4f seconds=%.1f reads=%ld cycle_us=%.1f\n", cpuSeconds, last.seconds,
              last.reads - first.reads, cycleUs);
  return 0;
}
