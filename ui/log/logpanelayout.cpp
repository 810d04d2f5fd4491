/*
 * Lays out and paints the log, doing the work only for the parts in use. A long line is cut into
 * pieces, and laid() turns a piece into wrapped rows and caches the result. paintEvent walks
 * pieces from top_ down until the viewport is full, then drops the layouts that paint did not use.
 * Edits, resizes and font changes must call forgetLayouts, because the cache is keyed by line and
 * piece number alone and does not notice changed text.
 */
#include "ui/log/logpane.h"

#include <QFont>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLine>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ui/log/logpanedetail.h"
#include "ui/log/lognewlines.h"

namespace kqt {

using logpane::kMargin;
using logpane::kNone;

namespace {

// More laid-out pieces than this are dropped at the next chance, not only at the next paint.
constexpr std::size_t kMaxLaid = 1024;
// A piece ends after a blank within this many bytes before its nominal end, where there is one.
constexpr std::size_t kPieceSlack = 256;

}  // namespace

// Rounds up, and an empty line still has one piece, so there is a row to show and to put the
// cursor on.
std::size_t LogPane::pieceCount(std::size_t line) const {
  const std::size_t bytes = doc_.lineBytes(line);
  return bytes <= kPieceBytes ? 1 : (bytes + kPieceBytes - 1) / kPieceBytes;
}

// Finds a border from the text alone, so laid() and pieceOf agree on it. The last blank shortly
// before the nominal border stays with the earlier piece: a blank 3 bytes before it puts the
// border 2 bytes before it.
std::size_t LogPane::pieceBegin(std::string_view text, std::size_t piece) const {
  if (piece == 0) return 0;
  const std::size_t count = text.size() <= kPieceBytes ? 1 : (text.size() + kPieceBytes - 1) / kPieceBytes;
  // The begin of the piece after the last is the line's end, which lets laid() use the next begin
  // as its end.
  if (piece >= count) return text.size();
  const std::size_t nominal = piece * kPieceBytes;
  for (std::size_t q = nominal; q > nominal - kPieceSlack; --q) {
    if (text[q - 1] == ' ') return q;
  }
  // With no blank near, back up over UTF-8 continuation bytes so that no character is split
  // between pieces.
  std::size_t q = nominal;
  while (q > 0 && (static_cast<unsigned char>(text[q]) & 0xC0U) == 0x80U) --q;
  return q;
}

// Division gives a first guess, and the loops correct it because a border may lie before its
// nominal place. If piece 1 begins 10 bytes early, a column 5 bytes short of the nominal border
// divides to 0 and is moved on to 1. A column on a border belongs to the later piece, and the
// line's end to the last.
std::size_t LogPane::pieceOf(std::size_t line, std::size_t col) const {
  const std::string_view text = doc_.store().lineView(line);
  if (text.size() <= kPieceBytes) return 0;
  const std::size_t count = (text.size() + kPieceBytes - 1) / kPieceBytes;
  std::size_t piece = std::min(col / kPieceBytes, count - 1);
  while (piece > 0 && col < pieceBegin(text, piece)) --piece;
  while (piece + 1 < count && col >= pieceBegin(text, piece + 1)) ++piece;
  return piece;
}

qreal LogPane::availableWidth() const {
  const int width = viewport()->width();
  // Before the viewport has a size, do not wrap at all rather than break after each character.
  if (width <= 0) return qreal(std::numeric_limits<int>::max());
  return width - 2 * kMargin;
}

// QTextLine's height leaves out negative leading, so it is taken off here: a height of 16 with
// leading -1.5 advances 15.
qreal LogPane::rowAdvance(const QTextLine& row) {
  qreal height = row.height();
  if (row.leading() < 0) height += std::ceil(row.leading());
  return height;
}

// Returns the cached layout or builds it. Entries are held by pointer, so a reference survives
// further calls that add to the cache, but not forgetLayouts, trimLayouts or the end of a paint.
LogPane::Laid& LogPane::laid(std::size_t line, std::size_t piece) {
  for (auto& l : laid_) {
    if (l->line == line && l->piece == piece) {
      // Stamps the entry as used, which keeps it past the clean-up at the end of the current
      // paint.
      l->used = paintCount_;
      return *l;
    }
  }
  auto l = std::make_unique<Laid>();
  l->line = line;
  l->piece = piece;
  l->used = paintCount_;
  {
    const std::string_view text = doc_.store().lineView(line);
    l->begin = pieceBegin(text, piece);
    l->end = pieceBegin(text, piece + 1);
    l->lastPiece = l->end == text.size();
    const std::string_view bytes = text.substr(l->begin, l->end - l->begin);
    l->text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // Equal sizes mean one byte per UTF-16 unit, so the conversions can skip their scan.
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
  if (!preedit_.isEmpty() && doc_.cursor().line == line && pieceOf(doc_.cursor().line, doc_.cursor().col) == piece) {
    // toUtf16 reads the begin, end, text and ascii fields, so they must be filled in by now.
    l->preeditAt = toUtf16(*l, doc_.cursor().col);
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
    // Must precede rowAdvance, whose height depends on it.
    row.setLeadingIncluded(true);
    row.setLineWidth(width);
    // The margin is part of the row's position, so painting and cursor x values need no further
    // offset for it.
    row.setPosition(QPointF(kMargin, y));
    y += rowAdvance(row);
  }
  layout.endLayout();
  l->height = y;
  laid_.push_back(std::move(l));
  return *laid_.back();
}

void LogPane::forgetLayouts() { laid_.clear(); }

// Drops each piece of the line, since an edit in one can shift the borders of those after it.
void LogPane::forgetLayouts(std::size_t line) {
  laid_.erase(std::remove_if(laid_.begin(), laid_.end(), [line](const auto& l) { return l->line == line; }),
              laid_.end());
}

void LogPane::trimLayouts() {
  if (laid_.size() > kMaxLaid) laid_.clear();
}

// Converts a byte column of the line to a UTF-16 position in the piece; columns outside the piece
// go to its nearer edge. In "aé€", with 1, 2 and 3 bytes, column 3 gives position 2. A column
// inside a character gives the position after it.
int LogPane::toUtf16(const Laid& l, std::size_t col) {
  const std::size_t bytes = std::min(col, l.end) - std::min(col, l.begin);
  if (l.ascii) return static_cast<int>(bytes);
  std::size_t seen = 0;
  int pos = 0;
  const int size = static_cast<int>(l.text.size());
  while (pos < size && seen < bytes) {
    const char16_t unit = l.text.at(pos).unicode();
    if (QChar::isHighSurrogate(unit) && pos + 1 < size) {
      // A surrogate pair is two UTF-16 units and four UTF-8 bytes.
      seen += 4;
      pos += 2;
    } else {
      seen += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
      pos += 1;
    }
  }
  return pos;
}

// The inverse of toUtf16, returning a column in the whole line. A position between the halves of a
// surrogate pair gives the column after the pair.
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

void LogPane::paintEvent(QPaintEvent* event) {
  paintPending_ = false;
  // Raised before any layout is fetched, so those this paint touches carry the new count and
  // survive the clean-up below.
  ++paintCount_;
  settleTop();
  QPainter painter(viewport());
  QRect clip = event->rect();
  // Keep the right margin clear of a whole-row selection, as a plain text edit does.
  clip.setRight(std::min(clip.right(), viewport()->width() - static_cast<int>(kMargin) + 1));
  painter.setClipRect(clip);
  painter.setPen(palette().text().color());

  LogPos selFrom = doc_.selectionStart();
  LogPos selTo = doc_.selectionEnd();
  const bool selection = selFrom != selTo;
  const bool showCursor = cursorOn_ && hasFocus();

  // The rows painted, as a repaint of lines appended next will need them. A paint before appended
  // rows were asked for leaves pixels that repaint would not cover.
  const bool keepRows = followEnd_ && !rowsPending_;
  QRegion rows;

  const qreal height = viewport()->height();
  qreal y = topY();
  Row row = top_;
  while (y < height) {
    Laid& l = laid(row.line, row.piece);
    // Places the layout so that row.sub lands at y: with rows 16 high, starting at the third row
    // puts the layout's top 32 above y.
    const qreal offset = y - l.layout.lineAt(row.sub).y();
    for (int k = row.sub; keepRows && k < l.layout.lineCount(); ++k) {
      const QTextLine line = l.layout.lineAt(k);
      if (offset + line.y() >= height) break;
      rows += rowExtent(line, offset + line.y());
    }
    QList<QTextLayout::FormatRange> ranges;
    if (selection && selFrom.line <= l.line && l.line <= selTo.line) {
      const std::size_t from = selFrom.line == l.line ? selFrom.col : 0;
      const std::size_t to = selTo.line == l.line ? selTo.col : kNone;
      const std::size_t a = std::max(from, l.begin);
      const std::size_t b = std::min(to, l.end);
      // The selection runs on into the next piece or over the line break.
      const bool continues = to > l.end;
      // The second case marks an empty line inside a selection of several lines, where a equals b.
      if (a < b || (a <= b && continues)) {
        QTextLayout::FormatRange range;
        range.start = toUtf16(l, a);
        // The extra unit stands for the position after the text: units 2 to 5 of a 5-unit line,
        // running on, give a length of 4.
        range.length = toUtf16(l, b) - range.start + (continues ? 1 : 0);
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        if (continues) range.format.setProperty(QTextFormat::FullWidthSelection, true);
        ranges.push_back(range);
      }
    }
    l.layout.draw(&painter, QPointF(0, offset), ranges, clip);
    if (showCursor && doc_.cursor().line == l.line && pieceOf(doc_.cursor().line, doc_.cursor().col) == l.piece) {
      int at = toUtf16(l, doc_.cursor().col);
      // The layout holds the composing text too, so the cursor moves on by its place within it.
      if (l.preeditAt >= 0 && at >= l.preeditAt) at += preeditCursor_;
      l.layout.drawCursor(&painter, QPointF(0, offset), at, 1);
    }
    y = offset + l.height;
    row.sub = std::max(0, l.layout.lineCount() - 1);
    if (!nextPiece(row)) break;
  }
  // The walk ended above the bottom edge only if the log ran out of rows.
  endInSight_ = y < height;
  shownReusable_ = keepRows && endInSight_;
  if (shownReusable_) shownRows_ = std::move(rows);
  markerPainted_ = newLinesMarkerRect();
  if (!markerPainted_.isNull()) {
    // The marker lies over the text and may reach into the right margin, so it gets the full clip
    // back.
    painter.setClipRect(event->rect());
    marker_->paint(painter, markerPainted_, unseen_, palette());
  }
  painter.end();
  const std::uint64_t now = paintCount_;
  laid_.erase(std::remove_if(laid_.begin(), laid_.end(), [now](const auto& l) { return l->used != now; }), laid_.end());
}

void LogPane::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // Rows were wrapped to the old width.
  forgetLayouts();
  placeFindBar();
  requestPaint();
}

void LogPane::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
    // laid() copies the font into each layout.
    forgetLayouts();
    requestPaint();
  }
}

}  // namespace kqt
