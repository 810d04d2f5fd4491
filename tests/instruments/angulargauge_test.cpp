/*
 * Checks a gauge through its numbers, its pixels and its paint events. The early suites write
 * positions and read back the stored value, the repaint requests and the angle. The picture suites
 * render the gauge onto a transparent sheet and use layout() to know where ink belongs, or compare
 * two renderings pixel for pixel. The last fixture puts a gauge among overlapping siblings in a
 * shown window. Wherever paints are counted, settle() has to run once after showing, or the first
 * paints would be counted as the effect of the change under test.
 */
#include "ui/instruments/angulargauge.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPolygonF>
#include <QScreen>
#include <QTest>
#include <QtMath>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "tests/instruments/pictures.h"
#include "tests/support/wine.h"

namespace kqt {
namespace {

using test::closeTo;
using test::picture;

// NaN equals nothing, itself included, so EXPECT_EQ could never match a stored NaN; the cases
// expect the number it is turned into.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const QColor kPointerGreen(0, 128, 0);

struct ClampCase {
  std::string name;
  double written;
  double shown;
};
// GoogleTest finds PrintTo through the argument's namespace and prints the case name on a failure
// instead of the struct's raw bytes.
void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.name; }

class GaugeClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(GaugeClamp, StoresTheClampedValueAndRepaintsOnce) {
  TiAngularGauge gauge;
  // Every expected value in the cases differs from 5, so each write is a real change. Starting
  // from 0 would make the NaN and negative cases no change at all, and they would then ask for no
  // repaint.
  gauge.setPosition(5.0);
  const int before = gauge.repaintRequests();

  gauge.setPosition(GetParam().written);

  // Exact comparison on purpose: 12.345678 must come back unrounded, and the limits as exactly 0
  // and 20.
  EXPECT_EQ(gauge.Position(), GetParam().shown);
  EXPECT_EQ(gauge.repaintRequests(), before + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Scale0To20, GaugeClamp,
    ::testing::Values(ClampCase{"OverFullScaleStopsAt20", 25.3, 20.0}, ClampCase{"NegativeStopsAt0", -1.5, 0.0},
                      ClampCase{"NaNCountsAsBelowMinimum", kNaN, 0.0}, ClampCase{"PlusInfinityStopsAt20", kInf, 20.0},
                      ClampCase{"MinusInfinityStopsAt0", -kInf, 0.0},
                      ClampCase{"InRangeValueKeepsEveryDigit", 12.345678, 12.345678},
                      ClampCase{"ExactlyFullScale", 20.0, 20.0}, ClampCase{"ExactlyZero", 0.0, 0.0}),
    [](const auto& info) { return info.param.name; });

struct UnchangedCase {
  std::string name;
  // Each start lies within the scale, so Position() returns it unchanged and it can serve as the
  // expected value after the write as well.
  double start;
  double written;
};
void PrintTo(const UnchangedCase& c, std::ostream* os) { *os << c.name; }

class GaugeUnchanged : public ::testing::TestWithParam<UnchangedCase> {};

// The comparison has to be made on the clamped value: 25.3 written while the gauge stands at 20
// clamps to 20 and is therefore no change, although the two numbers differ.
TEST_P(GaugeUnchanged, NeitherAsksForNorGetsAPaint) {
  TiAngularGauge gauge;
  gauge.resize(150, 102);
  gauge.setPosition(GetParam().start);
  // Installed before show() so that the counter sees the gauge's paints from the first one on;
  // settle() below then discards those that come from showing.
  test::PaintCounter counter(gauge);
  gauge.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&gauge));
  counter.settle();
  // Read only after the window has settled, so requests made while resizing, positioning or
  // showing do not count against the write that follows.
  const int requests = gauge.repaintRequests();

  gauge.setPosition(GetParam().written);

  EXPECT_EQ(counter.settle(), 0);
  EXPECT_EQ(gauge.repaintRequests(), requests);
  EXPECT_EQ(gauge.Position(), GetParam().start);

  // Proves that the zero above means no paint was needed rather than that the counter is deaf. The
  // target is 10, or 11 should a case start at 10, so it always differs from the start.
  gauge.setPosition(GetParam().start == 10.0 ? 11.0 : 10.0);
  EXPECT_GE(counter.settle(), 1) << "a real change must reach the screen";
}

INSTANTIATE_TEST_SUITE_P(Scale0To20, GaugeUnchanged,
                         ::testing::Values(UnchangedCase{"SameValue", 7.5, 7.5},
                                           UnchangedCase{"OverFullScaleWhileAtFullScale", 20.0, 25.3},
                                           UnchangedCase{"NaNWhileAtZero", 0.0, kNaN},
                                           UnchangedCase{"NegativeWhileAtZero", 0.0, -1.5}),
                         [](const auto& info) { return info.param.name; });

struct AngleCase {
  std::string name;
  double position;
  double degrees;
};
void PrintTo(const AngleCase& c, std::ostream* os) { *os << c.name; }

class GaugeAngle : public ::testing::TestWithParam<AngleCase> {};

// The whole scale of 20 spreads over 180 degrees and the angle falls as the position rises:
// position 4 gives 180 - 4 * 180 / 20 = 144.
TEST_P(GaugeAngle, UpperHalfArcCountsCounterClockwiseFrom3OClock) {
  EXPECT_DOUBLE_EQ(TiAngularGauge::angleForPosition(GetParam().position, 0, 20, 180, 180), GetParam().degrees);
}

INSTANTIATE_TEST_SUITE_P(Scale0To20, GaugeAngle,
                         ::testing::Values(AngleCase{"ZeroAt9OClock", 0, 180}, AngleCase{"TenAt12OClock", 10, 90},
                                           AngleCase{"TwentyAt3OClock", 20, 0},
                                           AngleCase{"FourIsNineDegreesPerMilliampere", 4, 144}),
                         [](const auto& info) { return info.param.name; });

// Counts pointer-green pixels on the ray from the hub's rim to just inside the arc.
int greenAlongRay(const QImage& image, const TiAngularGauge& gauge, double degrees) {
  const TiAngularGauge::Layout layout = gauge.layout();
  const double radians = qDegreesToRadians(degrees);
  int green = 0;
  // Starting 2 pixels outside the hub and stopping 4 short of the radius keeps the hub's black and
  // the arc's own ink out of the count. One sample is taken per pixel of length.
  for (double r = gauge.HubSize() / 2.0 + 2; r < layout.radius - 4; r += 1.0) {
    // Screen y grows downwards while the angle counts counter-clockwise, hence the minus sign. At
    // 144 degrees and r = 30 the offset is about (-24.3, -17.6), up and to the left.
    const QPoint p = (layout.centre + QPointF(r * std::cos(radians), -r * std::sin(radians))).toPoint();
    // closeTo also demands full opacity, so a half-transparent edge pixel does not count even when
    // its colour is green.
    if (closeTo(image.pixelColor(p), kPointerGreen, 10)) ++green;
  }
  return green;
}

struct PointerCase {
  std::string name;
  double position;
  double pointerDegrees;
};
void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.name; }

class GaugePointer : public ::testing::TestWithParam<PointerCase> {};

// The angle is stated in the case rather than taken from the gauge, so an error in its own angle
// calculation cannot hide here.
TEST_P(GaugePointer, GreenTriangleLiesOnlyAlongItsAngle) {
  TiAngularGauge gauge;
  gauge.resize(150, 102);
  gauge.setPosition(GetParam().position);
  const QImage image = picture(gauge);
  const TiAngularGauge::Layout layout = gauge.layout();
  // A tiny radius would leave reach near zero or below, and the two-thirds check would then pass
  // without a single green pixel.
  ASSERT_GT(layout.radius, 30.0);
  // Roughly the number of samples greenAlongRay takes, from the same two end points. With a reach
  // of 40, at least 26 samples must be green.
  const int reach = static_cast<int>(layout.radius - 4 - gauge.HubSize() / 2.0 - 2);

  // The triangle narrows to its tip, where antialiasing mixes its green with the background.
  EXPECT_GE(greenAlongRay(image, gauge, GetParam().pointerDegrees), reach * 2 / 3);
  // The other main directions must be free of green, which catches a pointer drawn twice or
  // mirrored. For 144 degrees none of the three is skipped.
  for (const double compass : {180.0, 90.0, 0.0}) {
    if (compass == GetParam().pointerDegrees) continue;
    EXPECT_EQ(greenAlongRay(image, gauge, compass), 0) << "at " << compass << " degrees";
  }
  EXPECT_TRUE(closeTo(image.pixelColor(layout.centre.toPoint()), Qt::black)) << "the hub covers the pivot";
}

INSTANTIATE_TEST_SUITE_P(Box150x102, GaugePointer,
                         ::testing::Values(PointerCase{"ZeroPointsTo9OClock", 0, 180},
                                           PointerCase{"TenPointsTo12OClock", 10, 90},
                                           PointerCase{"TwentyPointsTo3OClock", 20, 0},
                                           PointerCase{"FourPointsUpLeft", 4, 144},
                                           PointerCase{"ClampedOverloadPointsTo3OClock", 25.3, 0}),
                         [](const auto& info) { return info.param.name; });

struct FitCase {
  std::string name;
  QSize box;
  int minorTicks;
  int majorLength;
  int minorLength;
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class GaugeFit : public ::testing::TestWithParam<FitCase> {};

// Antialiased edges may spill one pixel beyond the geometry.
constexpr int kSpill = 1;

// Measures the bounding box of all ink and compares the blank strips around it. The boxes cover
// both limits, height in the wide one and width in the tall one, so the radius has to follow
// whichever runs out first.
TEST_P(GaugeFit, DrawingFillsTheBoxLessItsMarginAndIsCentred) {
  KQT_SKIP_UNDER_WINE("reports no pixel size for the gauges' fonts");
  const FitCase& c = GetParam();
  TiAngularGauge gauge;
  gauge.resize(c.box);
  gauge.setTickMinorCount(c.minorTicks);
  gauge.setTickMajorLength(c.majorLength);
  gauge.setTickMinorLength(c.minorLength);
  // At 10 the pointer stands upright, so it does not pull the ink towards the left or right side.
  gauge.setPosition(10);
  const QImage image = picture(gauge);

  // Starts as a null rectangle; uniting it with the first inked pixel gives just that pixel, and
  // each later one widens the bounds.
  QRect painted;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).alpha() > 0) painted |= QRect(x, y, 1, 1);
  ASSERT_FALSE(painted.isEmpty());

  const int margin = TiAngularGauge::kOuterMargin;
  const int left = painted.left();
  // QRect::right() is the last column inside the rectangle, not the one after it. In a box 150
  // wide, ink ending at column 147 leaves 150 - 1 - 147 = 2 blank columns.
  const int right = image.width() - 1 - painted.right();
  const int top = painted.top();
  const int bottom = image.height() - 1 - painted.bottom();
  EXPECT_GE(std::min({left, right, top, bottom}), margin - kSpill) << "transparent outside the drawing";
  EXPECT_LE(std::abs(left - right), 2);
  EXPECT_LE(std::abs(top - bottom), 2);
  // Only the tighter axis has to be filled, so the smaller sum is tested; the drawing keeps its
  // proportions and may leave much room along the other axis.
  EXPECT_LE(std::min(left + right, top + bottom), 2 * margin + 4) << "the arc could be larger";
}

INSTANTIATE_TEST_SUITE_P(Boxes, GaugeFit,
                         ::testing::Values(FitCase{"PanelBox150x102", {150, 102}, 4, 7, 3},
                                           FitCase{"FirstGaugeBox150x97", {150, 97}, 3, 8, 4},
                                           FitCase{"WideBoxLimitedByHeight", {320, 110}, 4, 7, 3},
                                           FitCase{"TallBoxLimitedByWidth", {120, 200}, 4, 7, 3}),
                         [](const auto& info) { return info.param.name; });

// The face is kept between paints; whatever changes after a paint must show as if the gauge had
// been built with it from the start.
struct ChangeCase {
  std::string name;
  // Run on two gauges, one already painted and one not, so it may depend only on the gauge it is
  // given.
  std::function<void(TiAngularGauge&)> change;
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class GaugeKeptFace : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(GaugeKeptFace, ChangeAfterAPaintLooksLikeAFreshGauge) {
  TiAngularGauge used;
  used.resize(150, 102);
  used.setPosition(3.0);
  // This paint is essential: without it there would be no kept face to go stale, and both gauges
  // would take the same path.
  const QImage first = picture(used);
  GetParam().change(used);
  const QImage changed = picture(used);

  TiAngularGauge fresh;
  fresh.resize(150, 102);
  fresh.setPosition(3.0);
  GetParam().change(fresh);

  EXPECT_EQ(changed, picture(fresh));
  // Guards the comparison above, which would also hold for a setting that has no visible effect.
  EXPECT_NE(changed, first) << "the change must show";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, GaugeKeptFace,
    ::testing::Values(ChangeCase{"Position", [](TiAngularGauge& g) { g.setPosition(17.5); }},
                      ChangeCase{"Resize", [](TiAngularGauge& g) { g.resize(150, 97); }},
                      ChangeCase{"MinorTicks", [](TiAngularGauge& g) { g.setTickMinorCount(3); }},
                      ChangeCase{"MajorTicks", [](TiAngularGauge& g) { g.setTickMajorCount(6); }},
                      ChangeCase{"MajorLength", [](TiAngularGauge& g) { g.setTickMajorLength(10); }},
                      ChangeCase{"Scale", [](TiAngularGauge& g) { g.setPositionMax(10); }},
                      ChangeCase{"Arc", [](TiAngularGauge& g) { g.setArcRangeDegrees(90); }},
                      ChangeCase{"HubSize", [](TiAngularGauge& g) { g.setHubSize(20); }},
                      ChangeCase{"PointerColour", [](TiAngularGauge& g) { g.setPointerColor(Qt::red); }},
                      ChangeCase{"LabelFont",
                                 [](TiAngularGauge& g) {
                                   // Works on a copy, so the gauge learns of the new size only
                                   // through the setter.
                                   QFont font = g.TickLabelFont();
                                   font.setPixelSize(14);
                                   g.setTickLabelFont(font);
                                 }}),
    [](const auto& info) { return info.param.name; });

struct InkCase {
  std::string name;
  QSize box;
  int minorTicks;
  int majorLength;
  int minorLength;
};
void PrintTo(const InkCase& c, std::ostream* os) { *os << c.name; }

class GaugeMask : public ::testing::TestWithParam<InkCase> {};

// The gauge claims only its drawing's rectangle (its mask); ink outside it would never be seen.
TEST_P(GaugeMask, HoldsEveryPixelTheGaugeInksAtAnyPosition) {
  const InkCase& c = GetParam();
  TiAngularGauge gauge;
  gauge.resize(c.box);
  gauge.setTickMinorCount(c.minorTicks);
  gauge.setTickMajorLength(c.majorLength);
  gauge.setTickMinorLength(c.minorLength);
  // Taken once, before the positions are tried, so a single rectangle has to hold the pointer at
  // both ends and everywhere between.
  const QRect drawing = gauge.layout().drawing;
  ASSERT_FALSE(drawing.isEmpty());
  EXPECT_TRUE(gauge.rect().contains(drawing));

  // Steps of 0.5 are exact in binary, so the loop does reach 20.0 and tries 41 positions.
  for (double position = 0.0; position <= 20.0; position += 0.5) {
    gauge.setPosition(position);
    // picture() ignores the mask; otherwise ink outside it would be cut off before it could be
    // counted.
    const QImage image = picture(gauge);
    int outside = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y).alpha() > 0 && !drawing.contains(x, y)) ++outside;
    EXPECT_EQ(outside, 0) << "at position " << position;
  }
}

INSTANTIATE_TEST_SUITE_P(Boxes, GaugeMask,
                         ::testing::Values(InkCase{"PanelBox150x102", {150, 102}, 4, 7, 3},
                                           InkCase{"FirstGaugeBox150x97", {150, 97}, 3, 8, 4},
                                           InkCase{"WideBox", {320, 110}, 4, 7, 3}),
                         [](const auto& info) { return info.param.name; });

struct HubCase {
  QPointF centre;
  double radius;
};

class HubFromItsPicture : public ::testing::TestWithParam<HubCase> {};

// Put on a surface that already holds a face and a pointer, the hub's picture leaves every pixel
// as drawing the disc there does, wherever the centre falls within its pixel.
TEST_P(HubFromItsPicture, GivesThePixelsOfTheDiscDrawnInPlace) {
  const HubCase hub = GetParam();
  QImage surface(60, 60, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < surface.height(); ++y) {
    // Every pixel gets its own opaque colour (4 * 59 = 236 stays in range), so a disc placed one
    // pixel off, or an edge blended differently, changes the result.
    for (int x = 0; x < surface.width(); ++x) surface.setPixelColor(x, y, QColor(4 * x, 255 - 4 * y, 90, 255));
  }
  {
    QPainter painter(&surface);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPointerGreen);
    painter.drawPolygon(
        QPolygonF{{hub.centre + QPointF(0, -5), hub.centre + QPointF(40, 12), hub.centre + QPointF(0, 5)}});
  }
  QImage drawn = surface;
  {
    // The enclosing braces end each painter before its image is copied or compared.
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(hub.centre);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(QPointF(0, 0), hub.radius, hub.radius);
  }
  QImage put = surface;
  {
    const HubPicture picture = paintHubPicture(hub.centre, hub.radius);
    QPainter painter(&put);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(picture.origin, picture.image);
  }
  int differ = 0;
  for (int y = 0; y < surface.height(); ++y) {
    // No tolerance: antialiased rim pixels must match to the last bit too.
    for (int x = 0; x < surface.width(); ++x) differ += put.pixel(x, y) != drawn.pixel(x, y) ? 1 : 0;
  }
  EXPECT_EQ(differ, 0);
  EXPECT_NE(drawn, surface);  // the disc was there to see
}

INSTANTIATE_TEST_SUITE_P(Centres, HubFromItsPicture,
                         ::testing::Values(HubCase{{20.0, 20.0}, 7.0}, HubCase{{20.5, 20.5}, 7.0},
                                           HubCase{{20.25, 19.75}, 7.0}, HubCase{{13.3, 27.9}, 7.0},
                                           HubCase{{30.0, 30.0}, 6.5}, HubCase{{30.8, 31.1}, 2.0}));

// A page whose window is red while the page in between has a blue palette but paints nothing.
struct GaugeOnAPage : ::testing::Test {
  GaugeOnAPage() {
    QPalette red;
    red.setColor(QPalette::Window, QColor(200, 0, 0));
    window.setPalette(red);
    window.resize(300, 200);
    QPalette blue;
    blue.setColor(QPalette::Window, QColor(0, 0, 200));
    page->setPalette(blue);
    page->setGeometry(10, 10, 280, 180);
    // Ends at row 20 of the page, where the gauge begins, so the two share exactly one row.
    below->setGeometry(20, 0, 150, 21);
    below->setAutoFillBackground(true);
    gauge->setGeometry(20, 20, 150, 102);
    gauge->setPosition(10);
    // Rows 110 to 121 of the page are the gauge's last 12 rows, 90 to 101.
    above->setGeometry(20, 110, 150, 12);
    above->setAutoFillBackground(true);
    window.show();
  }
  QWidget window;
  QWidget* page = new QWidget(&window);
  QWidget* below = new QWidget(page);  // overlaps the gauge's top row, as a group box does
  TiAngularGauge* gauge = new TiAngularGauge(page);
  QWidget* above = new QWidget(page);  // covers the gauge's bottom rows, as a caption does
};

TEST_F(GaugeOnAPage, PaintsWhatLiesBeneathWhereItDrawsNothing) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QImage shown = window.grab().toImage();
  TiAngularGauge bare;
  bare.resize(gauge->size());
  bare.setPosition(10);
  // A lone gauge of equal size and position serves as a stencil: where its alpha is 0 the gauge
  // paints nothing, and the window's red has to show.
  const QImage ink = picture(bare);
  // Converts gauge coordinates to those of the grabbed window: 10 + 20 = 30 in both directions.
  const QPoint origin = gauge->mapTo(&window, QPoint(0, 0));

  int checked = 0;
  for (const QRect& part : gauge->mask()) {
    for (int y = part.top(); y <= part.bottom(); ++y) {
      for (int x = part.left(); x <= part.right(); ++x) {
        if (ink.pixelColor(x, y).alpha() > 0) continue;
        ASSERT_EQ(shown.pixelColor(origin + QPoint(x, y)), QColor(200, 0, 0)) << "at " << x << "," << y;
        ++checked;
      }
    }
  }
  // An empty mask, or one full of ink, would let the loops pass without checking anything.
  EXPECT_GT(checked, 1000);
}

TEST_F(GaugeOnAPage, NewPositionRepaintsNothingBeneathOrAbove) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  test::PaintCounter pageCount(*page);
  test::PaintCounter belowCount(*below);
  test::PaintCounter gaugeCount(*gauge);
  test::PaintCounter aboveCount(*above);
  // The first settle() delivers the pending paints of all four widgets; the other calls are still
  // needed to clear each counter's own total.
  for (test::PaintCounter* counter : {&pageCount, &belowCount, &gaugeCount, &aboveCount}) counter->settle();

  gauge->setPosition(15);

  // Settling the gauge's counter first runs the events, and the paints they cause in the other
  // widgets stay in their counters until read.
  EXPECT_GE(gaugeCount.settle(), 1);
  EXPECT_EQ(pageCount.settle(), 0);
  EXPECT_EQ(belowCount.settle(), 0);
  EXPECT_EQ(aboveCount.settle(), 0);
}

TEST_F(GaugeOnAPage, ScreenAfterManyPositionsMatchesAFreshRendering) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (const double position : {2.0, 19.0, 7.25, 0.0, 12.5}) {
    gauge->setPosition(position);
    // Paints each position separately. Without it the updates would merge into one and leave no
    // chance for remains of an earlier pointer.
    QCoreApplication::processEvents();
  }
  // The screen holds what the successive partial paints left behind, while grab() renders anew.
  // Both are brought to one format so that only colours can differ.
  const QImage screen = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  const QImage rendered = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(screen.size(), rendered.size());
  EXPECT_EQ(screen, rendered);
}

}  // namespace
}  // namespace kqt
