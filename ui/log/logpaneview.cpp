#include "ui/log/logpane.h"

#include <QTextLine>

#include <algorithm>
#include <cmath>

#include "ui/log/logpanedetail.h"
#include "ui/log/lognewlines.h"

namespace kqt {

using logpane::kMargin;

namespace {

// Room beyond a row's text that a repaint of the row covers: the caret after its last character
// and the edge of a glyph that reaches past its advance.
constexpr int kRowSlack = 4;

}  // namespace

bool LogPane::nextPiece(Row& row) {
  if (!laid(row.line, row.piece).lastPiece) {
    ++row.piece;
    row.sub = 0;
    return true;
  }
  if (row.line + 1 < doc_.store().lineCount()) {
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

template <typename Visit>
void LogPane::walkRows(Visit&& visit) {
  RowInView at;
  at.row = top_;
  at.y = topY();
  for (;;) {
    at.laid = &laid(at.row.line, at.row.piece);
    at.line = at.laid->layout.lineAt(at.row.sub);
    at.advance = rowAdvance(at.line);
    if (!visit(static_cast<const RowInView&>(at))) return;
    at.y += at.advance;
    if (!nextRow(at.row)) return;
  }
}

LogPane::Row LogPane::rowOf(LogPos pos) {
  pos = doc_.clamp(pos);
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
  Row row{doc_.store().lineCount() - 1, pieceCount(doc_.store().lineCount() - 1) - 1, 0};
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
  top_.line = std::min(top_.line, doc_.store().lineCount() - 1);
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
  bool fits = true;
  walkRows([&](const RowInView& at) {
    fits = at.y + at.advance <= height;
    return fits;
  });
  return fits;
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
  const Row target = rowOf(doc_.cursor());
  if (target < top_) {
    followEnd_ = false;
    top_ = target;
    followIfAtEnd();
    requestPaint();
    return;
  }
  const qreal height = viewport()->height();
  bool inView = false;
  walkRows([&](const RowInView& at) {
    if (at.row == target) {
      inView = at.y + at.advance <= height;
      return false;
    }
    return at.y + at.advance < height;
  });
  if (inView) return;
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

QRect LogPane::rowExtent(const QTextLine& row, qreal y) {
  // A pixel's room above and below for the edges of glyphs drawn at fractional positions.
  const int top = static_cast<int>(std::floor(y)) - 1;
  const int bottom = static_cast<int>(std::ceil(y + rowAdvance(row))) + 1;
  const int right = static_cast<int>(std::ceil(row.x() + row.naturalTextWidth())) + kRowSlack;
  return {0, top, right, bottom - top};
}

QRegion LogPane::rowsInSight() {
  settleTop();
  const qreal height = viewport()->height();
  QRegion rows;
  walkRows([&](const RowInView& at) {
    rows += rowExtent(at.line, at.y);
    return at.y + at.advance < height;
  });
  return rows;
}

bool LogPane::rowsRepaintable() const {
  // A selection running on past a row's end is drawn to the pane's right edge.
  return shownReusable_ && !paintPending_ && !doc_.hasSelection();
}

bool LogPane::repaintRows() {
  if (!rowsRepaintable()) return false;
  if (rowsPending_) return true;
  // The program appends a cycle's lines one by one: the rows are found once, after the last of
  // them, before the window paints (its paint requests wait behind ordinary events).
  rowsPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        rowsPending_ = false;
        if (!rowsRepaintable()) return requestPaint();
        const QRegion rows = rowsInSight();
        viewport()->update(rows.united(shownRows_));
        shownRows_ = rows;
      },
      Qt::QueuedConnection);
  return true;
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
  std::size_t last = top_.line;
  walkRows([&](const RowInView& at) {
    if (at.y + at.advance > height) return false;
    last = at.row.line;
    return true;
  });
  return last;
}

bool LogPane::isLineInView(std::size_t index) {
  settleTop();
  if (index < top_.line || (index == top_.line && !(top_.piece == 0 && top_.sub == 0))) return false;
  const qreal height = viewport()->height();
  bool whole = false;
  walkRows([&](const RowInView& at) {
    if (at.y + at.advance > height) return false;
    whole = at.row.line == index && at.laid->lastPiece && at.row.sub + 1 == at.laid->layout.lineCount();
    return !whole;
  });
  return whole;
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
  const Row target = rowOf(doc_.cursor());
  if (target < top_) return {};
  const qreal height = viewport()->height();
  QRect rect;
  walkRows([&](const RowInView& at) {
    if (!(at.row == target)) return at.y + at.advance < height;
    int pos = toUtf16(*at.laid, doc_.cursor().col);
    if (at.laid->preeditAt >= 0 && pos >= at.laid->preeditAt) pos += preeditCursor_;
    const qreal x = at.line.cursorToX(pos);
    rect = QRect(static_cast<int>(x), static_cast<int>(at.y), 1, static_cast<int>(std::ceil(at.line.height())));
    return false;
  });
  return rect;
}

LogPos LogPane::hitTest(QPointF point) {
  settleTop();
  // The row under the point, or the last row when the point is below them all.
  RowInView hit;
  walkRows([&](const RowInView& at) {
    hit = at;
    return point.y() >= at.y + at.advance;
  });
  return {hit.row.line, toByte(*hit.laid, hit.line.xToCursor(point.x()))};
}

}  // namespace kqt
