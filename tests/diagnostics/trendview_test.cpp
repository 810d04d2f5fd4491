#include <gtest/gtest.h>

#include <QImage>

#include <deque>
#include <limits>

#include "ui/diagnostics/trendview.h"

namespace kqt::test {
namespace {

using namespace std::chrono_literals;
using diag::TrendSample;

// How many pixels of the plot's middle row (12 mA in a 0-24 mA plot) in [x0, x1) have `color`.
int pixelsOfColor(const QImage& image, int y, int x0, int x1, const QColor& color) {
  int n = 0;
  for (int x = x0; x < x1; ++x) n += QColor(image.pixel(x, y)) == color ? 1 : 0;
  return n;
}

class TrendPicture : public ::testing::Test {
 protected:
  TrendPicture() { view.resize(642, 288); }  // plot 600 x 260 px from (34, 8) to (633, 267)

  QImage paint(diag::Millis now) {
    view.setSamples(&samples, now);
    QImage image(view.size(), QImage::Format_RGB32);
    view.render(&image);
    return image;
  }
  // A sample every 500 ms from `from` to `to`, AI0 at `ai0` mA and the others off the plot.
  void fill(diag::Millis from, diag::Millis to, float ai0) {
    for (diag::Millis at = from; at <= to; at += 500ms) {
      TrendSample sample{at, {}};
      sample.ai.fill(-5.0F);
      sample.ai[0] = ai0;
      samples.push_back(sample);
    }
  }

  std::deque<TrendSample> samples;
  diag::TrendView view;
  const int middle = 267 - 130;  // 12 mA
  const QColor ai0 = diag::TrendView::channelColor(0);
};

TEST_F(TrendPicture, SamplesLandWhereTheirTimeIsOnTheSpan) {
  view.setSpan(std::chrono::minutes(1));
  fill(30s, 60s, 12.0F);  // the second half of the last minute
  const QImage image = paint(60s);
  EXPECT_EQ(pixelsOfColor(image, middle, 34, 34 + 295, ai0), 0) << "nothing in the first half";
  EXPECT_GE(pixelsOfColor(image, middle, 34 + 305, 34 + 598, ai0), 290) << "a line across the second half";
}

TEST_F(TrendPicture, LongerSpanSqueezesTheSameSamplesToTheRight) {
  view.setSpan(std::chrono::minutes(10));
  fill(30s, 60s, 12.0F);
  const QImage image = paint(60s);
  EXPECT_EQ(pixelsOfColor(image, middle, 34, 34 + 560, ai0), 0);
  EXPECT_GE(pixelsOfColor(image, middle, 34 + 572, 34 + 600, ai0), 25);
}

TEST_F(TrendPicture, HiddenChannelAndNotANumberLeaveNoLine) {
  view.setSpan(std::chrono::minutes(1));
  fill(0s, 20s, 12.0F);
  fill(20500ms, 40s, std::numeric_limits<float>::quiet_NaN());
  fill(40500ms, 60s, 12.0F);
  QImage image = paint(60s);
  EXPECT_GE(pixelsOfColor(image, middle, 34, 34 + 195, ai0), 190);
  EXPECT_EQ(pixelsOfColor(image, middle, 34 + 210, 34 + 395, ai0), 0) << "a gap where the value was no number";
  EXPECT_GE(pixelsOfColor(image, middle, 34 + 410, 34 + 598, ai0), 185);

  view.setChannelShown(0, false);
  image = paint(60s);
  EXPECT_EQ(pixelsOfColor(image, middle, 34, 34 + 600, ai0), 0);
}

TEST_F(TrendPicture, GapAndChangeBreakTheLineAndTheChangeIsMarked) {
  view.setSpan(std::chrono::minutes(1));
  fill(0s, 20s, 12.0F);
  fill(40s, 50s, 12.0F);
  samples[41].start = diag::TrendStart::AfterGap;  // the sample at 40 s
  fill(50500ms, 60s, 12.0F);
  samples[62].start = diag::TrendStart::AfterChange;  // the sample at 50.5 s
  const QImage image = paint(60s);
  EXPECT_GE(pixelsOfColor(image, middle, 34, 34 + 195, ai0), 190);
  EXPECT_EQ(pixelsOfColor(image, middle, 34 + 205, 34 + 395, ai0), 0) << "no line across the gap";
  EXPECT_GE(pixelsOfColor(image, middle, 34 + 405, 34 + 495, ai0), 85);
  // The change at 50.5 s: a grey mark across the plot, and no line joining 50 s to 50.5 s.
  const int change = 34 + 505;
  int grey = 0;
  for (int y = 20; y < 260; ++y) grey += QColor(image.pixel(change, y)) == QColor(150, 150, 150) ? 1 : 0;
  EXPECT_GE(grey, 60) << "a dashed line where the unit changed";
  EXPECT_GE(pixelsOfColor(image, middle, 34 + 507, 34 + 598, ai0), 85);
}

}  // namespace
}  // namespace kqt::test
