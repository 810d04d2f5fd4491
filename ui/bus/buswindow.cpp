/*
 * Runs the bus overview on the GUI thread: startOverview() checks the fields and stores a plan,
 * the port loan calls begin() once the port is granted, and a timer then drives the engine through
 * onTick(). When the engine is no longer running, end() freezes the table, gives the port back and
 * carries out a postponed request to view a unit. Stopping is therefore a request that a later
 * tick completes, not an immediate end. Recording to CSV is separate: it is fed by the engine's
 * answers and can be switched on or off whether or not the overview runs.
 */
#include "ui/bus/buswindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "tools/bus/busaddresses.h"
#include "tools/bus/buscsv.h"
#include "ui/diagnostics/look.h"
#include "ui/placement.h"
#include "tools/scan/scanplan.h"

namespace kqt {
namespace {

QString qText(const std::string& text) { return QString::fromStdString(text); }
std::string stdText(const QString& text) { return text.toStdString(); }

// Labels that may hold long texts (a port path, a refused address list) wrap or clip inside the
// window instead of widening it.
void keepWithinWindow(QLabel* label) {
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->setMinimumWidth(1);
}

}  // namespace

// Reads the outcome and port name from the engine, so it is meaningful once a run has ended;
// before that the outcome still holds its initial value.
std::string busEndStatus(const BusEngine& engine) {
  std::string what;
  switch (engine.outcome()) {
    case BusEngine::Outcome::Stopped: what = "已停止"; break;
    case BusEngine::Outcome::OpenFailed: what = "打开失败"; break;
    case BusEngine::Outcome::LinkFailed: what = "通信出错"; break;
  }
  return "总线总览结束（" + what + "），" + engine.plan().portName + "已关闭";
}

// Cuts off rather than rounds, so a value does not jump ahead of its range: 9999 ms gives "9.9 s",
// 10000 gives "10 s", 119999 gives "119 s" and 120000 gives "2 min". A negative age counts as 0.
// The age column's width is set for these forms, so a new form must be added there too.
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

BusWindow::BusWindow(ToolHost& host, SerialLink& link, Clock& clock, QWidget* parent)
    : QWidget(parent, Qt::Window),
      host_(host),
      clock_(clock),
      engine_(link, clock, [this](const std::string& line) { host_.appendLog(line); }) {
  placeBesideConsoleOnFirstShow(*this);
  setWindowTitle(QStringLiteral("总线总览"));
  // Called as an answer is credited, so a record row does not depend on when the table is
  // refreshed.
  engine_.setAnswerSeen([this](const BusUnit& unit) { onAnswer(unit); });

  addressEdit = new QLineEdit(this);
  addressEdit->setPlaceholderText(QStringLiteral("如 1-5,17"));
  portLabel = new QLabel(this);
  keepWithinWindow(portLabel);
  startButton = new QPushButton(QStringLiteral("开始"), this);
  stopButton = new QPushButton(QStringLiteral("停止"), this);
  answerWaitBox = new QSpinBox(this);
  answerWaitBox->setRange(static_cast<int>(kLowestAnswerStartWait.count()),
                          static_cast<int>(kHighestAnswerStartWait.count()));
  answerWaitBox->setValue(static_cast<int>(BusEngine::kDefaultAnswerStartWait.count()));
  answerWaitBox->setSuffix(QStringLiteral(" ms"));
  answerWaitBox->setToolTip(
      QStringLiteral("请求发完后等待应答开始的时间。应答开始得比这更晚的单元显示“迟到应答”，其应答记在它自己名下，"
                     "不算别的单元的错误；慢单元请加大此值"));
  absentBudgetBox = new QSpinBox(this);
  absentBudgetBox->setRange(1, 10000);
  absentBudgetBox->setValue(250);
  absentBudgetBox->setSuffix(QStringLiteral(" ms"));
  absentBudgetBox->setToolTip(
      QStringLiteral("每一轮留给无应答地址的线路时间：每轮至少问一个，依次轮换，有应答的单元每轮都问"));
  // The clock is reached through loan_, which is still null here. That works because the model
  // asks for the time just for existing rows, and there are none before begin().
  model_ = new BusTableModel(
      engine_, [this] { return loan_->now(); }, this);
  unitTable = new QTableView(this);
  unitTable->setModel(model_);
  unitTable->verticalHeader()->hide();
  unitTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  unitTable->setSelectionMode(QAbstractItemView::SingleSelection);
  unitTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  unitTable->setWordWrap(false);
  // Sizes set once: a changed cell never makes the view measure a row or a column again.
  const QFontMetrics metrics(unitTable->font());
  unitTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  unitTable->verticalHeader()->setDefaultSectionSize(metrics.height() + 10);
  QHeaderView* columns = unitTable->horizontalHeader();
  columns->setSectionResizeMode(QHeaderView::Interactive);
  columns->setStretchLastSection(false);
  // The button column is sized here as well, from its caption, since its widgets do not exist yet.
  for (int column = 0; column < BusTableModel::kColumnCount; ++column) {
    columns->resizeSection(column, BusTableModel::columnWidth(column, metrics));
  }
  cycleLabel = new QLabel(this);
  keepWithinWindow(cycleLabel);
  messageLabel = new QLabel(this);
  keepWithinWindow(messageLabel);
  recordButton = new QPushButton(QStringLiteral("开始记录…"), this);
  recordLabel = new QLabel(this);
  keepWithinWindow(recordLabel);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("地址"), this));
  top->addWidget(addressEdit, 1);
  top->addWidget(startButton);
  top->addWidget(stopButton);
  auto* waits = new QHBoxLayout;
  waits->addWidget(new QLabel(QStringLiteral("应答等待"), this));
  waits->addWidget(answerWaitBox);
  waits->addWidget(new QLabel(QStringLiteral("无应答地址每轮"), this));
  waits->addWidget(absentBudgetBox);
  waits->addStretch(1);
  auto* record = new QHBoxLayout;
  record->addWidget(recordButton);
  record->addWidget(recordLabel, 1);
  auto* column = new QVBoxLayout(this);
  column->addLayout(top);
  column->addLayout(waits);
  column->addWidget(portLabel);
  column->addWidget(messageLabel);
  column->addWidget(unitTable, 1);
  column->addWidget(cycleLabel);
  column->addLayout(record);
  resize(1220, 340);

  // Held in a member so that the dialog can be replaced; an empty result means the operator
  // cancelled.
  askForFile = [this](const QString& suggested) {
    return QFileDialog::getSaveFileName(this, QStringLiteral("开始记录…"), suggested, QStringLiteral("CSV (*.csv)"));
  };

  tickTimer_ = new QTimer(this);
  tickTimer_->setInterval(kTickInterval);
  // The engine acts only when ticked, so a late tick lengthens the pauses on the line. Qt's
  // default coarse timer may drift by some percent, which is good enough for the ages below.
  tickTimer_->setTimerType(Qt::PreciseTimer);
  ageTimer_ = new QTimer(this);
  ageTimer_->setInterval(kAgeInterval);
  // Created after the label and buttons it is handed. Of the callbacks, the first starts polling
  // once the port is there, and the last ends the run at once, dropping the read in flight, and
  // supplies the closing status text.
  loan_ = std::make_unique<PortLoan>(
      host_, kBusOverviewTool, *this, messageLabel, startButton, stopButton,
      PortLoan::Borrower{[this] { begin(); }, [this] { setRunning(false); }, [this] { stopOverview(); },
                         [this] {
                           engine_.abort();
                           return busEndStatus(engine_);
                         }});

  connect(startButton, &QPushButton::clicked, this, &BusWindow::startOverview);
  connect(stopButton, &QPushButton::clicked, this, &BusWindow::stopOverview);
  connect(addressEdit, &QLineEdit::returnPressed, this, &BusWindow::startOverview);
  connect(recordButton, &QPushButton::clicked, this, &BusWindow::onRecordClicked);
  connect(tickTimer_, &QTimer::timeout, this, &BusWindow::onTick);
  connect(ageTimer_, &QTimer::timeout, this, [this] {
    refreshAges();
    refreshCycle();
  });
  setRunning(false);
  refreshRecording();
}

// The timers are children of the window and are deleted by the base class, after members such as
// the engine and the loan are gone. Stopping them first keeps a timeout from reaching those.
BusWindow::~BusWindow() {
  tickTimer_->stop();
  ageTimer_->stop();
}

// Null for a row outside the table or one without a button.
QPushButton* BusWindow::viewButton(int row) const {
  return qobject_cast<QPushButton*>(unitTable->indexWidget(model_->index(row, BusTableModel::kViewColumn)));
}

// Read again at each showing, as the console's fields may have changed while the window was
// hidden.
void BusWindow::showEvent(QShowEvent* event) {
  showPortTexts();
  QWidget::showEvent(event);
}

void BusWindow::showPortTexts() {
  const PortTexts texts = host_.portTexts();
  portLabel->setText(QStringLiteral("串口 %1，%2，%3（主窗口的串口设置）")
                         .arg(qText(texts.portName), qText(texts.rate), qText(texts.format)));
}

// Each failed check leaves its reason in the message label and returns before the port is asked
// for, so a refused start does not disturb the console. The guard also matters for the Return key,
// which gets here without the start button.
void BusWindow::startOverview() {
  if (engine_.running() || loan_->waiting()) return;
  const BusAddresses parsed = parseBusAddresses(stdText(addressEdit->text()));
  if (!parsed.error.empty()) {
    messageLabel->setText(qText(parsed.error));
    return;
  }
  const PortTexts texts = host_.portTexts();
  if (texts.portName.empty()) {
    messageLabel->setText(QStringLiteral("请在主窗口填写串口"));
    return;
  }
  // The console opens a rate text it does not know at 9600: the overview runs only on a rate it
  // can name.
  const auto rates = parseScanRates(texts.rate);
  // The parser takes a list, so a text naming two rates is valid to it. Exactly one is required,
  // because the plan takes just the first.
  if (!rates || rates->size() != 1) {
    messageLabel->setText(QStringLiteral("波特率“%1”无法识别：请在主窗口选择波特率").arg(qText(texts.rate)));
    return;
  }
  const auto formats = parseScanFormats(texts.format);
  if (!formats || formats->size() != 1) {
    messageLabel->setText(
        QStringLiteral("格式“%1”无法识别：请在主窗口选择数据位、校验位和停止位，如 8N1").arg(qText(texts.format)));
    return;
  }
  showPortTexts();
  // The plan is fixed now, although begin() may come later: edits made while waiting for the port
  // do not alter what was checked.
  pending_ = BusPlan{texts.portName, rates->front(), formats->front(), parsed.addresses};
  pending_.answerStartWait = std::chrono::milliseconds(answerWaitBox->value());
  pending_.absentBudget = std::chrono::milliseconds(absentBudgetBox->value());
  // A view request left from an earlier run must not fire when this one ends.
  viewAfterStop_.reset();
  messageLabel->clear();
  loan_->ask();
}

// The rows are built even when the port did not open, so the table matches the engine's list in
// both cases. A failed open goes through end() like any finished run, since the loan has to be
// given back then too; the timers are not started for it.
void BusWindow::begin() {
  const bool opened = engine_.start(pending_, loan_->now());
  buildRows();
  if (!opened) {
    end();
    return;
  }
  setRunning(true);
  tickTimer_->start();
  ageTimer_->start();
  refreshCycle();
}

// There are two cases. If the port is still being waited for, cancelling the wait is all there is
// to do. Otherwise the engine is asked to stop, and may go on until the read in flight is over.
void BusWindow::stopOverview() {
  if (loan_->cancelWait()) return;
  if (!engine_.running()) return;
  engine_.stop();
  stopButton->setEnabled(false);
  // An extra tick right away lets the engine act on the request without waiting for the timer; if
  // that ends the run, end() has been called by the time this returns.
  onTick();
}

void BusWindow::viewUnit(int address) {
  if (engine_.running()) {
    // The read in flight gets its answer first, so the line is quiet when the console opens it.
    viewAfterStop_ = address;
    stopOverview();
    return;
  }
  // The console is about to open the port itself, so a pending request for it is withdrawn first.
  if (loan_->waiting()) stopOverview();
  host_.viewBusUnit(address);
  // The console is where the operator goes on: the overview steps behind it.
  lower();
}

// The first test ignores a tick that comes after the run has ended, so end() is not repeated. The
// second catches the tick that ended it, be it by a stop or a link failure.
void BusWindow::onTick() {
  if (!engine_.running()) return;
  engine_.tick(loan_->now());
  refreshRows();
  if (!engine_.running()) end();
}

void BusWindow::end() {
  tickTimer_->stop();
  // The ages go on: they say how old the greyed values are.
  model_->setStopped(true);
  refreshRows();
  refreshCycle();
  // The port goes back before the postponed view below, because viewBusUnit() makes the console
  // open it.
  loan_->giveBack(busEndStatus(engine_));
  // A failure adds the engine's reason on a second line; an ordinary stop has none to show.
  messageLabel->setText(engine_.outcome() == BusEngine::Outcome::Stopped
                            ? qText(busEndStatus(engine_))
                            : qText(busEndStatus(engine_) + "\n" + engine_.failure()));
  setRunning(false);
  if (viewAfterStop_) {
    const int address = *viewAfterStop_;
    // Cleared before the host is called, so that anything the call sets off finds no request left
    // to repeat.
    viewAfterStop_.reset();
    host_.viewBusUnit(address);
    lower();
  }
}

// The inputs are locked during a run because the plan was taken from them at its start. The stop
// button also stays off while a stop is under way, so a second press cannot be made.
void BusWindow::setRunning(bool running) {
  addressEdit->setEnabled(!running);
  answerWaitBox->setEnabled(!running);
  absentBudgetBox->setEnabled(!running);
  startButton->setEnabled(!running);
  stopButton->setEnabled(running && !engine_.stopping());
}

void BusWindow::buildRows() {
  (void)engine_.takeChangedRows();
  // Must come before the buttons are placed, since the model reset drops the view's cell widgets.
  // The changed rows fetched above are discarded, as the reset makes the view read every row
  // anyway.
  model_->rebuild();
  const auto& units = engine_.units();
  for (int row = 0; row < model_->rowCount(); ++row) {
    const int address = units[static_cast<std::size_t>(row)].address;
    auto* view = new QPushButton(QStringLiteral("查看"), unitTable);
    view->setToolTip(QStringLiteral("停止总览，在主窗口打开地址 %1").arg(address));
    // The address is captured by value, not as a reference into the unit list, which the next
    // start may replace.
    connect(view, &QPushButton::clicked, this, [this, address] { viewUnit(address); });
    unitTable->setIndexWidget(model_->index(row, BusTableModel::kViewColumn), view);
  }
}

void BusWindow::refreshRows() {
  const std::vector<std::size_t> rows = engine_.takeChangedRows();
  if (!rows.empty()) model_->rowsChanged(rows);
}

void BusWindow::refreshAges() { model_->agesChanged(); }

void BusWindow::refreshCycle() {
  const auto round = engine_.lastRoundTime();
  // The load is a fraction and is rounded to whole percent: 0.374 gives 37.4 + 0.5, cut to 37.
  // Until a first round is complete there is no time, and dashes are shown.
  const QString text = round ? QStringLiteral("轮询周期 %1 ms，总线负载 %2 %（线路传送帧的时间占一轮的比例）")
                                   .arg(round->count())
                                   .arg(static_cast<int>(engine_.lastRoundLoad() * 100.0 + 0.5))
                             : QStringLiteral("轮询周期 —，总线负载 —");
  // Setting equal text would still cost a layout pass, and this runs on every age tick.
  if (cycleLabel->text() != text) cycleLabel->setText(text);
}

// Runs while the engine is inside its tick, so it should stay short: time spent here delays the
// next request on the line.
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
  // An empty function counts as a cancelled dialog.
  const QString path = askForFile ? askForFile(suggested) : QString();
  if (path.isEmpty()) return;
  // The recorder takes a plain byte string, so the path is put into the encoding Qt uses for file
  // names; a different conversion could miss names with Chinese characters.
  startRecording(QFile::encodeName(path).toStdString());
}

// The look is read back from the recorder instead of being assumed, so the button and label follow
// its actual state after the attempt.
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

// Merges into what the field already holds: "1-3" with 3 and 17 added becomes the addresses 1, 2,
// 3 and 17. Text that does not parse is replaced by the new addresses alone, and addresses outside
// the bus range are skipped silently. A run in progress keeps its own list, so additions count
// from the next start.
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
  // The addresses are taken at any time, but the console's rate and format are left alone while a
  // run is active or waiting, so that the fields keep agreeing with the plan in use.
  if (!engine_.running() && !loan_->waiting()) host_.setBusLineTexts(stdText(rate), stdText(format));
  showPortTexts();
}

}  // namespace kqt
