#include "ui/log/logpane.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QStyleHints>
#include <QTextLine>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ui/log/logfindbar.h"
#include "ui/log/lognewlines.h"

namespace kqt {
namespace {

// The margin a plain text edit keeps around its text, and so the one the log has always shown.
constexpr qreal kMargin = 4;
// More laid-out pieces than this are dropped at the next chance, not only at the next paint.
constexpr std::size_t kMaxLaid = 1024;
// A piece ends after a blank within this many bytes before its nominal end, where there is one.
constexpr std::size_t kPieceSlack = 256;

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct Match {
  std::size_t start = kNone;
  std::size_t length = 0;
};

// The first (or, backwards, the last) place in `hay` where `needle`, in lower case, stands in
// any case of its ASCII letters. Candidates are found by the needle's first byte in either case,
// each kept until it is passed, so that the text is scanned once.
std::size_t findAsciiFolded(std::string_view hay, std::string_view needle, bool backwards) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  const char lower = needle[0];
  const char upper = (lower >= 'a' && lower <= 'z') ? static_cast<char>(lower - 'a' + 'A') : lower;
  const std::size_t last = hay.size() - needle.size();
  const auto matchesAt = [&](std::size_t at) {
    for (std::size_t k = 1; k < needle.size(); ++k) {
      if (asciiLower(hay[at + k]) != needle[k]) return false;
    }
    return true;
  };
  if (!backwards) {
    std::size_t nextLower = hay.find(lower);
    std::size_t nextUpper = upper == lower ? std::string_view::npos : hay.find(upper);
    for (;;) {
      const std::size_t at = std::min(nextLower, nextUpper);
      if (at == std::string_view::npos || at > last) return std::string_view::npos;
      if (matchesAt(at)) return at;
      if (at == nextLower) nextLower = hay.find(lower, at + 1);
      if (at == nextUpper) nextUpper = hay.find(upper, at + 1);
    }
  }
  std::size_t nextLower = hay.rfind(lower, last);
  std::size_t nextUpper = upper == lower ? std::string_view::npos : hay.rfind(upper, last);
  for (;;) {
    std::size_t at = std::string_view::npos;
    if (nextLower != std::string_view::npos) at = nextLower;
    if (nextUpper != std::string_view::npos && (at == std::string_view::npos || nextUpper > at)) at = nextUpper;
    if (at == std::string_view::npos) return at;
    if (matchesAt(at)) return at;
    if (at == nextLower) nextLower = at == 0 ? std::string_view::npos : hay.rfind(lower, at - 1);
    if (at == nextUpper) nextUpper = at == 0 ? std::string_view::npos : hay.rfind(upper, at - 1);
  }
}

// The first (or, backwards, the last) occurrence of `needle` inside text[from, to).
Match searchIn(std::string_view text, const std::string& needle, const QString& needle16, bool caseSensitive,
               std::size_t from, std::size_t to, bool backwards) {
  Match match;
  if (to > text.size()) to = text.size();
  if (from >= to || to - from < (caseSensitive ? needle.size() : 1)) return match;
  const std::string_view span = text.substr(from, to - from);
  if (caseSensitive || isAscii(needle)) {
    const std::size_t at = caseSensitive ? (backwards ? span.rfind(needle) : span.find(needle))
                                         : findAsciiFolded(span, needle, backwards);
    if (at != std::string_view::npos) match = {from + at, needle.size()};
    return match;
  }
  const QString wide = QString::fromUtf8(span.data(), static_cast<qsizetype>(span.size()));
  const qsizetype at = backwards ? wide.lastIndexOf(needle16, -1, Qt::CaseInsensitive)
                                 : wide.indexOf(needle16, 0, Qt::CaseInsensitive);
  if (at < 0) return match;
  match.start = from + static_cast<std::size_t>(wide.left(at).toUtf8().size());
  match.length = static_cast<std::size_t>(wide.mid(at, needle16.size()).toUtf8().size());
  return match;
}

// Writes the whole of `bytes`. A write the system cut short (the disk filled, the file reached
// its size limit) is carried on, so that the write that fails is the one that gives the reason.
bool writeAll(QSaveFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const qint64 done = file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (done <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

// The system's reason as Qt words it, in the operator's language where Qt's catalogue has it.
QString saveFailureReason(const QString& reason) {
  const QByteArray source = reason.toUtf8();
  return QCoreApplication::translate("QIODevice", source.constData());
}

// The position of text[offset] as a line and column, `first` being the line text[0] starts.
LogPos positionIn(std::string_view text, std::size_t first, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const auto breaks = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lastBreak = before.rfind('\n');
  const std::size_t lineStart = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
  return {first + breaks, offset - lineStart};
}

}  // namespace

LogPane::LogPane(QWidget* parent) : QAbstractScrollArea(parent), marker_(std::make_unique<NewLinesMarker>()) {
  store_.append("");
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setAttribute(Qt::WA_KeyCompression);
  setInputMethodHints(Qt::ImhMultiLine);
  findBar_ = new LogFindBar(this);
  findBar_->hide();
  findBar_->installEventFilter(this);
}

bool LogPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == findBar_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) placeFindBar();
  return QAbstractScrollArea::eventFilter(watched, event);
}

LogPane::~LogPane() = default;

// ---- the text ----

bool LogPane::isEmptyLog() const { return store_.lineCount() == 1 && store_.textBytes() == 1; }

std::size_t LogPane::lineBytes(std::size_t line) const { return store_.lineView(line).size(); }

void LogPane::appendLine(std::string_view utf8) {
  std::size_t added = 0;
  for (;;) {
    ++added;
    const std::size_t cut = utf8.find('\n');
    std::string_view part = utf8.substr(0, cut);
    std::string repaired;
    if (!isValidUtf8(part)) {
      repaired = QString::fromUtf8(part.data(), static_cast<qsizetype>(part.size())).toStdString();
      part = repaired;
    }
    // A pane that never held text takes the first line in place of its empty one. Once the
    // operator has edited, the line goes after it, so that no undo step can join the two.
    if (isEmptyLog() && undo_.empty() && redo_.empty()) {
      store_.replaceLine(0, part);
      forgetLayouts(0);
    } else {
      store_.append(part);
    }
    if (cut == std::string_view::npos) break;
    utf8.remove_prefix(cut + 1);
  }
  if (followEnd_) return requestPaint();
  // A held view keeps its rows; unless the end is in sight, only the marker changes.
  unseen_ += added;
  if (endInSight_) return requestPaint();
  const QRect marker = newLinesMarkerRect();
  viewport()->update(marker.united(markerPainted_));
}

QString LogPane::toPlainText() const {
  const std::string text = textBetween({0, 0}, endOfLog());
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void LogPane::clear() {
  store_.clear();
  store_.append("");
  cursor_ = anchor_ = {};
  undo_.clear();
  redo_.clear();
  typingOpen_ = false;
  preedit_.clear();
  top_ = {};
  followEnd_ = true;
  unseen_ = 0;
  forgetLayouts();
  requestPaint();
}

std::string LogPane::textBetween(LogPos from, LogPos to) const {
  std::string out;
  if (to < from) std::swap(from, to);
  if (from.line == to.line) {
    const std::string_view line = store_.lineView(from.line);
    return std::string(line.substr(from.col, to.col - from.col));
  }
  out.append(store_.lineView(from.line).substr(from.col));
  out.push_back('\n');
  const std::size_t firstWhole = from.line + 1;
  if (firstWhole < to.line) {
    std::size_t wanted = to.line - firstWhole;
    store_.forEachRun(firstWhole, [&](std::string_view run, std::size_t) {
      std::size_t take = 0;
      std::size_t lines = 0;
      while (lines < wanted && take < run.size()) {
        const std::size_t nl = run.find('\n', take);
        take = nl + 1;
        ++lines;
      }
      out.append(run.substr(0, take));
      wanted -= lines;
      return wanted > 0;
    });
  }
  out.append(store_.lineView(to.line).substr(0, to.col));
  return out;
}

LogPos LogPane::endOfLog() const {
  const std::size_t last = store_.lineCount() - 1;
  return {last, lineBytes(last)};
}

LogPos LogPane::clampPos(LogPos pos) const {
  pos.line = std::min(pos.line, store_.lineCount() - 1);
  const std::string_view text = store_.lineView(pos.line);
  pos.col = std::min(pos.col, text.size());
  while (pos.col > 0 && pos.col < text.size() && (static_cast<unsigned char>(text[pos.col]) & 0xC0U) == 0x80U) {
    --pos.col;
  }
  return pos;
}

// ---- pieces and layouts ----

std::size_t LogPane::pieceCount(std::size_t line) const {
  const std::size_t bytes = lineBytes(line);
  return bytes <= kPieceBytes ? 1 : (bytes + kPieceBytes - 1) / kPieceBytes;
}

std::size_t LogPane::pieceBegin(std::string_view text, std::size_t piece) const {
  if (piece == 0) return 0;
  const std::size_t count = text.size() <= kPieceBytes ? 1 : (text.size() + kPieceBytes - 1) / kPieceBytes;
  if (piece >= count) return text.size();
  const std::size_t nominal = piece * kPieceBytes;
  for (std::size_t q = nominal; q > nominal - kPieceSlack; --q) {
    if (text[q - 1] == ' ') return q;
  }
  std::size_t q = nominal;
  while (q > 0 && (static_cast<unsigned char>(text[q]) & 0xC0U) == 0x80U) --q;
  return q;
}

std::size_t LogPane::pieceOf(std::size_t line, std::size_t col) const {
  const std::string_view text = store_.lineView(line);
  if (text.size() <= kPieceBytes) return 0;
  const std::size_t count = (text.size() + kPieceBytes - 1) / kPieceBytes;
  std::size_t piece = std::min(col / kPieceBytes, count - 1);
  while (piece > 0 && col < pieceBegin(text, piece)) --piece;
  while (piece + 1 < count && col >= pieceBegin(text, piece + 1)) ++piece;
  return piece;
}

qreal LogPane::availableWidth() const {
  const int width = viewport()->width();
  if (width <= 0) return qreal(std::numeric_limits<int>::max());
  return width - 2 * kMargin;
}

qreal LogPane::rowAdvance(const QTextLine& row) {
  qreal height = row.height();
  if (row.leading() < 0) height += std::ceil(row.leading());
  return height;
}

LogPane::Laid& LogPane::laid(std::size_t line, std::size_t piece) {
  for (auto& l : laid_) {
    if (l->line == line && l->piece == piece) {
      l->used = paintCount_;
      return *l;
    }
  }
  auto l = std::make_unique<Laid>();
  l->line = line;
  l->piece = piece;
  l->used = paintCount_;
  {
    const std::string_view text = store_.lineView(line);
    l->begin = pieceBegin(text, piece);
    l->end = pieceBegin(text, piece + 1);
    l->lastPiece = l->end == text.size();
    const std::string_view bytes = text.substr(l->begin, l->end - l->begin);
    l->text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    l->ascii = static_cast<std::size_t>(l->text.size()) == bytes.size();
  }
  longestLaidOut_ = std::max(longestLaidOut_, static_cast<int>(l->text.size()));

  QTextLayout& layout = l->layout;
  layout.setText(l->text);
  layout.setFont(QFont(font(), viewport()));
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  if (!preedit_.isEmpty() && cursor_.line == line && pieceOf(cursor_.line, cursor_.col) == piece) {
    l->preeditAt = toUtf16(*l, cursor_.col);
    layout.setPreeditArea(l->preeditAt, preedit_);
    QList<QTextLayout::FormatRange> formats = preeditFormats_;
    for (auto& range : formats) range.start += l->preeditAt;
    layout.setFormats(formats);
  }
  const qreal width = availableWidth();
  qreal y = 0;
  layout.beginLayout();
  for (;;) {
    QTextLine row = layout.createLine();
    if (!row.isValid()) break;
    row.setLeadingIncluded(true);
    row.setLineWidth(width);
    row.setPosition(QPointF(kMargin, y));
    y += rowAdvance(row);
  }
  layout.endLayout();
  l->height = y;
  laid_.push_back(std::move(l));
  return *laid_.back();
}

void LogPane::forgetLayouts() { laid_.clear(); }

void LogPane::forgetLayouts(std::size_t line) {
  laid_.erase(std::remove_if(laid_.begin(), laid_.end(), [line](const auto& l) { return l->line == line; }),
              laid_.end());
}

void LogPane::trimLayouts() {
  if (laid_.size() > kMaxLaid) laid_.clear();
}

int LogPane::toUtf16(const Laid& l, std::size_t col) {
  const std::size_t bytes = std::min(col, l.end) - std::min(col, l.begin);
  if (l.ascii) return static_cast<int>(bytes);
  std::size_t seen = 0;
  int pos = 0;
  const int size = static_cast<int>(l.text.size());
  while (pos < size && seen < bytes) {
    const char16_t unit = l.text.at(pos).unicode();
    if (QChar::isHighSurrogate(unit) && pos + 1 < size) {
      seen += 4;
      pos += 2;
    } else {
      seen += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
      pos += 1;
    }
  }
  return pos;
}

std::size_t LogPane::toByte(const Laid& l, int pos) {
  pos = std::clamp(pos, 0, static_cast<int>(l.text.size()));
  if (l.ascii) return l.begin + static_cast<std::size_t>(pos);
  std::size_t bytes = 0;
  for (int i = 0; i < pos;) {
    const char16_t unit = l.text.at(i).unicode();
    if (QChar::isHighSurrogate(unit) && i + 1 < static_cast<int>(l.text.size())) {
      bytes += 4;
      i += 2;
    } else {
      bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
      i += 1;
    }
  }
  return l.begin + bytes;
}

// ---- rows and scrolling ----

bool LogPane::nextPiece(Row& row) {
  if (!laid(row.line, row.piece).lastPiece) {
    ++row.piece;
    row.sub = 0;
    return true;
  }
  if (row.line + 1 < store_.lineCount()) {
    ++row.line;
    row.piece = 0;
    row.sub = 0;
    return true;
  }
  return false;
}

bool LogPane::nextRow(Row& row) {
  if (row.sub + 1 < laid(row.line, row.piece).layout.lineCount()) {
    ++row.sub;
    return true;
  }
  Row next = row;
  if (!nextPiece(next)) return false;
  row = next;
  return true;
}

bool LogPane::previousPiece(Row& row) {
  if (row.piece > 0) {
    --row.piece;
  } else if (row.line > 0) {
    --row.line;
    row.piece = pieceCount(row.line) - 1;
  } else {
    return false;
  }
  return true;
}

bool LogPane::previousRow(Row& row) {
  if (row.sub > 0) {
    --row.sub;
    return true;
  }
  if (!previousPiece(row)) return false;
  row.sub = std::max(0, laid(row.line, row.piece).layout.lineCount() - 1);
  return true;
}

LogPane::Row LogPane::rowOf(LogPos pos) {
  pos = clampPos(pos);
  Row row{pos.line, pieceOf(pos.line, pos.col), 0};
  const Laid& l = laid(row.line, row.piece);
  int at = toUtf16(l, pos.col);
  if (l.preeditAt >= 0 && at >= l.preeditAt) at += preeditCursor_;
  const QTextLine line = l.layout.lineForTextPosition(at);
  row.sub = line.isValid() ? line.lineNumber() : std::max(0, l.layout.lineCount() - 1);
  return row;
}

// The top that shows the end of the log, as a plain text edit scrolled to its end shows it:
// the last row fully in view above the bottom margin, the top on a row's edge.
LogPane::Row LogPane::endTop() {
  const qreal visible = viewport()->height() - kMargin - 1;
  Row row{store_.lineCount() - 1, pieceCount(store_.lineCount() - 1) - 1, 0};
  qreal y = kMargin;
  for (;;) {
    const Laid& l = laid(row.line, row.piece);
    y += l.height;
    if (y > visible) {
      const int rows = l.layout.lineCount();
      for (int k = 0; k < rows; ++k) {
        if (l.layout.lineAt(k).naturalTextRect().top() >= y - visible) return Row{row.line, row.piece, k};
      }
      Row next{row.line, row.piece, std::max(0, rows - 1)};
      nextPiece(next);
      return next;
    }
    if (!previousPiece(row)) return Row{};
  }
}

void LogPane::settleTop() {
  if (followEnd_) {
    top_ = endTop();
    return;
  }
  top_.line = std::min(top_.line, store_.lineCount() - 1);
  top_.piece = std::min(top_.piece, pieceCount(top_.line) - 1);
  top_.sub = std::clamp(top_.sub, 0, std::max(0, laid(top_.line, top_.piece).layout.lineCount() - 1));
}

qreal LogPane::topY() const { return top_ == Row{} ? kMargin : 0; }

void LogPane::scrollRows(int rows) {
  settleTop();
  followEnd_ = false;
  if (rows < 0) {
    for (int i = 0; i < -rows && previousRow(top_); ++i) {
    }
  } else if (rows > 0) {
    const Row limit = endTop();
    for (int i = 0; i < rows && top_ < limit && nextRow(top_); ++i) {
    }
  }
  // A selection being dragged holds the view wherever it scrolls.
  if (!selecting_) followIfAtEnd();
  requestPaint();
}

// True when the log's last row is wholly in sight.
bool LogPane::viewAtEnd() {
  settleTop();
  if (!(top_ < endTop())) return true;
  const qreal height = viewport()->height();
  qreal y = topY();
  Row row = top_;
  for (;;) {
    y += rowAdvance(laid(row.line, row.piece).layout.lineAt(row.sub));
    if (y > height) return false;
    if (!nextRow(row)) return true;
  }
}

// The count of unseen lines starts at zero: it is cleared whenever the view follows again.
void LogPane::holdView() {
  settleTop();
  followEnd_ = false;
}

void LogPane::followIfAtEnd() {
  if (viewAtEnd()) {
    followEnd();
  } else {
    holdView();
  }
}

void LogPane::followEnd() {
  if (followEnd_) return;
  followEnd_ = true;
  unseen_ = 0;
  requestPaint();
}

QRect LogPane::newLinesMarkerRect() const {
  if (followEnd_ || unseen_ == 0) return {};
  return marker_->rect(font(), viewport()->rect(), unseen_);
}

void LogPane::ensureCursorVisible() {
  settleTop();
  const Row target = rowOf(cursor_);
  if (target < top_) {
    followEnd_ = false;
    top_ = target;
    followIfAtEnd();
    requestPaint();
    return;
  }
  const qreal height = viewport()->height();
  qreal y = topY();
  Row row = top_;
  for (;;) {
    const qreal advance = rowAdvance(laid(row.line, row.piece).layout.lineAt(row.sub));
    if (row == target) {
      if (y + advance <= height) return;
      break;
    }
    y += advance;
    if (y >= height || !nextRow(row)) break;
  }
  // Below the view: bring it to the bottom row.
  Row first = target;
  qreal used = rowAdvance(laid(target.line, target.piece).layout.lineAt(target.sub));
  for (;;) {
    Row previous = first;
    if (!previousRow(previous)) break;
    const qreal advance = rowAdvance(laid(previous.line, previous.piece).layout.lineAt(previous.sub));
    if (used + advance > height) break;
    used += advance;
    first = previous;
  }
  followEnd_ = false;
  top_ = first;
  followIfAtEnd();
  requestPaint();
}

void LogPane::requestPaint() {
  if (paintPending_) return;
  paintPending_ = true;
  viewport()->update();
}

std::size_t LogPane::firstLineInView() {
  settleTop();
  return top_.line;
}

std::size_t LogPane::lastLineInView() {
  settleTop();
  const qreal height = viewport()->height();
  qreal y = topY();
  Row row = top_;
  std::size_t last = row.line;
  for (;;) {
    const qreal advance = rowAdvance(laid(row.line, row.piece).layout.lineAt(row.sub));
    if (y + advance > height) break;
    last = row.line;
    y += advance;
    if (!nextRow(row)) break;
  }
  return last;
}

bool LogPane::isLineInView(std::size_t index) {
  settleTop();
  if (index < top_.line || (index == top_.line && !(top_.piece == 0 && top_.sub == 0))) return false;
  const qreal height = viewport()->height();
  qreal y = topY();
  Row row = top_;
  for (;;) {
    const Laid& l = laid(row.line, row.piece);
    const qreal advance = rowAdvance(l.layout.lineAt(row.sub));
    if (y + advance > height) return false;
    y += advance;
    if (row.line == index && l.lastPiece && row.sub + 1 == l.layout.lineCount()) return true;
    if (!nextRow(row)) return false;
  }
}

int LogPane::rowCount(std::size_t index) {
  int rows = 0;
  for (std::size_t piece = 0; piece < pieceCount(index); ++piece) rows += laid(index, piece).layout.lineCount();
  return rows;
}

qreal LogPane::widestRow(std::size_t index) {
  qreal widest = 0;
  for (std::size_t piece = 0; piece < pieceCount(index); ++piece) {
    const QTextLayout& layout = laid(index, piece).layout;
    for (int k = 0; k < layout.lineCount(); ++k) widest = std::max(widest, layout.lineAt(k).naturalTextWidth());
  }
  return widest;
}

QRect LogPane::cursorRect() {
  settleTop();
  const Row target = rowOf(cursor_);
  if (target < top_) return {};
  const qreal height = viewport()->height();
  qreal y = topY();
  Row row = top_;
  for (;;) {
    const Laid& l = laid(row.line, row.piece);
    const QTextLine line = l.layout.lineAt(row.sub);
    if (row == target) {
      int at = toUtf16(l, cursor_.col);
      if (l.preeditAt >= 0 && at >= l.preeditAt) at += preeditCursor_;
      const qreal x = line.cursorToX(at);
      return QRect(static_cast<int>(x), static_cast<int>(y), 1, static_cast<int>(std::ceil(line.height())));
    }
    y += rowAdvance(line);
    if (y >= height || !nextRow(row)) return {};
  }
}

LogPos LogPane::hitTest(QPointF point) {
  settleTop();
  qreal y = topY();
  Row row = top_;
  for (;;) {
    const Laid& l = laid(row.line, row.piece);
    const QTextLine line = l.layout.lineAt(row.sub);
    const qreal advance = rowAdvance(line);
    Row next = row;
    if (point.y() < y + advance || !nextRow(next)) {
      return {row.line, toByte(l, line.xToCursor(point.x()))};
    }
    y += advance;
    row = next;
  }
}

// ---- painting ----

void LogPane::paintEvent(QPaintEvent* event) {
  paintPending_ = false;
  ++paintCount_;
  settleTop();
  QPainter painter(viewport());
  QRect clip = event->rect();
  // Keep the right margin clear of a whole-row selection, as a plain text edit does.
  clip.setRight(std::min(clip.right(), viewport()->width() - static_cast<int>(kMargin) + 1));
  painter.setClipRect(clip);
  painter.setPen(palette().text().color());

  LogPos selFrom = std::min(anchor_, cursor_);
  LogPos selTo = std::max(anchor_, cursor_);
  const bool selection = selFrom != selTo;
  const bool showCursor = cursorOn_ && hasFocus();

  const qreal height = viewport()->height();
  qreal y = topY();
  Row row = top_;
  while (y < height) {
    Laid& l = laid(row.line, row.piece);
    const qreal offset = y - l.layout.lineAt(row.sub).y();
    QList<QTextLayout::FormatRange> ranges;
    if (selection && selFrom.line <= l.line && l.line <= selTo.line) {
      const std::size_t from = selFrom.line == l.line ? selFrom.col : 0;
      const std::size_t to = selTo.line == l.line ? selTo.col : kNone;
      const std::size_t a = std::max(from, l.begin);
      const std::size_t b = std::min(to, l.end);
      const bool continues = to > l.end;
      if (a < b || (a <= b && continues)) {
        QTextLayout::FormatRange range;
        range.start = toUtf16(l, a);
        range.length = toUtf16(l, b) - range.start + (continues ? 1 : 0);
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        if (continues) range.format.setProperty(QTextFormat::FullWidthSelection, true);
        ranges.push_back(range);
      }
    }
    l.layout.draw(&painter, QPointF(0, offset), ranges, clip);
    if (showCursor && cursor_.line == l.line && pieceOf(cursor_.line, cursor_.col) == l.piece) {
      int at = toUtf16(l, cursor_.col);
      if (l.preeditAt >= 0 && at >= l.preeditAt) at += preeditCursor_;
      l.layout.drawCursor(&painter, QPointF(0, offset), at, 1);
    }
    y = offset + l.height;
    row.sub = std::max(0, l.layout.lineCount() - 1);
    if (!nextPiece(row)) break;
  }
  endInSight_ = y < height;
  markerPainted_ = newLinesMarkerRect();
  if (!markerPainted_.isNull()) {
    painter.setClipRect(event->rect());
    marker_->paint(painter, markerPainted_, unseen_, palette());
  }
  painter.end();
  const std::uint64_t now = paintCount_;
  laid_.erase(std::remove_if(laid_.begin(), laid_.end(), [now](const auto& l) { return l->used != now; }),
              laid_.end());
}

void LogPane::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  forgetLayouts();
  placeFindBar();
  requestPaint();
}

void LogPane::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
    forgetLayouts();
    requestPaint();
  }
}

// ---- editing ----

LogStore LogPane::fragmentOf(const QString& text) {
  LogStore fragment;
  std::string line;
  const auto flush = [&] {
    fragment.append(line);
    line.clear();
  };
  QString run;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator) {
      if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
      line = run.toStdString();
      run.clear();
      flush();
    } else {
      run.append(c);
    }
  }
  line = run.toStdString();
  flush();
  return fragment;
}

LogStore LogPane::takeRange(LogPos from, LogPos to) {
  LogStore out;
  if (to < from) std::swap(from, to);
  if (from.line == to.line) {
    std::string text(store_.lineView(from.line));
    out.append(std::string_view(text).substr(from.col, to.col - from.col));
    if (to.col > from.col) {
      text.erase(from.col, to.col - from.col);
      store_.replaceLine(from.line, text);
      forgetLayouts(from.line);
    }
    return out;
  }
  const std::string first(store_.lineView(from.line));
  const std::string last(store_.lineView(to.line));
  out.append(std::string_view(first).substr(from.col));
  LogStore middle = store_.take(from.line + 1, to.line - from.line - 1);
  out.insert(out.lineCount(), std::move(middle));
  out.append(std::string_view(last).substr(0, to.col));
  LogStore gone = store_.take(from.line + 1, 1);
  store_.replaceLine(from.line, first.substr(0, from.col) + last.substr(to.col));
  forgetLayouts();
  return out;
}

LogPos LogPane::insertFragment(LogPos at, LogStore&& fragment) {
  const std::size_t lines = fragment.lineCount();
  if (lines == 0 || (lines == 1 && fragment.textBytes() == 1)) return at;
  std::string text(store_.lineView(at.line));
  const std::string tail = text.substr(at.col);
  text.erase(at.col);
  if (lines == 1) {
    const std::string_view added = fragment.lineView(0);
    const LogPos end{at.line, at.col + added.size()};
    text.append(added);
    text.append(tail);
    store_.replaceLine(at.line, text);
    forgetLayouts(at.line);
    return end;
  }
  LogStore lastPart = fragment.take(lines - 1, 1);
  LogStore firstPart = fragment.take(0, 1);
  std::string lastLine(lastPart.lineView(0));
  const LogPos end{at.line + lines - 1, lastLine.size()};
  text.append(firstPart.lineView(0));
  store_.replaceLine(at.line, text);
  lastLine.append(tail);
  LogStore closing;
  closing.append(lastLine);
  store_.insert(at.line + 1, std::move(closing));
  store_.insert(at.line + 1, std::move(fragment));
  forgetLayouts();
  return end;
}

void LogPane::replaceSelection(LogStore&& fragment, bool typing) {
  const LogPos from = std::min(anchor_, cursor_);
  const LogPos to = std::max(anchor_, cursor_);
  const bool adds = !(fragment.lineCount() == 1 && fragment.textBytes() == 1);
  if (from == to && !adds) return;
  const std::size_t inLines = fragment.lineCount() - 1;
  const std::size_t inLastBytes = fragment.lineView(inLines).size();

  bool join = false;
  if (typing && typingOpen_ && from == to && !undo_.empty()) {
    const Edit& last = undo_.back();
    const LogPos lastEnd = last.inLines == 0 ? LogPos{last.at.line, last.at.col + last.inLastBytes}
                                             : LogPos{last.at.line + last.inLines, last.inLastBytes};
    join = lastEnd == from;
  }
  LogStore removed = takeRange(from, to);
  const LogPos end = insertFragment(from, std::move(fragment));
  if (join) {
    Edit& last = undo_.back();
    last.inLines = end.line - last.at.line;
    last.inLastBytes = last.inLines == 0 ? end.col - last.at.col : end.col;
  } else {
    Edit edit;
    edit.at = from;
    edit.other = std::move(removed);
    edit.inLines = inLines;
    edit.inLastBytes = inLastBytes;
    undo_.push_back(std::move(edit));
  }
  redo_.clear();
  typingOpen_ = typing;
  cursor_ = anchor_ = end;
  wantedX_ = -1;
  ensureCursorVisible();
  requestPaint();
  restartBlink();
}

void LogPane::swapEdit(Edit& edit) {
  const LogPos inEnd = edit.inLines == 0 ? LogPos{edit.at.line, edit.at.col + edit.inLastBytes}
                                         : LogPos{edit.at.line + edit.inLines, edit.inLastBytes};
  LogStore taken = takeRange(edit.at, inEnd);
  const std::size_t lines = edit.other.lineCount() - 1;
  const std::size_t lastBytes = edit.other.lineView(lines).size();
  const LogPos end = insertFragment(edit.at, std::move(edit.other));
  edit.other = std::move(taken);
  edit.inLines = lines;
  edit.inLastBytes = lastBytes;
  typingOpen_ = false;
  cursor_ = anchor_ = end;
  wantedX_ = -1;
  forgetLayouts();
  ensureCursorVisible();
  requestPaint();
}

void LogPane::undo() {
  if (undo_.empty()) return;
  Edit edit = std::move(undo_.back());
  undo_.pop_back();
  swapEdit(edit);
  redo_.push_back(std::move(edit));
}

void LogPane::redo() {
  if (redo_.empty()) return;
  Edit edit = std::move(redo_.back());
  redo_.pop_back();
  swapEdit(edit);
  undo_.push_back(std::move(edit));
}

void LogPane::insertText(const QString& text) { replaceSelection(fragmentOf(text), false); }

void LogPane::deleteSelection() {
  if (!hasSelection()) return;
  replaceSelection(fragmentOf(QString()), false);
}

QString LogPane::selectedText() const {
  if (!hasSelection()) return {};
  const std::string text = textBetween(anchor_, cursor_);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void LogPane::selectAll() {
  anchor_ = {0, 0};
  cursor_ = endOfLog();
  typingOpen_ = false;
  wantedX_ = -1;
  requestPaint();
}

void LogPane::copy() const {
  if (!hasSelection()) return;
  QGuiApplication::clipboard()->setText(selectedText());
}

void LogPane::cut() {
  if (!hasSelection()) return;
  copy();
  deleteSelection();
}

void LogPane::paste() {
  const QString text = QGuiApplication::clipboard()->text();
  if (!text.isEmpty()) insertText(text);
}

void LogPane::setCursorPosition(LogPos pos, bool keepAnchor) { moveCursor(clampPos(pos), keepAnchor); }

void LogPane::moveCursor(LogPos pos, bool keepAnchor, bool keepX) {
  if (!preedit_.isEmpty()) {
    // The input method finishes what it was composing where it was composing it.
    QGuiApplication::inputMethod()->commit();
    if (!preedit_.isEmpty()) {
      preedit_.clear();
      preeditFormats_.clear();
      forgetLayouts(cursor_.line);
    }
  }
  const LogPos from = cursor_;
  cursor_ = pos;
  if (!keepAnchor) anchor_ = pos;
  if (!keepX) wantedX_ = -1;
  typingOpen_ = false;
  ensureCursorVisible();
  // Moving back, or selecting with the mouse, holds the view; moving on with the end in sight follows it.
  if (selecting_ || pos < from) {
    holdView();
  } else if (viewAtEnd()) {
    followEnd();
  }
  requestPaint();
  restartBlink();
  updateMicroFocus();
}

// ---- moving the cursor ----

LogPos LogPane::movedPos(LogPos pos, int key, bool word) {
  const QTextLayout::CursorMode mode = word ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
  if (key == Qt::Key_Right) {
    if (pos.col >= lineBytes(pos.line)) {
      return pos.line + 1 < store_.lineCount() ? LogPos{pos.line + 1, 0} : pos;
    }
    const Laid& l = laid(pos.line, pieceOf(pos.line, pos.col));
    return {pos.line, toByte(l, l.layout.nextCursorPosition(toUtf16(l, pos.col), mode))};
  }
  if (pos.col == 0) return pos.line > 0 ? LogPos{pos.line - 1, lineBytes(pos.line - 1)} : pos;
  const std::size_t piece = pieceOf(pos.line, pos.col);
  const Laid& l = laid(pos.line, piece);
  const int at = toUtf16(l, pos.col);
  if (at == 0 && piece > 0) {
    const Laid& before = laid(pos.line, piece - 1);
    return {pos.line, toByte(before, before.layout.previousCursorPosition(static_cast<int>(before.text.size()), mode))};
  }
  return {pos.line, toByte(l, l.layout.previousCursorPosition(at, mode))};
}

LogPos LogPane::rowMovedPos(LogPos pos, int rows) {
  Row row = rowOf(pos);
  {
    const Laid& l = laid(row.line, row.piece);
    if (wantedX_ < 0) wantedX_ = l.layout.lineAt(row.sub).cursorToX(toUtf16(l, pos.col));
  }
  for (int i = 0; i < std::abs(rows); ++i) {
    if (!(rows > 0 ? nextRow(row) : previousRow(row))) break;
  }
  const Laid& l = laid(row.line, row.piece);
  return {row.line, toByte(l, l.layout.lineAt(row.sub).xToCursor(wantedX_))};
}

LogPos LogPane::rowEdge(LogPos pos, bool end) {
  const Row row = rowOf(pos);
  const Laid& l = laid(row.line, row.piece);
  const QTextLine line = l.layout.lineAt(row.sub);
  int at = line.textStart();
  if (end) {
    at += line.textLength();
    // A wrapped row ends before the blank it broke at.
    if (row.sub + 1 < l.layout.lineCount() && at > 0 && l.text.at(at - 1).isSpace()) --at;
  }
  return {row.line, toByte(l, at)};
}

// ---- find ----

LogPos LogPane::findFrom(const std::string& needle, LogPos from, LogPos limit, bool caseSensitive,
                         bool& found) const {
  found = false;
  LogPos result;
  const QString needle16 = QString::fromStdString(needle);
  std::size_t skip = from.col;
  store_.forEachRun(from.line, [&](std::string_view run, std::size_t first) {
    if (first > limit.line) return false;
    const Match match = searchIn(run, needle, needle16, caseSensitive, skip, run.size(), false);
    skip = 0;
    if (match.start == kNone) return true;
    const LogPos at = positionIn(run, first, match.start);
    if (limit < at) return false;
    found = true;
    result = at;
    return false;
  });
  return result;
}

LogPos LogPane::findBefore(const std::string& needle, LogPos before, LogPos limit, bool caseSensitive,
                           bool& found) const {
  found = false;
  LogPos result;
  const QString needle16 = QString::fromStdString(needle);
  bool firstRun = true;
  store_.forEachRunBackwards(before.line + 1, [&](std::string_view run, std::size_t first) {
    std::size_t end = run.size();
    if (firstRun) {
      firstRun = false;
      const std::size_t lastBreak = run.size() >= 2 ? run.rfind('\n', run.size() - 2) : std::string_view::npos;
      const std::size_t lineStart = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
      end = lineStart + before.col;
    }
    const Match match = searchIn(run, needle, needle16, caseSensitive, 0, end, true);
    if (match.start == kNone) return first > limit.line;
    const LogPos at = positionIn(run, first, match.start);
    if (at < limit) return false;
    found = true;
    result = at;
    return false;
  });
  return result;
}

bool LogPane::find(const QString& text, bool backwards, bool caseSensitive) {
  if (text.isEmpty()) return false;
  // Without letters that have a case, matching case costs nothing.
  if (!caseSensitive && text.toLower() == text.toUpper()) caseSensitive = true;
  const std::string needle = caseSensitive ? text.toStdString() : text.toLower().toStdString();
  const LogPos selFrom = std::min(anchor_, cursor_);
  const LogPos selTo = std::max(anchor_, cursor_);
  bool found = false;
  LogPos at;
  if (!backwards) {
    at = findFrom(needle, selTo, endOfLog(), caseSensitive, found);
    if (!found) at = findFrom(needle, {0, 0}, selTo, caseSensitive, found);
  } else {
    at = findBefore(needle, selFrom, {0, 0}, caseSensitive, found);
    if (!found) at = findBefore(needle, endOfLog(), selFrom, caseSensitive, found);
  }
  if (!found) return false;
  // The match's length in this line's bytes: the same as the needle's unless case folding
  // changed the length of a character.
  const std::string_view line = store_.lineView(at.line);
  std::size_t length = needle.size();
  if (!caseSensitive && !isAscii(needle)) {
    const QString rest = QString::fromUtf8(line.data() + at.col, static_cast<qsizetype>(line.size() - at.col));
    length = static_cast<std::size_t>(rest.left(text.size()).toUtf8().size());
  }
  anchor_ = at;
  cursor_ = {at.line, std::min(at.col + length, line.size())};
  typingOpen_ = false;
  wantedX_ = -1;
  ensureCursorVisible();
  holdView();
  requestPaint();
  return true;
}

void LogPane::showFindBar() {
  placeFindBar();
  findBar_->open();
  placeFindBar();
}

void LogPane::placeFindBar() {
  const int barHeight = findBar_->isVisible() ? findBar_->sizeHint().height() : 0;
  setViewportMargins(0, 0, 0, barHeight);
  if (barHeight > 0) {
    const QRect inside = contentsRect();
    findBar_->setGeometry(inside.left(), inside.bottom() + 1 - barHeight, inside.width(), barHeight);
  }
}

// ---- saving ----

QString LogPane::defaultSaveName(const QDateTime& now) {
  return QStringLiteral("kqt5706-log-%1.txt").arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

bool LogPane::saveTo(const QString& path, QString* error) const {
  // Unbuffered, so that every failure is seen at the write that met it, with its reason.
  QSaveFile file(path);
  const auto fail = [&file, error] {
    if (error != nullptr) *error = saveFailureReason(file.errorString());
    return false;
  };
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return fail();
  bool written = true;
  if (!isEmptyLog()) {
    store_.forEachRun(0, [&file, &written](std::string_view run, std::size_t) {
      written = writeAll(file, run);
      return written;
    });
  }
  if (!written) {
    fail();
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) return fail();
  return true;
}

void LogPane::saveLog() {
  const QString suggested = defaultSaveName(QDateTime::currentDateTime());
  const QString path = chooseSaveFile ? chooseSaveFile(suggested)
                                      : QFileDialog::getSaveFileName(this, QStringLiteral("保存日志"), suggested,
                                                                     QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
  if (path.isEmpty()) return;
  QString error;
  if (saveTo(path, &error)) return;
  const QString reason = QStringLiteral("日志未能保存到 %1：%2").arg(QDir::toNativeSeparators(path), error);
  if (showSaveError) {
    showSaveError(reason);
  } else {
    QMessageBox::warning(this, QStringLiteral("保存日志"), reason);
  }
}

// ---- the context menu ----

QMenu* LogPane::createContextMenu() {
  auto* menu = new QMenu(this);
  const auto add = [this, menu](const QString& text, const QKeySequence& keys, bool enabled, auto slot) {
    QAction* action = menu->addAction(text);
    action->setShortcut(keys);
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, slot);
    return action;
  };
  const bool clipboardHasText = !QGuiApplication::clipboard()->text().isEmpty();
  add(QStringLiteral("撤销"), QKeySequence::Undo, canUndo(), [this] { undo(); });
  add(QStringLiteral("重做"), QKeySequence(Qt::CTRL | Qt::Key_Y), canRedo(), [this] { redo(); });
  menu->addSeparator();
  add(QStringLiteral("剪切"), QKeySequence::Cut, hasSelection(), [this] { cut(); });
  add(QStringLiteral("复制"), QKeySequence::Copy, hasSelection(), [this] { copy(); });
  add(QStringLiteral("粘贴"), QKeySequence::Paste, clipboardHasText, [this] { paste(); });
  add(QStringLiteral("删除"), QKeySequence::Delete, hasSelection(), [this] { deleteSelection(); });
  menu->addSeparator();
  add(QStringLiteral("全选"), QKeySequence::SelectAll, !isEmptyLog(), [this] { selectAll(); });
  menu->addSeparator();
  add(QStringLiteral("查找…"), QKeySequence::Find, true, [this] { showFindBar(); });
  add(QStringLiteral("保存日志…"), QKeySequence(), true, [this] { saveLog(); });
  return menu;
}

void LogPane::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// ---- keys, input method, mouse ----

bool LogPane::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if ((mods == Qt::NoModifier || mods == Qt::ShiftModifier) && !key->text().isEmpty() &&
        key->text().at(0).isPrint()) {
      event->accept();
      return true;
    }
    if (key == QKeySequence::Undo || key == QKeySequence::Redo || key == QKeySequence::Copy ||
        key == QKeySequence::Cut || key == QKeySequence::Paste || key == QKeySequence::SelectAll ||
        key == QKeySequence::Find || key->keyCombination() == QKeyCombination(Qt::CTRL, Qt::Key_Y)) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

bool LogPane::focusNextPrevChild(bool next) {
  // Tab is a character in an editable text, as in any plain text edit.
  if (hasFocus()) return false;
  return QAbstractScrollArea::focusNextPrevChild(next);
}

void LogPane::keyPressEvent(QKeyEvent* event) {
  trimLayouts();
  const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
  const QKeyCombination combination = event->keyCombination();
  if (event == QKeySequence::Undo) return undo();
  if (event == QKeySequence::Redo || combination == QKeyCombination(Qt::CTRL, Qt::Key_Y) ||
      combination == QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_Z)) {
    return redo();
  }
  if (event == QKeySequence::Copy) return copy();
  if (event == QKeySequence::Cut) return cut();
  if (event == QKeySequence::Paste) return paste();
  if (event == QKeySequence::SelectAll) return selectAll();
  if (event == QKeySequence::Find) return showFindBar();
  if (event == QKeySequence::FindNext || event == QKeySequence::FindPrevious) {
    if (!findBar_->text->text().isEmpty()) {
      find(findBar_->text->text(), event == QKeySequence::FindPrevious, findBar_->matchCase->isChecked());
    }
    return;
  }

  struct Move {
    QKeySequence::StandardKey move;
    QKeySequence::StandardKey select;
  };
  static const Move kCharRight{QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar};
  static const Move kCharLeft{QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar};
  static const Move kWordRight{QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord};
  static const Move kWordLeft{QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord};
  static const Move kDown{QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine};
  static const Move kUp{QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine};
  static const Move kPageDown{QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage};
  static const Move kPageUp{QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage};
  static const Move kRowStart{QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine};
  static const Move kRowEnd{QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine};
  static const Move kLineStart{QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock};
  static const Move kLineEnd{QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock};
  static const Move kLogStart{QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument};
  static const Move kLogEnd{QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument};
  const auto is = [event](const Move& m, bool& select) {
    if (event == m.move) {
      select = false;
      return true;
    }
    if (event == m.select) {
      select = true;
      return true;
    }
    return false;
  };
  bool select = false;
  if (is(kCharRight, select) || is(kCharLeft, select) || is(kWordRight, select) || is(kWordLeft, select)) {
    const bool right = event == kCharRight.move || event == kCharRight.select || event == kWordRight.move ||
                       event == kWordRight.select;
    const bool word = event == kWordRight.move || event == kWordRight.select || event == kWordLeft.move ||
                      event == kWordLeft.select;
    if (!select && hasSelection() && !word) {
      return moveCursor(right ? std::max(anchor_, cursor_) : std::min(anchor_, cursor_), false);
    }
    return moveCursor(movedPos(cursor_, right ? Qt::Key_Right : Qt::Key_Left, word), select);
  }
  if (is(kDown, select) || is(kUp, select)) {
    const bool down = event == kDown.move || event == kDown.select;
    return moveCursor(rowMovedPos(cursor_, down ? 1 : -1), select, true);
  }
  if (is(kPageDown, select) || is(kPageUp, select)) {
    const bool down = event == kPageDown.move || event == kPageDown.select;
    const int rows = std::max(1, static_cast<int>(viewport()->height() / std::max(1, fontMetrics().lineSpacing())) - 1);
    const LogPos pos = rowMovedPos(cursor_, down ? rows : -rows);
    scrollRows(down ? rows : -rows);
    return moveCursor(pos, select, true);
  }
  if (is(kRowStart, select) || is(kRowEnd, select)) {
    return moveCursor(rowEdge(cursor_, event == kRowEnd.move || event == kRowEnd.select), select);
  }
  if (is(kLineStart, select) || is(kLineEnd, select)) {
    const bool end = event == kLineEnd.move || event == kLineEnd.select;
    return moveCursor({cursor_.line, end ? lineBytes(cursor_.line) : 0}, select);
  }
  if (is(kLogStart, select) || is(kLogEnd, select)) {
    const bool end = event == kLogEnd.move || event == kLogEnd.select;
    return moveCursor(end ? endOfLog() : LogPos{}, select);
  }

  if (event == QKeySequence::Delete || event == QKeySequence::DeleteEndOfWord) {
    if (!hasSelection()) anchor_ = movedPos(cursor_, Qt::Key_Right, event == QKeySequence::DeleteEndOfWord);
    return deleteSelection();
  }
  if (event->key() == Qt::Key_Backspace || event == QKeySequence::DeleteStartOfWord) {
    if (!hasSelection()) anchor_ = movedPos(cursor_, Qt::Key_Left, event == QKeySequence::DeleteStartOfWord);
    return deleteSelection();
  }
  if (event == QKeySequence::InsertParagraphSeparator || event == QKeySequence::InsertLineSeparator) {
    return insertText(QStringLiteral("\n"));
  }
  const QString text = event->text();
  if (!text.isEmpty() && (text.at(0).isPrint() || text.at(0) == QLatin1Char('\t')) &&
      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    replaceSelection(fragmentOf(text), true);
    return;
  }
  Q_UNUSED(shift);
  event->ignore();
}

void LogPane::inputMethodEvent(QInputMethodEvent* event) {
  if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
    if (event->replacementLength() > 0) {
      const Laid& l = laid(cursor_.line, pieceOf(cursor_.line, cursor_.col));
      const int at = toUtf16(l, cursor_.col);
      const int from = std::clamp(at + event->replacementStart(), 0, static_cast<int>(l.text.size()));
      const int to = std::clamp(from + event->replacementLength(), 0, static_cast<int>(l.text.size()));
      anchor_ = {cursor_.line, toByte(l, from)};
      cursor_ = {cursor_.line, toByte(l, to)};
    }
    replaceSelection(fragmentOf(event->commitString()), false);
  }
  preedit_ = event->preeditString();
  preeditCursor_ = static_cast<int>(preedit_.size());
  preeditFormats_.clear();
  for (const QInputMethodEvent::Attribute& a : event->attributes()) {
    if (a.type == QInputMethodEvent::Cursor) {
      preeditCursor_ = a.start;
    } else if (a.type == QInputMethodEvent::TextFormat) {
      const QTextCharFormat format = qvariant_cast<QTextFormat>(a.value).toCharFormat();
      if (format.isValid()) {
        QTextLayout::FormatRange range;
        range.start = a.start;
        range.length = a.length;
        range.format = format;
        preeditFormats_.push_back(range);
      }
    }
  }
  forgetLayouts(cursor_.line);
  ensureCursorVisible();
  requestPaint();
  updateMicroFocus();
  event->accept();
}

QVariant LogPane::inputMethodQuery(Qt::InputMethodQuery query) const {
  auto* self = const_cast<LogPane*>(this);
  switch (query) {
    case Qt::ImEnabled:
      return isEnabled();
    case Qt::ImReadOnly:
      return false;
    case Qt::ImHints:
    case Qt::ImInputItemClipRectangle:
      return QAbstractScrollArea::inputMethodQuery(query);
    case Qt::ImFont:
      return font();
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle:
      return self->cursorRect().translated(viewport()->pos());
    default:
      break;
  }
  const Laid& l = self->laid(cursor_.line, self->pieceOf(cursor_.line, cursor_.col));
  const int at = toUtf16(l, cursor_.col);
  switch (query) {
    case Qt::ImSurroundingText:
      return l.text;
    case Qt::ImCursorPosition:
      return at;
    case Qt::ImAnchorPosition:
      if (anchor_.line == l.line && anchor_.col >= l.begin && anchor_.col <= l.end) return toUtf16(l, anchor_.col);
      return at;
    case Qt::ImCurrentSelection:
      if (anchor_.line == l.line && anchor_.col >= l.begin && anchor_.col <= l.end) return selectedText();
      return QString();
    case Qt::ImTextBeforeCursor:
      return l.text.left(at);
    case Qt::ImTextAfterCursor:
      return l.text.mid(at);
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

void LogPane::mousePressEvent(QMouseEvent* event) {
  trimLayouts();
  if (event->button() != Qt::LeftButton) return;
  if (newLinesMarkerRect().contains(event->position().toPoint())) return followEnd();
  const LogPos pos = hitTest(event->position());
  selecting_ = true;
  moveCursor(pos, (event->modifiers() & Qt::ShiftModifier) != 0);
  dragPoint_ = event->position();
}

void LogPane::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
  dragPoint_ = event->position();
  if (dragPoint_.y() < 0 || dragPoint_.y() >= viewport()->height()) {
    if (!dragScroll_.isActive()) dragScroll_.start(50, this);
    return;
  }
  dragScroll_.stop();
  moveCursor(hitTest(dragPoint_), true);
}

void LogPane::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const bool wasSelecting = selecting_;
  selecting_ = false;
  dragScroll_.stop();
  // A click that selected nothing leaves the view following if it shows the end.
  if (wasSelecting && !hasSelection()) followIfAtEnd();
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (hasSelection() && clipboard->supportsSelection()) clipboard->setText(selectedText(), QClipboard::Selection);
}

void LogPane::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const LogPos pos = hitTest(event->position());
  const Laid& l = laid(pos.line, pieceOf(pos.line, pos.col));
  const auto wordChar = [&l](int i) {
    const QChar c = l.text.at(i);
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.');
  };
  int from = toUtf16(l, pos.col);
  int to = from;
  while (from > 0 && wordChar(from - 1)) --from;
  while (to < static_cast<int>(l.text.size()) && wordChar(to)) ++to;
  anchor_ = {pos.line, toByte(l, from)};
  moveCursor({pos.line, toByte(l, to)}, true);
  holdView();
}

void LogPane::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y() / 120;
  if (steps != 0) scrollRows(-steps * QApplication::wheelScrollLines());
  event->accept();
}

void LogPane::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  restartBlink();
}

void LogPane::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  blink_.stop();
  cursorOn_ = false;
  viewport()->update();
}

void LogPane::restartBlink() {
  if (!hasFocus()) return;
  cursorOn_ = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (flash > 0) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
  viewport()->update();
}

void LogPane::timerEvent(QTimerEvent* event) {
  if (event->timerId() == blink_.timerId()) {
    cursorOn_ = !cursorOn_;
    const QRect at = cursorRect();
    if (!at.isNull()) viewport()->update(at.adjusted(-1, -1, 1, 1));
    return;
  }
  if (event->timerId() == dragScroll_.timerId()) {
    const bool up = dragPoint_.y() < 0;
    scrollRows(up ? -1 : 1);
    const QPointF inside(dragPoint_.x(), up ? 0 : viewport()->height() - 1);
    cursor_ = hitTest(inside);
    requestPaint();
    return;
  }
  QAbstractScrollArea::timerEvent(event);
}

}  // namespace kqt
