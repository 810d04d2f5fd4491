#pragma once

#include <QHash>
#include <QLabel>
#include <QSize>
#include <QString>

#include <optional>

class QEvent;

namespace kqt {

// A label for a value that changes on every read ("12.35"): it takes the size its text needs,
// as adjustSize gives it, but measures each text only once for its font, not on every read.
// Where the font sets every digit on one advance with no kerning beside them, "12.35" and
// "18.90" take the same room and share one measurement. A new font measures afresh.
class ValueLabel : public QLabel {
  // No meta-object of its own: it adds no signal or property, and to whatever lists a
  // window's widgets by class it is the label it always was.

 public:
  explicit ValueLabel(QWidget* parent = nullptr);

  // Shows `text` at the size it needs; the text it already shows changes nothing.
  void setValueText(const QString& text);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QHash<QString, QSize> sizes_;      // what adjustSize gave, by the text's shape
  std::optional<bool> digitsAlike_;  // whether the font sets all digits alike
};

// Whether a text of digits, points and signs takes the same room in `font` whichever digits it
// holds: every digit on one advance, and no pair of these marks kerned closer or wider.
[[nodiscard]] bool digitsShareOneAdvance(const QFont& font);

// The text with every digit made a zero, if it is made of digits, points and signs only; any
// other text as it is.
[[nodiscard]] QString digitsAsZero(const QString& text);

}  // namespace kqt
