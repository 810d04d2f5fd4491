#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <array>
#include <deque>

#include "tools/diagnostics/diagnosticsmodel.h"

namespace kqt::diag {

// The eight analogue channels over the last minutes, each in its own colour, over the 4-20 mA
// band. The scale, band and grid are drawn once per size and span into a cached picture; a paint
// draws that picture and one line per shown channel, at most four points per pixel column.
class TrendView : public QWidget {
  Q_OBJECT

 public:
  explicit TrendView(QWidget* parent = nullptr);

  // The samples stay owned by the model; `now` is the right edge of the plot.
  void setSamples(const std::deque<TrendSample>* samples, Millis now);
  void setSpan(Millis span);
  [[nodiscard]] Millis span() const noexcept { return span_; }
  // The time one pixel column of the plot stands for: painting more often than this shows nothing new.
  [[nodiscard]] Millis columnTime() const;
  void setChannelShown(int channel, bool shown);
  [[nodiscard]] bool channelShown(int channel) const { return shown_.at(static_cast<std::size_t>(channel)); }

  [[nodiscard]] static QColor channelColor(int channel);
  [[nodiscard]] QSize sizeHint() const override { return {560, 260}; }
  [[nodiscard]] QSize minimumSizeHint() const override { return {200, 120}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  [[nodiscard]] QRect plotRect() const;
  void rebuildBackground();

  const std::deque<TrendSample>* samples_ = nullptr;
  Millis now_{0};
  Millis span_ = std::chrono::minutes(10);
  std::array<bool, 8> shown_{true, true, true, true, true, true, true, true};
  QPixmap background_;
};

}  // namespace kqt::diag
