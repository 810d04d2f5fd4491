/*
 * Runs the device-scan window: it turns the typed fields into a scan plan, borrows the console's
 * port and drives the scan engine from a timer until the scan ends. startScan() checks the fields
 * and stores the plan, and the port loan calls begin() back once the port can be used. From then
 * on onTick() advances the engine, redraws rows and progress, and calls end(), which gives the
 * port back. The engine's found list outlives the scan, and the buttons act on it by table row, so
 * the row order must match the list order.
 */
#include "ui/scan/scanwindow.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "link/netaddress.h"
#include "ui/placement.h"
#include "ui/qtext.h"

namespace kqt {
namespace {

// The range is set before the value because a new QSpinBox accepts only 0 to 99 and would cut a
// larger starting value to 99.
QSpinBox* newAddressBox(int value, QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setRange(kLowestScanAddress, kHighestScanAddress);
  box->setValue(value);
  return box;
}

// The order must match the header labels set in the constructor, and the number of names must
// match the table's column count of 4.
enum Column { kAddressColumn, kRateColumn, kFormatColumn, kTimeColumn };

// Builds the result part of the closing text by collecting phrases and joining them with "，". Only
// when there is neither a unit, a gateway nor a notice does it say "未找到设备", so a line that showed
// something odd is not reported as empty.
std::string foundText(const std::vector<ScanFound>& found, const std::vector<ScanNotice>& notices) {
  // Suspected gateways sit in the same list as units and must not be counted as devices. With 3
  // entries of which 1 is a gateway, units is 2, and 2 < 3 adds the gateway note.
  const auto units = static_cast<std::size_t>(
      std::count_if(found.begin(), found.end(), [](const ScanFound& unit) { return !unit.suspectGateway; }));
  std::vector<std::string> parts;
  if (units > 0) parts.push_back("找到 " + std::to_string(units) + " 台设备");
  if (units < found.size()) parts.emplace_back(kGatewayNote);
  for (const ScanNotice::Kind kind :
       {ScanNotice::Kind::Echo, ScanNotice::Kind::Undecodable, ScanNotice::Kind::GatewayPath}) {
    // A kind is named once however many notices carry it. Late answers are left out of this loop
    // because they are listed by address below.
    if (std::any_of(notices.begin(), notices.end(), [kind](const ScanNotice& notice) { return notice.kind == kind; })) {
      parts.emplace_back(scanNoticeNote(kind));
    }
  }
  // Addresses whose answers came too late to be told: named, as no unit and no absence.
  std::string late;
  // Late notices for addresses 3 and 7 give "3、7"; the separator is added only when an address
  // already stands before it.
  for (const ScanNotice& notice : notices) {
    if (notice.kind == ScanNotice::Kind::LateAnswer)
      late += (late.empty() ? "" : "、") + std::to_string(notice.address);
  }
  if (!late.empty()) parts.push_back("地址 " + late + " " + kLateAnswerNote);
  if (parts.empty()) return "未找到设备";
  std::string text = parts.front();
  for (std::size_t at = 1; at < parts.size(); ++at) text += "，" + parts[at];
  return text;
}

}  // namespace

// Rounds up to whole seconds, so time that remains never reads as 0:00: 1 ms gives 0:01, and 61001
// ms gives (61001 + 999) / 1000 = 62, shown as 1:02. Negative durations count as zero.
std::string minutesAndSeconds(std::chrono::milliseconds duration) {
  const long long seconds = (std::max<long long>(0, duration.count()) + 999) / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

// One text serves the port's return, the progress label and the loan's abort callback, so they
// agree. It must be asked for after the engine has ended, since it reads the outcome and the
// result lists. The failure reason is not included; end() shows that separately.
std::string scanEndStatus(const ScanEngine& engine) {
  std::string what;
  switch (engine.outcome()) {
    case ScanEngine::Outcome::Completed:
    case ScanEngine::Outcome::Stopped: what = foundText(engine.found(), engine.notices()); break;
    case ScanEngine::Outcome::OpenFailed: what = "打开失败"; break;
    case ScanEngine::Outcome::LinkFailed: what = "通信出错"; break;
  }
  // Outcome::Stopped also covers a scan that ended by itself at the first answer, so the heading
  // asks the engine whether the operator stopped it instead of going by the outcome.
  const char* ended = engine.stoppedByOperator() ? "查找设备已停止（" : "查找设备结束（";
  return ended + what + "），" + engine.plan().portName + "已关闭";
}

// Builds the fields, then the loan, then the connections, because the slots use loan_ and the loan
// is given the message label and both buttons. Nothing here touches the port. The port field stays
// empty until the window is shown.
ScanWindow::ScanWindow(ToolHost& host, SerialLink& link, Clock& clock, QWidget* parent)
    : QWidget(parent, Qt::Window),
      host_(host),
      engine_(link, clock, [this](const std::string& line) { host_.appendLog(line); }) {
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
  // A range of 0 to 0 would make QProgressBar show its moving busy display; 0 to 1 at value 0
  // shows an empty bar before the first scan.
  progressBar->setRange(0, 1);
  progressBar->setValue(0);
  progressLabel = new QLabel(this);
  progressLabel->setTextFormat(Qt::PlainText);
  progressLabel->setWordWrap(true);
  resultTable = new QTableWidget(0, 4, this);
  resultTable->setHorizontalHeaderLabels(
      {QStringLiteral("地址"), QStringLiteral("波特率"), QStringLiteral("格式"), QStringLiteral("响应时间")});
  resultTable->verticalHeader()->hide();
  // Selections are single whole rows and addFoundRows() puts an item in each cell, so the first
  // selected item is enough to tell the row wherever this class reads the selection.
  resultTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  resultTable->setSelectionMode(QAbstractItemView::SingleSelection);
  resultTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  resultTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  resultTable->horizontalHeaderItem(kTimeColumn)
      ->setToolTip(QStringLiteral("从请求的最后一个字节离开线路（按发送时刻和该波特率、格式下请求的线路时间推算）"
                                  "到应答的第一个字节；请求的回显不算应答"));
  useButton = new QPushButton(QStringLiteral("使用"), this);
  messageLabel = new QLabel(this);
  messageLabel->setTextFormat(Qt::PlainText);
  messageLabel->setWordWrap(true);
  // Long texts (a port path) wrap within the window's width instead of widening it.
  for (QLabel* label : {progressLabel, messageLabel}) {
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  // Made last, so the keyboard order of the fields before them stays as it was.
  modeFrameBox = new QCheckBox(QStringLiteral("发送工作模式帧"), this);
  modeFrameBox->setChecked(true);
  modeFrameBox->setToolTip(QStringLiteral("每个波特率和格式先发一次模式 0 工作模式帧，数据中心模式的设备也能应答"));
  answerWaitBox = new QSpinBox(this);
  answerWaitBox->setRange(5, 2000);
  answerWaitBox->setValue(static_cast<int>(kDefaultAnswerStartWait.count()));
  answerWaitBox->setSuffix(QStringLiteral(" ms"));
  answerWaitBox->setToolTip(
      QStringLiteral("空地址等多久应答开始；网络连接默认 %1 ms（网络应答超时），链路往返时间计入等待")
          .arg(defaultScanAnswerWait("tcp://").count()));
  modeWaitBox = new QSpinBox(this);
  modeWaitBox->setRange(0, 5000);
  modeWaitBox->setValue(static_cast<int>(kDefaultModeFrameWait.count()));
  modeWaitBox->setSuffix(QStringLiteral(" ms"));
  modeWaitBox->setToolTip(
      QStringLiteral("工作模式帧之后等这么久再发第一次探测，让设备切换到 Modbus；"
                     "第一次探测无应答时再发一次"));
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
  form->addRow(QStringLiteral("模式帧后等待"), modeWaitBox);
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
  // The engine acts only when ticked, so a late tick delays the end of a probe and the sending of
  // the next one.
  tickTimer_->setTimerType(Qt::PreciseTimer);
  // The callbacks are the loan's only way into the scan: begin it, reset the controls, stop it in
  // the ordinary way, or end it at once. In the last one abort() must come before scanEndStatus(),
  // which reads the state that abort() leaves.
  loan_ = std::make_unique<PortLoan>(
      host_, kFindDeviceTool, *this, messageLabel, startButton, stopButton,
      PortLoan::Borrower{[this] { begin(); }, [this] { setRunning(false); }, [this] { stopScan(); },
                         [this] {
                           engine_.abort();
                           return scanEndStatus(engine_);
                         }});

  connect(startButton, &QPushButton::clicked, this, &ScanWindow::startScan);
  connect(stopButton, &QPushButton::clicked, this, &ScanWindow::stopScan);
  connect(useButton, &QPushButton::clicked, this, &ScanWindow::useSelected);
  connect(busOverviewButton, &QPushButton::clicked, this, &ScanWindow::addFoundToBusOverview);
  // Which buttons may be pressed depends on the selected row, so a new selection works them out
  // again while keeping the engine's present running state.
  connect(resultTable, &QTableWidget::itemSelectionChanged, this, [this] { setRunning(engine_.running()); });
  connect(resultTable, &QTableWidget::cellDoubleClicked, this, &ScanWindow::useSelected);
  connect(tickTimer_, &QTimer::timeout, this, &ScanWindow::onTick);
  // The port's kind decides both the default answer wait and whether rate and format can be
  // edited, so both are brought up to date on each change, including when showEvent() fills the
  // field.
  connect(portEdit, &QLineEdit::textChanged, this, [this] {
    followPortKind();
    setRunning(engine_.running());
  });
  setRunning(false);
}

// The timer is a child object, deleted by the base class only after this class's own members are
// gone. Stopping it here keeps it from running on past the engine and the loan it uses.
ScanWindow::~ScanWindow() { tickTimer_->stop(); }

// Compares the box with the previous default to tell whether the operator changed it. If the
// default went from 50 to 300, a box at 50 would move to 300 and a box at 80 would stay. A typed
// value equal to the old default counts as untouched.
void ScanWindow::followPortKind() {
  // A wait the operator left at the default follows the port: a network link's round trip is
  // part of it. A wait typed in stays.
  const std::chrono::milliseconds wanted = defaultScanAnswerWait(toStdString(portEdit->text()));
  if (wanted == defaultWait_) return;
  if (answerWaitBox->value() == static_cast<int>(defaultWait_.count())) {
    answerWaitBox->setValue(static_cast<int>(wanted.count()));
  }
  // Updated last, because the comparison above needs the old default.
  defaultWait_ = wanted;
}

// Runs at each showing, so a field the operator has emptied is filled from the console again the
// next time the window appears.
void ScanWindow::showEvent(QShowEvent* event) {
  // Starts from the port the console was given, unless the operator already chose one here.
  if (portEdit->text().isEmpty()) portEdit->setText(toQString(host_.portTexts().portName));
  QWidget::showEvent(event);
}

// Checks the fields before clearing anything, so a refused start leaves the earlier results in the
// table. A second press while a scan runs or the loan is still waiting does nothing.
void ScanWindow::startScan() {
  if (engine_.running() || loan_->waiting()) return;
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
  // The plan is kept in a member because begin() may run later, when the port is lent; edits made
  // to the fields in between do not reach it. The braces fill the plan's leading members by
  // position, so their order matters here.
  pending_ =
      ScanPlan{toStdString(portEdit->text()), *rates, *formats, firstAddressBox->value(), lastAddressBox->value(),
               stopAtFirstBox->isChecked()};
  pending_.factoryFirst = true;
  pending_.sendModeFrame = modeFrameBox->isChecked();
  pending_.answerStartWait = std::chrono::milliseconds(answerWaitBox->value());
  pending_.modeFrameWait = std::chrono::milliseconds(modeWaitBox->value());
  resultTable->setRowCount(0);
  // The counts go back to zero together with the rows, as addFoundRows() compares them with the
  // engine's lists to decide whether to redraw.
  shownFound_ = shownNotices_ = 0;
  messageLabel->clear();
  loan_->ask();
}

void ScanWindow::begin() {
  engine_.start(pending_, loan_->now());
  setRunning(true);
  showProgress();
  tickTimer_->start();
  // If the engine is already finished after start(), end() must be called here: onTick() returns
  // at once when nothing runs, so the port would never be given back.
  if (!engine_.running()) end();
}

// A request still waiting for the port is simply cancelled, as no scan has begun. Otherwise stop()
// only sets a flag and the probe in flight keeps its time, so the timer goes on. The extra tick
// lets whatever is already due happen now.
void ScanWindow::stopScan() {
  if (loan_->cancelWait()) return;
  if (!engine_.running()) return;
  engine_.stop();
  onTick();
}

void ScanWindow::onTick() {
  // end() may already have run, for example from a tick made by stopScan(); without this check the
  // port could be given back twice.
  if (!engine_.running()) return;
  engine_.tick(loan_->now());
  addFoundRows();
  showProgress();
  if (!engine_.running()) end();
}

void ScanWindow::showProgress() {
  const ScanProgress progress = engine_.progress(loan_->now());
  // The maximum is kept at 1 or more, so an empty plan does not turn the bar into the busy
  // display.
  progressBar->setRange(0, static_cast<int>(std::max<std::size_t>(progress.total, 1)));
  progressBar->setValue(static_cast<int>(progress.done));
  // The bar is still updated after the scan has ended, but the label is left for end() to write.
  if (!engine_.running()) return;
  // The probe being tried is one past those finished: 9 done of 10 shows 10/10. The cap keeps 10
  // done from showing 11/10.
  setFittedText(progressLabel, QStringLiteral("正在尝试 %1 %2 地址 %3（第 %4/%5 次），剩余约 %6")
                                   .arg(toQString(progress.rate), toQString(progress.format))
                                   .arg(progress.address)
                                   .arg(std::min(progress.done + 1, progress.total))
                                   .arg(progress.total)
                                   .arg(toQString(minutesAndSeconds(progress.timeLeft))));
}

// Keeps the rule the buttons rely on: table row n is found[n] for n below found.size(), and
// notices follow. Sorting the table or putting a notice earlier would make "使用" take the wrong
// unit.
void ScanWindow::addFoundRows() {
  const auto& found = engine_.found();
  const auto& notices = engine_.notices();
  // A suspected gateway replaces the rows of its rate and format: the rows are drawn afresh
  // whenever the lists change, units first, then what the line showed that is no unit.
  if (found.size() == shownFound_ && notices.size() == shownNotices_ &&
      static_cast<std::size_t>(resultTable->rowCount()) == found.size() + notices.size()) {
    return;
  }
  shownFound_ = found.size();
  shownNotices_ = notices.size();
  const QList<QTableWidgetItem*> selected = resultTable->selectedItems();
  // The selection is remembered by row number, since clearing the table deletes the items that
  // carry it.
  const int keep = selected.isEmpty() ? 0 : selected.front()->row();
  resultTable->setRowCount(0);
  const auto addRow = [this](const QString& address, const std::string& rate, const std::string& format,
                             const QString& note) {
    const int at = resultTable->rowCount();
    resultTable->insertRow(at);
    resultTable->setItem(at, kAddressColumn, new QTableWidgetItem(address));
    resultTable->setItem(at, kRateColumn, new QTableWidgetItem(toQString(rate)));
    resultTable->setItem(at, kFormatColumn, new QTableWidgetItem(toQString(format)));
    auto* noteItem = new QTableWidgetItem(note);
    noteItem->setToolTip(note);
    resultTable->setItem(at, kTimeColumn, noteItem);
  };
  for (const ScanFound& unit : found) {
    addRow(
        unit.suspectGateway ? QStringLiteral("全部") : QString::number(unit.address), unit.rate, unit.format,
        unit.suspectGateway ? QString::fromUtf8(kGatewayNote) : QStringLiteral("%1 ms").arg(unit.responseTime.count()));
  }
  for (const ScanNotice& notice : notices) {
    const bool late = notice.kind == ScanNotice::Kind::LateAnswer;
    addRow(late ? QString::number(notice.address) : QStringLiteral("—"), notice.rate, notice.format,
           QString::fromUtf8(scanNoticeNote(notice.kind)));
  }
  // The remembered row is limited to the new last one: row 4 in a table that shrank to 2 rows
  // becomes row 1. With no earlier selection the first row is chosen, so a single found unit can
  // be used without a click.
  if (resultTable->rowCount() > 0) resultTable->selectRow(std::min(keep, resultTable->rowCount() - 1));
}

// The label's width does not follow its text, so the tool tip repeats the whole of it.
void ScanWindow::setFittedText(QLabel* label, const QString& text) {
  label->setText(text);
  label->setToolTip(text);
}

// Closes a scan however it ended. The timer stops first so no further tick comes, and the rows are
// brought up to date before the controls are set, because setRunning() reads the selected row.
void ScanWindow::end() {
  tickTimer_->stop();
  addFoundRows();
  loan_->giveBack(scanEndStatus(engine_));
  const ScanProgress progress = engine_.progress(loan_->now());
  switch (engine_.outcome()) {
    case ScanEngine::Outcome::Completed:
    case ScanEngine::Outcome::Stopped:
      setFittedText(progressLabel, QStringLiteral("%1，已尝试 %2/%3 次")
                                       .arg(toQString(scanEndStatus(engine_)))
                                       .arg(progress.done)
                                       .arg(progress.total));
      break;
    case ScanEngine::Outcome::OpenFailed:
    case ScanEngine::Outcome::LinkFailed:
      setFittedText(progressLabel, toQString(scanEndStatus(engine_)));
      // The status text says only that opening or communication failed; the engine's own reason
      // goes to the message label.
      setFittedText(messageLabel, toQString(engine_.failure()));
      break;
  }
  setRunning(false);
}

// Repeats the checks that grey the button, because a double click on a row comes here without
// passing through the button.
void ScanWindow::useSelected() {
  if (engine_.running()) return;
  const QList<QTableWidgetItem*> selected = resultTable->selectedItems();
  if (selected.isEmpty()) return;
  const std::size_t row = static_cast<std::size_t>(selected.front()->row());
  const auto& found = engine_.found();
  // Rows past the found list are notices: with 2 found entries and 1 notice, row 2 is refused.
  if (row >= found.size()) return;
  if (found[row].suspectGateway) return;
  // The port comes from the plan that was scanned, as the port field may have been edited since.
  host_.useFoundUnit(engine_.plan().portName, found[row].rate, found[row].format, found[row].address);
}

// Hands over the units of one rate and format only, namely those of the picked row, or of the
// first row when nothing is selected. Gateway rows are passed over, as they have no address of
// their own.
void ScanWindow::addFoundToBusOverview() {
  if (engine_.running()) return;
  const auto& found = engine_.found();
  const QList<QTableWidgetItem*> selected = resultTable->selectedItems();
  std::size_t pick = 0;
  if (!selected.isEmpty()) pick = static_cast<std::size_t>(selected.front()->row());
  if (pick >= found.size()) pick = 0;  // a notice's row: the units found
  while (pick < found.size() && found[pick].suspectGateway) ++pick;
  if (pick >= found.size()) return;
  QList<int> addresses;
  // With units 3 and 7 at 9600 8N1 and unit 5 at 19200 8N1, picking 3 sends 3 and 7, and picking 5
  // sends only 5.
  for (const ScanFound& unit : found) {
    if (!unit.suspectGateway && unit.rate == found[pick].rate && unit.format == found[pick].format) {
      addresses.append(unit.address);
    }
  }
  emit addToBusOverview(addresses, toQString(found[pick].rate), toQString(found[pick].format));
}

// Sets every control from the flag, the port text, the engine's results and the selection
// together, so it can be called again whenever one of these changes.
void ScanWindow::setRunning(bool running) {
  for (QWidget* field : std::initializer_list<QWidget*>{portEdit, firstAddressBox, lastAddressBox, stopAtFirstBox,
                                                        modeFrameBox, answerWaitBox, modeWaitBox}) {
    field->setEnabled(!running);
  }
  // Over a network link the rate and format are the server's: the scan sweeps addresses only.
  const bool network = isNetworkPortName(toStdString(portEdit->text()));
  for (QLineEdit* field : {ratesEdit, formatsEdit}) {
    field->setEnabled(!running && !network);
    field->setToolTip(network ? QString::fromUtf8(kNetworkScanNote) : QString());
  }
  startButton->setEnabled(!running);
  stopButton->setEnabled(running);
  const auto& found = engine_.found();
  // A gateway's or a notice's row names no unit to use.
  const QList<QTableWidgetItem*> selected = resultTable->selectedItems();
  // With no selection the row becomes found.size(), which fails the bounds check below before
  // found[row] is read.
  const auto row = selected.isEmpty() ? found.size() : static_cast<std::size_t>(selected.front()->row());
  useButton->setEnabled(!running && row < found.size() && !found[row].suspectGateway);
  busOverviewButton->setEnabled(
      !running && std::any_of(found.begin(), found.end(), [](const ScanFound& unit) { return !unit.suspectGateway; }));
}

}  // namespace kqt
