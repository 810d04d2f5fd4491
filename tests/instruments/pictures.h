#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QWidget>

#include <cstdlib>

namespace kqt::test {

// The widget's whole box as it paints itself onto a transparent sheet: what it leaves alone stays
// alpha 0. The box is pictured whole even where a mask keeps part of it for what lies around.
inline QImage picture(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::IgnoreMask);
  return image;
}

inline bool closeTo(QColor actual, QColor expected, int tolerance = 6) {
  return std::abs(actual.red() - expected.red()) <= tolerance &&
         std::abs(actual.green() - expected.green()) <= tolerance &&
         std::abs(actual.blue() - expected.blue()) <= tolerance && actual.alpha() == 255;
}

// Counts the paint events a widget really receives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
  int paints = 0;

  // Lets every pending update reach the widget, then forgets what was counted.
  int settle() {
    QCoreApplication::processEvents();
    const int counted = paints;
    paints = 0;
    return counted;
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace kqt::test
