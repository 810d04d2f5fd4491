#include "ui/instruments/ledround.h"

#include <QPainter>

namespace kqt {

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

void TiLedRound::paintEvent(QPaintEvent*) {}

}  // namespace kqt
