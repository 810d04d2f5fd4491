// Runs the console as the program does and starts "查找设备" on PORT with the window's own plan
// (its default rates, formats and addresses), as the operator would by typing the port and
// pressing "开始". Measures how long the window's event loop stood still: the longest gap between
// the ticks of a 10 ms timer, painting included, from the scan's start on.
//
//   kqt-scanprobe PORT SECONDS [stop|all] [RATES FORMATS FIRST LAST]
//
// "stop" ticks "找到即停"; "all" leaves it off. RATES ("9600"), FORMATS ("8N1") and the address
// range are typed into the window's fields in place of its defaults. Prints "scanning" once the
// scan has started (a script samples the process from then on), and when the scan ends or SECONDS
// have passed, one line: the longest gap, how long it scanned, the rows found, how the scan stood,
// then the units among the rows and the probes sent.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/eventloop.h"
#include "link/anylink.h"
#include "link/qtclock.h"
#include "ui/application.h"
#include "ui/rtutest.h"
#include "ui/scan/scanwindow.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: kqt-scanprobe PORT SECONDS [stop|all] [RATES FORMATS FIRST LAST]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string port = argv[1];
  const int runMs = static_cast<int>(1000 * std::atof(argv[2]));
  const bool stopAtFirst = argc > 3 && std::strcmp(argv[3], "stop") == 0;
  const bool ownPlan = argc > 7;
  if (runMs <= 0 || (argc > 4 && !ownPlan)) return usage();

  kqt::TApplication app(argc, argv);
  app.Initialize();
  kqt::SystemClock clock;
  kqt::AnyLink comm(clock);
  kqt::QtMessagePump pump;
  kqt::TfrmRTUTest window(comm, clock, pump);
  window.show();

  kqt::bench::StallWatch stalls;

  kqt::ScanWindow* scan = nullptr;
  QElapsedTimer scanning;
  // Once the window has been shown and painted, as the operator finds it.
  QTimer::singleShot(1000, [&] {
    window.showFindDevice();
    scan = window.findDeviceWindow();
    scan->portEdit->setText(QString::fromLocal8Bit(port.c_str()));
    scan->stopAtFirstBox->setChecked(stopAtFirst);
    if (ownPlan) {
      scan->ratesEdit->setText(QString::fromLocal8Bit(argv[4]));
      scan->formatsEdit->setText(QString::fromLocal8Bit(argv[5]));
      scan->firstAddressBox->setValue(std::atoi(argv[6]));
      scan->lastAddressBox->setValue(std::atoi(argv[7]));
    }
    QTimer::singleShot(500, [&] {
      scan->startButton->click();
      scanning.start();
      stalls.start();
      std::printf("scanning\n");
      std::fflush(stdout);
    });
  });
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (scan == nullptr || !scanning.isValid()) return;
    if (!scan->engine().running() || scanning.elapsed() >= runMs) app.quit();
  });
  watch.start(50);
  app.exec();

  const bool running = scan != nullptr && scan->engine().running();
  std::size_t units = 0;
  std::size_t probes = 0;
  if (scan != nullptr) {
    const auto& found = scan->engine().found();
    units = static_cast<std::size_t>(
        std::count_if(found.begin(), found.end(), [](const kqt::ScanFound& unit) { return !unit.suspectGateway; }));
    probes = scan->engine().progress(std::chrono::milliseconds(0)).done;
  }
  std::printf("longest_gap_ms=%lld scanned_ms=%lld found=%zu %s units=%zu probes=%zu\n", stalls.worstMs(),
              static_cast<long long>(scanning.isValid() ? scanning.elapsed() : -1),
              scan != nullptr ? scan->engine().found().size() : 0, running ? "still scanning" : "scan ended", units,
              probes);
  return 0;
}
