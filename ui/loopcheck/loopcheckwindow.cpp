#include "ui/loopcheck/loopcheckwindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QBuffer>
#include <QDir>
#include <QHeaderView>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QVBoxLayout>

#include <exception>

#include "protocol/numbertext.h"
#include "ui/loopcheck/loopcheckjson.h"
#include "ui/loopcheck/report.h"
#include "ui/loopcheck/reportpdf.h"
#include "ui/placement.h"

namespace kqt::loop {
namespace {

using std::chrono::milliseconds;

// An answer that has not come by then is given up, and the next read goes out.
constexpr milliseconds kAnswerWait{1000};
// A relay command without an echo by then is judged by the next read alone.
constexpr milliseconds kEchoWait{1500};

enum SetupColumn {
  kTagColumn,
  kLowColumn,
  kHighColumn,
  kPointsColumn,
  kToleranceColumn,
  kSkipColumn,
  kServiceColumn,
  kRangeColumn
};

QString q(const std::string& text) { return QString::fromStdString(text); }

QString ma(double value) { return q(milliampText(value)); }

QString percentOfSpan(double value) { return q(boundedNumber(value, 3)); }

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

}  // namespace

LoopCheckWindow::LoopCheckWindow(LoopCheckHost& host, QWidget* console, const QString& settingsPath)
    : QWidget(console, Qt::Window), host_(host), settings_(settingsPath) {
  confirm_ = [this](const QString& question) {
    return QMessageBox::question(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
  };
  placeBesideConsoleOnFirstShow(*this);
  setWindowTitle(QStringLiteral("回路测试"));
  if (console != nullptr) setFont(console->font());
  auto* layout = new QVBoxLayout(this);

  auto* header = new QGridLayout;
  engineerEdit = new QLineEdit(this);
  serialEdit = new QLineEdit(this);
  notesEdit = new QPlainTextEdit(this);
  notesEdit->setFixedHeight(44);
  intervalSpin = new QSpinBox(this);
  intervalSpin->setRange(200, 5000);
  intervalSpin->setSingleStep(100);
  intervalSpin->setValue(500);
  intervalSpin->setSuffix(QStringLiteral(" ms"));
  stableReadsSpin = new QSpinBox(this);
  stableReadsSpin->setRange(1, 20);
  stableReadsSpin->setValue(3);
  header->addWidget(new QLabel(QStringLiteral("工程师"), this), 0, 0);
  header->addWidget(engineerEdit, 0, 1);
  header->addWidget(new QLabel(QStringLiteral("设备序列号"), this), 0, 2);
  header->addWidget(serialEdit, 0, 3);
  header->addWidget(new QLabel(QStringLiteral("读取间隔"), this), 1, 0);
  header->addWidget(intervalSpin, 1, 1);
  header->addWidget(new QLabel(QStringLiteral("稳定读数次数"), this), 1, 2);
  header->addWidget(stableReadsSpin, 1, 3);
  header->addWidget(new QLabel(QStringLiteral("备注"), this), 2, 0);
  header->addWidget(notesEdit, 2, 1, 1, 3);
  layout->addLayout(header);
  reportForm = new ReportForm(this);
  layout->addWidget(reportForm);
  {
    ReportHeader remembered;
    settings_.load(remembered);
    engineerEdit->setText(q(remembered.engineer));
    reportForm->fill(remembered);
  }

  buildSetup();
  layout->addWidget(setupTable);

  auto* loops = new QHBoxLayout;
  for (int n = 1; n <= kRelays; ++n) {
    auto* box = new QCheckBox(QStringLiteral("DO%1→DI%2 回环").arg(n).arg(n - 1), this);
    loopbackBoxes[static_cast<std::size_t>(n - 1)] = box;
    loops->addWidget(box);
  }
  loops->addStretch();
  layout->addLayout(loops);
  fillSetup(Results());

  promptLabel = new QLabel(QStringLiteral("设置好各通道后按“开始”"), this);
  QFont big = promptLabel->font();
  big.setPixelSize(18);
  big.setBold(true);
  promptLabel->setFont(big);
  readingLabel = new QLabel(this);
  layout->addWidget(promptLabel);
  layout->addWidget(readingLabel);

  auto* buttons = new QHBoxLayout;
  startButton = new QPushButton(QStringLiteral("开始"), this);
  recordButton = new QPushButton(QStringLiteral("记录"), this);
  repeatButton = new QPushButton(QStringLiteral("重测上一点"), this);
  skipButton = new QPushButton(QStringLiteral("跳过本通道"), this);
  stopButton = new QPushButton(QStringLiteral("停止"), this);
  exportButton = new QPushButton(QStringLiteral("导出报告…"), this);
  asLeftButton = new QPushButton(QStringLiteral("从CSV复测…"), this);
  for (QPushButton* button :
       {startButton, recordButton, repeatButton, skipButton, stopButton, exportButton, asLeftButton}) {
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);

  resultTable = new QTableWidget(0, 7, this);
  resultTable->setHorizontalHeaderLabels(
      {QStringLiteral("通道"), QStringLiteral("步骤"), QStringLiteral("给定"), QStringLiteral("读数"),
       // Inputs and relays put their echo and their time here.
       QStringLiteral("误差mA/回显"), QStringLiteral("误差%量程/用时"), QStringLiteral("结果")});
  resultTable->verticalHeader()->hide();
  resultTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  resultTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // The short columns and the result (its longest text "不合格（有回显但未动作）") as wide as their
  // texts, never cut; the readings share the rest.
  for (const int column : {0, 1, 2, 6})
    resultTable->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  layout->addWidget(resultTable, 1);
  verdictLabel = new QLabel(this);
  layout->addWidget(verdictLabel);

  connect(startButton, &QPushButton::clicked, this, &LoopCheckWindow::start);
  connect(recordButton, &QPushButton::clicked, this, &LoopCheckWindow::recordByHand);
  connect(repeatButton, &QPushButton::clicked, this, &LoopCheckWindow::repeatPoint);
  connect(skipButton, &QPushButton::clicked, this, &LoopCheckWindow::skipChannel);
  connect(stopButton, &QPushButton::clicked, this, [this] { finish(QStringLiteral("已停止")); });
  connect(exportButton, &QPushButton::clicked, this, &LoopCheckWindow::exportWithDialog);
  connect(asLeftButton, &QPushButton::clicked, this, &LoopCheckWindow::asLeftWithDialog);
  connect(&pace_, &QTimer::timeout, this, &LoopCheckWindow::tick);
  showStep();
  resize(760, 820);
}

LoopCheckWindow::~LoopCheckWindow() {
  pace_.stop();
  if (running()) {
    host_.watchTraffic(nullptr);
    host_.holdOperatorSends(false);
  }
}

void LoopCheckWindow::buildSetup() {
  setupTable = new QTableWidget(kAnalogChannels, 8, this);
  setupTable->setHorizontalHeaderLabels({QStringLiteral("位号"), QStringLiteral("下限 mA"), QStringLiteral("上限 mA"),
                                         QStringLiteral("测试点 %"), QStringLiteral("允差 ±%量程"),
                                         QStringLiteral("跳过"), QStringLiteral("用途"), QStringLiteral("工程量程")});
  QStringList rows;
  for (int ch = 0; ch < kAnalogChannels; ++ch) rows << QStringLiteral("AIN%1").arg(ch);
  setupTable->setVerticalHeaderLabels(rows);
  setupTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // The numbers and the box take what they need; the texts share the rest.
  for (const int column : {kLowColumn, kHighColumn, kToleranceColumn, kSkipColumn})
    setupTable->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  setupTable->verticalHeader()->setDefaultSectionSize(22);
  setupTable->setFixedHeight(22 * kAnalogChannels + setupTable->horizontalHeader()->sizeHint().height() + 4);
}

void LoopCheckWindow::fillSetup(const Results& results) {
  for (int ch = 0; ch < kAnalogChannels; ++ch) {
    const AnalogSetup& s = results.analog[static_cast<std::size_t>(ch)].setup;
    const QStringList cells{q(s.tag), q(milliampText(s.lowMa)), q(milliampText(s.highMa)), q(percentsText(s.percents)),
                            QString::number(s.tolerancePct)};
    for (int column = 0; column < cells.size(); ++column)
      setupTable->setItem(ch, column, new QTableWidgetItem(cells[column]));
    auto* skip = new QTableWidgetItem;
    skip->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    skip->setCheckState(s.skipped ? Qt::Checked : Qt::Unchecked);
    setupTable->setItem(ch, kSkipColumn, skip);
    setupTable->setItem(ch, kServiceColumn, new QTableWidgetItem(q(s.service)));
    setupTable->setItem(ch, kRangeColumn, new QTableWidgetItem(q(s.range)));
  }
  for (int n = 0; n < kRelays; ++n) {
    loopbackBoxes[static_cast<std::size_t>(n)]->setChecked(results.relays[static_cast<std::size_t>(n)].loopback);
  }
}

bool LoopCheckWindow::readSetup(Results& results, QString& why) const {
  for (int ch = 0; ch < kAnalogChannels; ++ch) {
    AnalogSetup& s = results.analog[static_cast<std::size_t>(ch)].setup;
    const auto text = [this, ch](int column) {
      const QTableWidgetItem* item = setupTable->item(ch, column);
      return item ? item->text().trimmed() : QString();
    };
    bool lowOk = false;
    bool highOk = false;
    bool toleranceOk = false;
    s.tag = text(kTagColumn).toStdString();
    s.service = text(kServiceColumn).toStdString();
    s.range = text(kRangeColumn).toStdString();
    s.lowMa = text(kLowColumn).toDouble(&lowOk);
    s.highMa = text(kHighColumn).toDouble(&highOk);
    s.tolerancePct = text(kToleranceColumn).toDouble(&toleranceOk);
    const auto percents = parsePercents(text(kPointsColumn).toStdString());
    s.skipped = setupTable->item(ch, kSkipColumn)->checkState() == Qt::Checked;
    if (!lowOk || !highOk || s.highMa <= s.lowMa) {
      why = QStringLiteral("AIN%1 的量程不对").arg(ch);
      return false;
    }
    if (!toleranceOk || s.tolerancePct <= 0) {
      why = QStringLiteral("AIN%1 的允差不对").arg(ch);
      return false;
    }
    if (!percents) {
      why = QStringLiteral("AIN%1 的测试点不对（0 到 100 之间递增，逗号分隔）").arg(ch);
      return false;
    }
    s.percents = *percents;
    results.analog[static_cast<std::size_t>(ch)].plan();
  }
  for (int n = 0; n < kRelays; ++n) {
    results.relays[static_cast<std::size_t>(n)].loopback = loopbackBoxes[static_cast<std::size_t>(n)]->isChecked();
  }
  return true;
}

void LoopCheckWindow::closeEvent(QCloseEvent* event) {
  if (running()) finish(QStringLiteral("已停止"));
  QWidget::closeEvent(event);
}

void LoopCheckWindow::start() {
  if (running()) return;
  if (!host_.portIsOpen()) {
    promptLabel->setText(QStringLiteral("串口未打开：请先在主窗口打开串口"));
    return;
  }
  Results results;
  QString why;
  if (!readSetup(results, why)) {
    promptLabel->setText(why);
    return;
  }
  if (!prepareReportHeader(why)) {
    promptLabel->setText(why);
    return;
  }
  check_.results = results;
  check_.header.address = host_.unitAddress();
  check_.header.port = host_.portName();
  check_.header.settings = host_.portSettings();
  check_.header.started = host_.clock().wallNow();
  check_.header.engineer = engineerEdit->text().toStdString();
  check_.header.serialNumber = serialEdit->text().toStdString();
  check_.header.notes = notesEdit->toPlainText().toStdString();
  resultTable->setRowCount(0);
  events_.clear();
  waiting_ = Waiting::Nothing;
  host_.holdOperatorSends(true);
  host_.watchTraffic(this);
  setupTable->setEnabled(false);
  for (QCheckBox* box : loopbackBoxes) box->setEnabled(false);
  pace_.start(intervalSpin->value());
  nextAfterAnalog(-1);
}

void LoopCheckWindow::stop() { finish(QStringLiteral("已停止")); }

void LoopCheckWindow::finish(const QString& why) {
  if (!running()) return;
  check_.header.ended = host_.clock().wallNow();
  pace_.stop();
  host_.watchTraffic(nullptr);
  host_.holdOperatorSends(false);
  setupTable->setEnabled(true);
  for (QCheckBox* box : loopbackBoxes) box->setEnabled(true);
  step_ = Step{};
  step_.phase = Phase::Done;
  showStep();
  if (!why.isEmpty()) promptLabel->setText(promptLabel->text() + QStringLiteral("（") + why + QStringLiteral("）"));
  emit stepChanged();
  emit finished();
}

void LoopCheckWindow::tick() {
  if (sending_) return;  // a command's pause let the timer in
  const milliseconds t = now();
  if (waiting_ != Waiting::Nothing && t - sentAt_ < kAnswerWait) return;
  waiting_ = Waiting::Nothing;
  sending_ = true;
  try {
    if (step_.phase == Phase::Relay && relayStage_ == RelayStage::AwaitEcho && t - commandAt_ >= kEchoWait) {
      relayStage_ = RelayStage::AwaitRead;
    }
    if (step_.phase == Phase::Relay && relayStage_ == RelayStage::Command) {
      RelayCheck& relay = check_.results.relays[static_cast<std::size_t>(step_.channel - 1)];
      RelayStep& s = step_.relayOn ? relay.switchOn : relay.switchOff;
      relayStage_ = RelayStage::AwaitEcho;
      commandAt_ = now();
      s.sent = true;
      waiting_ = Waiting::Echo;
      sentAt_ = commandAt_;
      host_.commandRelay(step_.channel, step_.relayOn);
    } else {
      waiting_ = Waiting::Read;
      sentAt_ = now();
      host_.readAllChannels();
    }
  } catch (const std::exception& error) {
    sending_ = false;
    finish(QStringLiteral("通信失败：") + QString::fromLocal8Bit(error.what()));
    return;
  }
  sending_ = false;
}

void LoopCheckWindow::dataReceived(const Bytes& data, const Answer& answer) noexcept {
  try {
    if (answer.kind == AnswerKind::ReadAll) {
      events_.push_back({false, 0, snapshotFromFrame(data), host_.clock().wallNow(), now()});
    } else if (answer.kind == AnswerKind::RelayEcho) {
      events_.push_back({true, answer.relay, {}, host_.clock().wallNow(), now()});
    } else {
      return;
    }
    // Handled once the console is done with this answer: a watcher sends nothing meanwhile.
    QMetaObject::invokeMethod(this, &LoopCheckWindow::handleEvents, Qt::QueuedConnection);
  } catch (...) {
    events_.clear();
  }
}

void LoopCheckWindow::handleEvents() {
  if (handling_) return;
  handling_ = true;
  while (!events_.empty()) {
    const Event event = events_.front();
    events_.pop_front();
    if (!running()) continue;
    if (event.echo) {
      handleEcho(event);
    } else {
      if (waiting_ == Waiting::Read) waiting_ = Waiting::Nothing;
      handleRead(event);
    }
  }
  handling_ = false;
}

void LoopCheckWindow::handleEcho(const Event& event) {
  if (waiting_ == Waiting::Echo) waiting_ = Waiting::Nothing;
  if (step_.phase != Phase::Relay || relayStage_ != RelayStage::AwaitEcho || event.relay != step_.channel) return;
  RelayCheck& relay = check_.results.relays[static_cast<std::size_t>(step_.channel - 1)];
  RelayStep& s = step_.relayOn ? relay.switchOn : relay.switchOff;
  s.echoMs = (event.mono - commandAt_).count();
  relayStage_ = RelayStage::AwaitRead;
  readingLabel->setText(QStringLiteral("继电器%1 回显 %2 ms，等待读回…").arg(step_.channel).arg(*s.echoMs));
}

void LoopCheckWindow::handleRead(const Event& event) {
  const ChannelSnapshot& snap = event.snapshot;
  switch (step_.phase) {
    case Phase::Analog: {
      AnalogChannel& channel = check_.results.analog[static_cast<std::size_t>(step_.channel)];
      const float reading = snap.AI[static_cast<std::size_t>(step_.channel)];
      lastReading_ = reading;
      const double error = static_cast<double>(reading) - step_.targetMa;
      readingLabel->setText(QStringLiteral("读数 %1 mA　误差 %2 mA（%3 %量程）　稳定 %4/%5")
                                .arg(ma(reading), ma(error), percentOfSpan(error / channel.setup.spanMa() * 100.0))
                                .arg(rule_ ? rule_->streak() + 1 : 0)
                                .arg(stableReadsSpin->value()));
      if (rule_) {
        if (const auto value = rule_->feed(reading, step_.targetMa)) recordPoint(*value, false, &event);
      }
      break;
    }
    case Phase::Digital: {
      DigitalInput& input = check_.results.digital[static_cast<std::size_t>(step_.channel)];
      const bool closed = snap.DI[static_cast<std::size_t>(step_.channel)] != 0;
      readingLabel->setText(QStringLiteral("DI%1 = %2").arg(step_.channel).arg(closed ? 1 : 0));
      if (closed != step_.close) break;
      const auto took = (event.mono - stepStarted_).count();
      addResultRow(
          {QStringLiteral("DI%1").arg(step_.channel), step_.close ? QStringLiteral("闭合") : QStringLiteral("断开"),
           QString::number(step_.close ? 1 : 0), QString::number(closed ? 1 : 0), QString(),
           QStringLiteral("%1 ms").arg(took), QStringLiteral("合格")},
          true);
      if (step_.close) {
        input.closedAt = event.wall;
        input.closeMs = took;
        enterDigital(step_.channel, false);
      } else {
        input.openedAt = event.wall;
        input.openMs = took;
        updateVerdict();
        nextAfterDigital(step_.channel);
      }
      break;
    }
    case Phase::Relay: {
      if (relayStage_ != RelayStage::AwaitRead) break;
      const int n = step_.channel;
      RelayCheck& relay = check_.results.relays[static_cast<std::size_t>(n - 1)];
      RelayStep& s = step_.relayOn ? relay.switchOn : relay.switchOff;
      s.readState = snap.DO[static_cast<std::size_t>(n - 1)] != 0;
      if (relay.loopback) s.loopState = snap.DI[static_cast<std::size_t>(n - 1)] != 0;
      s.confirmedMs = (event.mono - commandAt_).count();
      s.finished = true;
      const bool pass = s.passes(relay.loopback);
      QString reading = QStringLiteral("DO%1=%2").arg(n).arg(*s.readState ? 1 : 0);
      if (s.loopState) reading += QStringLiteral(" DI%1=%2").arg(n - 1).arg(*s.loopState ? 1 : 0);
      QString result = pass ? QStringLiteral("合格") : QStringLiteral("不合格");
      if (!pass && s.echoMs && *s.readState != s.on) result += QStringLiteral("（有回显但未动作）");
      if (!s.echoMs) result += QStringLiteral("（无回显）");
      addResultRow({QStringLiteral("DO%1").arg(n), step_.relayOn ? QStringLiteral("开") : QStringLiteral("关"),
                    QString::number(step_.relayOn ? 1 : 0), reading,
                    s.echoMs ? QStringLiteral("回显 %1 ms").arg(*s.echoMs) : QStringLiteral("无回显"),
                    QStringLiteral("%1 ms").arg(*s.confirmedMs), result},
                   pass);
      updateVerdict();
      if (step_.relayOn) {
        enterRelay(n, false);
      } else {
        nextAfterRelay(n);
      }
      break;
    }
    case Phase::Idle:
    case Phase::Done: break;
  }
}

void LoopCheckWindow::recordPoint(float reading, bool byHand, const Event* event) {
  AnalogChannel& channel = check_.results.analog[static_cast<std::size_t>(step_.channel)];
  AnalogPoint& point = channel.points[static_cast<std::size_t>(step_.point)];
  point.readingMa = reading;
  point.byHand = byHand;
  point.time = event ? event->wall : host_.clock().wallNow();
  const bool pass = point.passes(channel.setup);
  addResultRow(
      {QStringLiteral("AIN%1").arg(step_.channel),
       QStringLiteral("%1 %2 %")
           .arg(point.plan.direction == Direction::Up ? QStringLiteral("↑") : QStringLiteral("↓"))
           .arg(point.plan.percent),
       ma(point.plan.targetMa), ma(reading) + (byHand ? QStringLiteral("（手动）") : QString()), ma(point.errorMa()),
       percentOfSpan(point.errorPct(channel.setup)), pass ? QStringLiteral("合格") : QStringLiteral("不合格")},
      pass);
  updateVerdict();
  if (static_cast<std::size_t>(step_.point + 1) < channel.points.size()) {
    enterAnalog(step_.channel, step_.point + 1);
  } else {
    nextAfterAnalog(step_.channel);
  }
}

void LoopCheckWindow::recordByHand() {
  if (step_.phase != Phase::Analog || !lastReading_) return;
  recordPoint(*lastReading_, true, nullptr);
}

void LoopCheckWindow::repeatPoint() {
  if (step_.phase != Phase::Analog || step_.point == 0) return;
  AnalogPoint& previous =
      check_.results.analog[static_cast<std::size_t>(step_.channel)].points[static_cast<std::size_t>(step_.point - 1)];
  previous.readingMa.reset();
  previous.byHand = false;
  previous.time.reset();
  enterAnalog(step_.channel, step_.point - 1);
}

void LoopCheckWindow::skipChannel() {
  switch (step_.phase) {
    case Phase::Analog:
      check_.results.analog[static_cast<std::size_t>(step_.channel)].setup.skipped = true;
      addResultRow({QStringLiteral("AIN%1").arg(step_.channel), QString(), QString(), QString(), QString(), QString(),
                    QStringLiteral("未测")},
                   true);
      nextAfterAnalog(step_.channel);
      break;
    case Phase::Digital:
      check_.results.digital[static_cast<std::size_t>(step_.channel)] = DigitalInput{};
      check_.results.digital[static_cast<std::size_t>(step_.channel)].skipped = true;
      addResultRow({QStringLiteral("DI%1").arg(step_.channel), QString(), QString(), QString(), QString(), QString(),
                    QStringLiteral("未测")},
                   true);
      nextAfterDigital(step_.channel);
      break;
    case Phase::Relay: {
      RelayCheck& relay = check_.results.relays[static_cast<std::size_t>(step_.channel - 1)];
      const bool loopback = relay.loopback;
      relay = RelayCheck{};
      relay.loopback = loopback;
      relay.skipped = true;
      addResultRow({QStringLiteral("DO%1").arg(step_.channel), QString(), QString(), QString(), QString(), QString(),
                    QStringLiteral("未测")},
                   true);
      nextAfterRelay(step_.channel);
      break;
    }
    case Phase::Idle:
    case Phase::Done: break;
  }
  updateVerdict();
}

void LoopCheckWindow::enterAnalog(int channel, int point) {
  const AnalogChannel& ai = check_.results.analog[static_cast<std::size_t>(channel)];
  step_ = Step{};
  step_.phase = Phase::Analog;
  step_.channel = channel;
  step_.point = point;
  step_.targetMa = ai.points[static_cast<std::size_t>(point)].plan.targetMa;
  rule_.emplace(ai.setup.toleranceMa(), stableReadsSpin->value(), captureWindowMa(ai.setup));
  lastReading_.reset();
  stepStarted_ = now();
  showStep();
  emit stepChanged();
}

void LoopCheckWindow::enterDigital(int channel, bool close) {
  step_ = Step{};
  step_.phase = Phase::Digital;
  step_.channel = channel;
  step_.close = close;
  stepStarted_ = now();
  showStep();
  emit stepChanged();
}

void LoopCheckWindow::enterRelay(int relay, bool on) {
  step_ = Step{};
  step_.phase = Phase::Relay;
  step_.channel = relay;
  step_.relayOn = on;
  relayStage_ = RelayStage::Command;
  stepStarted_ = now();
  showStep();
  emit stepChanged();
}

void LoopCheckWindow::nextAfterAnalog(int channel) {
  for (int ch = channel + 1; ch < kAnalogChannels; ++ch) {
    if (!check_.results.analog[static_cast<std::size_t>(ch)].setup.skipped) {
      enterAnalog(ch, 0);
      return;
    }
  }
  enterDigital(0, true);
}

void LoopCheckWindow::nextAfterDigital(int channel) {
  if (channel + 1 < kDigitalInputs) {
    enterDigital(channel + 1, true);
  } else {
    enterRelay(1, true);
  }
}

void LoopCheckWindow::nextAfterRelay(int relay) {
  if (relay < kRelays) {
    enterRelay(relay + 1, true);
  } else {
    finish();
  }
}

void LoopCheckWindow::showStep() {
  QString prompt;
  switch (step_.phase) {
    case Phase::Idle: prompt = QStringLiteral("设置好各通道后按“开始”"); break;
    case Phase::Analog:
      prompt = QStringLiteral("请将 AIN%1 输入设为 %2 mA").arg(step_.channel).arg(ma(step_.targetMa));
      break;
    case Phase::Digital:
      prompt = QStringLiteral("请%1 DI%2 触点")
                   .arg(step_.close ? QStringLiteral("闭合") : QStringLiteral("断开"))
                   .arg(step_.channel);
      break;
    case Phase::Relay:
      prompt = QStringLiteral("继电器%1%2：等待装置确认")
                   .arg(step_.channel)
                   .arg(step_.relayOn ? QStringLiteral("开") : QStringLiteral("关"));
      break;
    case Phase::Done: prompt = QStringLiteral("回路测试结束：") + q(verdictText(check_.results.unitVerdict())); break;
  }
  promptLabel->setText(prompt);
  const bool analog = step_.phase == Phase::Analog;
  startButton->setEnabled(!running());
  asLeftButton->setEnabled(!running());
  recordButton->setEnabled(analog);
  repeatButton->setEnabled(analog && step_.point > 0);
  skipButton->setEnabled(running());
  stopButton->setEnabled(running());
  exportButton->setEnabled(step_.phase == Phase::Done);
  if (!running()) readingLabel->clear();
}

void LoopCheckWindow::addResultRow(const QStringList& cells, bool pass) {
  const int row = resultTable->rowCount();
  resultTable->insertRow(row);
  for (int column = 0; column < cells.size(); ++column) {
    auto* item = new QTableWidgetItem(cells[column]);
    if (!pass && column == cells.size() - 1) item->setForeground(QColor(192, 0, 0));
    resultTable->setItem(row, column, item);
  }
  resultTable->scrollToBottom();
}

void LoopCheckWindow::updateVerdict() {
  const Results& r = check_.results;
  verdictLabel->setText(QStringLiteral("已记录 %1 点　不合格通道 %2　不合格继电器 %3　整机：%4")
                            .arg(r.pointsTaken())
                            .arg(r.failedChannels())
                            .arg(r.failedRelays())
                            .arg(q(verdictText(r.unitVerdict()))));
}

bool LoopCheckWindow::prepareReportHeader(QString& why) {
  ReportHeader& header = check_.header;
  ReportHeader form = header;
  if (!reportForm->read(form, why)) return false;
  const WallTime now = host_.clock().wallNow();
  if (referenceExpired(form.reference, now) &&
      !confirm_(QStringLiteral("参考标准已过期（校准有效期 %1）。仍要开始吗？报告的每一页将标明“参考标准已过期”。")
                    .arg(q(localDate(*form.reference.calibrationDue))))) {
    why = QStringLiteral("未开始：参考标准已过期");
    return false;
  }
  header = form;
  header.engineer = engineerEdit->text().trimmed().toStdString();
  header.serialNumber = serialEdit->text().trimmed().toStdString();
  header.ended.reset();
  header.rule.readIntervalMs = intervalSpin->value();
  header.rule.stableReads = stableReadsSpin->value();
  const std::string stem = reportNumberStem(header.serialNumber, now);
  header.reportNumber = makeReportNumber(stem, settings_.nextSequence(stem));
  settings_.save(header);
  return true;
}

bool LoopCheckWindow::exportReport(const QString& pdfPath, const QString& csvPath, const QString& jsonPath,
                                   QString* error) {
  std::vector<FileContent> files;
  if (!pdfPath.isEmpty()) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    bool painted = false;
    {
      QPdfWriter writer(&buffer);
      writer.setPageSize(QPageSize(QPageSize::A4));
      writer.setPageMargins(QMarginsF(15, 12, 15, 12), QPageLayout::Millimeter);
      writer.setTitle(QStringLiteral("KQT5706 回路测试报告 ") + q(check_.header.reportNumber));
      writer.setCreator(QStringLiteral("KQT5706 RTU串口测试"));
      static_cast<void>(printReport(reportContent(check_), writer, font(), &painted));
    }
    if (!painted) {
      if (error) *error = QStringLiteral("无法写入 %1：无法生成PDF").arg(QFileInfo(pdfPath).fileName());
      return false;
    }
    files.push_back({fsPath(pdfPath), bytes.toStdString()});
  }
  if (!csvPath.isEmpty()) files.push_back({fsPath(csvPath), csvText(check_)});
  if (!jsonPath.isEmpty()) files.push_back({fsPath(jsonPath), reportJson(check_).toStdString()});
  const std::string failure = writeWholeFiles(files, writer_);
  if (failure.empty()) return true;
  if (error) *error = q(failure);
  return false;
}

std::optional<LoopCheckWindow::ExportPaths> LoopCheckWindow::exportPaths(const QString& chosen, const QString& folder,
                                                                         QString* why) {
  QString name = chosen.trimmed();
  // The file dialog takes a name in quotes for a list of one; the quotes are no part of it.
  if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
    name = name.mid(1, name.size() - 2).trimmed();
  const QString fileName = QFileInfo(name).fileName();
  if (fileName.contains(QLatin1Char('"')) || fileName.isEmpty() || fileName == QStringLiteral(".pdf")) {
    if (why) *why = QStringLiteral("文件名不对：%1").arg(chosen);
    return std::nullopt;
  }
  if (QFileInfo(name).isRelative()) name = QDir(folder).filePath(name);
  if (!name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) name += QStringLiteral(".pdf");
  const QString stem = name.left(name.size() - 4);
  return ExportPaths{QDir::cleanPath(name), QDir::cleanPath(stem + QStringLiteral(".csv")),
                     QDir::cleanPath(stem + QStringLiteral(".json"))};
}

void LoopCheckWindow::exportTo(const QString& chosen, const QString& folder) {
  QString why;
  const auto paths = exportPaths(chosen, folder, &why);
  if (!paths) {
    readingLabel->setText(why);
    return;
  }
  QStringList existing;
  for (const QString& path : {paths->pdf, paths->csv, paths->json}) {
    if (QFileInfo::exists(path)) existing << QFileInfo(path).fileName();
  }
  if (!existing.isEmpty() &&
      !confirm_(QStringLiteral("%1 已存在，要替换吗？").arg(existing.join(QStringLiteral("、"))))) {
    readingLabel->setText(QStringLiteral("未导出：文件已存在"));
    return;
  }
  QString error;
  if (exportReport(paths->pdf, paths->csv, paths->json, &error)) {
    readingLabel->setText(QStringLiteral("已导出 %1、%2 和 %3")
                              .arg(QFileInfo(paths->pdf).fileName(), QFileInfo(paths->csv).fileName(),
                                   QFileInfo(paths->json).fileName()));
  } else {
    readingLabel->setText(error);
  }
}

bool LoopCheckWindow::loadAsFound(const QString& csvPath, QString* error) {
  QFile file(csvPath);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("无法读取 %1：%2").arg(QFileInfo(csvPath).fileName(), file.errorString());
    return false;
  }
  const QByteArray bytes = file.readAll();
  std::string why;
  const auto results = parseCsv(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())), &why);
  if (!results) {
    if (error) *error = QStringLiteral("%1：%2").arg(QFileInfo(csvPath).fileName(), q(why));
    return false;
  }
  check_.asFound = *results;
  fillSetup(*results);
  promptLabel->setText(
      QStringLiteral("已载入调整前结果（%1），按“开始”复测").arg(q(verdictText(results->unitVerdict()))));
  return true;
}

void LoopCheckWindow::exportWithDialog() {
  QFileDialog dialog(this, QStringLiteral("导出报告"), QString(), QStringLiteral("PDF (*.pdf)"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Whether any of the three files exists is asked once, after the name is chosen.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.selectFile(check_.header.reportNumber.empty() ? QStringLiteral("回路测试报告.pdf")
                                                       : q(check_.header.reportNumber) + QStringLiteral(".pdf"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  exportTo(dialog.selectedFiles().constFirst(), dialog.directory().absolutePath());
}

void LoopCheckWindow::asLeftWithDialog() {
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("调整前的回路测试结果"), QString(),
                                                    QStringLiteral("CSV (*.csv)"));
  if (path.isEmpty()) return;
  QString error;
  if (!loadAsFound(path, &error)) promptLabel->setText(error);
}

}  // namespace kqt::loop
