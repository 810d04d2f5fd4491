#include "ui/instruments/ledround.h"

#include <gtest/gtest.h>

#include <QTest>

#include <ostream>
#include <string>

#include "tests/instruments/pictures.h"

namespace kqt {
namespace {

using test::closeTo;
using test::picture;

struct LedCase {
  std::string name;
  QColor activeColor;
  bool active;
  QColor centre;
};
void PrintTo(const LedCase& c, std::ostream* os) { *os << c.name; }

class LedColour : public ::testing::TestWithParam<LedCase> {};

// The centre of the lamp keeps the pure colour: the rim gradient starts outside it and the
// reflection arc lies in the upper left quarter.
TEST_P(LedColour, CentreShowsTheStateColour) {
  TiLedRound led;
  led.resize(35, 35);
  led.setActiveColor(GetParam().activeColor);
  led.setActive(GetParam().active);

  const QImage image = picture(led);

  EXPECT_TRUE(closeTo(image.pixelColor(17, 17), GetParam().centre))
      << "centre is " << image.pixelColor(17, 17).name().toStdString();
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "the corners let the page show through";
  EXPECT_EQ(image.pixelColor(34, 34).alpha(), 0);
}

INSTANTIATE_TEST_SUITE_P(States, LedColour,
                         ::testing::Values(LedCase{"LitIsLime", QColor(0, 255, 0), true, QColor(0, 255, 0)},
                                           LedCase{"DarkIsLimeDividedBy3", QColor(0, 255, 0), false, QColor(0, 85, 0)},
                                           LedCase{"DarkDividesEveryComponentRoundingDown", QColor(200, 100, 50), false,
                                                   QColor(66, 33, 16)}),
                         [](const auto& info) { return info.param.name; });

TEST(LedReflection, WhiteArcShinesInTheUpperLeft) {
  TiLedRound led;
  led.resize(35, 35);
  const QImage image = picture(led);

  // Inside the lamp (well within the bevel ring) on an unlit LED only the reflection is light.
  int upperLeft = 0;
  int elsewhere = 0;
  for (int y = 0; y < 35; ++y) {
    for (int x = 0; x < 35; ++x) {
      const QColor c = image.pixelColor(x, y);
      const bool inLamp = (x - 17) * (x - 17) + (y - 17) * (y - 17) < 11 * 11;
      if (!inLamp || c.red() < 120 || c.blue() < 120) continue;
      (x < 17 && y < 17 ? upperLeft : elsewhere)++;
    }
  }
  EXPECT_EQ(elsewhere, 0);
  EXPECT_GT(upperLeft, 3);
}

// However the window asks for the lamp, whole or strip by strip as parts of it are uncovered, the
// pixels are the same: no seam, no row painted twice or left out. Sizes from the design's 35 px to
// a lamp much taller than any strip the lamp is painted in.
TEST(LedStrips, PaintedInStripsTheLampIsThePictureOfTheWhole) {
  for (const int side : {35, 60, 250}) {
    for (const bool active : {false, true}) {
      TiLedRound led;
      led.resize(side, side);
      led.setActive(active);
      const QImage whole = picture(led);

      QImage strips(led.size(), QImage::Format_ARGB32);
      strips.fill(Qt::transparent);
      constexpr int kStrip = 7;
      for (int top = 0; top < side; top += kStrip) {
        led.render(&strips, QPoint(0, top), QRegion(0, top, side, kStrip), QWidget::DrawChildren | QWidget::IgnoreMask);
      }
      EXPECT_EQ(strips, whole) << side << " px, " << (active ? "lit" : "dark");
    }
  }
}

TEST(LedActive, EqualValueDoesNotRepaint) {
  TiLedRound led;
  led.resize(35, 35);
  test::PaintCounter counter(led);
  led.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&led));
  counter.settle();

  led.setActive(false);
  EXPECT_EQ(counter.settle(), 0);

  led.setActive(true);
  EXPECT_TRUE(led.Active());
  EXPECT_GE(counter.settle(), 1);
}

}  // namespace
}  // namespace kqt
