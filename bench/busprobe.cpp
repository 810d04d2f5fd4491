// Runs the console as the program does and drives "总线总览" or "查找设备" in real windows, as the
// operator would by typing into their fields and pressing "开始", and measures what the operator
// cannot see: the longest stall of the event loop (the gap between the ticks of a 10 ms timer,
// painting included) and the console's processor time.
//
//   kqt-busprobe bus PORT RATE ADDRESSES SECONDS [ANSWER_WAIT_MS]
//   kqt-busprobe scan PORT RATE FIRST LAST SECONDS
//
// "bus" polls ADDRESSES at RATE 8N1 for SECONDS, then prints one line for the run and one per unit
// ("unit ADDRESS reads=… answers=… no_answers=… crc=… exceptions=… late=… median_ms=…").
// "scan" scans FIRST-LAST at RATE 8N1 and prints what it found and how long it took. Both print
// "polling" or "scanning" once they have started, so that a script can sample the process.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/eventloop.h"
#include "link/anylink.h"
#include "link/qtclock.h"
#include "ui/application.h"
#include "ui/bus/buswindow.h"
#include "ui/rtutest.h"
#include "ui/scan/scanwindow.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: kqt-busprobe bus PORT RATE ADDRESSES SECONDS [ANSWER_WAIT_MS]\n"
               "       kqt-busprobe scan PORT RATE FIRST LAST SECONDS\n");
  return 2;
}

double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return usage();
  const std::string mode = argv[1];
  const bool scanMode = mode == "scan";
  if (!scanMode && mode != "bus") return usage();
  if (scanMode && argc < 7) return usage();
  const QString port = QString::fromLocal8Bit(argv[2]);
  const QString rate = QString::fromLatin1(argv[3]);
  const int runMs = static_cast<int>(1000 * std::atof(argv[scanMode ? 6 : 5]));
  if (runMs <= 0) return usage();

  kqt::TApplication app(argc, argv);
  app.Initialize();
  kqt::SystemClock clock;
  kqt::AnyLink comm(clock);
  kqt::QtMessagePump pump;
  kqt::TfrmRTUTest window(comm, clock, pump);
  window.show();

  kqt::bench::StallWatch stalls;

  kqt::BusWindow* bus = nullptr;
  kqt::ScanWindow* scan = nullptr;
  QElapsedTimer running;
  double processorAtStart = 0;
  // Once the window has been shown and painted, as the operator finds it.
  QTimer::singleShot(1000, [&] {
    window.Edit1->setText(port);
    window.ComboBox1->setCurrentText(rate);
    window.ComboBox6->setCurrentText(QStringLiteral("8N1"));
    if (scanMode) {
      window.showFindDevice();
      scan = window.findDeviceWindow();
      scan->portEdit->setText(port);
      scan->ratesEdit->setText(rate);
      scan->formatsEdit->setText(QStringLiteral("8N1"));
      scan->firstAddressBox->setValue(std::atoi(argv[4]));
      scan->lastAddressBox->setValue(std::atoi(argv[5]));
    } else {
      window.busOverviewButton->click();
      bus = window.busOverviewWindow();
      bus->addressEdit->setText(QString::fromLatin1(argv[4]));
      if (argc > 6) bus->answerWaitBox->setValue(std::atoi(argv[6]));
    }
    QTimer::singleShot(500, [&] {
      (scanMode ? scan->startButton : bus->startButton)->click();
      running.start();
      processorAtStart = processorSeconds();
      stalls.start();
      std::printf(scanMode ? "scanning\n" : "polling\n");
      std::fflush(stdout);
    });
  });
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!running.isValid()) return;
    const bool busy = scanMode ? scan->engine().running() : bus->engine().running();
    if (!busy || running.elapsed() >= runMs) app.quit();
  });
  watch.start(50);
  app.exec();

  const double wall = running.isValid() ? static_cast<double>(running.elapsed()) / 1000.0 : 0.0;
  const double cpu = wall > 0 ? 100.0 * (processorSeconds() - processorAtStart) / wall : 0.0;
  if (scanMode) {
    std::printf("longest_gap_ms=%lld ran_ms=%.0f cpu_pct=%.1f found=%zu %s\n", stalls.worstMs(), wall * 1000, cpu,
                scan->engine().found().size(), scan->engine().running() ? "still scanning" : "scan ended");
    return 0;
  }
  const auto& engine = bus->engine();
  std::printf("longest_gap_ms=%lld ran_ms=%.0f cpu_pct=%.1f rounds=%zu round_ms=%lld load_pct=%.0f\n", stalls.worstMs(),
              wall * 1000, cpu, engine.round(),
              static_cast<long long>(engine.lastRoundTime() ? engine.lastRoundTime()->count() : -1),
              100.0 * engine.lastRoundLoad());
  for (const kqt::BusUnit& unit : engine.units()) {
    std::printf("unit %d reads=%ld answers=%ld no_answers=%ld crc=%ld exceptions=%ld late=%ld median_ms=%lld\n",
                unit.address, unit.reads, unit.answers, unit.noAnswers, unit.crcFailures, unit.exceptions,
                unit.lateAnswers, static_cast<long long>(unit.responses.median().count()));
  }
  return 0;
}
