#include "cli/buscommand.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <iostream>

#include "cli/records.h"
#include "link/qtclock.h"
#include "link/anylink.h"
#include "tools/bus/buscsv.h"
#include "tools/bus/busengine.h"
#include "tools/diagnostics/csvrecorder.h"

namespace kqt::cli {
namespace {

// As often as the window's overview ticks.
constexpr std::chrono::milliseconds kTickInterval{2};

// How many reads of a unit have ended one way or another: a new one is a record of its own.
long endedReads(const BusUnit& unit) {
  return unit.answers + unit.noAnswers + unit.crcFailures + unit.exceptions + unit.lateAnswers;
}

}  // namespace

int runBus(const Options& options, const LogSink& log) {
  SystemClock clock;
  AnyLink link(clock);
  BusEngine engine(link, clock, log);
  // The overview's 开始记录…: a new file, its header, a row for every answer as it is credited.
  diag::CsvRecorder recorder;
  if (!options.csvPath.empty() && !recorder.start(options.csvPath, busCsvHeader())) {
    std::cerr << "kqt5706: cannot write the recording " << options.csvPath << ": "
              << diag::recordingFailureText(recorder.errorNumber()) << "\n"
              << recorder.error() << '\n';
    return kUsageError;
  }
  engine.setAnswerSeen([&](const BusUnit& unit) {
    if (recorder.recording() && unit.values) recorder.recordRow(busCsvRow(unit.address, clock.wallNow(), *unit.values));
  });

  BusPlan plan;
  plan.portName = options.port;
  plan.rate = options.baud;
  plan.format = options.format;
  plan.addresses = options.addresses;
  if (!engine.start(plan, steadyNow())) {
    std::cerr << engine.failure() << '\n';
    return kPortFailed;
  }

  std::vector<long> shown(options.addresses.size(), 0);
  const auto writeEnded = [&] {
    for (const std::size_t row : engine.takeChangedRows()) {
      const BusUnit& unit = engine.units().at(row);
      // A void exchange puts its count back: nothing to say until a read ends again.
      if (endedReads(unit) > shown[row]) writeLine(busUnitRecord(unit, clock.wallNow()));
      shown[row] = endedReads(unit);
    }
  };
  auto nextSnapshot = steadyNow() + options.every.value_or(std::chrono::milliseconds{0});
  const auto writeSnapshot = [&] {
    for (const BusUnit& unit : engine.units()) writeLine(busUnitRecord(unit, clock.wallNow()));
  };
  bool recordingReported = false;
  const auto reportRecording = [&] {
    if (recordingReported || recorder.recording() || recorder.error().empty()) return;
    recordingReported = true;
    std::cerr << "kqt5706: the recording " << options.csvPath
              << " stopped: " << diag::recordingFailureText(recorder.errorNumber()) << "\n"
              << recorder.error() << '\n';
  };

  QTimer timer;
  timer.setInterval(kTickInterval);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const auto& units = engine.units();
    const bool countReached = options.count && std::all_of(units.begin(), units.end(), [&](const BusUnit& unit) {
                                return unit.reads >= *options.count;
                              });
    // The read in flight still gets its answer or its wait.
    if ((stopRequested() || countReached) && !engine.stopping()) engine.stop();
    engine.tick(steadyNow());
    reportRecording();
    if (!options.every) {
      writeEnded();
    } else if (const auto now = steadyNow(); now >= nextSnapshot) {
      writeSnapshot();
      nextSnapshot = std::max(nextSnapshot + *options.every, now);
    }
    if (!engine.running()) {
      timer.stop();
      QCoreApplication::quit();
    }
  });
  timer.start();
  QCoreApplication::exec();
  if (!options.every) writeEnded();
  recorder.stop();

  const auto& units = engine.units();
  const bool allAnswered =
      std::all_of(units.begin(), units.end(), [](const BusUnit& unit) { return unit.answers > 0; });
  if (engine.outcome() == BusEngine::Outcome::LinkFailed) {
    std::cerr << "kqt5706: " << engine.failure() << '\n';
    return kNotAnswered;
  }
  return allAnswered && !recordingReported ? kAnswered : kNotAnswered;
}

}  // namespace kqt::cli
