#pragma once

#include <QColor>
#include <QWidget>

class QPainter;

namespace kqt {

// A round LED with a lowered bevel and a reflection; dark when inactive.
class TiLedRound : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool Active READ Active WRITE setActive)
  Q_PROPERTY(QColor ActiveColor READ ActiveColor WRITE setActiveColor)

 public:
  explicit TiLedRound(QWidget* parent = nullptr);

  [[nodiscard]] bool Active() const noexcept { return active_; }
  void setActive(bool value);  // an equal value changes nothing

  [[nodiscard]] QColor ActiveColor() const { return activeColor_; }
  void setActiveColor(const QColor& value);

  // The inactive colour: each component of the active colour divided by 3.
  [[nodiscard]] QColor InactiveColor() const;

  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void paintLamp(QPainter& painter) const;

  bool active_ = false;
  QColor activeColor_{0, 255, 0};
};

}  // namespace kqt
