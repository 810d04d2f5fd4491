// The operation log's cost per appended line at 3 million lines, with the view following the end
// against the view held at the log's first line: one read's 18 lines appended, then painted.
//   bench_logview --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>

#include <memory>
#include <string>
#include <vector>

#include "ui/log/logpane.h"

namespace kqt::bench {
namespace {

constexpr std::size_t kLines = 3'000'000;

// The 18 lines of one read as the console writes them.
std::vector<std::string> readLines() {
  std::vector<std::string> lines{
      "2026-12-15 10:00:00 发送：01 03 00 00 00 18 45 C0 ",
      "2026-12-15 10:00:00 接收：01 03 30 40 80 00 00 41 A0 00 00 41 48 00 00 00 00 00 00 00 00 00 00 00 00 00 "
      "00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 01 00 01 00 00 00 00 00 00 58 76 "};
  for (int k = 0; k < 8; ++k) lines.push_back("AI" + std::to_string(k) + "=12.345");
  for (int k = 0; k < 4; ++k) lines.push_back("DI" + std::to_string(k) + "=01 ");
  for (int k = 1; k <= 4; ++k) lines.push_back("DO" + std::to_string(k) + "=00 ");
  return lines;
}

// One pane of the console's size, filled once and shared by both measurements.
LogPane& filledPane() {
  static std::unique_ptr<LogPane> pane = [] {
    auto p = std::make_unique<LogPane>();
    p->resize(760, 110);
    p->show();
    const std::vector<std::string> lines = readLines();
    while (p->lineCount() < kLines) {
      for (const std::string& line : lines) p->appendLine(line);
    }
    QCoreApplication::processEvents();
    return p;
  }();
  return *pane;
}

void appendReads(benchmark::State& state, LogPane& pane) {
  const std::vector<std::string> lines = readLines();
  for (auto _ : state) {
    for (const std::string& line : lines) pane.appendLine(line);
    QCoreApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}

void BM_AppendFollowingTheEnd(benchmark::State& state) {
  LogPane& pane = filledPane();
  pane.followEnd();
  appendReads(state, pane);
  if (!pane.followsEnd()) state.SkipWithError("the view left the end");
}
BENCHMARK(BM_AppendFollowingTheEnd)->Unit(benchmark::kMicrosecond);

void BM_AppendHeldAtTheFirstLine(benchmark::State& state) {
  LogPane& pane = filledPane();
  QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::ControlModifier);
  QCoreApplication::sendEvent(&pane, &home);
  appendReads(state, pane);
  if (pane.followsEnd() || pane.firstLineInView() != 0) state.SkipWithError("the view did not stay on line 1");
}
BENCHMARK(BM_AppendHeldAtTheFirstLine)->Unit(benchmark::kMicrosecond);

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
