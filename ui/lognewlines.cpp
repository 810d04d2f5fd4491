/*
 * Measures and paints the new-lines marker; both steps use the same text, so they need the same
 * line count and font to fit.
 */
#include "ui/lognewlines.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

namespace kqt {
namespace {

// Room between the marker's text and its frame, and between the frame and the viewport's edges.
constexpr int kPadding = 3;
constexpr int kInset = 4;

}  // namespace

QString newLinesText(std::size_t lines) {
  return QStringLiteral("↓ %1 条新记录").arg(static_cast<qulonglong>(lines));
}

QRect newLinesRect(const QFontMetrics& metrics, const QRect& area, std::size_t lines) {
  const int width = metrics.horizontalAdvance(newLinesText(lines)) + 2 * kPadding;
  const int height = metrics.height() + 2 * kPadding;
  // right() and bottom() name the last pixel inside, hence the + 1 to reach the edge.
  return {area.right() + 1 - kInset - width, area.bottom() + 1 - kInset - height, width, height};
}

void paintNewLines(QPainter& painter, const QRect& at, std::size_t lines, const QPalette& palette) {
  painter.save();
  painter.setPen(palette.color(QPalette::Mid));
  painter.setBrush(palette.brush(QPalette::ToolTipBase));
  // A one-pixel outline reaches one pixel past the given size, so shrinking keeps it inside `at`.
  painter.drawRect(at.adjusted(0, 0, -1, -1));
  painter.setPen(palette.color(QPalette::ToolTipText));
  painter.drawText(at, Qt::AlignCenter, newLinesText(lines));
  painter.restore();
}

}  // namespace kqt
