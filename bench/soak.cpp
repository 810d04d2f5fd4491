// Runs the console as the program does, against a port given on the command line, and reports
// what the whole process costs: idle with the port closed, or auto-reading for a while. The
// figures start once the window is on the screen and painted, so they hold the read cycles only.
//
//   kqt-soak idle SECONDS [SAMPLE_SECONDS] [--buttons] [--big-log] [--xserver PID]
//   kqt-soak autoread SECONDS PORT [SAMPLE_SECONDS] [--probe] [--buttons] [--diagnostics] [--unwatched]
//            [--from SECONDS] [--hidden] [--big-log] [--xserver PID] [--opened] [--log FILE]
// --probe also reports the longest time the event loop could not run a 10 ms timer.
// --buttons puts the button panel (the channel list) in front instead of the instrument panel.
// --diagnostics shows the diagnostics window on its trend (10 minutes); --unwatched detaches the
// diagnostics from the traffic, as a console without them; --from measures only from that many
// seconds on (the trend fills up meanwhile). --hidden hides the window once it has been painted and
// the port opened: every read cycle then does all its work (traffic, log, list, gauges, labels)
// except painting, which tells what painting adds to a cycle and what the rest costs.
// --big-log maximises the window (a window manager must run on the screen) and drags the splitter
// above the log, as the operator would, until the log takes half the window's height.
// --opened counts from the port's opening instead of the first decoded answer, for a peer that
// may never give one (garbage from a flooding peer). --log FILE writes the operation log's lines to
// FILE at the end, one a line, for a script to compare with what the unit sent.
// --xserver names the X server's process: its CPU time over the same span is reported beside the
// console's.
// An auto-read run counts from the end of the first answer's decoding, so that the figures hold
// whole read cycles only.
// The last line sums the run up for scripts: "result cpu_s=… seconds=… reads=… cycle_us=…
// wakeups_per_cycle=… window_wakeups_per_cycle=… wakeups=… threads=… threads_max=… pooled=…
// pooled_max=…", with "x_cpu_s=… x_us_per_cycle=…" after --xserver. CPU time and wakeups (context
// switches, voluntary and involuntary) count every thread of the process, ended ones included;
// window_wakeups_per_cycle is how often the window's own thread slept and woke. threads is the
// number of threads at the end and threads_max the most seen (looked at when counting starts, at
// every tenth read request and at the end); pooled and pooled_max the same for the workers of Qt's
// thread pools, which Qt starts to share out painting and drops after 30 s without work.

#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/eventloop.h"
#include "bench/benchsupport.h"
#include "bench/processcounters.h"
#include "link/anylink.h"
#include "link/qtclock.h"
#include "ui/diagnostics/diagnostics.h"
#include "ui/rtutest.h"

namespace {

using kqt::bench::processCpu;
using kqt::bench::residentBytes;
using kqt::bench::runUntil;

struct Sample {
  double seconds;
  long resident;
  std::chrono::microseconds cpu;
  int logLines;
  long reads;
  std::size_t logText;
  std::size_t logHeld;
  long sleeps;    // times the window's thread went to sleep and was woken again
  long switches;  // context switches of all threads, voluntary and involuntary
  double xCpu;    // the X server's CPU time in seconds, when it was named
};

long windowThreadSleeps() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

Sample sampleNow(const QElapsedTimer& since, const kqt::TfrmRTUTest& window, long reads, long xserver) {
  return {static_cast<double>(since.elapsed()) / 1000.0,
          residentBytes(),
          processCpu(),
          static_cast<int>(window.Memo1->lineCount()),
          reads,
          window.Memo1->store().textBytes(),
          window.Memo1->store().heapBytes(),
          windowThreadSleeps(),
          kqt::bench::selfCounters().switches,
          xserver > 0 ? kqt::bench::processCpuSeconds(xserver) : 0.0};
}

void print(const char* what, const Sample& s, const Sample& previous) {
  const double cpuShare =
      static_cast<double>((s.cpu - previous.cpu).count()) / 1e6 / std::max(1e-9, s.seconds - previous.seconds);
  std::printf(
      "%-8s t=%7.1f s  rss=%8.1f KiB  cpu=%5.1f %%  log=%8d lines  reads=%7ld  text=%.1f MiB held in %.1f MiB\n", what,
      s.seconds, static_cast<double>(s.resident) / 1024.0, 100.0 * cpuShare, s.logLines, s.reads,
      static_cast<double>(s.logText) / 1048576.0, static_cast<double>(s.logHeld) / 1048576.0);
  std::fflush(stdout);
}

// Times the ticks of a timer: from the timer's event to the end of the handlers connected
// before this one.
class TickTimer : public QObject {
 public:
  explicit TickTimer(QTimer* timer) {
    timer->installEventFilter(this);
    QObject::connect(timer, &QTimer::timeout, this, [this] {
      const qint64 took = started.elapsed();
      if (took > longest) {
        longest = took;
        longestCpu = threadCpuMs() - startedCpu;
      }
    });
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Timer) {
      started.start();
      startedCpu = threadCpuMs();
    }
    return false;
  }
  static double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  }
  QElapsedTimer started;
  double startedCpu = 0;
  qint64 longest = 0;
  double longestCpu = 0;
};

int usage() {
  std::fprintf(
      stderr,
      "usage: kqt-soak idle SECONDS [SAMPLE_SECONDS] [--buttons] [--big-log] [--xserver PID] | kqt-soak "
      "autoread SECONDS PORT [SAMPLE_SECONDS] [--probe] [--buttons] [--diagnostics] [--unwatched] [--from SECONDS] "
      "[--hidden] [--big-log] [--xserver PID] [--opened] [--log FILE]\n");
  return 2;
}

// Lets the window come up and paint itself whole (its first painting loads its fonts), so that
// none of it is counted.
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

// Drags the bar between the tabs and the log, as the operator would with the mouse, until the log
// takes `logHeight` pixels.
void dragLogTo(kqt::TfrmRTUTest& window, int logHeight) {
  QWidget* bar = window.Splitter1;
  const QPointF grip(bar->width() / 2.0, bar->height() / 2.0);
  const QPointF from = bar->mapToGlobal(grip);
  // Up by what the log is to gain.
  const QPointF up(0, logHeight - window.Memo1->height());
  QMouseEvent press(QEvent::MouseButtonPress, grip, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(bar, &press);
  QMouseEvent move(QEvent::MouseMove, grip - up, from - up, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(bar, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, grip - up, from - up, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(bar, &release);
}

void printGeometry(const kqt::TfrmRTUTest& window) {
  const QWidget* text = window.Memo1->viewport();
  std::printf("window %dx%d, log pane %dx%d, its text area %dx%d\n", window.width(), window.height(),
              window.Memo1->width(), window.Memo1->height(), text->width(), text->height());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool probe = false;
  bool buttonPanel = false;
  bool showDiagnostics = false;
  bool unwatched = false;
  bool hidden = false;
  bool bigLog = false;
  bool fromOpening = false;
  const char* logFile = nullptr;
  long xserver = 0;
  double fromSeconds = 0.0;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--probe") {
      probe = true;
    } else if (arg == "--buttons") {
      buttonPanel = true;
    } else if (arg == "--diagnostics") {
      showDiagnostics = true;
    } else if (arg == "--unwatched") {
      unwatched = true;
    } else if (arg == "--hidden") {
      hidden = true;
    } else if (arg == "--big-log") {
      bigLog = true;
    } else if (arg == "--opened") {
      fromOpening = true;
    } else if (arg == "--log" && i + 1 < argc) {
      logFile = argv[++i];
    } else if (arg == "--xserver" && i + 1 < argc) {
      xserver = std::atol(argv[++i]);
    } else if (arg == "--from" && i + 1 < argc) {
      fromSeconds = std::atof(argv[++i]);
    } else {
      args.push_back(argv[i]);
    }
  }
  const int count = static_cast<int>(args.size());
  if (count < 3) return usage();
  const std::string mode = args[1];
  const double seconds = std::atof(args[2]);
  if ((mode != "idle" && mode != "autoread") || seconds <= 0 || (mode == "autoread" && count < 4)) return usage();
  // A sample every SAMPLE_SECONDS (10 unless given); its timer wakes the process too.
  const std::size_t sampleArg = mode == "idle" ? 3 : 4;
  const double sampleSeconds = args.size() > sampleArg ? std::atof(args[sampleArg]) : 10.0;
  if (sampleSeconds <= 0) return usage();

  QApplication app(argc, argv);
  // The console's own link, as the program builds it: PORT may be a serial name or a network one.
  kqt::SystemClock clock;
  kqt::AnyLink port(clock);
  kqt::bench::CountingLink link(port);
  kqt::QtMessagePump pump;
  kqt::TfrmRTUTest window(link, clock, pump);
  if (buttonPanel) window.PageControl1->setCurrentIndex(1);
  kqt::bench::ThreadWatch threads;
  link.onReadRequest = [&] {
    if (link.readRequests % 10 == 0) threads.look();
  };
  if (bigLog) {
    const QSize design = window.size();
    window.showMaximized();
    settle(window);
    if (!runUntil([&] { return window.width() > design.width() && window.height() > design.height(); }, 5000)) {
      std::fprintf(stderr, "the window did not maximise: is a window manager running on the screen?\n");
      return 1;
    }
    dragLogTo(window, window.height() / 2);
    settle(window);
  } else {
    window.show();
    settle(window);
  }
  printGeometry(window);

  // How long the longest receive tick took, from its timer event to the end of its handler.
  TickTimer pollTicks(window.Timer1);
  if (unwatched) window.traffic().setObserver(nullptr);
  if (showDiagnostics) {
    window.diagnostics().showWindow();
    kqt::diag::DiagnosticsWindow* diagnostics = window.diagnostics().window();
    diagnostics->tabs->setCurrentWidget(diagnostics->trend->parentWidget());
  }

  QElapsedTimer since;
  if (mode == "autoread") {
    window.Edit1->setText(QString::fromLocal8Bit(args[3]));
    window.Button1Click();
    if (!port.IsOpen()) {
      std::fprintf(stderr, "could not open %s: %s\n", args[3],
                   window.StatusBar1->panelText(1).toLocal8Bit().constData());
      return 1;
    }
    window.CheckBox3->setChecked(true);
    // The last line of a decoded answer.
    const auto decoded = [&] {
      const std::size_t lines = window.Memo1->lineCount();
      return lines > 0 && window.Memo1->line(lines - 1).rfind("DO4=", 0) == 0;
    };
    if (!fromOpening && !runUntil(decoded, 10000)) {
      std::fprintf(stderr, "no answer from %s was decoded within 10 s\n", args[3]);
      return 1;
    }
  }
  if (hidden) {
    window.hide();
    QCoreApplication::processEvents();
  }
  since.start();
  threads.look();
  Sample first = sampleNow(since, window, link.readRequests, xserver);
  Sample previous = first;
  print("start", first, first);
  if (fromSeconds > 0) {
    QTimer::singleShot(static_cast<int>(fromSeconds * 1000), &app, [&] {
      first = sampleNow(since, window, link.readRequests, xserver);
      print("from", first, first);
    });
  }

  // The longest time the event loop went without running a 10 ms timer: how long the window
  // could not answer.
  QElapsedTimer sinceTick;
  sinceTick.start();
  qint64 longestStall = 0;
  double longestStallAt = 0;
  QTimer stallProbe;
  QObject::connect(&stallProbe, &QTimer::timeout, [&] {
    const qint64 waited = sinceTick.restart();
    if (waited > longestStall) {
      longestStall = waited;
      longestStallAt = static_cast<double>(since.elapsed()) / 1000.0;
    }
  });
  // A hundred wake-ups a second cost CPU of their own: only when asked.
  if (probe) stallProbe.start(10);

  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    const Sample now = sampleNow(since, window, link.readRequests, xserver);
    print("sample", now, previous);
    previous = now;
  });
  sampler.start(static_cast<int>(sampleSeconds * 1000));
  QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
  app.exec();

  const Sample last = sampleNow(since, window, link.readRequests, xserver);
  threads.look();
  print("end", last, first);
  const double cpuSeconds = static_cast<double>((last.cpu - first.cpu).count()) / 1e6;
  const double span = last.seconds - first.seconds;
  std::printf("cpu: %.3f s over %.1f s (%.2f %% of one core)\n", cpuSeconds, span, 100.0 * cpuSeconds / span);
  if (probe) {
    std::printf("longest wait of the event loop: %lld ms, at t=%.1f s\n", static_cast<long long>(longestStall),
                longestStallAt);
  }
  std::printf("longest receive tick: %lld ms, %.0f ms of it on the CPU\n", static_cast<long long>(pollTicks.longest),
              pollTicks.longestCpu);
  const long reads = last.reads - first.reads;
  if (reads > 0) {
    std::printf("per read cycle: %.1f us of CPU, %ld reads\n", cpuSeconds * 1e6 / static_cast<double>(reads), reads);
  }
  if (last.logLines > first.logLines) {
    std::printf("resident growth: %.1f bytes per log line (%d lines)\n",
                static_cast<double>(last.resident - first.resident) / (last.logLines - first.logLines),
                last.logLines - first.logLines);
  }
  const double cycleUs =
      last.reads > first.reads ? cpuSeconds * 1e6 / static_cast<double>(last.reads - first.reads) : 0.0;
  const auto perCycle = [&](double total) {
    return last.reads > first.reads ? total / static_cast<double>(last.reads - first.reads) : 0.0;
  };
  const long switches = last.switches - first.switches;
  std::printf(
      "result cpu_s=%.4f seconds=%.1f reads=%ld cycle_us=%.1f wakeups_per_cycle=%.2f window_wakeups_per_cycle=%.2f "
      "wakeups=%ld threads=%d threads_max=%d pooled=%d pooled_max=%d",
      cpuSeconds, last.seconds, last.reads - first.reads, cycleUs, perCycle(static_cast<double>(switches)),
      perCycle(static_cast<double>(last.sleeps - first.sleeps)), switches, threads.last().all, threads.highest().all,
      threads.last().pooled, threads.highest().pooled);
  if (xserver > 0) {
    const double xCpu = last.xCpu - first.xCpu;
    std::printf(" x_cpu_s=%.4f x_us_per_cycle=%.1f", xCpu, perCycle(xCpu * 1e6));
  }
  std::printf("\n");
  if (logFile != nullptr) {
    std::FILE* out = std::fopen(logFile, "w");
    if (out == nullptr) {
      std::fprintf(stderr, "could not write %s\n", logFile);
      return 1;
    }
    for (std::size_t i = 0; i < window.Memo1->lineCount(); ++i)
      std::fprintf(out, "%s\n", window.Memo1->line(i).c_str());
    std::fclose(out);
  }
  return 0;
}
