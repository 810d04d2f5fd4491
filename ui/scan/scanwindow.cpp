#include "ui/scan/scanwindow.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "ui/placement.h"
#include "ui/qtext.h"

namespace kqt {
namespace {

std::chrono::milliseconds steadyNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

QSpinBox* newAddressBox(int value, QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setRange(kLowestScanAddress, kHighestScanAddress);
  box->setValue(value);
  return box;
}

enum Column { kAddressColumn, kRateColumn, kFormatColumn, kTimeColumn };

constexpr const char* kGatewayText = "疑似网关或回显设备";

std::string foundText(const std::vector<ScanFound>& found) {
  const auto units = static_cast<std::size_t>(
      std::count_if(found.begin(), found.end(), [](const ScanFound& unit) { return !unit.suspectGateway; }));
  const bool gateway = units < found.size();
  if (units == 0) return gateway ? kGatewayText : "未找到设备";
  const std::string text = "找到 " + std::to_string(units) + " 台设备";
  return gateway ? text + "，" + kGatewayText : text;
}

}  // namespace

std::string minutesAndSeconds(std::chrono::milliseconds duration) {
  const long long seconds = (std::max<long long>(0, duration.count()) + 999) / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

std::string scanEndStatus(const ScanEngine& engine) {
  std::string what;
  switch (engine.outcome()) {
    case ScanEngine::Outcome::Completed:
    case ScanEngine::Outcome::Stopped: what = foundText(engine.found()); break;
    case ScanEngine::Outcome::OpenFailed: what = "打开失败"; break;
    case ScanEngine::Outcome::LinkFailed: what = "通信出错"; break;
  }
  return "查找设备结束（" + what + "），" + engine.plan().portName + "已关闭";
}

ScanWindow::ScanWindow(ScanHost& host, SerialLink& link, Clock& clock, QWidget* parent)
    : QWidget(parent, Qt::Window),
      host_(host),
      engine_(link, clock, [this](const std::string& line) { host_.appendLog(line); }),
      now_(steadyNow) {
  placeBesideConsoleOnFirstShow(*this);
  setWindowTitle(QStringLiteral("查找设备"));

  portEdit = new QLineEdit(this);
  portCompleter = new PortCompleter(portEdit);
  ratesEdit = new QLineEdit(QString::fromLatin1(kDefaultScanRates), this);
  formatsEdit = new QLineEdit(QString::fromLatin1(kDefaultScanFormats), this);
  firstAddressBox = newAddressBox(kLowestScanAddress, this);
  lastAddressBox = newAddressBox(kHighestScanAddress, this);
  stopAtFirstBox = new QCheckBox(QStringLiteral("找到即停"), this);
  startButton = new QPushButton(QStringLiteral("开始"), this);
  stopButton = new QPushButton(QStringLiteral("停止"), this);
  progressBar = new QProgressBar(this);
  progressBar->setRange(0, 1);
  progressBar->setValue(0);
  progressLabel = new QLabel(this);
  progressLabel->setTextFormat(Qt::PlainText);
  resultTable = new QTableWidget(0, 4, this);
  resultTable->setHorizontalHeaderLabels(
      {QStringLiteral("地址"), QStringLiteral("波特率"), QStringLiteral("格式"), QStringLiteral("响应时间")});
  resultTable->verticalHeader()->hide();
  resultTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  resultTable->setSelectionMode(QAbstractItemView::SingleSelection);
  resultTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  resultTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  useButton = new QPushButton(QStringLiteral("使用"), this);
  messageLabel = new QLabel(this);
  messageLabel->setTextFormat(Qt::PlainText);
  messageLabel->setWordWrap(true);
  // Made last, so the keyboard order of the fields before them stays as it was.
  modeFrameBox = new QCheckBox(QStringLiteral("发送工作模式帧"), this);
  modeFrameBox->setChecked(true);
  modeFrameBox->setToolTip(QStringLiteral("每个波特率和格式先发一次模式 0 工作模式帧，数据中心模式的设备也能应答"));
  answerWaitBox = new QSpinBox(this);
  answerWaitBox->setRange(5, 2000);
  answerWaitBox->setValue(static_cast<int>(kDefaultAnswerStartWait.count()));
  answerWaitBox->setSuffix(QStringLiteral(" ms"));
  busOverviewButton = new QPushButton(QStringLiteral("加入总线总览"), this);

  auto* addresses = new QHBoxLayout;
  addresses->addWidget(firstAddressBox);
  addresses->addWidget(new QLabel(QStringLiteral("–"), this));
  addresses->addWidget(lastAddressBox);
  addresses->addStretch();
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("串口"), portEdit);
  form->addRow(QStringLiteral("波特率"), ratesEdit);
  form->addRow(QStringLiteral("格式"), formatsEdit);
  form->addRow(QStringLiteral("地址"), addresses);
  form->addRow(QStringLiteral("应答等待"), answerWaitBox);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(stopAtFirstBox);
  buttons->addWidget(modeFrameBox);
  buttons->addStretch();
  buttons->addWidget(startButton);
  buttons->addWidget(stopButton);
  auto* use = new QHBoxLayout;
  use->addWidget(messageLabel, 1);
  use->addWidget(busOverviewButton);
  use->addWidget(useButton);
  auto* column = new QVBoxLayout(this);
  column->addLayout(form);
  column->addLayout(buttons);
  column->addWidget(progressBar);
  column->addWidget(progressLabel);
  column->addWidget(resultTable, 1);
  column->addLayout(use);
  resize(460, 420);

  tickTimer_ = new QTimer(this);
  tickTimer_->setInterval(kTickInterval);
  tickTimer_->setTimerType(Qt::PreciseTimer);
  lendRetry_ = new QTimer(this);
  lendRetry_->setInterval(100);
  lendRetry_->setSingleShot(true);

  connect(startButton, &QPushButton::clicked, this, &ScanWindow::startScan);
  connect(stopButton, &QPushButton::clicked, this, &ScanWindow::stopScan);
  connect(useButton, &QPushButton::clicked, this, &ScanWindow::useSelected);
  connect(busOverviewButton, &QPushButton::clicked, this, &ScanWindow::addFoundToBusOverview);
  connect(resultTable, &QTableWidget::itemSelectionChanged, this, [this] { setRunning(engine_.running()); });
  connect(resultTable, &QTableWidget::cellDoubleClicked, this, &ScanWindow::useSelected);
  connect(tickTimer_, &QTimer::timeout, this, &ScanWindow::onTick);
  connect(lendRetry_, &QTimer::timeout, this, &ScanWindow::begin);
  setRunning(false);
}

ScanWindow::~ScanWindow() {
  tickTimer_->stop();
  lendRetry_->stop();
  if (engine_.running()) {
    engine_.abort();
    host_.returnPort(scanEndStatus(engine_));
  }
}

void ScanWindow::showEvent(QShowEvent* event) {
  // Starts from the port the console was given, unless the operator already chose one here.
  if (portEdit->text().isEmpty()) portEdit->setText(toQString(host_.typedPortName()));
  QWidget::showEvent(event);
}

void ScanWindow::closeEvent(QCloseEvent* event) {
  stopScan();
  QWidget::closeEvent(event);
}

void ScanWindow::startScan() {
  if (engine_.running() || lendRetry_->isActive()) return;
  const auto rates = parseScanRates(toStdString(ratesEdit->text()));
  if (!rates) {
    messageLabel->setText(QStringLiteral("波特率无效：请填写控制台列表中的速率，用逗号分隔"));
    return;
  }
  const auto formats = parseScanFormats(toStdString(formatsEdit->text()));
  if (!formats) {
    messageLabel->setText(QStringLiteral("格式无效：请填写如 8N1、8E1、7O2 的格式，用逗号分隔"));
    return;
  }
  if (portEdit->text().isEmpty()) {
    messageLabel->setText(QStringLiteral("请填写串口"));
    return;
  }
  if (firstAddressBox->value() > lastAddressBox->value()) {
    messageLabel->setText(QStringLiteral("地址范围无效"));
    return;
  }
  pending_ =
      ScanPlan{toStdString(portEdit->text()), *rates, *formats, firstAddressBox->value(), lastAddressBox->value(),
               stopAtFirstBox->isChecked()};
  pending_.factoryFirst = true;
  pending_.sendModeFrame = modeFrameBox->isChecked();
  pending_.answerStartWait = std::chrono::milliseconds(answerWaitBox->value());
  resultTable->setRowCount(0);
  messageLabel->clear();
  begin();
}

void ScanWindow::begin() {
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
  messageLabel->clear();
  engine_.start(pending_, now_());
  setRunning(true);
  showProgress();
  tickTimer_->start();
  if (!engine_.running()) end();
}

void ScanWindow::stopScan() {
  if (lendRetry_->isActive()) {
    lendRetry_->stop();
    messageLabel->clear();
    setRunning(false);
    return;
  }
  if (!engine_.running()) return;
  engine_.stop();
  onTick();
}

void ScanWindow::onTick() {
  if (!engine_.running()) return;
  engine_.tick(now_());
  addFoundRows();
  showProgress();
  if (!engine_.running()) end();
}

void ScanWindow::showProgress() {
  const ScanProgress progress = engine_.progress(now_());
  progressBar->setRange(0, static_cast<int>(std::max<std::size_t>(progress.total, 1)));
  progressBar->setValue(static_cast<int>(progress.done));
  if (!engine_.running()) return;
  progressLabel->setText(QStringLiteral("正在尝试 %1 %2 地址 %3（第 %4/%5 次），剩余约 %6")
                             .arg(toQString(progress.rate), toQString(progress.format))
                             .arg(progress.address)
                             .arg(std::min(progress.done + 1, progress.total))
                             .arg(progress.total)
                             .arg(toQString(minutesAndSeconds(progress.timeLeft))));
}

void ScanWindow::addFoundRows() {
  const auto& found = engine_.found();
  // A suspected gateway replaces the rows of its rate and format.
  if (static_cast<std::size_t>(resultTable->rowCount()) > found.size()) resultTable->setRowCount(0);
  for (int row = 0; row < resultTable->rowCount(); ++row) {
    const bool gatewayRow = resultTable->item(row, kAddressColumn)->text() == QStringLiteral("全部");
    if (gatewayRow != found[static_cast<std::size_t>(row)].suspectGateway ||
        (!gatewayRow &&
         resultTable->item(row, kAddressColumn)->text().toInt() != found[static_cast<std::size_t>(row)].address)) {
      resultTable->setRowCount(row);
      break;
    }
  }
  for (auto row = static_cast<std::size_t>(resultTable->rowCount()); row < found.size(); ++row) {
    const ScanFound& unit = found[row];
    const int at = static_cast<int>(row);
    resultTable->insertRow(at);
    resultTable->setItem(
        at, kAddressColumn,
        new QTableWidgetItem(unit.suspectGateway ? QStringLiteral("全部") : QString::number(unit.address)));
    resultTable->setItem(at, kRateColumn, new QTableWidgetItem(toQString(unit.rate)));
    resultTable->setItem(at, kFormatColumn, new QTableWidgetItem(toQString(unit.format)));
    resultTable->setItem(
        at, kTimeColumn,
        new QTableWidgetItem(unit.suspectGateway ? QString::fromUtf8(kGatewayText)
                                                 : QStringLiteral("%1 ms").arg(unit.responseTime.count())));
    if (at == 0) resultTable->selectRow(0);
  }
}

void ScanWindow::end() {
  tickTimer_->stop();
  addFoundRows();
  host_.returnPort(scanEndStatus(engine_));
  const ScanProgress progress = engine_.progress(now_());
  switch (engine_.outcome()) {
    case ScanEngine::Outcome::Completed:
    case ScanEngine::Outcome::Stopped:
      progressLabel->setText(QStringLiteral("%1，已尝试 %2/%3 次")
                                 .arg(toQString(scanEndStatus(engine_)))
                                 .arg(progress.done)
                                 .arg(progress.total));
      break;
    case ScanEngine::Outcome::OpenFailed:
    case ScanEngine::Outcome::LinkFailed:
      progressLabel->setText(toQString(scanEndStatus(engine_)));
      messageLabel->setText(toQString(engine_.failure()));
      break;
  }
  setRunning(false);
}

void ScanWindow::useSelected() {
  if (engine_.running()) return;
  const QList<QTableWidgetItem*> selected = resultTable->selectedItems();
  if (selected.isEmpty()) return;
  const std::size_t row = static_cast<std::size_t>(selected.front()->row());
  const auto& found = engine_.found();
  if (row >= found.size()) return;
  if (found[row].suspectGateway) return;
  host_.useFoundUnit(engine_.plan().portName, found[row].rate, found[row].format, found[row].address);
}

void ScanWindow::addFoundToBusOverview() {
  if (engine_.running()) return;
  const auto& found = engine_.found();
  const QList<QTableWidgetItem*> selected = resultTable->selectedItems();
  std::size_t pick = 0;
  if (!selected.isEmpty()) pick = static_cast<std::size_t>(selected.front()->row());
  while (pick < found.size() && found[pick].suspectGateway) ++pick;
  if (pick >= found.size()) return;
  QList<int> addresses;
  for (const ScanFound& unit : found) {
    if (!unit.suspectGateway && unit.rate == found[pick].rate && unit.format == found[pick].format) {
      addresses.append(unit.address);
    }
  }
  emit addToBusOverview(addresses, toQString(found[pick].rate), toQString(found[pick].format));
}

void ScanWindow::setRunning(bool running) {
  for (QWidget* field : std::initializer_list<QWidget*>{portEdit, ratesEdit, formatsEdit, firstAddressBox,
                                                        lastAddressBox, stopAtFirstBox, modeFrameBox, answerWaitBox}) {
    field->setEnabled(!running);
  }
  startButton->setEnabled(!running);
  stopButton->setEnabled(running);
  useButton->setEnabled(!running && !resultTable->selectedItems().isEmpty());
  const auto& found = engine_.found();
  busOverviewButton->setEnabled(
      !running && std::any_of(found.begin(), found.end(), [](const ScanFound& unit) { return !unit.suspectGateway; }));
}

}  // namespace kqt
