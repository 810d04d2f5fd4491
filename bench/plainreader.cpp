// A plain Qt Widgets window, written from scratch, that does the console's read job: the reference
// the console's cost per read cycle is measured against (scripts/bench/bench-window.sh). It uses nothing
// of the console but the way the benchmarks count a process.
//
// What it does, with the console's timer structure: a 500 ms timer sends the read request
// 01 03 00 00 00 18 45 C0 (unit 1, 24 registers from 0) and logs "<date time> 发送：01 03 …"; a
// 200 ms timer reads what the port has queued and, when it got something, waits 60 ms on the spot
// (blocking, as the console does), reads again, logs "<date time> 接收：…" with the bytes in hex,
// checks the frame and its CRC and logs the 16 values as the console does: AI0..AI7 (big-endian
// floats, 3 decimals), DI0..DI3 and DO1..DO4 (the register's low byte in hex). Each read first
// pulls what the kernel holds (a zero wait), so the second read sees what came during the pause.
// The window has the console's size and font. It shows the values in 24 labels where the console's
// instrument panel shows them in 24 controls: each analogue value twice (as the log writes it,
// where the console has a gauge, and held to the gauge's 0-20 mA with 2 decimals, as the value
// label under a gauge shows it), the 4 inputs and the 4 relays. Below them the log: a lean pane
// that keeps its lines in a list and paints the tail in sight with QPainter, each line laid out
// once when it comes into sight (QTextLayout, wrapped at the pane's width as the console's log
// wraps), the last line at the bottom.
//
// What it does not do: no working-mode frame on opening, no relay commands, no channel list,
// gauges, LEDs or rockers (labels stand for them), no status bar, no selection, editing, search,
// saving or scrolling back in the log, no compression of the log's text, no diagnostics, and no
// handling of a lost port. Nothing in it is tuned for the measurement: each part is the
// straightforward Qt way of doing its job.
//
//   kqt-plainreader --port PATH [--seconds N] [--log-height PX] [--xserver PID]
// --log-height is the height of the log's text area (the console's at its design size by
// default). Without --seconds it runs until its window is closed. With it, it counts from the end
// of the first answer's decoding, once the window is painted, runs N seconds and ends with the
// line "result cpu_s=… seconds=… reads=… cycle_us=… wakeups_per_cycle=… wakeups=… threads=…
// threads_max=… pooled=… pooled_max=…", and "x_cpu_s=… x_us_per_cycle=…" with --xserver (the X
// server's process), as kqt-soak reports them: CPU time and wake-ups (context switches, voluntary
// and involuntary) of every thread of the process, per read request sent; the threads and Qt's
// pooled workers at the end and the most seen.

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPainter>
#include <QSerialPort>
#include <QTextLayout>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/eventloop.h"
#include "bench/processcounters.h"

namespace {

using kqt::bench::runUntil;

constexpr int kWidth = 626;
constexpr int kHeight = 674;
// The console's log text area at the window's design size.
constexpr int kDesignLogHeight = 96;
constexpr int kPixelSize = 13;
constexpr qreal kMargin = 4;
constexpr int kRegisters = 24;
constexpr int kAnswerBytes = 3 + 2 * kRegisters + 2;

quint16 crc16(const QByteArray& data) {
  quint16 crc = 0xFFFF;
  for (const char c : data) {
    crc ^= static_cast<quint8>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

QByteArray withCrc(QByteArray frame) {
  const quint16 crc = crc16(frame);
  frame.append(static_cast<char>(crc & 0xFF));
  frame.append(static_cast<char>(crc >> 8));
  return frame;
}

QString now() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

QString hexByte(quint8 value) { return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper(); }

// The log: lines kept in a list, the tail in sight painted from the bottom up.
class LogView : public QWidget {
 public:
  explicit LogView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
  }

  void append(const QString& line) {
    lines_.push_back(line);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const qreal width = this->width() - 2 * kMargin;
    if (width != laidWidth_) {
      laid_.clear();
      laidWidth_ = width;
    }
    qreal bottom = height() - kMargin;
    std::size_t line = lines_.size();
    while (line > 0 && bottom > 0) {
      --line;
      QTextLayout& layout = laidOut(line, width);
      const qreal top = bottom - layout.boundingRect().height();
      layout.draw(&painter, QPointF(kMargin, top));
      bottom = top;
    }
    // Lines scrolled out of sight are laid out again if they ever come back.
    laid_.erase(laid_.begin(), laid_.lower_bound(line));
  }

 private:
  QTextLayout& laidOut(std::size_t line, qreal width) {
    auto& slot = laid_[line];
    if (slot) return *slot;
    slot = std::make_unique<QTextLayout>(lines_[line], font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    slot->setTextOption(option);
    slot->setCacheEnabled(true);
    qreal y = 0;
    slot->beginLayout();
    for (QTextLine row = slot->createLine(); row.isValid(); row = slot->createLine()) {
      row.setLineWidth(width);
      row.setPosition(QPointF(0, y));
      y += row.height();
    }
    slot->endLayout();
    return *slot;
  }

  std::vector<QString> lines_;
  std::map<std::size_t, std::unique_ptr<QTextLayout>> laid_;
  qreal laidWidth_ = -1;
};

class Reader : public QWidget {
 public:
  Reader(const QString& portName, int logHeight) {
    setWindowTitle(QStringLiteral("plain reader"));
    QFont font;
    font.setFamilies({"Microsoft YaHei", "微软雅黑", "WenQuanYi Micro Hei", "Noto Sans CJK SC", "Source Han Sans SC",
                      "Droid Sans Fallback"});
    font.setPixelSize(kPixelSize);
    setFont(font);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* values = new QWidget(this);
    column->addWidget(values, 1);
    log_ = new LogView(this);
    log_->setFixedHeight(logHeight);
    column->addWidget(log_);

    // Three columns of eight: the analogue values, the same held to 0-20 mA, then DI0-DI3 and DO1-DO4.
    static constexpr std::array<const char*, 8> kLowerNames{"DI0", "DI1", "DI2", "DI3", "DO1", "DO2", "DO3", "DO4"};
    for (int row = 0; row < 8; ++row) {
      const int y = 16 + row * 50;
      const QString ai = QStringLiteral("AI%1").arg(row);
      addCaption(values, ai, 16, y);
      ai_[static_cast<std::size_t>(row)] = addValue(values, 56, y);
      addCaption(values, ai + QStringLiteral(" mA"), 216, y);
      scaled_[static_cast<std::size_t>(row)] = addValue(values, 276, y);
      addCaption(values, QString::fromLatin1(kLowerNames[static_cast<std::size_t>(row)]), 436, y);
      lower_[static_cast<std::size_t>(row)] = addValue(values, 476, y);
    }
    resize(kWidth, kHeight);

    port_.setPortName(portName);
    port_.setBaudRate(QSerialPort::Baud9600);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);

    send_.setInterval(500);
    poll_.setInterval(200);
    connect(&send_, &QTimer::timeout, this, &Reader::sendRequest);
    connect(&poll_, &QTimer::timeout, this, &Reader::receive);
  }

  bool open() {
    if (!port_.open(QIODevice::ReadWrite)) {
      std::fprintf(stderr, "could not open %s: %s\n", qPrintable(port_.portName()), qPrintable(port_.errorString()));
      return false;
    }
    poll_.start();
    send_.start();
    return true;
  }

  [[nodiscard]] long requests() const noexcept { return requests_; }
  [[nodiscard]] long decoded() const noexcept { return decoded_; }
  std::function<void()> onRequest;

 private:
  static void addCaption(QWidget* parent, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y, 56, 20);
  }

  static QLabel* addValue(QWidget* parent, int x, int y) {
    auto* label = new QLabel(QStringLiteral("0.0"), parent);
    label->setGeometry(x, y, 120, 20);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 128));
    label->setPalette(pal);
    return label;
  }

  void sendRequest() {
    static const QByteArray request = withCrc(QByteArray::fromHex("010300000018"));
    port_.write(request);
    ++requests_;
    log_->append(now() + QStringLiteral(" 发送：") + hex(request));
    if (onRequest) onRequest();
  }

  QByteArray readQueued() {
    port_.waitForReadyRead(0);
    port_.clearError();
    return port_.readAll();
  }

  void receive() {
    QByteArray data = readQueued();
    if (data.isEmpty()) return;
    QThread::msleep(60);
    data += readQueued();
    log_->append(now() + QStringLiteral(" 接收：") + hex(data));
    const auto* bytes = reinterpret_cast<const quint8*>(data.constData());
    if (data.size() != kAnswerBytes || bytes[0] != 1 || bytes[1] != 3 || bytes[2] != 2 * kRegisters) {
      log_->append(QStringLiteral("not an answer to the read"));
      return;
    }
    if (crc16(data.left(data.size() - 2)) != qFromLittleEndian<quint16>(bytes + data.size() - 2)) {
      log_->append(QStringLiteral("CRC error"));
      return;
    }
    const quint8* registers = bytes + 3;
    for (int k = 0; k < 8; ++k) {
      const quint32 bits = qFromBigEndian<quint32>(registers + 4 * k);
      float value;
      std::memcpy(&value, &bits, sizeof value);
      const QString text = QString::number(value, 'f', 3).rightJustified(5);
      log_->append(QStringLiteral("AI%1=").arg(k) + text);
      ai_[static_cast<std::size_t>(k)]->setText(text);
      scaled_[static_cast<std::size_t>(k)]->setText(QString::number(std::clamp(value, 0.0F, 20.0F), 'f', 2));
    }
    for (int k = 0; k < 8; ++k) {
      // Registers 16-19 are the inputs, 20-23 the relays; the low byte is the state.
      const quint8 state = registers[2 * (16 + k) + 1];
      const QString text = hexByte(state);
      const QString name = k < 4 ? QStringLiteral("DI%1=").arg(k) : QStringLiteral("DO%1=").arg(k - 3);
      log_->append(name + text);
      lower_[static_cast<std::size_t>(k)]->setText(text);
    }
    ++decoded_;
  }

  QSerialPort port_;
  QTimer send_;
  QTimer poll_;
  LogView* log_;
  std::array<QLabel*, 8> ai_{};
  std::array<QLabel*, 8> scaled_{};
  std::array<QLabel*, 8> lower_{};
  long requests_ = 0;
  long decoded_ = 0;
};

int usage() {
  std::fprintf(stderr, "usage: kqt-plainreader --port PATH [--seconds N] [--log-height PX] [--xserver PID]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QString portName;
  double seconds = 0;
  int logHeight = kDesignLogHeight;
  long xserver = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--port") {
      portName = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--seconds") {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--log-height") {
      logHeight = std::atoi(argv[++i]);
    } else if (arg == "--xserver") {
      xserver = std::atol(argv[++i]);
    } else {
      return usage();
    }
  }
  if (portName.isEmpty() || seconds < 0 || logHeight <= 0) return usage();

  QApplication app(argc, argv);
  Reader window(portName, logHeight);
  window.show();
  // Shown and painted whole before anything is counted, as kqt-soak does.
  runUntil([&] { return window.windowHandle() != nullptr && window.windowHandle()->isExposed(); }, 5000);
  {
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
  }
  if (!window.open()) return 1;
  if (seconds == 0) return app.exec();

  kqt::bench::ThreadWatch threads;
  window.onRequest = [&] {
    if (window.requests() % 10 == 0) threads.look();
  };
  if (!runUntil([&] { return window.decoded() > 0; }, 10000)) {
    std::fprintf(stderr, "no answer was decoded within 10 s\n");
    return 1;
  }
  threads.look();
  const kqt::bench::ProcessCounters first = kqt::bench::selfCounters();
  const double firstX = xserver > 0 ? kqt::bench::processCpuSeconds(xserver) : 0.0;
  const long firstRequests = window.requests();
  QElapsedTimer since;
  since.start();
  std::printf("start threads=%d pooled=%d\n", threads.last().all, threads.last().pooled);
  std::fflush(stdout);

  QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
  app.exec();

  const kqt::bench::ProcessCounters last = kqt::bench::selfCounters();
  const double lastX = xserver > 0 ? kqt::bench::processCpuSeconds(xserver) : 0.0;
  threads.look();
  const long reads = window.requests() - firstRequests;
  const double cpu = last.cpuSeconds - first.cpuSeconds;
  const long switches = last.switches - first.switches;
  const auto perCycle = [&](double total) { return reads > 0 ? total / static_cast<double>(reads) : 0.0; };
  std::printf("end t=%.1f s\n", static_cast<double>(since.elapsed()) / 1000.0);
  std::printf(
      "result cpu_s=%.4f seconds=%.1f reads=%ld cycle_us=%.1f wakeups_per_cycle=%.2f wakeups=%ld threads=%d "
      "threads_max=%d pooled=%d pooled_max=%d",
      cpu, static_cast<double>(since.elapsed()) / 1000.0, reads, perCycle(cpu * 1e6),
      perCycle(static_cast<double>(switches)), switches, threads.last().all, threads.highest().all,
      threads.last().pooled, threads.highest().pooled);
  if (xserver > 0) std::printf(" x_cpu_s=%.4f x_us_per_cycle=%.1f", lastX - firstX, perCycle((lastX - firstX) * 1e6));
  std::printf("\n");
  return 0;
}
