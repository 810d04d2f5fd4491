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
#include <QInputDialog>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QVBoxLayout>

#include <exception>

#include "protocol/numbertext.h"
#include "ui/loopcheck/loopcheckjson.h"
#include "tools/loopcheck/report.h"
#include "ui/loopcheck/reportpdf.h"
#include "ui/placement.h"

namespace kqt::loop {
namespace {

using std::chrono::milliseconds;

// An answer that has not come by then is given up, and the next read goes out.
constexpr milliseconds kAnswerWait{1000};
// A relay command without an echo by then is judged by the next read alone.
constexpr milliseconds kEchoWait{1500};
// The lines an as-found file may carry before its header, and how long each may be.
constexpr int kMaxOriginLines = 16;
constexpr qint64 kMaxHeaderLine = 4096;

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
  const auto spin = [this](int low, int high, int step, int value, const QString& suffix) {
    auto* box = new QSpinBox(this);
    box->setRange(low, high);
    box->setSingleStep(step);
    box->setValue(value);
    box->setSuffix(suffix);
    return box;
  };
  const DecisionRule defaults;
  intervalSpin = spin(200, 5000, 100, defaults.readIntervalMs, QStringLiteral(" ms"));
  stableReadsSpin = spin(1, 20, 1, defaults.stableReads, QString());
  settleSpin = spin(0, 30000, 500, defaults.settleMs, QStringLiteral(" ms"));
  noAnswerSpin = spin(1000, 30000, 500, defaults.noAnswerMs, QStringLiteral(" ms"));
  bandSpin = new QDoubleSpinBox(this);
  bandSpin->setRange(5, 100);
  bandSpin->setDecimals(0);
  bandSpin->setSingleStep(5);
  bandSpin->setValue(defaults.stabilityBandShare * 100);
  bandSpin->setSuffix(QStringLiteral(" %允差"));
  header->addWidget(new QLabel(QStringLiteral("工程师"), this), 0, 0);
  header->addWidget(engineerEdit, 0, 1);
  header->addWidget(new QLabel(QStringLiteral("设备序列号"), this), 0, 2);
  header->addWidget(serialEdit, 0, 3);
  header->addWidget(new QLabel(QStringLiteral("读取间隔"), this), 1, 0);
  header->addWidget(intervalSpin, 1, 1);
  header->addWidget(new QLabel(QStringLiteral("稳定读数次数"), this), 1, 2);
  header->addWidget(stableReadsSpin, 1, 3);
  header->addWidget(new QLabel(QStringLiteral("稳定时间"), this), 2, 0);
  header->addWidget(settleSpin, 2, 1);
  header->addWidget(new QLabel(QStringLiteral("稳定带"), this), 2, 2);
  header->addWidget(bandSpin, 2, 3);
  header->addWidget(new QLabel(QStringLiteral("无应答时限"), this), 3, 0);
  header->addWidget(noAnswerSpin, 3, 1);
  header->addWidget(new QLabel(QStringLiteral("备注"), this), 4, 0);
  header->addWidget(notesEdit, 4, 1, 1, 3);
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
  // A long text (a huge number, a long reason) is cut at the window's edge rather than
  // widening the window for good.
  for (QLabel* label : {promptLabel, readingLabel}) {
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(0);
  }
  layout->addWidget(promptLabel);
  layout->addWidget(readingLabel);

  auto* buttons = new QHBoxLayout;
  startButton = new QPushButton(QStringLiteral("开始"), this);
  recordButton = new QPushButton(QStringLiteral("记录"), this);
  confirmButton = new QPushButton(QStringLiteral("信号已设定"), this);
  repeatButton = new QPushButton(QStringLiteral("重测上一点"), this);
  skipButton = new QPushButton(QStringLiteral("跳过本通道"), this);
  stopButton = new QPushButton(QStringLiteral("停止"), this);
  exportButton = new QPushButton(QStringLiteral("导出报告…"), this);
  asLeftButton = new QPushButton(QStringLiteral("从CSV复测…"), this);
  for (QPushButton* button :
       {startButton, recordButton, confirmButton, repeatButton, skipButton, stopButton, exportButton, asLeftButton}) {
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
  verdictLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(verdictLabel);

  askSkipReason = [this](const QString& what) -> std::optional<QString> {
    bool ok = false;
    const QString reason =
        QInputDialog::getText(this, QStringLiteral("跳过本通道"), QStringLiteral("跳过 %1 的原因：").arg(what),
                              QLineEdit::Normal, QString(), &ok);
    if (!ok) return std::nullopt;
    return reason;
  };

  connect(startButton, &QPushButton::clicked, this, &LoopCheckWindow::start);
  connect(recordButton, &QPushButton::clicked, this, &LoopCheckWindow::recordByHand);
  connect(confirmButton, &QPushButton::clicked, this, &LoopCheckWindow::confirmSignal);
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
  if (!running()) return;
  // Going away with the console: no answer can be awaited any more, so every relay the check may
  // have left on gets its off command once, unconfirmed.
  for (int n = 1; n <= kRelays; ++n) {
    RelayCheck& relay = check_.results.relays[static_cast<std::size_t>(n - 1)];
    const bool maybeOn = relay.switchOn.sent && relay.leftOn != std::optional<bool>(false);
    if (!maybeOn || !host_.portIsOpen()) continue;
    try {
      host_.commandRelay(n, false);
      relay.leftOn = false;
      relay.leftConfirmed = false;
    } catch (...) {
      relay.leftConfirmed = false;  // still as last commanded
    }
  }
  host_.watchTraffic(nullptr);
  host_.holdOperatorSends(false);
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
    if (const std::string problem = setupProblem(s); !problem.empty()) {
      why = QStringLiteral("AIN%1 的%2").arg(ch).arg(q(problem));
      return false;
    }
    results.analog[static_cast<std::size_t>(ch)].plan();
  }
  for (int n = 0; n < kRelays; ++n) {
    results.relays[static_cast<std::size_t>(n)].loopback = loopbackBoxes[static_cast<std::size_t>(n)]->isChecked();
  }
  return true;
}

DecisionRule LoopCheckWindow::ruleFromFields() const {
  DecisionRule rule;
  rule.readIntervalMs = intervalSpin->value();
  rule.stableReads = stableReadsSpin->value();
  rule.stabilityBandShare = bandSpin->value() / 100.0;
  rule.settleMs = settleSpin->value();
  rule.noAnswerMs = noAnswerSpin->value();
  return rule;
}

void LoopCheckWindow::holdFields(bool held) {
  for (QWidget* field :
       std::initializer_list<QWidget*>{engineerEdit, serialEdit, notesEdit, reportForm, intervalSpin, stableReadsSpin,
                                       settleSpin, bandSpin, noAnswerSpin, setupTable}) {
    field->setEnabled(!held);
  }
  for (QCheckBox* box : loopbackBoxes) box->setEnabled(!held);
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
  const std::string serial = serialEdit->text().toStdString();
  QString note;
  // The as-found record belongs to the unit it was taken on.
  if (check_.asFound &&
      ((!asFoundSerial_.empty() && serial != asFoundSerial_) || host_.unitAddress() != asFoundAddress_)) {
    check_.asFound.reset();
    check_.asFoundOrigin.reset();
    note = QStringLiteral("调整前结果属于另一台装置，不再对照");
  }
  check_.results = results;
  ReportHeader& header = check_.header;
  header.address = host_.unitAddress();
  header.port = host_.portName();
  header.settings = host_.portSettings();
  header.started = host_.clock().wallNow();
  header.ended.reset();
  header.engineer = engineerEdit->text().toStdString();
  header.serialNumber = serial;
  header.notes = notesEdit->toPlainText().toStdString();
  header.rule = ruleFromFields();
  resultTable->setRowCount(0);
  events_.clear();
  waiting_ = Waiting::Nothing;
  paused_ = false;
  redoing_ = false;
  safeOff_.clear();
  finishWhy_.clear();
  lastAnswer_ = now();
  host_.holdOperatorSends(true);
  host_.watchTraffic(this);
  holdFields(true);
  pace_.start(header.rule.readIntervalMs);
  nextAfterAnalog(-1);
  if (!note.isEmpty()) readingLabel->setText(note);
}

void LoopCheckWindow::stop() { finish(QStringLiteral("已停止")); }

void LoopCheckWindow::finish(const QString& why) {
  if (!running()) return;
  if (step_.phase == Phase::SafeOff) return;  // already on its way out
  finishWhy_ = why;
  safeOff_.clear();
  for (int n = 1; n <= kRelays; ++n) {
    RelayCheck& relay = check_.results.relays[static_cast<std::size_t>(n - 1)];
    // Every relay the check commanded on, unless the unit has since shown it off.
    const bool maybeOn = relay.switchOn.sent && !(relay.leftOn == std::optional<bool>(false) && relay.leftConfirmed);
    if (maybeOn) safeOff_.push_back(n);
  }
  if (safeOff_.empty() || !host_.portIsOpen()) {
    for (const int n : safeOff_) check_.results.relays[static_cast<std::size_t>(n - 1)].leftConfirmed = false;
    safeOff_.clear();
    release();
    return;
  }
  step_ = Step{};
  step_.phase = Phase::SafeOff;
  step_.channel = safeOff_.front();
  relayStage_ = RelayStage::Command;
  safeOffRead_ = false;
  capture_.reset();
  showStep();
  emit stepChanged();
}

void LoopCheckWindow::release() {
  pace_.stop();
  host_.watchTraffic(nullptr);
  host_.holdOperatorSends(false);
  holdFields(false);
  check_.header.ended = host_.clock().wallNow();
  capture_.reset();
  paused_ = false;
  step_ = Step{};
  step_.phase = Phase::Done;
  showStep();
  if (!finishWhy_.isEmpty()) {
    promptLabel->setText(promptLabel->text() + QStringLiteral("（") + finishWhy_ + QStringLiteral("）"));
  }
  emit stepChanged();
  emit finished();
}

void LoopCheckWindow::tick() {
  if (sending_ || !running()) return;  // a command's pause let the timer in
  const milliseconds t = now();
  if (!paused_ && t - lastAnswer_ >= milliseconds(check_.header.rule.noAnswerMs)) {
    paused_ = true;
    showPause();
  }
  if (waiting_ != Waiting::Nothing && t - sentAt_ < kAnswerWait) return;
  waiting_ = Waiting::Nothing;
  sending_ = true;
  try {
    if (step_.phase == Phase::SafeOff) {
      safeOffTick();
    } else {
      if (step_.phase == Phase::Relay && relayStage_ == RelayStage::AwaitEcho && t - commandAt_ >= kEchoWait) {
        relayStage_ = RelayStage::AwaitRead;
      }
      if (step_.phase == Phase::Relay && relayStage_ == RelayStage::Command && !paused_) {
        RelayCheck& relay = check_.results.relays[static_cast<std::size_t>(step_.channel - 1)];
        RelayStep& s = step_.relayOn ? relay.switchOn : relay.switchOff;
        relayStage_ = RelayStage::AwaitEcho;
        commandAt_ = now();
        arrival_.reset();
        s.sent = true;
        relay.leftOn = step_.relayOn;
        relay.leftConfirmed = false;
        waiting_ = Waiting::Echo;
        sentAt_ = commandAt_;
        host_.commandRelay(step_.channel, step_.relayOn);
      } else {
        waiting_ = Waiting::Read;
        sentAt_ = now();
        host_.readAllChannels();
      }
    }
  } catch (const std::exception& error) {
    sending_ = false;
    const QString why = QStringLiteral("通信失败：") + QString::fromLocal8Bit(error.what());
    if (step_.phase == Phase::SafeOff) {
      for (const int n : safeOff_) check_.results.relays[static_cast<std::size_t>(n - 1)].leftConfirmed = false;
      safeOff_.clear();
      finishWhy_ += QStringLiteral("，") + why;
      release();
    } else {
      finish(why);
    }
    return;
  }
  sending_ = false;
}

void LoopCheckWindow::safeOffTick() {
  const milliseconds t = now();
  // A unit that answers nothing is given the command once and this long to confirm it.
  const milliseconds giveUp = paused_ ? kAnswerWait : milliseconds(check_.header.rule.noAnswerMs);
  while (!safeOff_.empty() && relayStage_ != RelayStage::Command && t - commandAt_ >= giveUp) {
    check_.results.relays[static_cast<std::size_t>(safeOff_.front() - 1)].leftConfirmed = false;
    safeOff_.pop_front();
    relayStage_ = RelayStage::Command;
  }
  if (safeOff_.empty()) {
    sending_ = false;
    release();
    return;
  }
  const int n = safeOff_.front();
  step_.channel = n;
  if (relayStage_ == RelayStage::Command) {
    RelayCheck& relay = check_.results.relays[static_cast<std::size_t>(n - 1)];
    relayStage_ = RelayStage::AwaitEcho;
    commandAt_ = t;
    arrival_.reset();
    relay.leftOn = false;
    relay.leftConfirmed = false;
    waiting_ = Waiting::Echo;
    sentAt_ = t;
    host_.commandRelay(n, false);
    return;
  }
  if (relayStage_ == RelayStage::AwaitEcho && t - commandAt_ >= kEchoWait) relayStage_ = RelayStage::AwaitRead;
  waiting_ = Waiting::Read;
  sentAt_ = t;
  host_.readAllChannels();
}

void LoopCheckWindow::handleSafeOff(const Event& event) {
  if (safeOff_.empty() || relayStage_ == RelayStage::Command) return;
  const int n = safeOff_.front();
  RelayCheck& relay = check_.results.relays[static_cast<std::size_t>(n - 1)];
  if (event.echo) {
    if (event.relay == n) relayStage_ = RelayStage::AwaitRead;
    return;
  }
  if (relayStage_ != RelayStage::AwaitRead) return;
  // The read the console decoded while its rockers' write-backs were held: the rocker now shows
  // what the unit reports, so nothing switches the relay on again once they are given back.
  relay.leftOn = event.snapshot.DO[static_cast<std::size_t>(n - 1)] != 0;
  relay.leftConfirmed = true;
  safeOff_.pop_front();
  relayStage_ = RelayStage::Command;
  if (!safeOff_.empty()) step_.channel = safeOff_.front();
}

void LoopCheckWindow::bytesArrived() noexcept {
  if (waiting_ == Waiting::Echo && !arrival_) arrival_ = now();
}

void LoopCheckWindow::dataReceived(const Bytes& data, const Answer& answer) noexcept {
  try {
    if (!running() || static_cast<int>(answer.address) != check_.header.address) return;
    if (answer.kind == AnswerKind::ReadAll) {
      events_.push_back({false, 0, snapshotFromFrame(data), host_.clock().wallNow(), now()});
    } else if (answer.kind == AnswerKind::RelayEcho) {
      events_.push_back({true, answer.relay, {}, host_.clock().wallNow(), arrival_.value_or(now())});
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
    lastAnswer_ = std::max(lastAnswer_, event.mono);
    if (paused_) {
      // Answers again: readings count anew from here.
      paused_ = false;
      if (capture_) capture_->restart();
      showStep();
    }
    if (event.echo) {
      if (waiting_ == Waiting::Echo) waiting_ = Waiting::Nothing;
      if (step_.phase == Phase::SafeOff) {
        handleSafeOff(event);
      } else {
        handleEcho(event);
      }
    } else {
      if (waiting_ == Waiting::Read) waiting_ = Waiting::Nothing;
      if (step_.phase == Phase::SafeOff) {
        handleSafeOff(event);
      } else {
        handleRead(event);
      }
    }
  }
  handling_ = false;
}

void LoopCheckWindow::handleEcho(const Event& event) {
  if (step_.phase != Phase::Relay || relayStage_ != RelayStage::AwaitEcho || event.relay != step_.channel) return;
  RelayCheck& relay = check_.results.relays[static_cast<std::size_t>(step_.channel - 1)];
  RelayStep& s = step_.relayOn ? relay.switchOn : relay.switchOff;
  // To the first bytes of the echo, not to the receive poll that gathered them.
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
      lastReading_ = Reading{reading, event.wall, event.mono};
      const double error = static_cast<double>(reading) - step_.targetMa;
      const CaptureStatus status = capture_ ? capture_->feed(reading, event.mono) : CaptureStatus{};
      readingLabel->setText(QStringLiteral("读数 %1 mA　误差 %2 mA（%3 %量程）　%4")
                                .arg(ma(reading), ma(error), percentOfSpan(error / channel.setup.spanMa() * 100.0),
                                     q(captureText(status))));
      if (status.wait == CaptureWait::Taken && status.value) recordPoint(*status.value, Taken::Auto, event.wall);
      break;
    }
    case Phase::Digital: {
      DigitalInput& input = check_.results.digital[static_cast<std::size_t>(step_.channel)];
      const int value = snap.DI[static_cast<std::size_t>(step_.channel)];
      const Contact contact = contactFromRegister(value);
      readingLabel->setText(QStringLiteral("DI%1 = %2（%3）")
                                .arg(step_.channel)
                                .arg(value)
                                .arg(contact == Contact::Closed ? QStringLiteral("闭合")
                                     : contact == Contact::Open ? QStringLiteral("断开")
                                                                : QStringLiteral("不是 0 或 1，不判定")));
      if (contact != (step_.close ? Contact::Closed : Contact::Open)) break;
      const auto took = (event.mono - stepStarted_).count();
      addResultRow({QStringLiteral("DI%1").arg(step_.channel),
                    step_.close ? QStringLiteral("闭合") : QStringLiteral("断开"), QString::number(step_.close ? 1 : 0),
                    QString::number(value), QString(), QStringLiteral("用时 %1 ms").arg(took), QStringLiteral("合格")},
                   true);
      if (step_.close) {
        input.closedAt = event.wall;
        input.closeMs = took;
        input.closedRegister = value;
        enterDigital(step_.channel, false);
      } else {
        input.openedAt = event.wall;
        input.openMs = took;
        input.openedRegister = value;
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
      relay.leftOn = *s.readState;
      relay.leftConfirmed = true;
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
    case Phase::SafeOff:
    case Phase::Done: break;
  }
}

void LoopCheckWindow::recordPoint(float reading, Taken how, WallTime at) {
  AnalogChannel& channel = check_.results.analog[static_cast<std::size_t>(step_.channel)];
  AnalogPoint& point = channel.points[static_cast<std::size_t>(step_.point)];
  point.readingMa = reading;
  point.byHand = how == Taken::ByHand;
  point.how = redoing_ ? Taken::Repeat : how;
  point.time = at;
  redoing_ = false;
  const bool pass = point.passes(channel.setup);
  QString taken = ma(reading);
  if (point.byHand) taken += QStringLiteral("（手动）");
  if (point.how == Taken::Repeat) taken += QStringLiteral("（重测）");
  addResultRow({QStringLiteral("AIN%1").arg(step_.channel),
                QStringLiteral("%1 %2 %")
                    .arg(point.plan.direction == Direction::Up ? QStringLiteral("↑") : QStringLiteral("↓"))
                    .arg(point.plan.percent),
                ma(point.plan.targetMa), taken, ma(point.errorMa()), percentOfSpan(point.errorPct(channel.setup)),
                pass ? QStringLiteral("合格") : QStringLiteral("不合格")},
               pass);
  updateVerdict();
  // The next point not yet taken: after a redo that reached back, the ones walked back over.
  for (std::size_t i = static_cast<std::size_t>(step_.point) + 1; i < channel.points.size(); ++i) {
    if (!channel.points[i].taken()) {
      enterAnalog(step_.channel, static_cast<int>(i), reading);
      return;
    }
  }
  nextAfterAnalog(step_.channel);
}

void LoopCheckWindow::recordByHand() {
  if (step_.phase != Phase::Analog) return;
  // Only a reading the unit gave for this point, and recently: never the last one before a silence.
  if (!lastReading_ || paused_ || now() - lastReading_->mono > milliseconds(check_.header.rule.noAnswerMs)) {
    readingLabel->setText(QStringLiteral("没有新的读数，不能记录"));
    return;
  }
  recordPoint(lastReading_->ma, Taken::ByHand, lastReading_->wall);
}

void LoopCheckWindow::confirmSignal() {
  if (step_.phase != Phase::Analog || !capture_) return;
  capture_->confirm();
  readingLabel->setText(QStringLiteral("已确认信号源已设定，等待稳定…"));
}

namespace {

// The last channel before `channel` that the check runs, or -1.
int channelBefore(const Results& results, int channel) {
  for (int ch = channel - 1; ch >= 0; --ch) {
    if (!results.analog[static_cast<std::size_t>(ch)].setup.skipped) return ch;
  }
  return -1;
}

bool anyTaken(const AnalogChannel& channel) {
  return std::any_of(channel.points.begin(), channel.points.end(), [](const AnalogPoint& p) { return p.taken(); });
}

}  // namespace

void LoopCheckWindow::repeatPoint() {
  int channel = -1;
  int point = -1;
  if (step_.phase == Phase::Analog && step_.point > 0) {
    channel = step_.channel;
    point = step_.point - 1;
  } else if (step_.phase == Phase::Analog &&
             !anyTaken(check_.results.analog[static_cast<std::size_t>(step_.channel)])) {
    // The first point of a channel: the redo reaches back to the last point of the one before,
    // until a point of this channel is taken.
    channel = channelBefore(check_.results, step_.channel);
  } else if (step_.phase == Phase::Digital && step_.channel == 0 && step_.close) {
    channel = channelBefore(check_.results, kAnalogChannels);
  }
  if (channel < 0) return;
  AnalogChannel& ai = check_.results.analog[static_cast<std::size_t>(channel)];
  if (ai.skipReason) return;  // a channel skipped with its reason is not taken up again
  if (point < 0) point = static_cast<int>(ai.points.size()) - 1;
  AnalogPoint& old = ai.points[static_cast<std::size_t>(point)];
  std::optional<float> previous = old.readingMa;
  if (old.taken()) {
    ai.replaced.push_back(old);
    addResultRow({QStringLiteral("AIN%1").arg(channel),
                  QStringLiteral("%1 %2 %")
                      .arg(old.plan.direction == Direction::Up ? QStringLiteral("↑") : QStringLiteral("↓"))
                      .arg(old.plan.percent),
                  ma(old.plan.targetMa), ma(*old.readingMa), QString(), QString(), QStringLiteral("已被重测替换")},
                 true);
    old.readingMa.reset();
    old.time.reset();
    old.byHand = false;
    old.how = Taken::Auto;
  }
  if (!previous && point > 0) previous = ai.points[static_cast<std::size_t>(point - 1)].readingMa;
  redoing_ = true;
  updateVerdict();
  enterAnalog(channel, point, previous);
}

void LoopCheckWindow::skipChannel() {
  if (!running() || step_.phase == Phase::SafeOff) return;
  const QString what = step_.phase == Phase::Analog    ? QStringLiteral("AIN%1").arg(step_.channel)
                       : step_.phase == Phase::Digital ? QStringLiteral("DI%1").arg(step_.channel)
                                                       : QStringLiteral("DO%1").arg(step_.channel);
  const std::optional<QString> asked = askSkipReason ? askSkipReason(what) : std::nullopt;
  if (!asked || asked->trimmed().isEmpty()) {
    readingLabel->setText(QStringLiteral("跳过需要写明原因"));
    return;
  }
  const std::string reason = asked->trimmed().toStdString();
  const QString row = QStringLiteral("跳过：") + asked->trimmed();
  switch (step_.phase) {
    case Phase::Analog: {
      AnalogChannel& channel = check_.results.analog[static_cast<std::size_t>(step_.channel)];
      // The points taken stay, a failed one failing the channel still.
      channel.skipReason = reason;
      redoing_ = false;
      addResultRow({what, QString(), QString(), QString(), QString(), QString(), row}, true);
      nextAfterAnalog(step_.channel);
      break;
    }
    case Phase::Digital: {
      DigitalInput& input = check_.results.digital[static_cast<std::size_t>(step_.channel)];
      input.skipped = true;
      input.skipReason = reason;
      addResultRow({what, QString(), QString(), QString(), QString(), QString(), row}, true);
      nextAfterDigital(step_.channel);
      break;
    }
    case Phase::Relay: {
      RelayCheck& relay = check_.results.relays[static_cast<std::size_t>(step_.channel - 1)];
      relay.skipped = true;
      relay.skipReason = reason;
      addResultRow({what, QString(), QString(), QString(), QString(), QString(), row}, true);
      // A relay already commanded on is still switched off before the check goes on.
      if (step_.relayOn && relay.switchOn.sent) {
        enterRelay(step_.channel, false);
      } else {
        nextAfterRelay(step_.channel);
      }
      break;
    }
    case Phase::Idle:
    case Phase::SafeOff:
    case Phase::Done: break;
  }
  updateVerdict();
}

void LoopCheckWindow::enterAnalog(int channel, int point, std::optional<float> previous) {
  const AnalogChannel& ai = check_.results.analog[static_cast<std::size_t>(channel)];
  const PlanPoint& plan = ai.points[static_cast<std::size_t>(point)].plan;
  step_ = Step{};
  step_.phase = Phase::Analog;
  step_.channel = channel;
  step_.point = point;
  step_.targetMa = plan.targetMa;
  capture_.emplace(ai.setup, plan, previous, check_.header.rule);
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
  capture_.reset();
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
    const AnalogChannel& ai = check_.results.analog[static_cast<std::size_t>(ch)];
    if (ai.setup.skipped || ai.skipReason) continue;
    // A channel left for a redo of the one before goes on where it stood.
    for (std::size_t i = 0; i < ai.points.size(); ++i) {
      if (!ai.points[i].taken()) {
        enterAnalog(ch, static_cast<int>(i), i > 0 ? ai.points[i - 1].readingMa : std::nullopt);
        return;
      }
    }
  }
  const DigitalInput& first = check_.results.digital[0];
  if (!first.closedAt && !first.skipped) {
    enterDigital(0, true);
  } else {
    nextAfterDigital(0);
  }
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

void LoopCheckWindow::showPause() {
  promptLabel->setText(QStringLiteral("无应答：检查接线和装置，收到应答后继续"));
  readingLabel->setText(QStringLiteral("无应答"));
  recordButton->setEnabled(false);
}

void LoopCheckWindow::showStep() {
  QString prompt;
  switch (step_.phase) {
    case Phase::Idle: prompt = QStringLiteral("设置好各通道后按“开始”"); break;
    case Phase::Analog:
      prompt = QStringLiteral("请将 AIN%1 输入设为 %2 mA").arg(step_.channel).arg(ma(step_.targetMa));
      break;
    case Phase::Digital:
      // The register reads 1 for a closed contact; the main panel's LED is dark then.
      prompt = QStringLiteral("请%1 DI%2 触点")
                   .arg(step_.close ? QStringLiteral("闭合") : QStringLiteral("断开"))
                   .arg(step_.channel);
      break;
    case Phase::Relay:
      prompt = QStringLiteral("继电器%1%2：等待装置确认")
                   .arg(step_.channel)
                   .arg(step_.relayOn ? QStringLiteral("开") : QStringLiteral("关"));
      break;
    case Phase::SafeOff: prompt = QStringLiteral("正在关断继电器%1…").arg(step_.channel); break;
    case Phase::Done: {
      prompt = QStringLiteral("回路测试结束：") + q(verdictText(check_.results.unitVerdict()));
      QStringList left;
      for (int n = 1; n <= kRelays; ++n) {
        const RelayCheck& relay = check_.results.relays[static_cast<std::size_t>(n - 1)];
        if (relay.leftOn == std::optional<bool>(true) || (relay.leftOn && !relay.leftConfirmed)) {
          left << QStringLiteral("DO%1%2").arg(n).arg(*relay.leftOn ? QStringLiteral("仍为开")
                                                                    : QStringLiteral("关断未确认"));
        }
      }
      // What the last step showed is over; only a relay not known to be off is still news.
      readingLabel->setText(left.join(QStringLiteral("，")));
      break;
    }
  }
  promptLabel->setText(prompt);
  const bool analog = step_.phase == Phase::Analog;
  const bool working = running() && step_.phase != Phase::SafeOff;
  startButton->setEnabled(!running());
  asLeftButton->setEnabled(!running());
  recordButton->setEnabled(analog && !paused_);
  confirmButton->setEnabled(analog);
  repeatButton->setEnabled(analog || (step_.phase == Phase::Digital && step_.channel == 0 && step_.close));
  skipButton->setEnabled(working);
  stopButton->setEnabled(working);
  exportButton->setEnabled(step_.phase == Phase::Done);
  if (step_.phase == Phase::Idle) readingLabel->clear();
  if (paused_) showPause();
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
  const QString name = QFileInfo(csvPath).fileName();
  const auto fail = [error, &name](const QString& why) {
    if (error) *error = QStringLiteral("%1：%2").arg(name, why);
    return false;
  };
  QFile file(csvPath);
  if (!file.open(QIODevice::ReadOnly)) return fail(QStringLiteral("无法读取（%1）").arg(file.errorString()));
  if (file.size() > static_cast<qint64>(kMaxAsFoundBytes)) {
    return fail(QStringLiteral("文件过大（%1 字节，回路测试的CSV不超过 %2 字节）")
                    .arg(file.size())
                    .arg(static_cast<qint64>(kMaxAsFoundBytes)));
  }
  // The header is looked at before the body is read: a file that is no loop check's goes no
  // further than its first lines.
  QByteArray head;
  for (int line = 0; line <= kMaxOriginLines; ++line) {
    const QByteArray text = file.readLine(kMaxHeaderLine);
    head += text;
    if (!text.startsWith('#')) break;
  }
  const std::string headText(head.constData(), static_cast<std::size_t>(head.size()));
  std::size_t headerAt = 0;
  (void)parseCsvOrigin(headText, &headerAt);
  if (headText.compare(headerAt, 10, "time,part,") != 0) {
    return fail(head.isEmpty() ? QStringLiteral("文件为空") : QStringLiteral("不是回路测试的CSV文件（表头不符）"));
  }
  QByteArray bytes = head;
  try {
    // Bounded even should the file grow meanwhile.
    bytes += file.read(static_cast<qint64>(kMaxAsFoundBytes) - head.size() + 1);
  } catch (const std::bad_alloc&) {
    return fail(QStringLiteral("内存不足"));
  }
  if (file.error() != QFileDevice::NoError) return fail(QStringLiteral("读取失败（%1）").arg(file.errorString()));
  if (bytes.size() > static_cast<qint64>(kMaxAsFoundBytes)) return fail(QStringLiteral("文件过大"));
  const std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  std::string why;
  std::optional<Results> results;
  AsFoundOrigin origin;
  try {
    results = parseCsv(text, &why);
    origin = parseCsvOrigin(text);
  } catch (const std::exception&) {
    return fail(QStringLiteral("内存不足"));
  }
  if (!results) return fail(q(why));
  check_.asFound = *results;
  const bool known =
      !origin.reportNumber.empty() || !origin.engineer.empty() || origin.date || !origin.serialNumber.empty();
  if (known) {
    check_.asFoundOrigin = origin;
  } else {
    check_.asFoundOrigin.reset();
  }
  asFoundSerial_ = !origin.serialNumber.empty() ? origin.serialNumber : serialEdit->text().toStdString();
  asFoundAddress_ = host_.unitAddress();
  if (!origin.serialNumber.empty() && serialEdit->text().isEmpty()) serialEdit->setText(q(origin.serialNumber));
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
