#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QEvent>
#include <QObject>

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "bench/benchsupport.h"
#include "bench/consolefixture.h"
#include "protocol/modbuscrc.h"
#include "ui/diagnostics/trendview.h"
#include "ui/rtutest.h"

namespace kqt::bench {
namespace {

// A 53-byte read-all answer whose values change from one read to the next.
Bytes answerFor(int read) {
  Bytes body{0x01, 0x03, 0x30};
  body.resize(51, 0);
  for (std::size_t k = 0; k < 8; ++k) {
    const float value = 4.0F + static_cast<float>((read + static_cast<int>(k)) % 160) / 10.0F;
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (std::size_t b = 0; b < 4; ++b) body[3 + 4 * k + b] = static_cast<std::uint8_t>(bits >> (24 - 8 * b));
  }
  body[36] = static_cast<std::uint8_t>(read & 1);
  const Bytes crc = ModbusCrc16(body);
  body.insert(body.end(), crc.begin(), crc.end());
  return body;
}

std::vector<Bytes> answers() {
  std::vector<Bytes> all;
  for (int read = 0; read < 64; ++read) all.push_back(answerFor(read));
  return all;
}

// One whole read cycle inside the console: receive poll, decoding, list, gauges, labels, LEDs,
// rockers and the 17 log lines, against a link that answers at once.
void BM_ReadCycle(benchmark::State& state) {
  Console console(answers());
  for (auto _ : state) {
    console.window->Timer1Timer();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadCycle)->Unit(benchmark::kMicrosecond);

// The same cycle with the diagnostics detached from the traffic, as a console without them: side
// by side with BM_ReadCycle it shows what watching costs while the diagnostics window is hidden.
void BM_ReadCycleUnwatched(benchmark::State& state) {
  Console console(answers());
  console.window->traffic().setObserver(nullptr);
  for (auto _ : state) {
    console.window->Timer1Timer();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadCycleUnwatched)->Unit(benchmark::kMicrosecond);

// One paint of the trend at its span in minutes, full of samples two a second, as the diagnostics
// window shows it after that long at the console's pace.
void BM_TrendPaint(benchmark::State& state) {
  const auto span = std::chrono::minutes(state.range(0));
  std::deque<diag::TrendSample> samples;
  const diag::Millis end = span;
  for (diag::Millis at{0}; at <= end; at += std::chrono::milliseconds(500)) {
    diag::TrendSample sample{at, {}};
    for (std::size_t k = 0; k < 8; ++k) {
      sample.ai[k] =
          12.0F + 8.0F * static_cast<float>(std::sin(static_cast<double>(at.count()) / (3000.0 + 900.0 * k)));
    }
    samples.push_back(sample);
  }
  diag::TrendView view;
  view.resize(640, 380);
  view.setSpan(span);
  view.setSamples(&samples, end);
  QImage target(view.size(), QImage::Format_RGB32);
  for (auto _ : state) {
    view.render(&target);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrendPaint)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMicrosecond);

// Counts the paint events every widget of the application receives.
class PaintCount : public QObject {
 public:
  PaintCount() { QCoreApplication::instance()->installEventFilter(this); }
  ~PaintCount() override { QCoreApplication::instance()->removeEventFilter(this); }
  PaintCount(const PaintCount&) = delete;
  PaintCount& operator=(const PaintCount&) = delete;
  long paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// One read cycle as the shown window lives it: the receive poll decodes an answer whose eight
// values all differ from the last, then the event loop runs, so everything that changed is
// painted into the window's surface. Argument: the tab in front (0 instruments, 1 buttons).
void BM_ReadCyclePainted(benchmark::State& state) {
  Console console(answers());
  console.window->PageControl1->setCurrentIndex(static_cast<int>(state.range(0)));
  QCoreApplication::processEvents();
  PaintCount count;
  for (auto _ : state) {
    console.window->Timer1Timer();
    QCoreApplication::processEvents();
  }
  state.counters["paints_per_cycle"] =
      benchmark::Counter(static_cast<double>(count.paints), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReadCyclePainted)->ArgName("tab")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kqt::bench

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
