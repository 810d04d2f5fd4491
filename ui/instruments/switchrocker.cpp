#include "ui/instruments/switchrocker.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace kqt {

TiSwitchRocker::TiSwitchRocker(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

void TiSwitchRocker::setActive(bool value) {
  if (value == active_) return;
  active_ = value;
  update();
  if (!loading_) emit OnChange();
}

void TiSwitchRocker::setIndicatorActiveColor(const QColor& value) {
  indicatorActiveColor_ = value;
  update();
}

QSize TiSwitchRocker::sizeHint() const { return {33, 73}; }

void TiSwitchRocker::toggleByOperator() {
  setActive(!active_);
  if (!loading_) emit OnChangeUser();
}

void TiSwitchRocker::paintEvent(QPaintEvent*) {}
void TiSwitchRocker::mousePressEvent(QMouseEvent* event) { QWidget::mousePressEvent(event); }
void TiSwitchRocker::mouseReleaseEvent(QMouseEvent* event) { QWidget::mouseReleaseEvent(event); }
void TiSwitchRocker::keyPressEvent(QKeyEvent* event) { QWidget::keyPressEvent(event); }
void TiSwitchRocker::keyReleaseEvent(QKeyEvent* event) { QWidget::keyReleaseEvent(event); }
void TiSwitchRocker::focusOutEvent(QFocusEvent* event) {
  armed_ = false;
  QWidget::focusOutEvent(event);
}

}  // namespace kqt
