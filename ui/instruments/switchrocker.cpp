#include "ui/instruments/switchrocker.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace kqt {

namespace {

// Width of the sunken bezel the rocker sits in.
constexpr double kBezelWidth = 2.0;
constexpr double kIndicatorHeight = 6.0;
constexpr double kIndicatorWidth = 13.0;
// The end wall of the raised half; the indicator stands just below it when the top is raised.
constexpr double kEndWallHeight = 3.0;

}  // namespace

TiSwitchRocker::TiSwitchRocker(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

void TiSwitchRocker::setActive(bool value) {
  if (value == active_) return;
  // The state is complete before any handler runs, so a handler that re-enters or throws sees it.
  active_ = value;
  update();
  if (!loading_) emit OnChange();
}

void TiSwitchRocker::setIndicatorActiveColor(const QColor& value) {
  indicatorActiveColor_ = value;
  update();
}

QSize TiSwitchRocker::sizeHint() const { return {33, 73}; }

QRectF TiSwitchRocker::faceRect() const {
  const double inset = kBorderMargin + kBezelWidth;
  return QRectF(rect()).adjusted(inset, inset, -inset, -inset);
}

QRectF TiSwitchRocker::indicatorRect() const {
  const QRectF face = faceRect();
  const double width = std::min(kIndicatorWidth, face.width() - 2 * kIndicatorMargin);
  return QRectF(face.center().x() - width / 2, face.top() + kEndWallHeight + kIndicatorMargin, width, kIndicatorHeight);
}

void TiSwitchRocker::toggleByOperator() {
  // OnChange may pump messages, delete the switch or throw; OnChangeUser follows only if it returned.
  const QPointer<TiSwitchRocker> self(this);
  setActive(!active_);
  if (self && !loading_) emit OnChangeUser();
}

void TiSwitchRocker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);

  const QColor button = palette().color(QPalette::Button);
  const QRectF bezel = QRectF(rect()).adjusted(kBorderMargin, kBorderMargin, -kBorderMargin, -kBorderMargin);
  const QRectF face = faceRect();
  if (face.width() <= 0 || face.height() <= 0) return;

  // The opening in the panel: shaded top left, lit bottom right.
  painter.setPen(Qt::NoPen);
  QLinearGradient opening(bezel.topLeft(), bezel.bottomRight());
  opening.setColorAt(0.0, button.darker(200));
  opening.setColorAt(1.0, button.lighter(130));
  painter.setBrush(opening);
  painter.drawRoundedRect(bezel, 2, 2);
  painter.setBrush(QColor(45, 45, 45));
  painter.drawRect(bezel.adjusted(1, 1, -1, -1));

  // The pressed half sinks into the opening and falls into shadow; the other half stands out, lit.
  const double middle = face.center().y();
  const QRectF top(face.left(), face.top(), face.width(), middle - face.top());
  const QRectF bottom(face.left(), middle, face.width(), face.bottom() - middle);
  const QRectF& pressed = active_ ? top : bottom;
  const QRectF& raised = active_ ? bottom : top;
  const double outerEndOfPressed = active_ ? pressed.top() : pressed.bottom();
  const double outerEndOfRaised = active_ ? raised.bottom() : raised.top();

  // The raised half ends in a dark band, the end wall of the rocker seen from in front.
  QLinearGradient lit(0, middle, 0, outerEndOfRaised);
  const double wall = 1.0 - std::min(0.3, kEndWallHeight / raised.height());
  lit.setColorAt(0.0, button.darker(106));
  lit.setColorAt(wall - 0.03, button.lighter(112));
  lit.setColorAt(wall, button.darker(150));
  lit.setColorAt(1.0, button.darker(190));
  painter.setBrush(lit);
  painter.drawRect(raised);

  // The raised half casts a shadow across the pivot onto the pressed half.
  QLinearGradient sunk(0, middle, 0, outerEndOfPressed);
  sunk.setColorAt(0.0, button.darker(175));
  sunk.setColorAt(0.12, button.darker(125));
  sunk.setColorAt(1.0, button.darker(145));
  painter.setBrush(sunk);
  painter.drawRect(pressed);

  painter.setPen(QPen(QColor(30, 30, 30), 1.0));
  painter.setBrush(active_ ? indicatorActiveColor_
                           : QColor(indicatorActiveColor_.red() / 3, indicatorActiveColor_.green() / 3,
                                    indicatorActiveColor_.blue() / 3));
  painter.drawRoundedRect(indicatorRect(), 1.5, 1.5);

  if (hasFocus()) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1.0, Qt::DotLine));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void TiSwitchRocker::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  armed_ = true;
  event->accept();
}

void TiSwitchRocker::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !armed_) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  armed_ = false;
  event->accept();
  if (rect().contains(event->position().toPoint())) toggleByOperator();
}

void TiSwitchRocker::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Space) {
    QWidget::keyPressEvent(event);
    return;
  }
  // A held space bar repeats; only the first press counts.
  if (!event->isAutoRepeat()) armed_ = true;
  event->accept();
}

void TiSwitchRocker::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Space) {
    QWidget::keyReleaseEvent(event);
    return;
  }
  event->accept();
  if (event->isAutoRepeat() || !armed_) return;
  armed_ = false;
  toggleByOperator();
}

void TiSwitchRocker::focusOutEvent(QFocusEvent* event) {
  armed_ = false;
  QWidget::focusOutEvent(event);
}

}  // namespace kqt
