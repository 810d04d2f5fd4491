// The operation log as the console fills it on a day of auto-reading, in a real window:
//   logpane_bench [LINES] [PAINT_EVERY]
// Fills the log with the console's line mix, 17 lines per read (send line, 53-byte receive line,
// 16 values), painting between reads as the event loop does, and reports:
//   - time per appended line at 10 thousand lines and at LINES (default 3.1 million), over 200
//     reads each, painting between them;
//   - one whole read cycle (send, poll, decode with its 17 lines, painting) at both sizes;
//   - resident memory growth per line over the whole fill;
//   - Ctrl+Home from the end to the first line and Ctrl+End back, each until painted;
//   - appending one receive line of 3 MB of hex text and painting it.
//   - a search that finds nothing, and select all with copy, at the full log.
// During the fill between the two measuring points the pane is painted every PAINT_EVERY reads
// (default 1: every read, as the console does).
// The last line holds the medians: log-pane-run bytes_per_line=... append_us_10k=... ...

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "bench/consolefixture.h"
#include "protocol/decoder.h"
#include "protocol/hextext.h"
#include "protocol/modbuscrc.h"
#include "ui/rtutest.h"

namespace kqt::bench {
namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};

Spread spreadOf(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples.front(), samples[samples.size() / 2], samples.back()};
}

void print(const char* what, const Spread& s, const char* unit) {
  std::printf("%-44s min %9.2f  median %9.2f  max %9.2f %s\n", what, s.min, s.median, s.max, unit);
  std::fflush(stdout);
}

// Readings as a unit gives them: eight currents that wander in all their decimals, inputs and
// relays that change now and then.
class UnitReadings {
 public:
  Bytes next() {
    Bytes body{0x01, 0x03, 0x30};
    body.resize(51, 0);
    std::uniform_real_distribution<float> current(4.0F, 20.0F);
    for (std::size_t k = 0; k < 8; ++k) {
      const float value = current(random_);
      std::uint32_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      for (std::size_t b = 0; b < 4; ++b) body[3 + 4 * k + b] = static_cast<std::uint8_t>(bits >> (24 - 8 * b));
    }
    if (random_() % 50 == 0) inputs_ ^= 1U << (random_() % 4);
    for (std::size_t k = 0; k < 4; ++k) body[36 + 2 * k] = (inputs_ >> k) & 1U;
    const Bytes crc = ModbusCrc16(body);
    body.insert(body.end(), crc.begin(), crc.end());
    return body;
  }

 private:
  std::mt19937 random_{5706};
  unsigned inputs_ = 0b1001;
};

// The decoder's lines for an answer, as the window would get them.
class LineRecorder : public ChannelOutput {
 public:
  void appendLog(const std::string& line) override { lines.push_back(line); }
  void setListCell(int, const std::string&) override {}
  void setGaugePosition(int gauge, double position) override { gauges[static_cast<std::size_t>(gauge - 1)] = position; }
  [[nodiscard]] double gaugePosition(int gauge) const override { return gauges[static_cast<std::size_t>(gauge - 1)]; }
  void setValueLabel(int, const std::string&) override {}
  void setLed(int, bool) override {}
  void setRocker(int, bool) override {}
  std::vector<std::string> lines;
  std::array<double, 8> gauges{};
};

// The 17 lines of one read, with the time the console would stamp them: two reads a second.
class ReadLines {
 public:
  std::vector<std::string> next() {
    const std::string stamp =
        start_.addMSecs(static_cast<qint64>(read_) * 500).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    ++read_;
    LineRecorder recorder;
    recorder.lines.push_back(stamp + " 发送：01 03 00 00 00 18 45 C0 ");
    const Bytes answer = readings_.next();
    recorder.lines.push_back(stamp + " 接收：" + BytesToHexText(answer));
    DecodeChannelStatus(answer, 1, recorder);
    return std::move(recorder.lines);
  }

 private:
  QDateTime start_{QDate(2026, 12, 15), QTime(8, 0, 0)};
  std::size_t read_ = 0;
  UnitReadings readings_;
};

std::vector<Bytes> answers() {
  UnitReadings readings;
  std::vector<Bytes> all;
  for (int i = 0; i < 64; ++i) all.push_back(readings.next());
  return all;
}

void paint() { QCoreApplication::processEvents(); }

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Time per line of appending one read's lines, and the painting after each read that shows them.
Spread appendCost(TfrmRTUTest& window, ReadLines& source, int reads, Spread& painting) {
  std::vector<double> samples;
  std::vector<double> paints;
  for (int i = 0; i < reads; ++i) {
    const std::vector<std::string> lines = source.next();
    const auto start = Clock::now();
    for (const std::string& line : lines) window.appendLog(line);
    const auto appended = Clock::now();
    samples.push_back(micros(appended - start) / static_cast<double>(lines.size()));
    paint();
    paints.push_back(micros(Clock::now() - appended));
  }
  painting = spreadOf(paints);
  return spreadOf(samples);
}

// One whole read cycle in the window: the read request, the poll that decodes the answer, and
// the painting that follows.
Spread cycleCost(TfrmRTUTest& window, int cycles) {
  std::vector<double> samples;
  for (int i = 0; i < cycles; ++i) {
    const auto start = Clock::now();
    window.BitBtn1Click();
    window.Timer1Timer();
    paint();
    samples.push_back(micros(Clock::now() - start));
  }
  return spreadOf(samples);
}

double keyUntilPainted(TfrmRTUTest& window, Qt::Key key) {
  const auto start = Clock::now();
  QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
  QCoreApplication::sendEvent(window.Memo1, &press);
  window.Memo1->viewport()->repaint();
  return micros(Clock::now() - start) / 1000.0;
}

}  // namespace
}  // namespace kqt::bench

int main(int argc, char** argv) {
  using namespace kqt::bench;
  QApplication app(argc, argv);
  const long total = argc > 1 ? std::atol(argv[1]) : 3'100'000;
  const long paintEvery = argc > 2 ? std::max(1L, std::atol(argv[2])) : 1;
  constexpr int kReads = 200;

  Console console(answers(), 20);
  kqt::TfrmRTUTest& window = *console.window;
  ReadLines source;
  const long before = residentBytes();
  const auto fillStart = Clock::now();

  while (window.Memo1->lineCount() < 10'000) {
    for (const std::string& line : source.next()) window.appendLog(line);
    paint();
  }
  Spread paint10k;
  const Spread append10k = appendCost(window, source, kReads, paint10k);
  print("append per line at 10k lines (us)", append10k, "us");
  print("painting after a read at 10k lines (us)", paint10k, "us");
  const Spread cycle10k = cycleCost(window, 100);
  print("read cycle with painting at 10k lines (us)", cycle10k, "us");

  long reads = 0;
  while (static_cast<long>(window.Memo1->lineCount()) < total) {
    for (const std::string& line : source.next()) window.appendLog(line);
    if (++reads % paintEvery == 0) paint();
  }
  paint();
  const double fillSeconds = std::chrono::duration<double>(Clock::now() - fillStart).count();
  const std::size_t lines = window.Memo1->lineCount();
  const long after = residentBytes();
  const double bytesPerLine = static_cast<double>(after - before) / static_cast<double>(lines);
  std::printf(
      "filled %zu lines in %.1f s; resident %+.1f MiB, %.1f bytes per line; store holds %.1f MiB "
      "for %.1f MiB of text\n",
      lines, fillSeconds, static_cast<double>(after - before) / 1048576.0, bytesPerLine,
      static_cast<double>(window.Memo1->store().heapBytes()) / 1048576.0,
      static_cast<double>(window.Memo1->store().textBytes()) / 1048576.0);

  Spread paintBig;
  const Spread appendBig = appendCost(window, source, kReads, paintBig);
  print("append per line at the full log (us)", appendBig, "us");
  print("painting after a read at the full log (us)", paintBig, "us");
  const Spread cycleBig = cycleCost(window, 100);
  print("read cycle with painting at the full log (us)", cycleBig, "us");

  std::vector<double> home;
  std::vector<double> end;
  std::vector<double> jumps;
  for (int i = 0; i < 10; ++i) {
    home.push_back(keyUntilPainted(window, Qt::Key_Home));
    end.push_back(keyUntilPainted(window, Qt::Key_End));
    jumps.push_back(home.back());
    jumps.push_back(end.back());
  }
  print("Ctrl+Home until painted (ms)", spreadOf(home), "ms");
  print("Ctrl+End until painted (ms)", spreadOf(end), "ms");
  const Spread jump = spreadOf(jumps);

  // A search that finds nothing goes through the whole log, and wraps around to where it began.
  // Wall time and the thread's own CPU time: on a busy machine the two differ.
  std::vector<double> misses;
  std::vector<double> missesCpu;
  for (const char* text : {"no such text", "01 02 03 04 05 06", "no such text", "01 02 03 04 05 06", "AI9="}) {
    const double cpuStart = threadCpuMs();
    const auto start = Clock::now();
    const bool found = window.Memo1->find(QString::fromLatin1(text), false, false);
    misses.push_back(micros(Clock::now() - start) / 1000.0);
    missesCpu.push_back(threadCpuMs() - cpuStart);
    if (found) std::printf("a search for text that is not in the log found it: %s\n", text);
  }
  print("find that finds nothing (ms)", spreadOf(misses), "ms");
  print("find that finds nothing, CPU time (ms)", spreadOf(missesCpu), "ms");

  // Select all and copy, until the window answers again.
  {
    const auto start = Clock::now();
    QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    QCoreApplication::sendEvent(window.Memo1, &selectAll);
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QCoreApplication::sendEvent(window.Memo1, &copy);
    paint();
    std::printf("select all and copy of %zu lines, until painted: %.0f ms\n", window.Memo1->lineCount(),
                micros(Clock::now() - start) / 1000.0);
    window.Memo1->setCursorPosition({window.Memo1->lineCount() - 1, 0});
  }

  std::string huge = "2026-12-16 09:00:00 接收：";
  for (int i = 0; i < 1'000'000; ++i) huge += "A5 ";
  const auto hugeStart = Clock::now();
  window.appendLog(huge);
  window.Memo1->viewport()->repaint();
  const double hugeMs = micros(Clock::now() - hugeStart) / 1000.0;
  std::printf("a 3 MB receive line appended and painted: %.1f ms\n", hugeMs);

  std::printf(
      "log-pane-run bytes_per_line=%.1f append_us_10k=%.2f append_us_3m=%.2f jump_ms=%.2f "
      "cycle_us_10k=%.0f cycle_us_3m=%.0f huge_line_ms=%.1f\n",
      bytesPerLine, append10k.median, appendBig.median, jump.median, cycle10k.median, cycleBig.median, hugeMs);
  return 0;
}
