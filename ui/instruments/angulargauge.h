#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QWidget>

#include <optional>

namespace kqt {

// An angular gauge on a transparent background: arc, ticks with labels, a triangle pointer, a hub.
//
// The fitted layout and the face (what lies beneath, the arc, the ticks and their labels) are made
// once per size and setting and kept; a new position repaints the kept face, the pointer and the
// hub. The gauge covers only the rectangle its drawing needs (its mask) and paints all of it, so
// neither the page beneath nor a neighbour that overlaps its box repaints with it.
// The gauge's hub, a black disc, drawn once into a picture that gives, put at `origin` on a
// surface without scaling, the very pixels the disc drawn there with antialiasing would.
struct HubPicture {
  QImage image;
  QPoint origin;
  QPointF centre;
  double radius = 0.0;
};
[[nodiscard]] HubPicture paintHubPicture(QPointF centre, double radius);

class TiAngularGauge : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double Position READ Position WRITE setPosition)
  Q_PROPERTY(double PositionMin READ PositionMin WRITE setPositionMin)
  Q_PROPERTY(double PositionMax READ PositionMax WRITE setPositionMax)
  Q_PROPERTY(double ArcStartDegrees READ ArcStartDegrees WRITE setArcStartDegrees)
  Q_PROPERTY(double ArcRangeDegrees READ ArcRangeDegrees WRITE setArcRangeDegrees)
  Q_PROPERTY(int TickMajorCount READ TickMajorCount WRITE setTickMajorCount)
  Q_PROPERTY(int TickMinorCount READ TickMinorCount WRITE setTickMinorCount)
  Q_PROPERTY(int TickMajorLength READ TickMajorLength WRITE setTickMajorLength)
  Q_PROPERTY(int TickMinorLength READ TickMinorLength WRITE setTickMinorLength)
  Q_PROPERTY(int PointerSize READ PointerSize WRITE setPointerSize)
  Q_PROPERTY(QColor PointerColor READ PointerColor WRITE setPointerColor)
  Q_PROPERTY(int HubSize READ HubSize WRITE setHubSize)
  Q_PROPERTY(QFont TickLabelFont READ TickLabelFont WRITE setTickLabelFont)

 public:
  // Where the drawing stands in the widget's box: the arc's centre (the hub) and its radius.
  struct Layout {
    QPointF centre;
    double radius = 0.0;
    QRect drawing;  // every pixel the arc, ticks, labels, pointer and hub may touch
  };

  // The box around the drawing keeps this many pixels free on every side.
  static constexpr int kOuterMargin = 5;

  explicit TiAngularGauge(QWidget* parent = nullptr);

  [[nodiscard]] double Position() const noexcept { return position_; }
  // Over the maximum gives the maximum; anything not >= the minimum (NaN, -inf) the minimum;
  // an equal value changes nothing, otherwise the gauge repaints.
  void setPosition(double value);

  [[nodiscard]] double PositionMin() const noexcept { return positionMin_; }
  void setPositionMin(double value);
  [[nodiscard]] double PositionMax() const noexcept { return positionMax_; }
  void setPositionMax(double value);
  [[nodiscard]] double ArcStartDegrees() const noexcept { return arcStart_; }
  void setArcStartDegrees(double value);
  [[nodiscard]] double ArcRangeDegrees() const noexcept { return arcRange_; }
  void setArcRangeDegrees(double value);
  [[nodiscard]] int TickMajorCount() const noexcept { return tickMajorCount_; }
  void setTickMajorCount(int value);
  [[nodiscard]] int TickMinorCount() const noexcept { return tickMinorCount_; }
  void setTickMinorCount(int value);
  [[nodiscard]] int TickMajorLength() const noexcept { return tickMajorLength_; }
  void setTickMajorLength(int value);
  [[nodiscard]] int TickMinorLength() const noexcept { return tickMinorLength_; }
  void setTickMinorLength(int value);
  [[nodiscard]] int PointerSize() const noexcept { return pointerSize_; }
  void setPointerSize(int value);
  [[nodiscard]] QColor PointerColor() const { return pointerColor_; }
  void setPointerColor(const QColor& value);
  [[nodiscard]] int HubSize() const noexcept { return hubSize_; }
  void setHubSize(int value);
  [[nodiscard]] QFont TickLabelFont() const { return tickLabelFont_; }
  void setTickLabelFont(const QFont& value);

  // Where a position stands: degrees counter-clockwise from 3 o'clock.
  [[nodiscard]] static double angleForPosition(double position, double min, double max, double arcStart,
                                               double arcRange) noexcept;

  // The value written beside major tick `index` (0 at the minimum).
  [[nodiscard]] double tickValue(int index) const noexcept;

  // The largest arc whose ticks and labels fit the current box less the outer margin, centred.
  // Fitted again only after a resize or a change of a setting other than the position.
  [[nodiscard]] Layout layout() const;

  // How many times the gauge asked to be repainted because its state changed.
  [[nodiscard]] int repaintRequests() const noexcept { return repaintRequests_; }

  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void changed();
  // A setting that moves or reshapes the drawing: fit again, make the face again.
  void settingChanged();
  void fit();
  [[nodiscard]] Layout fitted() const;
  [[nodiscard]] QPixmap paintFace();
  [[nodiscard]] QImage backgroundBeneath(qreal ratio) const;
  void paintScale(QPainter& painter, const Layout& geometry, QPoint windowOffset) const;
  [[nodiscard]] double angleOf(double position) const noexcept;
  // The widget's pixels the pointer and hub cover at a position; empty when nothing is drawn.
  [[nodiscard]] QRect pointerBounds(double position) const;
  [[nodiscard]] QString tickLabel(int index) const;
  [[nodiscard]] double labelDistance(double radius, double degrees, QSizeF label) const noexcept;

  double position_ = 0.0;
  double positionMin_ = 0.0;
  double positionMax_ = 20.0;
  double arcStart_ = 180.0;
  double arcRange_ = 180.0;
  int tickMajorCount_ = 11;
  int tickMinorCount_ = 4;
  int tickMajorLength_ = 7;
  int tickMinorLength_ = 3;
  int pointerSize_ = 10;
  QColor pointerColor_{0, 128, 0};
  int hubSize_ = 14;
  QFont tickLabelFont_;
  int repaintRequests_ = 0;
  mutable std::optional<Layout> layout_;
  mutable QSize fittedSize_;
  QPixmap face_;
  QPoint faceOffset_;  // where the face stood in its window when it was painted
  HubPicture hub_;
};

}  // namespace kqt
