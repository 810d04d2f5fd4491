/*
 * Measures and paints a small framed count at the bottom right of a viewport. rect shapes the
 * text's parts for a font and sizes the frame from them; paint places those same parts, so rect
 * must have been called with the current font first.
 */
#include "ui/log/lognewlines.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>

#include <cmath>
#include <string>

namespace kqt {
namespace {

// Room between the marker's text and its frame, and between the frame and the viewport's edges.
constexpr int kPadding = 3;
constexpr int kInset = 4;

}  // namespace

// The same wording is shaped in parts by prepare, so a change here needs one there.
QString NewLinesMarker::text(std::size_t lines) {
  return QStringLiteral("↓ %1 条新记录").arg(static_cast<qulonglong>(lines));
}

void NewLinesMarker::prepare(const QFont& font) {
  if (prepared_ && font == font_) return;
  font_ = font;
  prepared_ = true;
  const auto shaped = [&font](const QString& text) {
    QStaticText part(text);
    part.setTextFormat(Qt::PlainText);
    part.prepare(QTransform(), font);
    return part;
  };
  arrow_ = shaped(QStringLiteral("↓ "));
  words_ = shaped(QStringLiteral(" 条新记录"));
  for (std::size_t d = 0; d < digits_.size(); ++d) digits_[d] = shaped(QString::number(d));
  height_ = QFontMetricsF(font).height();
}

qreal NewLinesMarker::textWidth(std::size_t lines) const {
  qreal width = arrow_.size().width() + words_.size().width();
  // A count of 37 adds the widths of "3" and "7" to those of the arrow and the words.
  for (const char c : std::to_string(lines)) width += digits_[static_cast<std::size_t>(c - '0')].size().width();
  return width;
}

QRect NewLinesMarker::rect(const QFont& font, const QRect& area, std::size_t lines) {
  prepare(font);
  const int width = static_cast<int>(std::ceil(textWidth(lines))) + 2 * kPadding;
  const int height = static_cast<int>(std::ceil(height_)) + 2 * kPadding;
  // QRect::right() is the last pixel inside, hence the + 1: in an area 200 wide from 0, a marker
  // 60 wide starts at 136 and leaves 4 pixels free.
  return {area.right() + 1 - kInset - width, area.bottom() + 1 - kInset - height, width, height};
}

void NewLinesMarker::paint(QPainter& painter, const QRect& at, std::size_t lines, const QPalette& palette) {
  painter.save();
  painter.setPen(palette.color(QPalette::Mid));
  painter.setBrush(palette.brush(QPalette::ToolTipBase));
  // A one-pixel outline reaches one pixel beyond the rectangle given, so shrinking it keeps the
  // frame within `at`.
  painter.drawRect(at.adjusted(0, 0, -1, -1));
  painter.setPen(palette.color(QPalette::ToolTipText));
  painter.setFont(font_);
  // drawStaticText takes the top left corner of the text, not its baseline.
  QPointF pen(at.left() + kPadding, at.top() + kPadding);
  const auto place = [&painter, &pen](const QStaticText& part) {
    painter.drawStaticText(pen, part);
    pen.rx() += part.size().width();
  };
  place(arrow_);
  for (const char c : std::to_string(lines)) place(digits_[static_cast<std::size_t>(c - '0')]);
  place(words_);
  painter.restore();
}

}  // namespace kqt
