#include "ui/instruments/angulargauge.h"

#include <QPainter>

namespace kqt {

TiAngularGauge::TiAngularGauge(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void TiAngularGauge::setPosition(double value) {
  if (value > positionMax_) value = positionMax_;
  if (!(value >= positionMin_)) value = positionMin_;
  if (value == position_) return;
  position_ = value;
  changed();
}

void TiAngularGauge::setPositionMin(double value) { positionMin_ = value; changed(); }
void TiAngularGauge::setPositionMax(double value) { positionMax_ = value; changed(); }
void TiAngularGauge::setArcStartDegrees(double value) { arcStart_ = value; changed(); }
void TiAngularGauge::setArcRangeDegrees(double value) { arcRange_ = value; changed(); }
void TiAngularGauge::setTickMajorCount(int value) { tickMajorCount_ = value; changed(); }
void TiAngularGauge::setTickMinorCount(int value) { tickMinorCount_ = value; changed(); }
void TiAngularGauge::setTickMajorLength(int value) { tickMajorLength_ = value; changed(); }
void TiAngularGauge::setTickMinorLength(int value) { tickMinorLength_ = value; changed(); }
void TiAngularGauge::setPointerSize(int value) { pointerSize_ = value; changed(); }
void TiAngularGauge::setPointerColor(const QColor& value) { pointerColor_ = value; changed(); }
void TiAngularGauge::setHubSize(int value) { hubSize_ = value; changed(); }

double TiAngularGauge::angleForPosition(double position, double min, double max, double arcStart,
                                        double arcRange) noexcept {
  if (max == min) return arcStart;
  return arcStart - arcRange * (position - min) / (max - min);
}

QSize TiAngularGauge::sizeHint() const { return {150, 102}; }

void TiAngularGauge::changed() {
  ++repaintRequests_;
  update();
}

void TiAngularGauge::paintEvent(QPaintEvent*) {}

}  // namespace kqt
