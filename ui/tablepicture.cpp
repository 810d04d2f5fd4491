/*
 * Paints a small icon in code, from the background up, so later strokes cover earlier fills.
 */
#include "ui/tablepicture.h"

#include <QPainter>

namespace kqt {

QPixmap tablePicture() {
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  const QRect frame(1, 1, 14, 13);
  painter.fillRect(frame, Qt::white);
  painter.fillRect(QRect(1, 1, 14, 3), QColor(0, 0, 128));      // title bar
  painter.fillRect(QRect(1, 4, 14, 2), QColor(192, 192, 192));  // column headers
  painter.setPen(QColor(128, 128, 128));
  // Row lines at y = 6, 9 and 12.
  for (int y = 6; y < 14; y += 3) painter.drawLine(2, y, 14, y);
  painter.drawLine(6, 4, 6, 13);
  painter.drawLine(10, 4, 10, 13);
  painter.setPen(Qt::black);
  // A one-pixel pen outlines one pixel beyond the given size, hence the shrinking.
  painter.drawRect(frame.adjusted(0, 0, -1, -1));
  return picture;
}

}  // namespace kqt
