/*
 * Drives a loop check from one window: start() reads the setup table and the fields into a Results
 * and a report header, takes the line over from the operator and sets procedure_ going. The
 * procedure reports back through methods such as stepEntered(), pointTaken() and ended(), which
 * fill the labels and the result table. Answers reach dataReceived(), wait in events_ and are
 * handled later from the event loop, while the pace_ timer drives tick(). Export and the loading
 * of as-found results work on the same record, the one procedure_ holds.
 */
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

// The lines an as-found file may carry before its header, and how long each may be.
constexpr int kMaxOriginLines = 16;
constexpr qint64 kMaxHeaderLine = 4096;

// The order is that of the table's columns and of the labels in buildSetup(). fillSetup() also
// writes its first five cells by position, so a column moved here has to move in both places.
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

// Going through UTF-16 keeps the path independent of the narrow-character encoding, so Chinese
// file names survive on Windows too.
std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

}  // namespace

// The order of construction matters: buildSetup() and the loopback boxes come before fillSetup(),
// and all labels and buttons before showStep(), which writes to them. The destructor still calls
// the host, so the host has to outlive the window.
LoopCheckWindow::LoopCheckWindow(LoopCheckHost& host, QWidget* console, const QString& settingsPath)
    : QWidget(console, Qt::Window), host_(host), settings_(settingsPath), procedure_(host, *this) {
  // Asked both for an expired reference and for files about to be replaced. No is the default
  // button, so a stray Enter neither starts a check nor overwrites a report.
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
  // The range is set before the value because a QSpinBox clamps to the range it has: within the
  // initial 0 to 99, a value of 500 would become 99.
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
  // The rule holds a share of the tolerance and the box shows percent: a share of 0.5 appears as
  // 50, and ruleFromFields() divides by 100 again.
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
    // A scratch header carries the stored values to the fields; the record's own header is filled
    // only when a check starts.
    ReportHeader remembered;
    settings_.load(remembered);
    engineerEdit->setText(q(remembered.engineer));
    reportForm->fill(remembered);
  }

  buildSetup();
  layout->addWidget(setupTable);

  auto* loops = new QHBoxLayout;
  for (int n = 1; n <= kRelays; ++n) {
    // Relays count from 1 and inputs from 0, so relay n is paired with input n-1 (DO1 with DI0),
    // and its box sits at index n-1.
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
  connect(stopButton, &QPushButton::clicked, this, &LoopCheckWindow::stop);
  connect(exportButton, &QPushButton::clicked, this, &LoopCheckWindow::exportWithDialog);
  connect(asLeftButton, &QPushButton::clicked, this, &LoopCheckWindow::asLeftWithDialog);
  connect(&pace_, &QTimer::timeout, this, &LoopCheckWindow::tick);
  showStep();
  resize(760, 820);
}

// The timer stops first so that no tick reaches a procedure being given up. A running check is
// abandoned, and the host is then released here: it must not keep a watcher that is going away,
// nor go on holding the operator's sends.
LoopCheckWindow::~LoopCheckWindow() {
  pace_.stop();
  if (!running()) return;
  procedure_.abandon();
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
  // Room for every channel row at 22 pixels plus the header, so the table needs no vertical
  // scrolling; the row height above and this sum must change together.
  setupTable->setFixedHeight(22 * kAnalogChannels + setupTable->horizontalHeader()->sizeHint().height() + 4);
}

// Replaces whatever was typed in the table and the loopback boxes. It runs at construction with
// the defaults and again in loadAsFound(), so that a retest begins with the setup of the earlier
// check.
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

// Turns the typed table into Results, channel by channel, and stops at the first bad entry with
// its reason in `why`. By then `results` may be half filled, so a caller must throw it away on
// false. Channels marked as skipped are checked too and must still hold a valid setup.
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
    // Used without a null check, because fillSetup() has made a skip item for each channel.
    s.skipped = setupTable->item(ch, kSkipColumn)->checkState() == Qt::Checked;
    // A high limit equal to the low one is refused as well, because errors are later divided by
    // the span: 4 to 20 mA gives 16, but 20 to 20 would give 0.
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
    // The tests above catch entries that cannot be read or are plainly out of order;
    // setupProblem() looks at the channel's setup as a whole, and an empty answer means it found
    // nothing.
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

// Only the band changes its unit on the way, from percent to share: 25 in the box becomes 0.25.
DecisionRule LoopCheckWindow::ruleFromFields() const {
  DecisionRule rule;
  rule.readIntervalMs = intervalSpin->value();
  rule.stableReads = stableReadsSpin->value();
  rule.stabilityBandShare = bandSpin->value() / 100.0;
  rule.settleMs = settleSpin->value();
  rule.noAnswerMs = noAnswerSpin->value();
  return rule;
}

// start() copies the fields once, so an edit during a run would show values that the record does
// not hold. Locking them keeps the two in step until released() opens them again.
void LoopCheckWindow::holdFields(bool held) {
  for (QWidget* field :
       std::initializer_list<QWidget*>{engineerEdit, serialEdit, notesEdit, reportForm, intervalSpin, stableReadsSpin,
                                       settleSpin, bandSpin, noAnswerSpin, setupTable}) {
    field->setEnabled(!held);
  }
  for (QCheckBox* box : loopbackBoxes) box->setEnabled(!held);
}

void LoopCheckWindow::closeEvent(QCloseEvent* event) {
  if (running()) stop();
  QWidget::closeEvent(event);
}

// Whatever can refuse the start comes before the host is taken over: the port, the setup, then the
// report header, which is last because it uses up a report number. A refusal leaves its reason in
// the prompt.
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
  LoopCheck& check = procedure_.record();
  const std::string serial = serialEdit->text().toStdString();
  QString note;
  // The as-found record belongs to the unit it was taken on.
  if (check.asFound &&
      ((!asFoundSerial_.empty() && serial != asFoundSerial_) || host_.unitAddress() != asFoundAddress_)) {
    // The serial is compared only if one was known at loading, but the address must match in
    // either case: a record loaded at address 3 is dropped when the unit is now at address 5. The
    // origin goes too, so that it does not outlive its record.
    check.asFound.reset();
    check.asFoundOrigin.reset();
    note = QStringLiteral("调整前结果属于另一台装置，不再对照");
  }
  ReportHeader& header = check.header;
  header.address = host_.unitAddress();
  header.port = host_.portName();
  header.settings = host_.portSettings();
  header.engineer = engineerEdit->text().toStdString();
  header.serialNumber = serial;
  header.notes = notesEdit->toPlainText().toStdString();
  header.rule = ruleFromFields();
  resultTable->setRowCount(0);
  // Events left over from an earlier run must not be judged against the steps of the new one.
  events_.clear();
  // The hold, the watcher, the locked fields and the timer are all in place before
  // procedure_.start(), so callbacks made inside it find the window ready, and a run that ended at
  // once could still be undone by released().
  host_.holdOperatorSends(true);
  host_.watchTraffic(this);
  holdFields(true);
  pace_.start(header.rule.readIntervalMs);
  procedure_.start(results);
  // Written after procedure_.start(), because callbacks made inside it may set or clear the same
  // label.
  if (!note.isEmpty()) readingLabel->setText(note);
}

void LoopCheckWindow::stop() { procedure_.stop(); }

void LoopCheckWindow::tick() { procedure_.tick(); }

// The counterpart of the takeover in start(): whatever is taken or locked there has to be given
// back here.
void LoopCheckWindow::released() {
  pace_.stop();
  host_.watchTraffic(nullptr);
  host_.holdOperatorSends(false);
  holdFields(false);
}

// showStep() comes first, since the reasons are appended in brackets to the prompt it writes. A
// stop and both kinds of failure can be present together, and each then gets its own part.
void LoopCheckWindow::ended() {
  showStep();
  const LoopCheckProcedure::Ending& ending = procedure_.ending();
  QStringList why;
  if (ending.stopped) why << QStringLiteral("已停止");
  for (const auto& failure : {ending.failure, ending.safeOffFailure}) {
    if (failure) why << QStringLiteral("通信失败：") + QString::fromLocal8Bit(failure->c_str());
  }
  if (!why.isEmpty()) {
    promptLabel->setText(promptLabel->text() + QStringLiteral("（") + why.join(QStringLiteral("，")) +
                         QStringLiteral("）"));
  }
  emit stepChanged();
  emit finished();
}

void LoopCheckWindow::stepEntered() {
  showStep();
  emit stepChanged();
}

void LoopCheckWindow::bytesArrived() noexcept { procedure_.bytesArrived(); }

// Only picks out the answers that concern the procedure and queues them. An exception leaving a
// noexcept method would end the program, so one thrown here, by a failed allocation for example,
// is caught and the waiting events are dropped.
void LoopCheckWindow::dataReceived(const Bytes& data, const Answer& answer) noexcept {
  try {
    const std::optional<LoopCheckProcedure::Event> event = procedure_.eventFor(data, answer);
    if (!event) return;
    events_.push_back(*event);
    // Handled once the console is done with this answer: a watcher sends nothing meanwhile.
    QMetaObject::invokeMethod(this, &LoopCheckWindow::handleEvents, Qt::QueuedConnection);
  } catch (...) {
    events_.clear();
  }
}

// Works the queue off in order of arrival. Should handling an event let the event loop run, a
// second queued call can arrive in the middle; handling_ turns it away, and the outer loop picks
// up what was added. One call may do the work of several, and the later ones then find the queue
// empty.
void LoopCheckWindow::handleEvents() {
  if (handling_) return;
  handling_ = true;
  while (!events_.empty()) {
    // Copied and taken off first, so that the queue may grow or be cleared while the event is
    // being handled.
    const LoopCheckProcedure::Event event = events_.front();
    events_.pop_front();
    procedure_.handle(event);
  }
  handling_ = false;
}

void LoopCheckWindow::relayEchoed(int relay, std::int64_t echoMs) {
  readingLabel->setText(QStringLiteral("继电器%1 回显 %2 ms，等待读回…").arg(relay).arg(echoMs));
}

// The error is reading minus target, so a reading that is too high shows as positive. Its
// percentage is of the channel's span, not of the reading: 12.04 mA against 12 mA on a span of 16
// mA is 0.04 / 16 * 100 = 0.25 %.
void LoopCheckWindow::analogRead(float readingMa, const CaptureStatus& status) {
  const Step& s = step();
  const AnalogChannel& channel = check().results.analog[static_cast<std::size_t>(s.channel)];
  const double error = static_cast<double>(readingMa) - s.targetMa;
  readingLabel->setText(QStringLiteral("读数 %1 mA　误差 %2 mA（%3 %量程）　%4")
                            .arg(ma(readingMa), ma(error), percentOfSpan(error / channel.setup.spanMa() * 100.0),
                                 q(captureText(status))));
}

void LoopCheckWindow::digitalRead(int value, Contact contact) {
  readingLabel->setText(QStringLiteral("DI%1 = %2（%3）")
                            .arg(step().channel)
                            .arg(value)
                            .arg(contact == Contact::Closed ? QStringLiteral("闭合")
                                 : contact == Contact::Open ? QStringLiteral("断开")
                                                            : QStringLiteral("不是 0 或 1，不判定")));
}

// The input and the wanted state are taken from step(), so this has to be called before the
// procedure moves on to the next one.
void LoopCheckWindow::contactTaken(int value, std::int64_t tookMs) {
  const Step& s = step();
  addResultRow({QStringLiteral("DI%1").arg(s.channel), s.close ? QStringLiteral("闭合") : QStringLiteral("断开"),
                QString::number(s.close ? 1 : 0), QString::number(value), QString(),
                QStringLiteral("用时 %1 ms").arg(tookMs), QStringLiteral("合格")},
               true);
}

// Shows one switching of one relay, from the half of its RelayCheck that the current step names.
// readState and confirmedMs are read without a check, so both must be set before this is called;
// echoMs and loopState may be missing.
void LoopCheckWindow::relayJudged() {
  const int n = step().channel;
  const bool on = step().relayOn;
  const RelayCheck& relay = check().results.relays[static_cast<std::size_t>(n - 1)];
  const RelayStep& s = on ? relay.switchOn : relay.switchOff;
  const bool pass = s.passes(relay.loopback);
  QString reading = QStringLiteral("DO%1=%2").arg(n).arg(*s.readState ? 1 : 0);
  if (s.loopState) reading += QStringLiteral(" DI%1=%2").arg(n - 1).arg(*s.loopState ? 1 : 0);
  QString result = pass ? QStringLiteral("合格") : QStringLiteral("不合格");
  // Marks the failure in which the unit echoed the command but the output read back is not in the
  // commanded state. If the output is right and only the loopback fails, no remark is added. A
  // missing echo is noted whatever the verdict.
  if (!pass && s.echoMs && *s.readState != s.on) result += QStringLiteral("（有回显但未动作）");
  if (!s.echoMs) result += QStringLiteral("（无回显）");
  addResultRow(
      {QStringLiteral("DO%1").arg(n), on ? QStringLiteral("开") : QStringLiteral("关"), QString::number(on ? 1 : 0),
       reading, s.echoMs ? QStringLiteral("回显 %1 ms").arg(*s.echoMs) : QStringLiteral("无回显"),
       QStringLiteral("%1 ms").arg(*s.confirmedMs), result},
      pass);
}

namespace {

// "↑ 50 %": the point's direction and percent.
QString pointName(const PlanPoint& plan) {
  // The last % has no digit after it, so arg() leaves it in the text as the percent sign.
  return QStringLiteral("%1 %2 %")
      .arg(plan.direction == Direction::Up ? QStringLiteral("↑") : QStringLiteral("↓"))
      .arg(plan.percent);
}

}  // namespace

// readingMa must be set before this is called. The marks for a reading taken by hand and for a
// repeated one are independent, so one point can carry both.
void LoopCheckWindow::pointTaken(int channel, int index) {
  const AnalogChannel& ai = check().results.analog[static_cast<std::size_t>(channel)];
  const AnalogPoint& point = ai.points[static_cast<std::size_t>(index)];
  const bool pass = point.passes(ai.setup);
  QString taken = ma(*point.readingMa);
  if (point.byHand) taken += QStringLiteral("（手动）");
  if (point.how == Taken::Repeat) taken += QStringLiteral("（重测）");
  addResultRow(
      {QStringLiteral("AIN%1").arg(channel), pointName(point.plan), ma(point.plan.targetMa), taken, ma(point.errorMa()),
       percentOfSpan(point.errorPct(ai.setup)), pass ? QStringLiteral("合格") : QStringLiteral("不合格")},
      pass);
}

// The table only grows during a run: the earlier row stays, and this one says that its reading was
// replaced. Passing true merely keeps the row from turning red; it is no verdict on the old
// reading.
void LoopCheckWindow::pointReplaced(int channel, const AnalogPoint& old) {
  addResultRow({QStringLiteral("AIN%1").arg(channel), pointName(old.plan), ma(old.plan.targetMa), ma(*old.readingMa),
                QString(), QString(), QStringLiteral("已被重测替换")},
               true);
}

// Outside an analog step the press is ignored without a message; within one, a refusal is
// explained in the label.
void LoopCheckWindow::recordByHand() {
  if (step().phase != Phase::Analog) return;
  if (!procedure_.recordByHand()) readingLabel->setText(QStringLiteral("没有新的读数，不能记录"));
}

void LoopCheckWindow::confirmSignal() {
  if (procedure_.confirmSignal()) readingLabel->setText(QStringLiteral("已确认信号源已设定，等待稳定…"));
}

void LoopCheckWindow::repeatPoint() { procedure_.repeatPoint(); }

// Any phase that is neither analog nor digital is named as a relay, so the name means something
// only during a channel's step.
QString LoopCheckWindow::stepName() const {
  const Step& s = step();
  return s.phase == Phase::Analog    ? QStringLiteral("AIN%1").arg(s.channel)
         : s.phase == Phase::Digital ? QStringLiteral("DI%1").arg(s.channel)
                                     : QStringLiteral("DO%1").arg(s.channel);
}

// A cancelled dialog, a blank answer and an unset askSkipReason all leave the channel in the
// check, so a skip cannot be recorded without its reason.
void LoopCheckWindow::skipChannel() {
  if (!procedure_.working()) return;
  const std::optional<QString> asked = askSkipReason ? askSkipReason(stepName()) : std::nullopt;
  if (!asked || asked->trimmed().isEmpty()) {
    readingLabel->setText(QStringLiteral("跳过需要写明原因"));
    return;
  }
  procedure_.skip(asked->trimmed().toStdString());
}

void LoopCheckWindow::skipped(const std::string& reason) {
  addResultRow(
      {stepName(), QString(), QString(), QString(), QString(), QString(), QStringLiteral("跳过：") + q(reason)}, true);
}

void LoopCheckWindow::showPause() {
  promptLabel->setText(QStringLiteral("无应答：检查接线和装置，收到应答后继续"));
  readingLabel->setText(QStringLiteral("无应答"));
  recordButton->setEnabled(false);
}

// Rebuilds the prompt and the state of every button from the procedure's present step, so it needs
// no memory of the step before. readingLabel is left alone except when idle, done or paused, which
// keeps the last reading in view from step to step. showPause() comes last because it overrides
// the step's own prompt.
void LoopCheckWindow::showStep() {
  const Step& s = step();
  QString prompt;
  switch (s.phase) {
    case Phase::Idle: prompt = QStringLiteral("设置好各通道后按“开始”"); break;
    case Phase::Analog: prompt = QStringLiteral("请将 AIN%1 输入设为 %2 mA").arg(s.channel).arg(ma(s.targetMa)); break;
    case Phase::Digital:
      // The register reads 1 for a closed contact; the main panel's LED is dark then.
      prompt = QStringLiteral("请%1 DI%2 触点")
                   .arg(s.close ? QStringLiteral("闭合") : QStringLiteral("断开"))
                   .arg(s.channel);
      break;
    case Phase::Relay:
      prompt = QStringLiteral("继电器%1%2：等待装置确认")
                   .arg(s.channel)
                   .arg(s.relayOn ? QStringLiteral("开") : QStringLiteral("关"));
      break;
    case Phase::SafeOff: prompt = QStringLiteral("正在关断继电器%1…").arg(s.channel); break;
    case Phase::Done: {
      prompt = QStringLiteral("回路测试结束：") + q(verdictText(check().results.unitVerdict()));
      QStringList left;
      for (int n = 1; n <= kRelays; ++n) {
        const RelayCheck& relay = check().results.relays[static_cast<std::size_t>(n - 1)];
        // A relay is listed if leftOn is true, or if it is false but not confirmed. A confirmed
        // false is left out, and so is a relay whose leftOn is empty.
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
  const bool analog = s.phase == Phase::Analog;
  const bool working = procedure_.working();
  startButton->setEnabled(!running());
  asLeftButton->setEnabled(!running());
  recordButton->setEnabled(analog && !paused());
  confirmButton->setEnabled(analog);
  repeatButton->setEnabled(procedure_.canRepeat());
  skipButton->setEnabled(working);
  stopButton->setEnabled(working);
  exportButton->setEnabled(s.phase == Phase::Done);
  if (s.phase == Phase::Idle) readingLabel->clear();
  if (paused()) showPause();
}

// The result text has to be the last cell, because that is the one coloured red when `pass` is
// false. Callers give seven cells, one for each column, with empty texts for what does not apply.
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

// The counts and the verdict are taken fresh from the Results on each call, so the label keeps no
// tally that could drift from the record.
void LoopCheckWindow::updateVerdict() {
  const Results& r = check().results;
  verdictLabel->setText(QStringLiteral("已记录 %1 点　不合格通道 %2　不合格继电器 %3　整机：%4")
                            .arg(r.pointsTaken())
                            .arg(r.failedChannels())
                            .arg(r.failedRelays())
                            .arg(q(verdictText(r.unitVerdict()))));
}

// Works on a copy until nothing can refuse any more, so a bad form or a declined question leaves
// the record's header untouched and uses no report number. The copy starts from the present
// header, so what the form does not set keeps its value.
bool LoopCheckWindow::prepareReportHeader(QString& why) {
  ReportHeader& header = procedure_.record().header;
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
  // The record is used again for each check, and the end time of the last one must not show up in
  // the new one.
  header.ended.reset();
  header.rule.readIntervalMs = intervalSpin->value();
  header.rule.stableReads = stableReadsSpin->value();
  const std::string stem = reportNumberStem(header.serialNumber, now);
  // The number is counted in the settings file as soon as it is given, so a check that is stopped
  // halfway has still used it up and the next one gets another.
  header.reportNumber = makeReportNumber(stem, settings_.nextSequence(stem));
  settings_.save(header);
  return true;
}

// Builds all the contents in memory before anything is written, so a PDF that cannot be made
// leaves the disk untouched. An empty path leaves that file out. writeWholeFiles() gets the files
// in one call, and its empty answer means success.
bool LoopCheckWindow::exportReport(const QString& pdfPath, const QString& csvPath, const QString& jsonPath,
                                   QString* error) {
  std::vector<FileContent> files;
  if (!pdfPath.isEmpty()) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    bool painted = false;
    {
      // The inner block ends the writer's life before `bytes` is used, so whatever it writes on
      // closing is in the buffer by then.
      QPdfWriter writer(&buffer);
      writer.setPageSize(QPageSize(QPageSize::A4));
      writer.setPageMargins(QMarginsF(15, 12, 15, 12), QPageLayout::Millimeter);
      writer.setTitle(QStringLiteral("KQT5706 回路测试报告 ") + q(check().header.reportNumber));
      writer.setCreator(QStringLiteral("KQT5706 RTU串口测试"));
      static_cast<void>(printReport(reportContent(check()), writer, font(), &painted));
    }
    if (!painted) {
      if (error) *error = QStringLiteral("无法写入 %1：无法生成PDF").arg(QFileInfo(pdfPath).fileName());
      return false;
    }
    files.push_back({fsPath(pdfPath), bytes.toStdString()});
  }
  if (!csvPath.isEmpty()) files.push_back({fsPath(csvPath), csvText(check())});
  if (!jsonPath.isEmpty()) files.push_back({fsPath(jsonPath), reportJson(check()).toStdString()});
  const std::string failure = writeWholeFiles(files, writer_);
  if (failure.empty()) return true;
  if (error) *error = q(failure);
  return false;
}

// Derives three paths that share folder and stem from one chosen name. With the folder /a, the
// name check gives /a/check.pdf, /a/check.csv and /a/check.json; an absolute name ignores the
// folder.
std::optional<LoopCheckWindow::ExportPaths> LoopCheckWindow::exportPaths(const QString& chosen, const QString& folder,
                                                                         QString* why) {
  QString name = chosen.trimmed();
  // The file dialog takes a name in quotes for a list of one; the quotes are no part of it.
  if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
    name = name.mid(1, name.size() - 2).trimmed();
  const QString fileName = QFileInfo(name).fileName();
  // A quote still in the name is what a list of several files looks like. A name ending in a slash
  // has no file part, and a bare .pdf would leave an empty stem.
  if (fileName.contains(QLatin1Char('"')) || fileName.isEmpty() || fileName == QStringLiteral(".pdf")) {
    if (why) *why = QStringLiteral("文件名不对：%1").arg(chosen);
    return std::nullopt;
  }
  if (QFileInfo(name).isRelative()) name = QDir(folder).filePath(name);
  // Another ending is kept and .pdf added, so check.csv becomes check.csv.pdf. An ending of .pdf
  // or .PDF stays, and cutting four characters then gives the stem in every case.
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
  // One question names all the files that exist, and a No writes none of the three.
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

// The tests run from cheap to costly: open, size, header, body, parse. The record and the fields
// change only after all of them have passed, so a failure leaves results loaded earlier in place.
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
  // The <= allows 16 origin lines and the table header after them: 17 reads of at most 4096 bytes,
  // or 69632 bytes in all. A line that does not begin with # ends the loop, and so does the end of
  // the file, which reads as an empty line.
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
  // Reading goes on from where `head` ended. One byte more than the limit is asked for, so that a
  // file that has grown shows up as too long in the size check below instead of being cut without
  // notice.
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
  // Wrong contents come back as an empty result with the reason in `why`; the catch is for
  // exceptions thrown while parsing.
  try {
    results = parseCsv(text, &why);
    origin = parseCsvOrigin(text);
  } catch (const std::exception&) {
    return fail(QStringLiteral("内存不足"));
  }
  if (!results) return fail(q(why));
  procedure_.record().asFound = *results;
  // An origin with none of these four says nothing of where the results came from, so it is not
  // kept, and one from a file loaded earlier is cleared.
  const bool known =
      !origin.reportNumber.empty() || !origin.engineer.empty() || origin.date || !origin.serialNumber.empty();
  if (known) {
    procedure_.record().asFoundOrigin = origin;
  } else {
    procedure_.record().asFoundOrigin.reset();
  }
  // Remembered for the comparison in start(). A file without a serial is tied to the one now in
  // the field; if that is empty too, only the address is left to tell units apart.
  asFoundSerial_ = !origin.serialNumber.empty() ? origin.serialNumber : serialEdit->text().toStdString();
  asFoundAddress_ = host_.unitAddress();
  // A serial already typed is kept even if it differs from the file's; start() then drops the
  // as-found record.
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
  // The suggested name is the report number, or a general one while no number has been given.
  dialog.selectFile(check().header.reportNumber.empty() ? QStringLiteral("回路测试报告.pdf")
                                                        : q(check().header.reportNumber) + QStringLiteral(".pdf"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  exportTo(dialog.selectedFiles().constFirst(), dialog.directory().absolutePath());
}

// Cancelling changes nothing. On success loadAsFound() has already set the prompt, so only a
// failure is written here.
void LoopCheckWindow::asLeftWithDialog() {
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("调整前的回路测试结果"), QString(),
                                                    QStringLiteral("CSV (*.csv)"));
  if (path.isEmpty()) return;
  QString error;
  if (!loadAsFound(path, &error)) promptLabel->setText(error);
}

}  // namespace kqt::loop
