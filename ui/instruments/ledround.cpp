#include "ui/instruments/ledround.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace kqt {

namespace {

// Width of the lowered bevel ring around the lamp.
constexpr double kBevelWidth = 3.0;

// Rows painted at a time. Qt's raster engine hands a fill of 96 spans or more to its pool of
// threads, and every pixel on a round, anti-aliased edge is a span of its own: a lamp painted
// whole wakes two pooled threads each time it changes. A few rows at a time stay below that and
// on the window's thread.
constexpr int kBandRows = 12;

}  // namespace

TiLedRound::TiLedRound(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void TiLedRound::setActive(bool value) {
  if (value == active_) return;
  active_ = value;
  update();
}

void TiLedRound::setActiveColor(const QColor& value) {
  activeColor_ = value;
  update();
}

QColor TiLedRound::InactiveColor() const {
  return QColor(activeColor_.red() / 3, activeColor_.green() / 3, activeColor_.blue() / 3);
}

QSize TiLedRound::sizeHint() const { return {35, 35}; }

void TiLedRound::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The clip only splits the work: each pixel comes out as when the lamp is painted whole.
  const QRect area = event->rect();
  for (int top = area.top(); top <= area.bottom(); top += kBandRows) {
    painter.setClipRect(QRect(area.left(), top, area.width(), std::min(kBandRows, area.bottom() + 1 - top)));
    paintLamp(painter);
  }
}

void TiLedRound::paintLamp(QPainter& painter) const {
  const double side = std::min(width(), height());
  if (side < 2 * kBevelWidth + 2) return;
  const QRectF outer = QRectF((width() - side) / 2, (height() - side) / 2, side, side).adjusted(0.5, 0.5, -0.5, -0.5);
  const QPointF centre = outer.center();

  // A lowered bevel is shaded from the top left and lit from the bottom right.
  QLinearGradient bevel(outer.topLeft(), outer.bottomRight());
  bevel.setColorAt(0.0, QColor(110, 110, 110));
  bevel.setColorAt(0.5, QColor(170, 170, 170));
  bevel.setColorAt(1.0, QColor(255, 255, 255));
  painter.setPen(Qt::NoPen);
  painter.setBrush(bevel);
  painter.drawEllipse(outer);

  const QRectF lamp = outer.adjusted(kBevelWidth, kBevelWidth, -kBevelWidth, -kBevelWidth);
  const QColor color = active_ ? activeColor_ : InactiveColor();
  // The middle of the lamp keeps the pure colour; only the rim darkens.
  QRadialGradient body(centre, lamp.width() / 2);
  body.setColorAt(0.0, color);
  body.setColorAt(0.45, color);
  body.setColorAt(1.0, color.darker(active_ ? 140 : 160));
  painter.setBrush(body);
  painter.setPen(QPen(QColor(40, 40, 40), 1.0));
  painter.drawEllipse(lamp);

  const QRectF glint =
      lamp.adjusted(lamp.width() * 0.2, lamp.height() * 0.2, -lamp.width() * 0.2, -lamp.height() * 0.2);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(255, 255, 255, active_ ? 230 : 150), 2.0, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(glint, 100 * 16, 60 * 16);
}

}  // namespace kqt
