/*
 * Answers the table view's questions straight from the engine's units: data() finds the unit by
 * row number and lets text(), background() or toolTip() work out the cell, so no cell content is
 * stored here. The model itself holds just the row count and the stopped flag. rebuild() has to
 * follow each start of the engine, because the row count is taken there. After that the view
 * learns of changes through rowsChanged(), agesChanged() and setStopped(); a unit that changes
 * without one of these calls keeps its old picture until the view repaints for another reason.
 */
#include "ui/bus/bustablemodel.h"

#include <QColor>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "protocol/hextext.h"
#include "ui/bus/buswindow.h"
#include "ui/diagnostics/look.h"
#include "tools/diagnostics/namur.h"

namespace kqt {
namespace {

QString qText(const std::string& text) { return QString::fromStdString(text); }

// The unit states' colours are the diagnostics' own, as in the console's status panel.
const QColor kOnline = diag::unitStateColor(diag::UnitState::Online);
// One colour serves the four failing states, so the state text, not the colour, tells them apart.
const QColor kFailing = diag::unitStateColor(diag::UnitState::NoAnswer);
const QColor kWaiting = diag::unitStateColor(diag::UnitState::Waiting);
const QColor kStoppedState(215, 215, 215);
const QColor kAsking(230, 238, 250);
const QColor kStale(150, 150, 150);
constexpr float kShownLimit = 1e6F;

// The switch has no default label, so a compiler that checks enum switches can point out a state
// added later. The return after it covers a value outside the enum.
QColor stateColor(BusUnitState state) {
  switch (state) {
    case BusUnitState::Online: return kOnline;
    case BusUnitState::Silent:
    case BusUnitState::Late:
    case BusUnitState::CrcFailed:
    case BusUnitState::Exception: return kFailing;
    case BusUnitState::Waiting: return kWaiting;
  }
  return kWaiting;
}

// The channel ranges are tested first because they have no enumerator per column. AI and DI count
// from 0 but DO from 1: AI starts at column 4, DI at 12 and DO at 16, so column 12 reads "DI0" and
// column 16 reads "DO1". The button column falls to the default and gets an empty header.
QString header(int column) {
  using M = BusTableModel;
  if (column >= M::kFirstAiColumn && column < M::kFirstDiColumn)
    return QStringLiteral("AI%1").arg(column - M::kFirstAiColumn);
  if (column >= M::kFirstDiColumn && column < M::kFirstDoColumn)
    return QStringLiteral("DI%1").arg(column - M::kFirstDiColumn);
  if (column >= M::kFirstDoColumn && column < M::kReadsColumn)
    return QStringLiteral("DO%1").arg(column - M::kFirstDoColumn + 1);
  switch (column) {
    case M::kAddressColumn: return QStringLiteral("地址");
    case M::kStateColumn: return QStringLiteral("状态");
    case M::kAgeColumn: return QStringLiteral("上次应答");
    case M::kResponseColumn: return QStringLiteral("响应时间");
    case M::kReadsColumn: return QStringLiteral("读取");
    case M::kAnswersColumn: return QStringLiteral("应答");
    case M::kNoAnswersColumn: return QStringLiteral("无应答");
    case M::kCrcColumn: return QStringLiteral("CRC错误");
    case M::kExceptionColumn: return QStringLiteral("异常应答");
    case M::kLateColumn: return QStringLiteral("迟到应答");
    default: return QString();
  }
}

// The widest texts a column can hold: its header, and what the unit and the counters can show.
QStringList widestTexts(int column) {
  using M = BusTableModel;
  if (column >= M::kFirstAiColumn && column < M::kFirstDiColumn) {
    // Candidates for the widest current. Which one wins depends on the font, so all are measured;
    // a change to the limits or decimals of busCurrentText() needs a matching text here.
    return {QStringLiteral("-999999.999"), QStringLiteral("20.500000954"), QStringLiteral("≤-1e6")};
  }
  if (column >= M::kFirstDiColumn && column < M::kReadsColumn) return {QStringLiteral("FF")};
  switch (column) {
    case M::kAddressColumn: return {QStringLiteral("247")};
    case M::kStateColumn:
      return {QStringLiteral("无应答 ×999999"), QStringLiteral("异常应答 码255"), QStringLiteral("迟到应答"),
              QStringLiteral("已停止")};
    case M::kAgeColumn: return {QStringLiteral("9.9 s"), QStringLiteral("119 s"), QStringLiteral("99999 min")};
    case M::kResponseColumn: return {QStringLiteral("1000 ms")};
    case M::kViewColumn: return {QStringLiteral("查看")};
    // The counters get room for eight digits; a larger count would be cut off by the view, not
    // widen the column.
    default: return {QStringLiteral("99999999")};
  }
}

}  // namespace

// The limits are inclusive, and the largest float below 1e6 is 999999.9375, which still has six
// digits before the point when rounded to three decimals. NaN fails all three comparisons and goes
// on to loopCurrentText() as it is.
std::string busCurrentText(float milliamperes) {
  if (milliamperes >= kShownLimit) return "≥1e6";
  if (milliamperes <= -kShownLimit) return "≤-1e6";
  if (milliamperes == 0.0F) milliamperes = 0.0F;  // -0 reads as 0
  return diag::loopCurrentText(milliamperes);
}

// Trailing spaces are stripped so that a separator after the byte does not end up in the cell: 1
// gives "01", not "01 ".
std::string busByteText(std::uint8_t value) {
  std::string text = BytesToHexText(&value, 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

QString busResponseTimeMeaning() {
  return QStringLiteral(
      "从请求的最后一个字节离开线路（写出时刻加请求在该波特率和格式下的线路时间）到应答的第一个字节；"
      "回显的请求不算应答");
}

std::string busUnitSummary(const BusUnit& unit) {
  char text[256];
  // Rounded to the nearest percent in whole numbers by adding half the divisor first: 2 timeouts
  // in 3 reads give (200 + 1) / 3 = 67. With no reads the share is 0, which also avoids dividing
  // by zero.
  const long timeoutShare = unit.reads > 0 ? (unit.noAnswers * 100 + unit.reads / 2) / unit.reads : 0;
  if (unit.responses.count() > 0) {
    std::snprintf(text, sizeof text, "响应时间 最小 %lld ms，中位 %lld ms，最大 %lld ms；",
                  static_cast<long long>(unit.responses.min().count()),
                  static_cast<long long>(unit.responses.median().count()),
                  static_cast<long long>(unit.responses.max().count()));
  } else {
    std::snprintf(text, sizeof text, "尚无应答；");
  }
  // Copied out here because the same buffer is written again for the timeout part.
  std::string summary = text;
  std::snprintf(text, sizeof text, "超时 %ld/%ld（%ld %%）；迟到应答 %ld", unit.noAnswers, unit.reads, timeoutShare,
                unit.lateAnswers);
  summary += text;
  if (unit.answerWait) {
    summary += "；此单元应答晚，等待已延长至 " + std::to_string(unit.answerWait->count()) + " ms";
  }
  return summary;
}

BusTableModel::BusTableModel(const BusEngine& engine, std::function<std::chrono::milliseconds()> now, QObject* parent)
    : QAbstractTableModel(parent), engine_(engine), now_(std::move(now)) {}

// A flat table: a valid parent is a cell, and cells have no children, so Qt expects 0 for it.
// columnCount() follows the same rule.
int BusTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int BusTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

// The reset makes the view forget its cell widgets, so the buttons must be set again afterwards.
// Clearing the stopped flag inside the reset lets the new rows start with live colours without a
// second repaint.
void BusTableModel::rebuild() {
  beginResetModel();
  rows_ = static_cast<int>(engine_.units().size());
  stopped_ = false;
  endResetModel();
}

// Expects ascending row numbers, as only then do neighbours merge: {0, 1, 2, 5} becomes one change
// for 0 to 2 and one for 5. Unsorted or repeated rows still work but are announced in more pieces.
void BusTableModel::rowsChanged(const std::vector<std::size_t>& rows) {
  // Runs of neighbouring rows go as one change each.
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t last = i;
    while (last + 1 < rows.size() && rows[last + 1] == rows[last] + 1) ++last;
    const int first = static_cast<int>(rows[i]);
    const int end = static_cast<int>(rows[last]);
    // A run reaching past the known rows is skipped as a whole. The range ends at the late-answer
    // column because the next one holds a button, not painted data.
    if (end < rows_) emit dataChanged(index(first, 0), index(end, kLateColumn));
    i = last + 1;
  }
}

// Naming the display role tells the view that colours and tooltips are unchanged.
void BusTableModel::agesChanged() {
  if (rows_ > 0) emit dataChanged(index(0, kAgeColumn), index(rows_ - 1, kAgeColumn), {Qt::DisplayRole});
}

// The flag affects text and colours in every row, so all of them are announced; a repeated call
// with the same value costs nothing.
void BusTableModel::setStopped(bool stopped) {
  if (stopped_ == stopped) return;
  stopped_ = stopped;
  if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, kLateColumn));
}

// Besides a silent unit, this covers one whose last read ended late, with a bad check or with an
// exception: its values are then from an earlier answer.
bool BusTableModel::stale(const BusUnit& unit) const noexcept { return stopped_ || unit.state != BusUnitState::Online; }

QString BusTableModel::text(const BusUnit& unit, int column) const {
  if (column >= kFirstAiColumn && column < kFirstDiColumn) {
    // The values are empty until the first good answer, and the cell stays blank rather than
    // showing a zero that was never measured. The range test above keeps the index within 0 to 7.
    return unit.values ? qText(busCurrentText(unit.values->AI[static_cast<std::size_t>(column - kFirstAiColumn)]))
                       : QString();
  }
  if (column >= kFirstDiColumn && column < kFirstDoColumn) {
    return unit.values ? qText(busByteText(unit.values->DI[static_cast<std::size_t>(column - kFirstDiColumn)]))
                       : QString();
  }
  if (column >= kFirstDoColumn && column < kReadsColumn) {
    return unit.values ? qText(busByteText(unit.values->DO[static_cast<std::size_t>(column - kFirstDoColumn)]))
                       : QString();
  }
  switch (column) {
    case kAddressColumn: return QString::number(unit.address);
    case kStateColumn: return stopped_ ? QStringLiteral("已停止") : qText(busUnitStateText(unit));
    case kAgeColumn: {
      std::optional<std::chrono::milliseconds> age;
      // The age is worked out at the moment of painting, which is why agesChanged() needs no data,
      // just a repaint.
      if (unit.lastAnswerAt) age = now_() - *unit.lastAnswerAt;
      return qText(answerAgeText(age));
    }
    case kResponseColumn:
      return unit.responseTime ? QStringLiteral("%1 ms").arg(unit.responseTime->count()) : QString();
    case kReadsColumn: return QString::number(unit.reads);
    case kAnswersColumn: return QString::number(unit.answers);
    case kNoAnswersColumn: return QString::number(unit.noAnswers);
    case kCrcColumn: return QString::number(unit.crcFailures);
    case kExceptionColumn: return QString::number(unit.exceptions);
    case kLateColumn: return QString::number(unit.lateAnswers);
    default: return QString();
  }
}

QVariant BusTableModel::background(const BusUnit& unit, int column) const {
  if (column >= kFirstAiColumn && column < kFirstDiColumn) {
    // An old current gets no band colour, so a coloured cell means a present reading.
    if (!unit.values || stale(unit)) return QVariant();
    return diag::loopBandColor(diag::loopBand(unit.values->AI[static_cast<std::size_t>(column - kFirstAiColumn)]));
  }
  switch (column) {
    // asking() is empty between reads, and an empty optional equals no address, so then no row is
    // highlighted.
    case kAddressColumn: return engine_.asking() == unit.address ? QVariant(kAsking) : QVariant();
    case kStateColumn: return stopped_ ? kStoppedState : stateColor(unit.state);
    case kNoAnswersColumn: return unit.noAnswers > 0 ? QVariant(kWaiting) : QVariant();
    case kLateColumn: return unit.lateAnswers > 0 ? QVariant(kWaiting) : QVariant();
    case kCrcColumn: return unit.crcFailures > 0 ? QVariant(kFailing) : QVariant();
    case kExceptionColumn: return unit.exceptions > 0 ? QVariant(kFailing) : QVariant();
    default: return QVariant();
  }
}

QString BusTableModel::toolTip(const BusUnit& unit, int column) const {
  if (column >= kFirstAiColumn && column < kFirstDiColumn) {
    if (!unit.values) return QString();
    const QString band = QString::fromUtf8(
        diag::loopBandText(diag::loopBand(unit.values->AI[static_cast<std::size_t>(column - kFirstAiColumn)])));
    return stale(unit) ? band + QStringLiteral("（上次应答的值）") : band;
  }
  if (column == kStateColumn || column == kResponseColumn || column == kLateColumn || column == kNoAnswersColumn) {
    return qText(busUnitSummary(unit));
  }
  return QString();
}

QVariant BusTableModel::data(const QModelIndex& index, int role) const {
  // Checked against both the stored row count and the engine's list, as the two can differ between
  // the engine's start and rebuild().
  if (!index.isValid() || index.row() >= rows_ || static_cast<std::size_t>(index.row()) >= engine_.units().size()) {
    return QVariant();
  }
  const BusUnit& unit = engine_.units()[static_cast<std::size_t>(index.row())];
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole: return text(unit, column);
    case Qt::BackgroundRole: return background(unit, column);
    case Qt::ToolTipRole: {
      const QString tip = toolTip(unit, column);
      // An invalid value stands for "no tooltip" here, so columns without a tip return that
      // instead of an empty string.
      return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::ForegroundRole:
      // Values of a unit that does not answer now, or of an overview that ended, are its last ones.
      if (column >= kFirstAiColumn && column < kReadsColumn && stale(unit)) return kStale;
      return QVariant();
    case Qt::TextAlignmentRole:
      return column == kStateColumn ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignRight | Qt::AlignVCenter);
    default: return QVariant();
  }
}

QVariant BusTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return QVariant();
  if (role == Qt::DisplayRole) return header(section);
  if (role == Qt::ToolTipRole && section == kResponseColumn) return busResponseTimeMeaning();
  return QVariant();
}

// Needs no rows, so widths can be set before the first start. The margin is two average characters
// plus 4 pixels: with a widest text of 60 and an average of 7 the column gets 60 + 14 + 4 = 78.
int BusTableModel::columnWidth(int column, const QFontMetrics& metrics) {
  int width = metrics.horizontalAdvance(header(column));
  for (const QString& text : widestTexts(column)) width = std::max(width, metrics.horizontalAdvance(text));
  return width + 2 * metrics.averageCharWidth() + 4;
}

}  // namespace kqt
