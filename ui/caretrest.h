#pragma once

#include <QObject>
#include <QTimer>

class QEvent;

namespace kqt {

// The text carets of the application blink while the operator works and rest, shown steadily, once
// nothing has been typed or clicked for a while, as desktops commonly do: an idle console then
// wakes for nothing. The next key, click, wheel turn or change of focus makes them blink again.
// Watches the whole application while it lives; gives the blinking back when it goes.
class CaretRest : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRestAfterMs = 10'000;

  explicit CaretRest(QObject* parent = nullptr);
  ~CaretRest() override;

  CaretRest(const CaretRest&) = delete;
  CaretRest& operator=(const CaretRest&) = delete;

  [[nodiscard]] bool resting() const noexcept { return resting_; }
  // The timer that rests the carets; tests fire it themselves.
  [[nodiscard]] QTimer* restTimer() noexcept { return &rest_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rest();
  void wake();

  QTimer rest_;
  int flashTime_;
  bool resting_ = false;
};

}  // namespace kqt
