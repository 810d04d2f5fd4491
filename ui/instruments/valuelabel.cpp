/*
 * Sizes a label through a cache keyed by its text's shape. setValueText sets the text, decides
 * once per font whether digits are interchangeable, and then either resizes from the cache or
 * measures and stores. A font change drops both the sizes and that decision, and the next new text
 * rebuilds them.
 */
#include "ui/instruments/valuelabel.h"

#include <QEvent>
#include <QFontMetricsF>

#include <string_view>

namespace kqt {
namespace {

// The characters of a value text whose advances are checked: digits and what stands beside them.
constexpr char16_t kNumberMarks[] = u"0123456789.-+";

bool isNumberMark(QChar c) { return std::u16string_view(kNumberMarks).find(c.unicode()) != std::u16string_view::npos; }

}  // namespace

bool digitsShareOneAdvance(const QFont& font) {
  const QFontMetricsF metrics(font);
  const QString marks = QString::fromUtf16(kNumberMarks);
  const qreal digit = metrics.horizontalAdvance(QLatin1Char('0'));
  for (const QChar mark : marks) {
    if (mark.isDigit() && metrics.horizontalAdvance(mark) != digit) return false;
  }
  for (const QChar a : marks) {
    for (const QChar b : marks) {
      // Two marks without a digit stay the same in every text sharing a key, so their kerning
      // cannot make sizes differ.
      if (!a.isDigit() && !b.isDigit()) continue;
      const QString pair = QString(a) + b;
      if (metrics.horizontalAdvance(pair) != metrics.horizontalAdvance(a) + metrics.horizontalAdvance(b)) return false;
    }
  }
  return true;
}

QString digitsAsZero(const QString& text) {
  QString key = text;
  for (QChar& c : key) {
    // One other character, as in "12.35 V", leaves the whole text as its own key.
    if (!isNumberMark(c)) return text;
    if (c.isDigit()) c = QLatin1Char('0');
  }
  return key;
}

ValueLabel::ValueLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

void ValueLabel::setValueText(const QString& text) {
  if (this->text() == text) return;
  setText(text);
  if (!digitsAlike_) digitsAlike_ = digitsShareOneAdvance(font());
  // With like digits "12.35" is looked up as "00.00"; "112.35" becomes "000.00" and is measured
  // separately.
  const QString key = *digitsAlike_ ? digitsAsZero(text) : text;
  const auto known = sizes_.constFind(key);
  if (known == sizes_.constEnd()) {
    // Measures the text set above, so setText must come first.
    adjustSize();
    sizes_.insert(key, size());
  } else {
    resize(*known);
  }
}

void ValueLabel::changeEvent(QEvent* event) {
  // The sizes were the old font's.
  if (event->type() == QEvent::FontChange) {
    sizes_.clear();
    digitsAlike_.reset();
  }
  QLabel::changeEvent(event);
}

}  // namespace kqt
