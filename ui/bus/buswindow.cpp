#include "ui/bus/buswindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "ui/bus/busaddresses.h"
#include "ui/bus/buscsv.h"
#include "ui/diagnostics/namur.h"
#include "ui/diagnostics/look.h"
#include "ui/placement.h"

namespace kqt {
namespace {

std::chrono::milliseconds steadyNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

QString qText(const std::string& text) { return QString::fromStdString(text); }
std::string stdText(const QString& text) { return text.toStdString(); }

const QColor kOnline(150, 220, 150);
const QColor kSilent(240, 120, 120);
const QColor kWaiting(245, 225, 140);
const QColor kAlarm(240, 120, 120);
const QColor kPlain(Qt::white);

QColor stateColor(BusUnitState state) {
  switch (state) {
    case BusUnitState::Online: return kOnline;
    case BusUnitState::Silent: return kSilent;
    case BusUnitState::Waiting: return kWaiting;
  }
  return kWaiting;
}

// Changes a cell only where its text or colour differs, so an unchanged row costs no repaint.
void setCell(QTableWidget* table, int row, int column, const QString& text, const QColor& color = kPlain,
             const QString& tip = QString()) {
  QTableWidgetItem* item = table->item(row, column);
  if (item->text() != text) item->setText(text);
  if (item->background().color() != color) item->setBackground(color);
  if (item->toolTip() != tip) item->setToolTip(tip);
}

QStringList headerLabels() {
  QStringList labels{QStringLiteral("地址"), QStringLiteral("状态"), QStringLiteral("上次应答"),
                     QStringLiteral("响应时间")};
  for (int k = 0; k < 8; ++k) labels << QStringLiteral("AI%1").arg(k);
  for (int k = 0; k < 4; ++k) labels << QStringLiteral("DI%1").arg(k);
  for (int k = 1; k <= 4; ++k) labels << QStringLiteral("DO%1").arg(k);
  labels << QStringLiteral("读取") << QStringLiteral("应答") << QStringLiteral("无应答") << QStringLiteral("CRC错误")
         << QString();
  return labels;
}

}  // namespace

std::string busEndStatus(const BusEngine& engine) {
  std::string what;
  switch (engine.outcome()) {
    case BusEngine::Outcome::Stopped: what = "已停止"; break;
    case BusEngine::Outcome::OpenFailed: what = "打开失败"; break;
    case BusEngine::Outcome::LinkFailed: what = "通信出错"; break;
  }
  return "总线总览结束（" + what + "），" + engine.plan().portName + "已关闭";
}

std::string answerAgeText(std::optional<std::chrono::milliseconds> age) {
  if (!age) return "—";
  const long long ms = std::max<long long>(0, age->count());
  char text[32];
  if (ms < 10'000) {
    std::snprintf(text, sizeof text, "%lld.%lld s", ms / 1000, ms / 100 % 10);
  } else if (ms < 120'000) {
    std::snprintf(text, sizeof text, "%lld s", ms / 1000);
  } else {
    std::snprintf(text, sizeof text, "%lld min", ms / 60'000);
  }
  return text;
}

BusWindow::BusWindow(BusHost& host, SerialLink& link, Clock& clock, QWidget* parent)
    : QWidget(parent, Qt::Window),
      host_(host),
      clock_(clock),
      engine_(link, clock, [this](const std::string& line) { host_.appendLog(line); }),
      now_(steadyNow) {
  placeBesideConsoleOnFirstShow(*this);
  setWindowTitle(QStringLiteral("总线总览"));
  engine_.setAnswerSeen([this](const BusUnit& unit) { onAnswer(unit); });

  addressEdit = new QLineEdit(this);
  addressEdit->setPlaceholderText(QStringLiteral("如 1-5,17"));
  portLabel = new QLabel(this);
  portLabel->setTextFormat(Qt::PlainText);
  startButton = new QPushButton(QStringLiteral("开始"), this);
  stopButton = new QPushButton(QStringLiteral("停止"), this);
  unitTable = new QTableWidget(0, kColumnCount, this);
  unitTable->setHorizontalHeaderLabels(headerLabels());
  unitTable->verticalHeader()->hide();
  unitTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  unitTable->setSelectionMode(QAbstractItemView::SingleSelection);
  unitTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  unitTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  messageLabel = new QLabel(this);
  messageLabel->setTextFormat(Qt::PlainText);
  messageLabel->setWordWrap(true);
  recordButton = new QPushButton(QStringLiteral("开始记录…"), this);
  recordLabel = new QLabel(this);
  recordLabel->setTextFormat(Qt::PlainText);
  recordLabel->setWordWrap(true);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("地址"), this));
  top->addWidget(addressEdit, 1);
  top->addWidget(startButton);
  top->addWidget(stopButton);
  auto* record = new QHBoxLayout;
  record->addWidget(recordButton);
  record->addWidget(recordLabel, 1);
  auto* column = new QVBoxLayout(this);
  column->addLayout(top);
  column->addWidget(portLabel);
  column->addWidget(messageLabel);
  column->addWidget(unitTable, 1);
  column->addLayout(record);
  resize(1220, 340);

  askForFile = [this](const QString& suggested) {
    return QFileDialog::getSaveFileName(this, QStringLiteral("开始记录…"), suggested, QStringLiteral("CSV (*.csv)"));
  };

  tickTimer_ = new QTimer(this);
  tickTimer_->setInterval(kTickInterval);
  tickTimer_->setTimerType(Qt::PreciseTimer);
  ageTimer_ = new QTimer(this);
  ageTimer_->setInterval(kAgeInterval);
  lendRetry_ = new QTimer(this);
  lendRetry_->setInterval(100);
  lendRetry_->setSingleShot(true);

  connect(startButton, &QPushButton::clicked, this, &BusWindow::startOverview);
  connect(stopButton, &QPushButton::clicked, this, &BusWindow::stopOverview);
  connect(addressEdit, &QLineEdit::returnPressed, this, &BusWindow::startOverview);
  connect(recordButton, &QPushButton::clicked, this, &BusWindow::onRecordClicked);
  connect(tickTimer_, &QTimer::timeout, this, &BusWindow::onTick);
  connect(ageTimer_, &QTimer::timeout, this, &BusWindow::refreshAges);
  connect(lendRetry_, &QTimer::timeout, this, &BusWindow::begin);
  setRunning(false);
  refreshRecording();
}

BusWindow::~BusWindow() {
  tickTimer_->stop();
  lendRetry_->stop();
  if (engine_.running()) {
    engine_.abort();
    host_.returnPort(busEndStatus(engine_));
  }
}

QPushButton* BusWindow::viewButton(int row) const {
  return qobject_cast<QPushButton*>(unitTable->cellWidget(row, kViewColumn));
}

void BusWindow::showEvent(QShowEvent* event) {
  showPortTexts();
  QWidget::showEvent(event);
}

void BusWindow::closeEvent(QCloseEvent* event) {
  stopOverview();
  QWidget::closeEvent(event);
}

void BusWindow::showPortTexts() {
  const BusPortTexts texts = host_.busPortTexts();
  portLabel->setText(QStringLiteral("串口 %1，%2，%3（主窗口的串口设置）")
                         .arg(qText(texts.portName), qText(texts.rate), qText(texts.format)));
}

void BusWindow::startOverview() {
  if (engine_.running() || lendRetry_->isActive()) return;
  const BusAddresses parsed = parseBusAddresses(stdText(addressEdit->text()));
  if (!parsed.error.empty()) {
    messageLabel->setText(qText(parsed.error));
    return;
  }
  const BusPortTexts texts = host_.busPortTexts();
  if (texts.portName.empty()) {
    messageLabel->setText(QStringLiteral("请在主窗口填写串口"));
    return;
  }
  showPortTexts();
  pending_ = BusPlan{texts.portName, texts.rate, texts.format, parsed.addresses};
  viewAfterStop_.reset();
  messageLabel->clear();
  begin();
}

void BusWindow::begin() {
  if (const std::string holder = host_.portHolder(); !holder.empty()) {
    messageLabel->setText(QString::fromStdString(holder));
    setRunning(false);
    return;
  }
  if (!host_.lendPort()) {
    // The console is inside one of its own handlers; it is free again within its pause.
    messageLabel->setText(QStringLiteral("等待控制台空闲…"));
    startButton->setEnabled(false);
    stopButton->setEnabled(true);
    lendRetry_->start();
    return;
  }
  host_.setStatusText("总线总览中…");
  const bool opened = engine_.start(pending_, now_());
  buildRows();
  if (!opened) {
    end();
    return;
  }
  setRunning(true);
  tickTimer_->start();
  ageTimer_->start();
}

void BusWindow::stopOverview() {
  if (lendRetry_->isActive()) {
    lendRetry_->stop();
    messageLabel->clear();
    setRunning(false);
    return;
  }
  if (!engine_.running()) return;
  engine_.stop();
  stopButton->setEnabled(false);
  onTick();
}

void BusWindow::viewUnit(int address) {
  if (engine_.running()) {
    // The read in flight gets its answer first, so the line is quiet when the console opens it.
    viewAfterStop_ = address;
    stopOverview();
    return;
  }
  if (lendRetry_->isActive()) stopOverview();
  host_.viewBusUnit(address);
}

void BusWindow::onTick() {
  if (!engine_.running()) return;
  engine_.tick(now_());
  if (engine_.version() != shownVersion_) refreshRows();
  if (!engine_.running()) end();
}

void BusWindow::end() {
  tickTimer_->stop();
  ageTimer_->stop();
  refreshRows();
  host_.returnPort(busEndStatus(engine_));
  messageLabel->setText(engine_.outcome() == BusEngine::Outcome::Stopped
                            ? qText(busEndStatus(engine_))
                            : qText(busEndStatus(engine_) + "\n" + engine_.failure()));
  setRunning(false);
  if (viewAfterStop_) {
    const int address = *viewAfterStop_;
    viewAfterStop_.reset();
    host_.viewBusUnit(address);
  }
}

void BusWindow::setRunning(bool running) {
  addressEdit->setEnabled(!running);
  startButton->setEnabled(!running);
  stopButton->setEnabled(running && !engine_.stopping());
}

void BusWindow::buildRows() {
  const auto& units = engine_.units();
  unitTable->setRowCount(0);
  unitTable->setRowCount(static_cast<int>(units.size()));
  for (int row = 0; row < unitTable->rowCount(); ++row) {
    for (int column = 0; column < kViewColumn; ++column) {
      auto* item = new QTableWidgetItem;
      item->setTextAlignment(column == kStateColumn ? Qt::AlignLeft | Qt::AlignVCenter
                                                    : Qt::AlignRight | Qt::AlignVCenter);
      unitTable->setItem(row, column, item);
    }
    const int address = units[static_cast<std::size_t>(row)].address;
    auto* view = new QPushButton(QStringLiteral("查看"), unitTable);
    view->setToolTip(QStringLiteral("停止总览，在主窗口打开地址 %1").arg(address));
    connect(view, &QPushButton::clicked, this, [this, address] { viewUnit(address); });
    unitTable->setCellWidget(row, kViewColumn, view);
  }
  shownVersion_ = 0;
  refreshRows();
}

void BusWindow::refreshRows() {
  shownVersion_ = engine_.version();
  const auto& units = engine_.units();
  if (static_cast<std::size_t>(unitTable->rowCount()) != units.size()) return;
  const auto asking = engine_.asking();
  for (int row = 0; row < unitTable->rowCount(); ++row) {
    const BusUnit& unit = units[static_cast<std::size_t>(row)];
    const QColor rowColor = asking == unit.address ? QColor(230, 238, 250) : kPlain;
    setCell(unitTable, row, kAddressColumn, QString::number(unit.address), rowColor);
    setCell(unitTable, row, kStateColumn, qText(busUnitStateText(unit)), stateColor(unit.state));
    setCell(unitTable, row, kResponseColumn,
            unit.responseTime ? QStringLiteral("%1 ms").arg(unit.responseTime->count()) : QString());
    for (int k = 0; k < 8; ++k) {
      if (!unit.values) {
        setCell(unitTable, row, kFirstAiColumn + k, QString());
        continue;
      }
      const float value = unit.values->AI[static_cast<std::size_t>(k)];
      const diag::LoopBand band = diag::loopBand(value);
      setCell(unitTable, row, kFirstAiColumn + k, qText(diag::loopCurrentText(value)), diag::loopBandColor(band),
              QString::fromUtf8(diag::loopBandText(band)));
    }
    for (int k = 0; k < 4; ++k) {
      const auto at = static_cast<std::size_t>(k);
      setCell(unitTable, row, kFirstDiColumn + k, unit.values ? QString::number(unit.values->DI[at]) : QString());
      setCell(unitTable, row, kFirstDoColumn + k, unit.values ? QString::number(unit.values->DO[at]) : QString());
    }
    setCell(unitTable, row, kReadsColumn, QString::number(unit.reads));
    setCell(unitTable, row, kAnswersColumn, QString::number(unit.answers));
    setCell(unitTable, row, kNoAnswersColumn, QString::number(unit.noAnswers), unit.noAnswers > 0 ? kWaiting : kPlain);
    setCell(unitTable, row, kCrcColumn, QString::number(unit.crcFailures), unit.crcFailures > 0 ? kAlarm : kPlain);
  }
  refreshAges();
}

void BusWindow::refreshAges() {
  const auto& units = engine_.units();
  if (static_cast<std::size_t>(unitTable->rowCount()) != units.size()) return;
  const auto now = now_();
  for (int row = 0; row < unitTable->rowCount(); ++row) {
    const BusUnit& unit = units[static_cast<std::size_t>(row)];
    std::optional<std::chrono::milliseconds> age;
    if (unit.lastAnswerAt) age = now - *unit.lastAnswerAt;
    setCell(unitTable, row, kAgeColumn, qText(answerAgeText(age)));
  }
}

void BusWindow::onAnswer(const BusUnit& unit) {
  if (!recorder_.recording() || !unit.values) return;
  recorder_.recordRow(busCsvRow(unit.address, clock_.wallNow(), *unit.values));
  refreshRecording();
}

void BusWindow::onRecordClicked() {
  if (recorder_.recording()) {
    stopRecording();
    return;
  }
  const QString suggested = QString::fromStdString(diag::defaultRecordingName(clock_.wallNow()));
  const QString path = askForFile ? askForFile(suggested) : QString();
  if (path.isEmpty()) return;
  startRecording(QFile::encodeName(path).toStdString());
}

void BusWindow::startRecording(const std::string& path) {
  recorder_.start(path, busCsvHeader());
  refreshRecording();
}

void BusWindow::stopRecording() {
  recorder_.stop();
  refreshRecording();
}

void BusWindow::refreshRecording() {
  const auto [text, button] = diag::recordingLook(recorder_);
  if (recordButton->text() != button) recordButton->setText(button);
  if (recordLabel->text() != text) recordLabel->setText(text);
}

void BusWindow::addUnits(const QList<int>& addresses) {
  BusAddresses parsed = parseBusAddresses(stdText(addressEdit->text()));
  std::vector<int> all = parsed.error.empty() ? parsed.addresses : std::vector<int>{};
  for (const int address : addresses) {
    if (address < kLowestBusAddress || address > kHighestBusAddress) continue;
    if (std::find(all.begin(), all.end(), address) == all.end()) all.push_back(address);
  }
  std::sort(all.begin(), all.end());
  addressEdit->setText(qText(busAddressText(all)));
}

void BusWindow::addScanResults(const QList<int>& addresses, const QString& rate, const QString& format) {
  addUnits(addresses);
  if (!engine_.running() && !lendRetry_->isActive()) host_.setBusLineTexts(stdText(rate), stdText(format));
  showPortTexts();
}

}  // namespace kqt
