#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

namespace kqt {

// A rocker switch the operator toggles with the mouse or the space key.
class TiSwitchRocker : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool Active READ Active WRITE setActive)
  Q_PROPERTY(QColor IndicatorActiveColor READ IndicatorActiveColor WRITE setIndicatorActiveColor)

 public:
  explicit TiSwitchRocker(QWidget* parent = nullptr);

  [[nodiscard]] bool Active() const noexcept { return active_; }
  // A different state is stored, repainted and announced by OnChange (unless loading), from
  // code and operator alike; an equal state does nothing.
  void setActive(bool value);

  [[nodiscard]] QColor IndicatorActiveColor() const { return indicatorActiveColor_; }
  void setIndicatorActiveColor(const QColor& value);

  // While the window is being built, state changes fire no events.
  void setLoading(bool loading) noexcept { loading_ = loading; }

  [[nodiscard]] bool isArmed() const noexcept { return armed_; }

  // Free space between the box and the switch's bezel, and between the face and the indicator.
  static constexpr int kBorderMargin = 2;
  static constexpr int kIndicatorMargin = 3;

  // Where the indicator lamp stands near the top of the face, in widget coordinates.
  [[nodiscard]] QRectF indicatorRect() const;

  [[nodiscard]] QSize sizeHint() const override;

 signals:
  void OnChange();
  void OnChangeUser();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void toggleByOperator();
  [[nodiscard]] QRectF faceRect() const;

  bool active_ = false;
  bool armed_ = false;
  bool loading_ = false;
  QColor indicatorActiveColor_{0, 255, 0};
};

}  // namespace kqt
