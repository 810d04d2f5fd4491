#include "cli/scancommand.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <iostream>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/records.h"
#include "cli/runcontrol.h"
#include "link/qtclock.h"
#include "link/anylink.h"
#include "tools/scan/scanengine.h"

namespace kqt::cli {
namespace {

// As often as the window's scan ticks.
constexpr std::chrono::milliseconds kTickInterval{5};

bool stderrIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) != 0;
#endif
}

// What the scan has found so far and has not been written yet; each record a line as it comes.
class ScanOutput {
 public:
  explicit ScanOutput(const ScanEngine& engine) : engine_(engine), progress_(stderrIsTerminal()) {}

  void writeNew(Clock& clock) {
    const auto& found = engine_.found();
    for (; shownFound_ < found.size(); ++shownFound_) writeLine(scanFoundRecord(found[shownFound_], clock.wallNow()));
    const auto& notices = engine_.notices();
    for (; shownNotices_ < notices.size(); ++shownNotices_) {
      writeLine(scanNoticeRecord(notices[shownNotices_], clock.wallNow()));
    }
  }

  // On a terminal, standard error shows where the scan is, one line overwritten; never in a pipe.
  void showProgress(std::chrono::milliseconds now) {
    if (!progress_) return;
    const ScanProgress progress = engine_.progress(now);
    if (progress.done == shownDone_ && progress.address == shownAddress_) return;
    shownDone_ = progress.done;
    shownAddress_ = progress.address;
    std::fprintf(stderr, "\r正在尝试 %s %s 地址 %d（第 %zu/%zu 次）\x1b[K", progress.rate.c_str(),
                 progress.format.c_str(), progress.address, std::min(progress.done + 1, progress.total),
                 progress.total);
    std::fflush(stderr);
  }

  void endProgress() {
    if (progress_ && shownAddress_ != 0) std::fputs("\r\x1b[K", stderr);
  }

 private:
  const ScanEngine& engine_;
  bool progress_;
  std::size_t shownFound_ = 0;
  std::size_t shownNotices_ = 0;
  std::size_t shownDone_ = 0;
  int shownAddress_ = 0;
};

}  // namespace

int runScan(const Options& options, const LogSink& log) {
  SystemClock clock;
  AnyLink link(clock);
  ScanEngine engine(link, clock, log);
  // What the window's 查找设备 starts with: address 1 first, the working-mode frame at each rate
  // and format, its answer-start and mode-frame waits.
  ScanPlan plan{options.port, options.rates, options.formats, options.firstAddress, options.lastAddress, false};
  plan.factoryFirst = true;
  plan.sendModeFrame = true;
  // Over a network link the link's answer timeout, unless asked: its round trip is part of every wait.
  plan.answerStartWait = options.answerWait ? *options.answerWait : defaultScanAnswerWait(options.port);

  ScanOutput out(engine);
  engine.start(plan, steadyNow());
  QTimer timer;
  timer.setInterval(kTickInterval);
  timer.setTimerType(Qt::PreciseTimer);
  bool stopping = false;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (stopRequested() && !stopping) {
      stopping = true;  // the probe in flight still gets its answer or its time
      engine.stop();
    }
    engine.tick(steadyNow());
    out.writeNew(clock);
    out.showProgress(steadyNow());
    if (!engine.running()) {
      timer.stop();
      QCoreApplication::quit();
    }
  });
  if (engine.running()) {
    timer.start();
    QCoreApplication::exec();
  }
  out.endProgress();
  out.writeNew(clock);
  writeLine(scanSummaryRecord(engine, steadyNow(), clock.wallNow()));

  const auto& found = engine.found();
  const bool anyUnit =
      std::any_of(found.begin(), found.end(), [](const ScanFound& unit) { return !unit.suspectGateway; });
  switch (engine.outcome()) {
    case ScanEngine::Outcome::OpenFailed: std::cerr << engine.failure() << '\n'; return kPortFailed;
    case ScanEngine::Outcome::LinkFailed: std::cerr << "kqt5706: " << engine.failure() << '\n'; return kNotAnswered;
    case ScanEngine::Outcome::Completed:
    case ScanEngine::Outcome::Stopped: break;
  }
  return anyUnit ? kAnswered : kNotAnswered;
}

}  // namespace kqt::cli
