#include "ui/instruments/valuelabel.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QLabel>

#include <ostream>
#include <string>
#include <vector>

namespace kqt {
namespace {

// The size a plain label of the same font gives the text: what the value label must take.
QSize measured(const QFont& font, const QString& text) {
  QLabel label;
  label.setTextFormat(Qt::PlainText);
  label.setFont(font);
  label.setText(text);
  label.adjustSize();
  return label.size();
}

struct Readings {
  std::string name;
  std::vector<QString> texts;  // shown one after the other
};
void PrintTo(const Readings& c, std::ostream* os) { *os << c.name; }

class ValueLabelSize : public ::testing::TestWithParam<Readings> {};

// Each text takes the room it needs, whatever was shown before it: a size kept from another
// text is never given to one that needs more or less.
TEST_P(ValueLabelSize, EachTextTakesTheSizeItsFontGivesIt) {
  for (const int pixels : {12, 31}) {
    QFont font = QFont();
    font.setPixelSize(pixels);
    ValueLabel label;
    label.setFont(font);
    for (const QString& text : GetParam().texts) {
      label.setValueText(text);
      EXPECT_EQ(label.text(), text);
      EXPECT_EQ(label.size(), measured(font, text)) << text.toStdString() << " at " << pixels << " px";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, ValueLabelSize,
                         ::testing::Values(Readings{"same_shape", {"12.35", "18.90", "10.11", "12.35"}},
                                           Readings{"longer_then_shorter", {"4.00", "20.00", "4.00", "-0.50", "+3.25"}},
                                           Readings{"words_beside_numbers",
                                                    {"0.0mA", "12.35", "断线", "12.35", "1.1.1"}},
                                           Readings{"the_same_text_twice", {"7.77", "7.77"}}),
                         [](const auto& info) { return info.param.name; });

// A new font takes the sizes of its own, not those measured in the old one.
TEST(ValueLabel, ANewFontMeasuresAfresh) {
  QFont small;
  small.setPixelSize(10);
  QFont large;
  large.setPixelSize(40);
  ValueLabel label;
  label.setFont(small);
  label.setValueText(QStringLiteral("12.35"));
  label.setValueText(QStringLiteral("8.50"));
  label.setFont(large);
  label.setValueText(QStringLiteral("12.35"));
  EXPECT_EQ(label.size(), measured(large, QStringLiteral("12.35")));
  EXPECT_NE(label.size(), measured(small, QStringLiteral("12.35")));
}

TEST(ValueLabel, OnlyNumberTextsHaveTheirDigitsMadeZero) {
  EXPECT_EQ(digitsAsZero(QStringLiteral("-12.35")), QStringLiteral("-00.00"));
  EXPECT_EQ(digitsAsZero(QStringLiteral("+9")), QStringLiteral("+0"));
  EXPECT_EQ(digitsAsZero(QStringLiteral("12.35mA")), QStringLiteral("12.35mA"));
  EXPECT_EQ(digitsAsZero(QStringLiteral("")), QStringLiteral(""));
}

}  // namespace
}  // namespace kqt
