/*
 * Shows the diagnostics model in a window: the unit's state on top, tabs with line statistics,
 * channels, relays and a trend below, and the recording controls at the bottom. A timer that runs
 * only while the window is shown calls refresh(), which lets the model notice a timeout first and
 * then reads it. The tables are rewritten only when the model's revision has moved, and then only
 * the one in front; switching tabs fills the newly shown one. The cell and label helpers skip
 * values that have not changed. The recorder is shared with its owner, which reports a failed
 * recording through recordingFailed().
 */
#include "ui/diagnostics/diagnosticswindow.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "protocol/numbertext.h"
#include "ui/diagnostics/look.h"
#include "tools/diagnostics/namur.h"

namespace kqt::diag {
namespace {

const QColor kWaiting = unitStateColor(UnitState::Waiting);
const QColor kAlarm(240, 120, 120);
// Shown wherever there is no value yet.
const QString kNone = QStringLiteral("—");

// The order is that of the rows on screen and of kLineLabels; kLineRows comes last and so equals
// the number of rows.
enum LineRow {
  kReadsRow,
  kRelayWritesRow,
  kModeFramesRow,
  kOtherSentRow,
  kDecodedRow,
  kCrcRow,
  kShortRow,
  kExceptionRow,
  kNoAnswerRow,
  kUnrecognisedRow,
  kForeignRow,
  kBytesSentRow,
  kBytesReceivedRow,
  kLastTimeRow,
  kTimeRangeRow,
  kConnectionRow,  // the rows from here on show on a network link only
  kGatewayPathRow,
  kGatewayTargetRow,
  kLineRows
};

// Indexed by LineRow. A row added there needs its label at the same place here, or the labels
// after it name the wrong figures.
const char* const kLineLabels[kLineRows] = {
    "读取请求",      "继电器写请求",   "工作模式帧",        "其他发送",         "已解码应答",
    "CRC校验失败！", "数据长度错误！", "异常应答",          "无应答",           "未识别数据",
    "非本站应答",    "发送字节",       "接收字节",          "响应时间（最近）", "响应时间（最小/平均/最大）",
    "网络连接",      "网关路径不可用", "网关目标设备无响应"};

// What the response-time rows measure, as the bus overview and the scan do.
const QString kResponseTimeMeaning =
    QStringLiteral("从请求的最后一个字节离开线路（写出时刻加请求在该波特率和格式下的线路时间）到应答的第一个字节");

// The order must match the headers given to newTable in buildChannelTab.
enum ChannelColumn { kChannelName, kValue, kMinimum, kMaximum, kBand, kChanges, kLastChange, kChannelColumns };
// The order must match the headers in buildRelayTab. The relay's name is the row header there, so
// it has no column here.
enum RelayColumn {
  kCommanded,
  kCommandedAt,
  kConfirmed,
  kConfirmedAt,
  kSource,
  kWrittenBack,
  kWrittenBackAt,
  kRelayColumns
};

// The channel table holds AI in rows 0 to 7, DI in 8 to 11 and DO in 12 to 15.
constexpr int kFirstInputRow = 8;
constexpr int kFirstOutputRow = 12;

QString millisText(const std::optional<Millis>& time) {
  return time ? QStringLiteral("%1 ms").arg(time->count()) : kNone;
}

// Takes the decimal sign from the system's locale, whatever default locale the application has
// set.
NumberFormat systemNumbers() { return {QLocale::system().decimalPoint().toStdString()}; }

QString valueText(const std::optional<float>& value, const NumberFormat& format) {
  return value ? QString::fromStdString(loopCurrentText(*value, format)) : kNone;
}

// Two upper-case hex digits: 10 becomes "0A". The raw byte is shown, so a value other than 0 or 1
// stays visible.
QString byteText(const std::optional<std::uint8_t>& value) {
  return value ? QStringLiteral("%1").arg(*value, 2, 16, QLatin1Char('0')).toUpper() : kNone;
}

// Only 1 and 0 have a word; another value is shown as it came, in hex, so 5 reads "05".
QString relayText(std::optional<unsigned> value) {
  if (!value) return kNone;
  if (*value == 1) return QStringLiteral("开");
  if (*value == 0) return QStringLiteral("关");
  return QStringLiteral("%1").arg(*value, 2, 16, QLatin1Char('0')).toUpper();
}

// A read-only table with fixed row heights that cannot be selected or focused.
QTableWidget* newTable(int rows, const QStringList& headers, QWidget* parent) {
  auto* table = new QTableWidget(rows, headers.size(), parent);
  table->setHorizontalHeaderLabels(headers);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->setFocusPolicy(Qt::NoFocus);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
  for (int row = 0; row < rows; ++row) {
    // A QTableWidget starts without items, and setCell, setRowColor and fitTimeColumns use item()
    // without a null check, so each cell gets one here.
    for (int column = 0; column < headers.size(); ++column) table->setItem(row, column, new QTableWidgetItem);
  }
  return table;
}

// The columns that show a time keep the room of the widest time; the others share the rest. A
// table narrower than that scrolls rather than cut a time short.
void fitTimeColumns(QTableWidget* table, std::initializer_list<int> timeColumns) {
  QHeaderView* header = table->horizontalHeader();
  // This call applies to every column, so it has to come before the Fixed mode of the time
  // columns, which it would otherwise undo.
  header->setSectionResizeMode(QHeaderView::Stretch);
  for (const int column : timeColumns) {
    // Measured by the table's own delegate, padding included, on a time of the widest digits.
    QTableWidgetItem* cell = table->item(0, column);
    // Row 0 is borrowed for the measurement and gets its text back afterwards, so the table needs
    // at least one row.
    const QString shown = cell->text();
    cell->setText(QStringLiteral("00:00:00.000"));
    // QTableView makes this method protected while its base class has it public; the cast allows
    // the call, which still runs the table's own version.
    const int timeWidth = static_cast<const QAbstractItemView*>(table)->sizeHintForColumn(column);
    cell->setText(shown);
    header->setSectionResizeMode(column, QHeaderView::Fixed);
    // The header may be wider than the time below it, so the larger of the two counts.
    header->resizeSection(column, std::max(timeWidth, header->sectionSizeHint(column)));
  }
}

// Unchanged texts and colours are left alone, so nothing repaints for them.
void setCell(QTableWidget* table, int row, int column, const QString& text) {
  QTableWidgetItem* item = table->item(row, column);
  if (item->text() != text) item->setText(text);
}

void setRowColor(QTableWidget* table, int row, const QColor& color) {
  for (int column = 0; column < table->columnCount(); ++column) {
    QTableWidgetItem* item = table->item(row, column);
    // An item without a background reports the default brush's colour, black, so the first white
    // is still set.
    if (item->background().color() != color) item->setBackground(color);
  }
}

// The colour shows only while the label fills its own background, which is up to the caller.
void setLabelColor(QLabel* label, const QColor& color) {
  QPalette pal = label->palette();
  if (pal.color(QPalette::Window) == color) return;
  pal.setColor(QPalette::Window, color);
  label->setPalette(pal);
}

}  // namespace

// Builds the widgets once and fills them at the end; refresh() touches the labels, the tabs and
// the trend, so it cannot run earlier. The timer is only prepared here, and showEvent starts it.
DiagnosticsWindow::DiagnosticsWindow(DiagnosticsModel& model, CsvRecorder& recorder, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model), recorder_(recorder) {
  setWindowTitle(QStringLiteral("通信诊断"));

  auto* layout = new QVBoxLayout(this);
  auto* head = new QHBoxLayout;
  stateLabel = new QLabel(this);
  stateLabel->setAutoFillBackground(true);
  stateLabel->setAlignment(Qt::AlignCenter);
  QFont big = stateLabel->font();
  big.setPixelSize(22);
  big.setBold(true);
  stateLabel->setFont(big);
  // Room for the longest state word, whatever the word now: the layout never squeezes it.
  int widest = 120;
  for (const UnitState state :
       {UnitState::PortClosed, UnitState::Waiting, UnitState::Online, UnitState::OnlineSlow, UnitState::NoAnswer}) {
    // The text's width plus one average character on either side, and never less than the 120
    // pixels set above.
    widest = std::max(widest, stateLabel->fontMetrics().horizontalAdvance(QString::fromUtf8(unitStateText(state))) +
                                  2 * stateLabel->fontMetrics().averageCharWidth());
  }
  stateLabel->setMinimumWidth(widest);
  stateDetail = new QLabel(this);
  // The slow unit's explanation is long: it wraps rather than widen the window.
  stateDetail->setWordWrap(true);
  ageLabel = new QLabel(this);
  openFailureLabel = new QLabel(this);
  openFailureLabel->setWordWrap(true);
  openFailureLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Stays hidden until setOpenFailure brings a reason.
  openFailureLabel->hide();
  auto* words = new QVBoxLayout;
  words->addWidget(stateDetail);
  words->addWidget(ageLabel);
  words->addWidget(openFailureLabel);
  head->addWidget(stateLabel);
  head->addLayout(words, 1);
  layout->addLayout(head);

  tabs = new QTabWidget(this);
  tabs->addTab(buildLineTab(), QStringLiteral("线路统计"));
  tabs->addTab(buildChannelTab(), QStringLiteral("通道状态"));
  tabs->addTab(buildRelayTab(), QStringLiteral("继电器"));
  tabs->addTab(buildTrendTab(), QStringLiteral("趋势"));
  layout->addWidget(tabs, 1);
  // Connected only after the tabs are added: adding the first one already emits currentChanged,
  // when the other tables do not exist yet. A tab coming to the front may have missed revisions,
  // so it is filled at once, and the trend is painted without waiting for its next due time.
  connect(tabs, &QTabWidget::currentChanged, this, [this] {
    refreshTable();
    if (trend->isVisible()) trend->setSamples(&model_.trend(), model_.now());
  });

  auto* record = new QHBoxLayout;
  recordButton = new QPushButton(QStringLiteral("开始记录…"), this);
  recordLabel = new QLabel(this);
  // The text is shown literally, so characters in it that look like markup are not interpreted.
  recordLabel->setTextFormat(Qt::PlainText);
  recordLabel->setWordWrap(true);
  record->addWidget(recordButton);
  record->addWidget(recordLabel, 1);
  layout->addLayout(record);
  connect(recordButton, &QPushButton::clicked, this, &DiagnosticsWindow::onRecordClicked);

  // Held in a replaceable function, so another source can supply the file name. The dialog returns
  // an empty string when cancelled, which onRecordClicked takes as "do nothing".
  askForFile = [this](const QString& suggested) {
    return QFileDialog::getSaveFileName(this, QStringLiteral("开始记录…"), suggested, QStringLiteral("CSV (*.csv)"));
  };

  refreshTimer = new QTimer(this);
  refreshTimer->setInterval(kRefreshInterval);
  connect(refreshTimer, &QTimer::timeout, this, &DiagnosticsWindow::refresh);
  resize(640, 560);
  refresh();
}

QWidget* DiagnosticsWindow::buildLineTab() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  lineTable = newTable(kLineRows, {QStringLiteral("项目"), QStringLiteral("数值")}, page);
  // The labels never change, so they are written once; refreshLine fills only column 1.
  for (int row = 0; row < kLineRows; ++row) lineTable->item(row, 0)->setText(QString::fromUtf8(kLineLabels[row]));
  // Hidden until refreshLine finds the model on a network link.
  for (const int row : {kConnectionRow, kGatewayPathRow, kGatewayTargetRow}) lineTable->setRowHidden(row, true);
  for (const int row : {kLastTimeRow, kTimeRangeRow}) {
    for (int column = 0; column < lineTable->columnCount(); ++column) {
      lineTable->item(row, column)->setToolTip(kResponseTimeMeaning);
    }
  }
  lineTable->verticalHeader()->hide();
  lineTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  lineTable->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(lineTable, 1);

  auto* controls = new QHBoxLayout;
  controls->addWidget(new QLabel(QStringLiteral("应答超时"), page));
  timeoutBox = new QSpinBox(page);
  // The range comes before the value because a new spin box only goes up to 99: a timeout of 1000
  // would be cut down to that.
  timeoutBox->setRange(50, 60000);
  timeoutBox->setSingleStep(100);
  timeoutBox->setSuffix(QStringLiteral(" ms"));
  timeoutBox->setValue(static_cast<int>(model_.answerTimeout().count()));
  controls->addWidget(timeoutBox);
  controls->addStretch(1);
  clearButton = new QPushButton(QStringLiteral("清零"), page);
  controls->addWidget(clearButton);
  layout->addLayout(controls);
  // Connected after setValue, so showing the model's timeout does not write it back. From here on,
  // a change in the box takes effect in the model at once.
  connect(timeoutBox, qOverload<int>(&QSpinBox::valueChanged), this,
          [this](int ms) { model_.setAnswerTimeout(Millis(ms)); });
  connect(clearButton, &QPushButton::clicked, this, [this] {
    model_.resetStatistics();
    // Shows the zeros right away instead of at the next timer tick.
    refresh();
  });
  return page;
}

QWidget* DiagnosticsWindow::buildChannelTab() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  // 8 analogue inputs, 4 digital inputs and 4 relay outputs make the 16 rows.
  channelTable =
      newTable(16,
               {QStringLiteral("通道"), QStringLiteral("数值"), QStringLiteral("最小"), QStringLiteral("最大"),
                QStringLiteral("状态"), QStringLiteral("变化次数"), QStringLiteral("最后变化")},
               page);
  channelTable->verticalHeader()->hide();
  for (int k = 0; k < 8; ++k) channelTable->item(k, kChannelName)->setText(QStringLiteral("AI%1").arg(k));
  for (int k = 0; k < 4; ++k) {
    // Inputs are named from 0 and relay outputs from 1, so row 8 is DI0 and row 12 is DO1.
    channelTable->item(kFirstInputRow + k, kChannelName)->setText(QStringLiteral("DI%1").arg(k));
    channelTable->item(kFirstOutputRow + k, kChannelName)->setText(QStringLiteral("DO%1").arg(k + 1));
  }
  fitTimeColumns(channelTable, {kLastChange});
  layout->addWidget(channelTable);
  return page;
}

QWidget* DiagnosticsWindow::buildRelayTab() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  relayTable =
      newTable(4,
               {QStringLiteral("命令"), QStringLiteral("命令时间"), QStringLiteral("确认"), QStringLiteral("确认时间"),
                QStringLiteral("确认来源"), QStringLiteral("回写"), QStringLiteral("回写时间")},
               page);
  // The rows are named in the vertical header, which therefore stays visible here, unlike in the
  // other two tables.
  relayTable->setVerticalHeaderLabels({"DO1", "DO2", "DO3", "DO4"});
  // Needs the headers and items that newTable has made, since it measures both.
  fitTimeColumns(relayTable, {kCommandedAt, kConfirmedAt, kWrittenBackAt});
  layout->addWidget(relayTable);
  auto* note = new QLabel(QStringLiteral("命令：操作员最后的继电器命令（按钮或手动拨动开关）；"
                                         "回写：读取到的状态与开关不同时，控制台写回的状态；"
                                         "确认：设备的回显或下一次读取。确认与命令两次读取后仍不一致的显示为红色。"),
                          page);
  note->setWordWrap(true);
  layout->addWidget(note);
  layout->addStretch(1);
  return page;
}

QWidget* DiagnosticsWindow::buildTrendTab() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* controls = new QHBoxLayout;
  spanBox = new QComboBox(page);
  // The second argument is the span in minutes, stored as the entry's data and read back when the
  // choice changes.
  spanBox->addItem(QStringLiteral("1 分钟"), 1);
  spanBox->addItem(QStringLiteral("10 分钟"), 10);
  spanBox->addItem(QStringLiteral("60 分钟"), 60);
  // Chosen before the signal is connected and before the view exists, so TrendView is not told:
  // its own starting span has to agree with this entry.
  spanBox->setCurrentIndex(1);
  controls->addWidget(spanBox);
  for (int k = 0; k < 8; ++k) {
    auto* box = new QCheckBox(QStringLiteral("AI%1").arg(k), page);
    box->setChecked(true);
    // The icon has the colour of the channel's curve, so the check boxes serve as the legend too.
    QPixmap swatch(12, 12);
    swatch.fill(TrendView::channelColor(k));
    box->setIcon(QIcon(swatch));
    legend[static_cast<std::size_t>(k)] = box;
    controls->addWidget(box);
  }
  controls->addStretch(1);
  layout->addLayout(controls);
  trend = new TrendView(page);
  layout->addWidget(trend, 1);
  // Goes by the entry's data, not its index, so spans can be added or reordered freely: the entry
  // for 10 minutes passes on 10, wherever it stands.
  connect(spanBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int index) { trend->setSpan(std::chrono::minutes(spanBox->itemData(index).toInt())); });
  for (int k = 0; k < 8; ++k) {
    // k is captured by value because the loop variable is gone by the time a box is toggled.
    connect(legend[static_cast<std::size_t>(k)], &QCheckBox::toggled, this,
            [this, k](bool shown) { trend->setChannelShown(k, shown); });
  }
  return page;
}

void DiagnosticsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Refreshed before the timer starts, or old figures would stand until the first tick.
  refresh();
  refreshTimer->start();
}

void DiagnosticsWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Nothing is drawn while the window is hidden; the model does not depend on this timer to take
  // in traffic.
  refreshTimer->stop();
}

void DiagnosticsWindow::refresh() {
  // Must come first: it may end a read as unanswered, which changes both the unit state and the
  // revision read below.
  model_.checkTimeout();
  refreshState();
  refreshRecording();
  const Millis now = model_.now();
  // Only the table in front is kept up to date; the others catch up when they come to the front.
  if (model_.revision() != shownRevision_) {
    shownRevision_ = model_.revision();
    refreshTable();
  }
  // The trend is painted for a new sample once its column has moved on by a pixel; with no new
  // sample, at least once a second, so that the plot moves on with time.
  const std::deque<TrendSample>& samples = model_.trend();
  // -1 stands for an empty trend, so the first sample to arrive differs from it and counts as new.
  const Millis newest = samples.empty() ? Millis(-1) : samples.back().at;
  const Millis sincePaint = now - trendPaintedAt_;
  // With a column time of 200 ms, a new sample is painted 200 ms after the last painting, and
  // without one the plot moves on after 1 s. With a column time of 6 s, both cases wait 6 s.
  const bool due = newest != trendNewest_
                       ? sincePaint >= trend->columnTime()
                       : sincePaint >= std::max<Millis>(trend->columnTime(), std::chrono::seconds(1));
  if (trend->isVisible() && due) {
    // Noted only when really painted. While another tab is in front the time since the last
    // painting keeps growing, so the trend is soon due once it is visible.
    trendPaintedAt_ = now;
    trendNewest_ = newest;
    trend->setSamples(&samples, now);
  }
}

// The parent of each table is its tab page, which is how the page in front is recognised. With the
// trend in front none matches, and nothing is done.
void DiagnosticsWindow::refreshTable() {
  QWidget* front = tabs->currentWidget();
  if (front == lineTable->parentWidget()) refreshLine();
  if (front == channelTable->parentWidget()) refreshChannels();
  if (front == relayTable->parentWidget()) refreshRelays();
}

void DiagnosticsWindow::refreshState() {
  const UnitState state = model_.unitState();
  const QString word = QString::fromUtf8(unitStateText(state));
  if (stateLabel->text() != word) stateLabel->setText(word);
  setLabelColor(stateLabel, unitStateColor(state));
  // While answers arrive the time of the last one would change with every read; it matters
  // once they stop.
  QString detail;
  if (state == UnitState::NoAnswer) {
    detail = QStringLiteral("连续 %1 次无应答，最后有效应答 %2")
                 .arg(model_.noAnswersInRow())
                 .arg(clockText(model_.lastGoodAnswer()));
  } else if (state == UnitState::OnlineSlow) {
    detail = QStringLiteral("连续 %1 次应答到达时上一次读取尚在等待：应答属于哪次读取无法确定，不计响应时间")
                 .arg(model_.untimedAnswersInRow());
  } else if (state == UnitState::PortLent) {
    detail = QStringLiteral(
                 "串口由工具（查找设备、总线总览或回路测试）使用：工具的帧不经过诊断，这段时间不计入统计；"
                 "最后有效应答 %1")
                 .arg(clockText(model_.lastGoodAnswer()));
  } else if (state != UnitState::Online) {
    // Reached when waiting for a first answer or with the port closed. Online leaves the detail
    // empty.
    detail = QStringLiteral("最后有效应答 %1").arg(clockText(model_.lastGoodAnswer()));
  }
  if (stateDetail->text() != detail) stateDetail->setText(detail);
  // In whole seconds: while reads come every half second the text stays as it is.
  const auto age = model_.valuesAge();
  // Whole-number division drops the rest: 2700 ms reads as 2 seconds. Below one second a fixed
  // text is used, so no "0" appears.
  const QString ageText = !age ? QStringLiteral("主窗口尚无读取到的数值")
                          : *age < std::chrono::seconds(1)
                              ? QStringLiteral("主窗口数值不到 1 秒")
                              : QStringLiteral("主窗口数值已有 %1 秒").arg(age->count() / 1000);
  if (ageLabel->text() != ageText) ageLabel->setText(ageText);
}

void DiagnosticsWindow::refreshLine() {
  const LineStatistics& s = model_.statistics();
  // Writes one counter into the value column; setCell leaves it alone when the number is
  // unchanged.
  const auto count = [this](int row, long long n) { setCell(lineTable, row, 1, QString::number(n)); };
  count(kReadsRow, s.sentOf(RequestKind::Read));
  count(kRelayWritesRow, s.sentOf(RequestKind::RelayWrite));
  count(kModeFramesRow, s.sentOf(RequestKind::WorkingMode));
  count(kOtherSentRow, s.sentOf(RequestKind::Other));
  count(kDecodedRow, s.decoded);
  count(kCrcRow, s.crcFailures);
  count(kShortRow, s.tooShort);
  QStringList exceptions;
  for (const auto& [code, n] : s.exceptions) {
    // One entry per exception code, with the code in two hex digits: code 2 seen three times reads
    // "代码 02：3". toUpper is there for the hex letters.
    exceptions << QStringLiteral("代码 %1：%2").arg(code, 2, 16, QLatin1Char('0')).arg(n).toUpper();
  }
  setCell(lineTable, kExceptionRow, 1,
          exceptions.isEmpty() ? QStringLiteral("0") : exceptions.join(QStringLiteral("，")));
  count(kNoAnswerRow, s.noAnswer);
  count(kUnrecognisedRow, s.unrecognised);
  count(kForeignRow, s.foreign);
  count(kBytesSentRow, s.bytesSent);
  count(kBytesReceivedRow, s.bytesReceived);
  setCell(lineTable, kLastTimeRow, 1, millisText(s.responseTimes.last));
  const auto mean = s.responseTimes.meanMillis();
  setCell(lineTable, kTimeRangeRow, 1,
          mean ? QStringLiteral("%1 / %2 / %3 ms")
                     .arg(s.responseTimes.min->count())
                     .arg(std::lround(*mean))
                     .arg(s.responseTimes.max->count())
               : kNone);
  // White has to be set explicitly, so that the row loses its colour once the counter is cleared.
  setRowColor(lineTable, kNoAnswerRow, s.noAnswer > 0 ? kWaiting : QColor(Qt::white));
  const bool network = model_.onNetwork();
  for (const int row : {kConnectionRow, kGatewayPathRow, kGatewayTargetRow}) {
    // Hidden on a network link or visible without one are the two wrong states, and in both the
    // two flags are equal. Only then is the row switched.
    if (lineTable->isRowHidden(row) == network) lineTable->setRowHidden(row, !network);
  }
  // Without a network link the remaining rows are hidden, so they need no values.
  if (!network) return;
  setCell(lineTable, kConnectionRow, 1, QString::fromStdString(model_.connectionText()));
  count(kGatewayPathRow, s.gatewayPathUnavailable);
  count(kGatewayTargetRow, s.gatewayTargetFailed);
}

void DiagnosticsWindow::refreshChannels() {
  const NumberFormat numbers = systemNumbers();
  const auto& ai = model_.analogue();
  for (int k = 0; k < 8; ++k) {
    const AnalogueHealth& channel = ai[static_cast<std::size_t>(k)];
    setCell(channelTable, k, kValue, valueText(channel.value, numbers));
    setCell(channelTable, k, kMinimum, valueText(channel.min, numbers));
    setCell(channelTable, k, kMaximum, valueText(channel.max, numbers));
    // A band can only be told from a value; before the first one the cell shows the dash and the
    // row's colour is not touched.
    if (channel.value) {
      const LoopBand band = loopBand(*channel.value);
      setCell(channelTable, k, kBand, QString::fromUtf8(loopBandText(band)));
      setRowColor(channelTable, k, loopBandColor(band));
    } else {
      setCell(channelTable, k, kBand, kNone);
    }
  }
  // Inputs and outputs have the same three figures and differ only in the row they start at: relay
  // output k = 2 lands in row 14.
  const auto switches = [this](const std::array<SwitchHealth, 4>& group, int firstRow) {
    for (int k = 0; k < 4; ++k) {
      const SwitchHealth& health = group[static_cast<std::size_t>(k)];
      setCell(channelTable, firstRow + k, kValue, byteText(health.state));
      setCell(channelTable, firstRow + k, kChanges, QString::number(health.changes));
      setCell(channelTable, firstRow + k, kLastChange, clockText(health.lastChange));
    }
  };
  switches(model_.digitalInputs(), kFirstInputRow);
  switches(model_.relayOutputs(), kFirstOutputRow);
}

void DiagnosticsWindow::refreshRelays() {
  for (int n = 0; n < 4; ++n) {
    const RelayState& relay = model_.relays()[static_cast<std::size_t>(n)];
    setCell(relayTable, n, kCommanded, relay.commanded ? relayText(*relay.commanded) : kNone);
    setCell(relayTable, n, kCommandedAt, clockText(relay.commandedAt));
    setCell(relayTable, n, kConfirmed, relay.confirmed ? relayText(*relay.confirmed) : kNone);
    setCell(relayTable, n, kConfirmedAt, clockText(relay.confirmedAt));
    // The order of the tests matters: without a confirmation there is no source, and whether the
    // echo belongs to a write-back is asked only when the confirmation came by echo.
    setCell(relayTable, n, kSource,
            !relay.confirmed         ? kNone
            : !relay.confirmedByEcho ? QStringLiteral("读取")
            : relay.echoOfWriteBack  ? QStringLiteral("回写的回显")
                                     : QStringLiteral("回显"));
    setCell(relayTable, n, kWrittenBack, relay.writtenBack ? relayText(*relay.writtenBack) : kNone);
    setCell(relayTable, n, kWrittenBackAt, clockText(relay.writtenBackAt));
    // The model decides on the alarm; white takes the red away when the relay agrees again.
    setRowColor(relayTable, n, relay.alarm() ? kAlarm : QColor(Qt::white));
  }
}

void DiagnosticsWindow::refreshRecording() {
  // The text and the button's caption come from the recorder's state, so they are right whether
  // the recording was started, stopped or broken off.
  const auto [text, button] = recordingLook(recorder_);
  if (recordButton->text() != button) recordButton->setText(button);
  if (recordLabel->text() != text) recordLabel->setText(text);
  // After an error the label is filled in the alarm colour; otherwise it returns to the window's
  // colour and stops filling its background.
  setLabelColor(recordLabel, recorder_.error().empty() ? palette().color(QPalette::Window) : kAlarm);
  recordLabel->setAutoFillBackground(!recorder_.error().empty());
}

void DiagnosticsWindow::startRecording(const std::string& path) {
  recorder_.start(path);
  // Refreshed whether or not start() succeeded, so an error shows at once.
  refreshRecording();
}

void DiagnosticsWindow::stopRecording() {
  recorder_.stop();
  refreshRecording();
}

// Called by the owner when recording a snapshot ended the recording, so the error does not wait
// for the next tick.
void DiagnosticsWindow::recordingFailed() { refreshRecording(); }

void DiagnosticsWindow::onRecordClicked() {
  // One button both starts and stops, and the recorder decides which, not the caption, which may
  // lag behind by one refresh.
  if (recorder_.recording()) {
    stopRecording();
    return;
  }
  const QString suggested = QString::fromStdString(defaultRecordingName(model_.wallNow()));
  // An unset askForFile counts as a cancelled dialog.
  const QString path = askForFile ? askForFile(suggested) : QString();
  if (path.isEmpty()) return;
  // The recorder takes a byte string, so the name is converted to the encoding that the platform
  // uses for file names.
  startRecording(QFile::encodeName(path).toStdString());
}

// An empty reason clears the text and hides the label, so it takes no room in the layout after a
// successful opening.
void DiagnosticsWindow::setOpenFailure(const QString& reason) {
  openFailureLabel->setText(reason.isEmpty() ? QString() : QStringLiteral("打开失败：") + reason);
  openFailureLabel->setVisible(!reason.isEmpty());
}

}  // namespace kqt::diag
