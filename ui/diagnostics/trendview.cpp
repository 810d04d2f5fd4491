/*
 * Plots the samples as one line per shown channel over a prepared background. A resize or a new
 * span rebuilds that background, while new samples or a switched channel only ask for a repaint.
 * paintEvent copies the background, finds the first sample inside the span by binary search and
 * condenses each channel to pixel columns. The search needs the samples in ascending time order,
 * and the deque must still exist when the paint comes, since only its pointer is kept.
 */
#include "ui/diagnostics/trendview.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace kqt::diag {
namespace {

constexpr double kLowMilliamperes = 0.0;
constexpr double kHighMilliamperes = 24.0;
constexpr int kLeftMargin = 34;
constexpr int kRightMargin = 8;
constexpr int kTopMargin = 8;
constexpr int kBottomMargin = 20;

const std::array<QColor, 8> kChannelColors{QColor(31, 119, 180),  QColor(255, 127, 14),  QColor(44, 160, 44),
                                           QColor(214, 39, 40),   QColor(148, 103, 189), QColor(140, 86, 75),
                                           QColor(227, 119, 194), QColor(23, 190, 207)};

}  // namespace

// Qt does not erase the widget before an opaque paint, so paintEvent has to cover it all; the
// white-filled background does that.
TrendView::TrendView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

// at() throws for a channel outside 0-7; a negative one turns into a huge index and throws too.
QColor TrendView::channelColor(int channel) { return kChannelColors.at(static_cast<std::size_t>(channel)); }

void TrendView::setSamples(const std::deque<TrendSample>* samples, Millis now) {
  samples_ = samples;
  now_ = now;
  update();
}

void TrendView::setSpan(Millis span) {
  if (span == span_) return;
  span_ = span;
  rebuildBackground();
  update();
}

void TrendView::setChannelShown(int channel, bool shown) {
  bool& slot = shown_.at(static_cast<std::size_t>(channel));
  if (slot == shown) return;
  slot = shown;
  update();
}

// Ten minutes over 600 pixels is one second per column. The lower limit of 1 avoids dividing by
// zero or a negative width when the widget is smaller than its margins.
Millis TrendView::columnTime() const { return span_ / std::max(1, plotRect().width()); }

QRect TrendView::plotRect() const { return rect().adjusted(kLeftMargin, kTopMargin, -kRightMargin, -kBottomMargin); }

void TrendView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  rebuildBackground();
}

void TrendView::rebuildBackground() {
  const qreal ratio = devicePixelRatioF();
  // The pixmap is sized in device pixels and then told the ratio, so the drawing below stays in
  // widget coordinates and is still sharp on a scaled display.
  background_ = QPixmap(size() * ratio);
  background_.setDevicePixelRatio(ratio);
  background_.fill(Qt::white);
  const QRect plot = plotRect();
  if (plot.width() < 2 || plot.height() < 2) return;
  QPainter painter(&background_);
  // y grows downwards: 0 mA lies at plot.bottom(), 12 mA half the plot height above it.
  const auto yOf = [&plot](double mA) {
    return plot.bottom() - (mA - kLowMilliamperes) / (kHighMilliamperes - kLowMilliamperes) * plot.height();
  };
  // The 4-20 mA band, where a healthy loop stays.
  painter.fillRect(QRectF(QPointF(plot.left(), yOf(20.0)), QPointF(plot.right(), yOf(4.0))), QColor(232, 245, 232));
  painter.setPen(QColor(120, 170, 120));
  painter.drawLine(QPointF(plot.left(), yOf(4.0)), QPointF(plot.right(), yOf(4.0)));
  painter.drawLine(QPointF(plot.left(), yOf(20.0)), QPointF(plot.right(), yOf(20.0)));
  painter.setPen(QColor(225, 225, 225));
  for (int mA = 0; mA <= 24; mA += 4) {
    // 4 and 20 mA already have their green lines, which a grey one would paint over.
    if (mA != 4 && mA != 20) painter.drawLine(QPointF(plot.left(), yOf(mA)), QPointF(plot.right(), yOf(mA)));
  }
  const int minutes = static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(span_).count());
  const int step = minutes <= 1 ? 1 : minutes <= 10 ? 1 : 10;
  // A 30-minute span has step 10 and 3 divisions, a 10-minute span step 1 and 10 divisions.
  const int divisions = minutes <= 1 ? 6 : minutes / step;  // 10 s steps for the one-minute span
  for (int i = 0; i <= divisions; ++i) {
    const double x = plot.left() + plot.width() * static_cast<double>(i) / divisions;
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
  }
  painter.setPen(palette().color(QPalette::Text));
  // An outline drawn with a one-pixel pen reaches one pixel past the rectangle's size, hence the
  // -1.
  painter.drawRect(plot.adjusted(0, 0, -1, -1));
  const QFontMetrics metrics(font());
  for (int mA = 0; mA <= 24; mA += 4) {
    const QString label = QString::number(mA);
    // drawText takes the baseline, so half the ascent is added to centre the number on its grid
    // line.
    painter.drawText(QPointF(plot.left() - 4 - metrics.horizontalAdvance(label), yOf(mA) + metrics.ascent() / 2.0),
                     label);
  }
  painter.drawText(QPointF(2, yOf(22.0) + metrics.ascent() / 2.0), QStringLiteral("mA"));
  const QString spanText = minutes <= 1 ? QStringLiteral("-60 s") : QStringLiteral("-%1 min").arg(minutes);
  painter.drawText(QPointF(plot.left(), height() - 4), spanText);
  const QString nowText = QStringLiteral("0");
  painter.drawText(QPointF(plot.right() - metrics.horizontalAdvance(nowText), height() - 4), nowText);
}

void TrendView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, background_);
  const QRect plot = plotRect();
  if (samples_ == nullptr || samples_->empty() || plot.width() < 2 || plot.height() < 2) return;

  const Millis from = now_ - span_;
  const auto first = std::lower_bound(samples_->begin(), samples_->end(), from,
                                      [](const TrendSample& s, Millis at) { return s.at < at; });
  const double xScale = plot.width() / static_cast<double>(span_.count());
  const double yScale = plot.height() / (kHighMilliamperes - kLowMilliamperes);
  // Off-scale values sit just outside the plot edge, so a fault shows as a line at the border.
  const double yTop = plot.top() - 1.0;
  const double yBottom = plot.bottom() + 1.0;
  // The clip leaves room above and below for the off-scale lines, but cuts at the plot's sides.
  painter.setClipRect(plot.adjusted(0, -1, 0, 2));
  // Where the port was opened or the reads went to another address: a dashed grey line.
  painter.setPen(QPen(QColor(150, 150, 150), 1, Qt::DashLine));
  for (auto it = first; it != samples_->end(); ++it) {
    if (it->start != TrendStart::AfterChange) continue;
    // Truncated to a whole column just as the samples are below, so the dashed line stands at the
    // column of the sample it belongs to.
    const double x = plot.left() + static_cast<int>((it->at - from).count() * xScale);
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
  }
  QPolygonF line;
  line.reserve(plot.width() * 4);
  for (int channel = 0; channel < 8; ++channel) {
    if (!shown_[static_cast<std::size_t>(channel)]) continue;
    // A one-pixel pen takes the rasteriser's fast path; wider ones are stroked as outlines.
    painter.setPen(QPen(kChannelColors[static_cast<std::size_t>(channel)], 1));
    line.clear();
    // -1 means that no column is open; low, high and firstY count only while one is.
    int column = -1;
    double firstY = 0;
    double low = 0;
    double high = 0;
    // A column is its range, from the end nearer its first value: two points at most, however
    // many samples fall into it.
    const auto flushColumn = [&] {
      if (column < 0) return;
      const double x = plot.left() + column;
      // With first value 50, low 40 and high 70, the distance to low is 10 and to high 20, so the
      // column runs from 40 to 70. These are pixel positions, so low is the upper end on screen.
      const bool startAtLow = firstY - low <= high - firstY;
      const double from = startAtLow ? low : high;
      const double to = startAtLow ? high : low;
      if (line.isEmpty() || line.back() != QPointF(x, from)) line << QPointF(x, from);
      if (to != from) line << QPointF(x, to);
    };
    const auto breakLine = [&] {
      flushColumn();
      column = -1;
      if (line.size() > 1) painter.drawPolyline(line);
      // A lone sample between two breaks has no line to show it, so it becomes a dot.
      if (line.size() == 1) painter.drawPoint(line.front());
      line.clear();
    };
    for (auto it = first; it != samples_->end(); ++it) {
      // A gap without answers, or another opening or unit, starts a new line.
      if (it->start != TrendStart::Continues) breakLine();
      // Read after the break above, so that a sample which starts a new line is its first point
      // and not the last of the old one.
      const float value = it->ai[static_cast<std::size_t>(channel)];
      if (std::isnan(value)) {
        // A value that is not a number breaks the line.
        breakLine();
        continue;
      }
      // 30 mA would lie above the plot and is held at yTop; an infinite value ends at a border in
      // the same way.
      const double y = std::clamp(plot.bottom() - (value - kLowMilliamperes) * yScale, yTop, yBottom);
      // With 600 columns for ten minutes, samples 1200 ms and 1900 ms after the left edge both
      // fall into column 1 and are merged.
      const int x = static_cast<int>((it->at - from).count() * xScale);
      if (x != column) {
        flushColumn();
        column = x;
        firstY = low = high = y;
      } else {
        low = std::min(low, y);
        high = std::max(high, y);
      }
    }
    // The last column and line are still pending when the samples run out; without this call the
    // newest stretch would not be drawn.
    breakLine();
  }
}

}  // namespace kqt::diag
