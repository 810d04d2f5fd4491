// Runs the console as the program does, against a port given on the command line, and reports
// what the whole process costs: idle with the port closed, or auto-reading for a while.
//
//   kqt-soak idle SECONDS
//   kqt-soak autoread SECONDS PORT [SAMPLE_SECONDS] [--diagnostics] [--unwatched] [--from SECONDS]
//
// --diagnostics shows the diagnostics window on its trend (10 minutes); --unwatched detaches the
// diagnostics from the traffic, as a console without them; --from measures only from that many
// seconds on (the trend fills up meanwhile).

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/benchsupport.h"
#include "link/qtclock.h"
#include "link/txcomm.h"
#include "ui/diagnostics/diagnostics.h"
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
               "usage: kqt-soak idle SECONDS | kqt-soak autoread SECONDS PORT [SAMPLE_SECONDS] [--diagnostics] "
               "[--unwatched] [--from SECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  const double seconds = std::atof(argv[2]);
  if ((mode != "idle" && mode != "autoread") || seconds <= 0 || (mode == "autoread" && argc < 4)) return usage();
  double sampleSeconds = 10.0;
  bool showDiagnostics = false;
  bool unwatched = false;
  double fromSeconds = 0.0;
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--diagnostics") {
      showDiagnostics = true;
    } else if (arg == "--unwatched") {
      unwatched = true;
    } else if (arg == "--from" && i + 1 < argc) {
      fromSeconds = std::atof(argv[++i]);
    } else if (i == 4) {
      sampleSeconds = std::atof(argv[i]);
    } else {
      return usage();
    }
  }

  QApplication app(argc, argv);
  kqt::TXComm port;
  kqt::bench::CountingLink link(port);
  kqt::SystemClock clock;
  kqt::QtMessagePump pump;
  kqt::TfrmRTUTest window(link, clock, pump);
  window.show();
  if (unwatched) window.traffic().setObserver(nullptr);
  if (showDiagnostics) {
    window.diagnostics().showWindow();
    kqt::diag::DiagnosticsWindow* diagnostics = window.diagnostics().window();
    diagnostics->tabs->setCurrentWidget(diagnostics->trend->parentWidget());
  }

  QElapsedTimer since;
  if (mode == "autoread") {
    window.Edit1->setText(QString::fromLocal8Bit(argv[3]));
    window.Button1Click();
    if (!port.IsOpen()) {
      std::fprintf(stderr, "could not open %s: %s\n", argv[3], window.StatusBar1->panelText(1).toLocal8Bit().constData());
      return 1;
    }
    window.CheckBox3->setChecked(true);
  }
  since.start();
  Sample first = sampleNow(since, window, link.readRequests);
  Sample previous = first;
  print("start", first, first);
  if (fromSeconds > 0) {
    QTimer::singleShot(static_cast<int>(fromSeconds * 1000), &app, [&] {
      first = sampleNow(since, window, link.readRequests);
      print("from", first, first);
    });
  }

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
  const double span = last.seconds - first.seconds;
  std::printf("cpu: %.3f s over %.1f s (%.2f %% of one core)\n", cpuSeconds, span, 100.0 * cpuSeconds / span);
  const long reads = last.reads - first.reads;
  if (reads > 0) {
    std::printf("per read cycle: %.1f us of CPU, %ld reads\n", cpuSeconds * 1e6 / static_cast<double>(reads), reads);
  }
  if (last.logLines > first.logLines) {
    std::printf("resident growth: %.1f bytes per log line (%d lines)\n",
                static_cast<double>(last.resident - first.resident) / (last.logLines - first.logLines),
                last.logLines - first.logLines);
  }
  return 0;
}
