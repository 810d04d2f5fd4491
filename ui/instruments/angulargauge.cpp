#include "ui/instruments/angulargauge.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygonF>
#include <QRegion>
#include <QTransform>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace kqt {

namespace {

// Free space between the outer end of a major tick and its label.
constexpr double kLabelGap = 2.0;
// Antialiased lines and glyphs may touch one pixel beyond their geometry.
constexpr int kInkSpill = 1;
constexpr QColor kScaleColor{0, 0, 0};

// Qt's y axis points down, so counter-clockwise degrees flip the sign of y.
QPointF polar(double radius, double degrees) {
  const double radians = qDegreesToRadians(degrees);
  return {radius * std::cos(radians), -radius * std::sin(radians)};
}

QFont defaultTickLabelFont() {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

class Bounds {
 public:
  void include(QPointF p) {
    left_ = std::min(left_, p.x());
    right_ = std::max(right_, p.x());
    top_ = std::min(top_, p.y());
    bottom_ = std::max(bottom_, p.y());
  }
  void include(const QRectF& r) {
    include(r.topLeft());
    include(r.bottomRight());
  }
  [[nodiscard]] QRectF rect() const { return QRectF(QPointF(left_, top_), QPointF(right_, bottom_)); }

 private:
  double left_ = std::numeric_limits<double>::max();
  double right_ = std::numeric_limits<double>::lowest();
  double top_ = std::numeric_limits<double>::max();
  double bottom_ = std::numeric_limits<double>::lowest();
};

}  // namespace

TiAngularGauge::TiAngularGauge(QWidget* parent) : QWidget(parent), tickLabelFont_(defaultTickLabelFont()) {
  // Every pixel of the gauge's rectangle is painted, from the kept face.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TiAngularGauge::setPosition(double value) {
  if (value > positionMax_) value = positionMax_;
  if (!(value >= positionMin_)) value = positionMin_;
  if (value == position_) return;
  // Only the pointer and hub move: what they covered and what they will cover is repainted,
  // the rest of the face stays on the screen as it is.
  if (!isVisible()) {
    position_ = value;
    changed();
    return;
  }
  const QRect before = pointerBounds(position_);
  position_ = value;
  ++repaintRequests_;
  const QRect after = pointerBounds(position_);
  if (before.isEmpty() || after.isEmpty()) {
    update();
  } else {
    update(before.united(after));
  }
}

QRect TiAngularGauge::pointerBounds(double position) const {
  const Layout geometry = layout();
  if (geometry.radius <= 0) return {};
  QTransform place;
  place.translate(geometry.centre.x(), geometry.centre.y());
  place.rotate(-angleOf(position));
  const double half = pointerSize_ / 2.0;
  const double hub = hubSize_ / 2.0;
  const QRectF pointer =
      place.map(QPolygonF{{QPointF(0, -half), QPointF(geometry.radius, 0), QPointF(0, half)}}).boundingRect();
  const QRectF hubBox(geometry.centre - QPointF(hub, hub), QSizeF(2 * hub, 2 * hub));
  // Antialiasing reaches a pixel past the shapes' edges; two keep it safe from rounding.
  constexpr int kEdge = 2;
  return pointer.united(hubBox).toAlignedRect().adjusted(-kEdge, -kEdge, kEdge, kEdge) & rect();
}

void TiAngularGauge::setPositionMin(double value) {
  positionMin_ = value;
  settingChanged();
}
void TiAngularGauge::setPositionMax(double value) {
  positionMax_ = value;
  settingChanged();
}
void TiAngularGauge::setArcStartDegrees(double value) {
  arcStart_ = value;
  settingChanged();
}
void TiAngularGauge::setArcRangeDegrees(double value) {
  arcRange_ = value;
  settingChanged();
}
void TiAngularGauge::setTickMajorCount(int value) {
  tickMajorCount_ = value;
  settingChanged();
}
void TiAngularGauge::setTickMinorCount(int value) {
  tickMinorCount_ = value;
  settingChanged();
}
void TiAngularGauge::setTickMajorLength(int value) {
  tickMajorLength_ = value;
  settingChanged();
}
void TiAngularGauge::setTickMinorLength(int value) {
  tickMinorLength_ = value;
  settingChanged();
}
void TiAngularGauge::setPointerSize(int value) {
  pointerSize_ = value;
  settingChanged();
}
void TiAngularGauge::setPointerColor(const QColor& value) {
  pointerColor_ = value;
  changed();
}
void TiAngularGauge::setHubSize(int value) {
  hubSize_ = value;
  settingChanged();
}
void TiAngularGauge::setTickLabelFont(const QFont& value) {
  tickLabelFont_ = value;
  settingChanged();
}

double TiAngularGauge::angleForPosition(double position, double min, double max, double arcStart,
                                        double arcRange) noexcept {
  if (max == min) return arcStart;
  return arcStart - arcRange * (position - min) / (max - min);
}

double TiAngularGauge::angleOf(double position) const noexcept {
  return angleForPosition(position, positionMin_, positionMax_, arcStart_, arcRange_);
}

double TiAngularGauge::tickValue(int index) const noexcept {
  if (tickMajorCount_ < 2) return positionMin_;
  return positionMin_ + (positionMax_ - positionMin_) * index / (tickMajorCount_ - 1);
}

QString TiAngularGauge::tickLabel(int index) const { return QString::number(tickValue(index), 'f', 0); }

// The label's edge nearest the hub stands just beyond the tick, measured along the tick's line.
double TiAngularGauge::labelDistance(double radius, double degrees, QSizeF label) const noexcept {
  const double radians = qDegreesToRadians(degrees);
  const double c = std::abs(std::cos(radians));
  const double s = std::abs(std::sin(radians));
  double halfExtent = std::numeric_limits<double>::max();
  if (c > 1e-9) halfExtent = std::min(halfExtent, label.width() / 2 / c);
  if (s > 1e-9) halfExtent = std::min(halfExtent, label.height() / 2 / s);
  return radius + tickMajorLength_ + kLabelGap + halfExtent;
}

TiAngularGauge::Layout TiAngularGauge::layout() const {
  // A hidden widget is resized without a resize event, so the size is checked here too.
  if (!layout_ || fittedSize_ != size()) {
    layout_ = fitted();
    fittedSize_ = size();
  }
  return *layout_;
}

TiAngularGauge::Layout TiAngularGauge::fitted() const {
  const QRectF box = QRectF(rect()).adjusted(kOuterMargin, kOuterMargin, -kOuterMargin, -kOuterMargin);
  const QFontMetricsF metrics(tickLabelFont_);
  const double low = std::min(arcStart_ - arcRange_, arcStart_);
  const double high = std::max(arcStart_ - arcRange_, arcStart_);

  const auto extent = [&](double radius) {
    Bounds bounds;
    const double hub = hubSize_ / 2.0;
    bounds.include(QRectF(-hub, -hub, 2 * hub, 2 * hub));
    bounds.include(polar(radius, low));
    bounds.include(polar(radius, high));
    for (double compass = std::ceil(low / 90.0) * 90.0; compass <= high; compass += 90.0)
      bounds.include(polar(radius, compass));
    for (int i = 0; i < tickMajorCount_; ++i) {
      const double degrees = angleOf(tickValue(i));
      bounds.include(polar(radius + tickMajorLength_, degrees));
      QRectF ink = metrics.tightBoundingRect(tickLabel(i));
      ink.moveCenter(polar(labelDistance(radius, degrees, ink.size()), degrees));
      bounds.include(ink);
    }
    return bounds.rect();
  };

  Layout result;
  const auto fits = [&](double radius) {
    const QRectF r = extent(radius);
    return r.width() <= box.width() && r.height() <= box.height();
  };
  double lowRadius = 0.0;
  double highRadius = std::max(box.width(), box.height());
  if (fits(lowRadius)) {
    for (int i = 0; i < 40; ++i) {
      const double mid = (lowRadius + highRadius) / 2;
      (fits(mid) ? lowRadius : highRadius) = mid;
    }
    result.radius = std::floor(lowRadius);
  }
  // On a pixel's middle, one-pixel lines through the centre stay crisp and the pointer symmetric.
  const QRectF drawn = extent(result.radius);
  const QPointF centre = box.center() - drawn.center();
  result.centre = QPointF(std::floor(centre.x()) + 0.5, std::floor(centre.y()) + 0.5);
  if (result.radius > 0) {
    // The pointer's base may be wider than the hub.
    const double base = std::max(hubSize_, pointerSize_) / 2.0;
    const QRectF ink = drawn.united(QRectF(-base, -base, 2 * base, 2 * base)).translated(result.centre);
    result.drawing = ink.toAlignedRect().adjusted(-kInkSpill, -kInkSpill, kInkSpill, kInkSpill) & rect();
  }
  return result;
}

QSize TiAngularGauge::sizeHint() const { return {150, 102}; }

void TiAngularGauge::changed() {
  ++repaintRequests_;
  update();
}

void TiAngularGauge::settingChanged() {
  layout_.reset();
  face_ = QPixmap();
  if (isVisible()) fit();
  changed();
}

void TiAngularGauge::fit() {
  const Layout geometry = layout();
  // Only the drawing's rectangle belongs to the gauge: what else lies in its box (a group box's
  // edge, a caption, a neighbour's labels) neither shows the gauge nor repaints with it.
  if (geometry.drawing.isEmpty()) {
    clearMask();
  } else {
    setMask(QRegion(geometry.drawing));
  }
}

void TiAngularGauge::resizeEvent(QResizeEvent*) {
  layout_.reset();
  face_ = QPixmap();
  fit();
}

void TiAngularGauge::moveEvent(QMoveEvent*) { face_ = QPixmap(); }

// The page may have changed beneath the gauge while it was hidden.
void TiAngularGauge::showEvent(QShowEvent*) {
  face_ = QPixmap();
  fit();
}

void TiAngularGauge::changeEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ParentChange:
      face_ = QPixmap();
      update();
      break;
    default: break;
  }
  QWidget::changeEvent(event);
}

// What the page shows beneath the gauge's box, as its ancestors paint it (each without its
// children), so that the gauge can paint every pixel of its box as if it were transparent.
QImage TiAngularGauge::backgroundBeneath(qreal ratio) const {
  QImage image(size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  if (isWindow()) return image;
  std::vector<QWidget*> ancestors;
  for (QWidget* widget = parentWidget(); widget != nullptr;
       widget = widget->isWindow() ? nullptr : widget->parentWidget())
    ancestors.push_back(widget);
  // Through a painter of our own: a render started while the window itself is being rendered
  // (a grab) would otherwise draw into the outer picture.
  QPainter painter(&image);
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    QWidget* ancestor = *it;
    // Only the window's own background is always painted; below it, what each one paints itself.
    const QWidget::RenderFlags flags = ancestor->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags();
    ancestor->render(&painter, QPoint(), QRegion(QRect(mapTo(ancestor, QPoint(0, 0)), size())), flags);
  }
  painter.end();
  // The window paints an opaque background; drawing on an opaque image blends exactly as on screen.
  return image.convertToFormat(QImage::Format_RGB32);
}

QPixmap TiAngularGauge::paintFace() {
  faceOffset_ = mapTo(window(), QPoint(0, 0));
  QImage image = backgroundBeneath(devicePixelRatioF());
  const Layout geometry = layout();
  if (geometry.radius > 0) {
    QPainter painter(&image);
    paintScale(painter, geometry, faceOffset_);
  }
  return QPixmap::fromImage(std::move(image));
}

void TiAngularGauge::paintEvent(QPaintEvent* event) {
  const Layout geometry = layout();
  if (face_.isNull() || face_.devicePixelRatio() != devicePixelRatioF() ||
      face_.deviceIndependentSize().toSize() != size() || faceOffset_ != mapTo(window(), QPoint(0, 0)))
    face_ = paintFace();

  QPainter painter(this);
  const QRect dirty = event->rect();
  const qreal ratio = face_.devicePixelRatio();
  painter.drawPixmap(dirty, face_, QRectF(QPointF(dirty.topLeft()) * ratio, QSizeF(dirty.size()) * ratio));
  const double radius = geometry.radius;
  if (radius <= 0) return;

  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(geometry.centre);
  painter.save();
  painter.rotate(-angleOf(position_));
  const double half = pointerSize_ / 2.0;
  const QPolygonF pointer{{QPointF(0, -half), QPointF(radius, 0), QPointF(0, half)}};
  painter.setPen(Qt::NoPen);
  painter.setBrush(pointerColor_);
  painter.drawPolygon(pointer);
  painter.restore();

  const double hub = hubSize_ / 2.0;
  if (ratio == 1.0) {
    // The hub stands still: its picture is made once and put back on every paint.
    if (hub_.image.isNull() || hub_.centre != geometry.centre || hub_.radius != hub)
      hub_ = paintHubPicture(geometry.centre, hub);
    painter.resetTransform();
    painter.drawImage(hub_.origin, hub_.image);
    return;
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawEllipse(QPointF(0, 0), hub, hub);
}

HubPicture paintHubPicture(QPointF centre, double radius) {
  HubPicture hub;
  hub.centre = centre;
  hub.radius = radius;
  if (radius <= 0) return hub;
  // The picture starts on a whole pixel, so the disc keeps its place within its pixels and
  // every edge pixel gets the coverage it gets when drawn on the surface itself.
  const QRect box = QRectF(centre - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius)).toAlignedRect();
  hub.origin = box.topLeft();
  hub.image = QImage(box.size(), QImage::Format_ARGB32_Premultiplied);
  hub.image.fill(Qt::transparent);
  QPainter painter(&hub.image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(centre - QPointF(hub.origin));
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawEllipse(QPointF(0, 0), radius, radius);
  return hub;
}

void TiAngularGauge::paintScale(QPainter& painter, const Layout& geometry, QPoint windowOffset) const {
  const double radius = geometry.radius;
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.translate(geometry.centre);

  painter.setPen(QPen(kScaleColor, 1.0));
  painter.setBrush(Qt::NoBrush);
  painter.drawArc(QRectF(-radius, -radius, 2 * radius, 2 * radius), qRound(arcStart_ * 16), qRound(-arcRange_ * 16));

  // What the label font leaves open comes from the gauge's own font, as on the widget itself.
  painter.setFont(tickLabelFont_.resolve(font()));
  const QFontMetricsF metrics(tickLabelFont_);
  for (int i = 0; i < tickMajorCount_; ++i) {
    const double degrees = angleOf(tickValue(i));
    painter.drawLine(polar(radius, degrees), polar(radius + tickMajorLength_, degrees));

    // Digits are placed by their ink, not by the font's line box, so they sit evenly round the arc.
    const QString text = tickLabel(i);
    const QRectF ink = metrics.tightBoundingRect(text);
    const QPointF centre = polar(labelDistance(radius, degrees, ink.size()), degrees);
    // Glyphs snap to whole pixels where the window's surface puts them; a label half a pixel off
    // must round there as it would if painted on that surface, so its place is summed there.
    const QPointF offset = geometry.centre + QPointF(windowOffset);
    const QPointF onWindow = (centre - ink.center()) + offset;
    painter.drawText((onWindow - QPointF(windowOffset)) - geometry.centre, text);

    if (i + 1 == tickMajorCount_) break;
    for (int j = 1; j <= tickMinorCount_; ++j) {
      const double between = tickValue(i) + (tickValue(i + 1) - tickValue(i)) * j / (tickMinorCount_ + 1);
      const double minorDegrees = angleOf(between);
      painter.drawLine(polar(radius, minorDegrees), polar(radius + tickMinorLength_, minorDegrees));
    }
  }
}

}  // namespace kqt
