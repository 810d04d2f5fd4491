#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QWheelEvent>
#include <QWidget>

#include <string>
#include <vector>

#include "ui/fonts.h"
#include "ui/log/logpane.h"

namespace kqt::test {

// The log pane as the console holds it at its design size: 624 × 98 pixels in the window's font.
inline constexpr QSize kConsoleLogSize{624, 98};

// The mouse wheel turned over the middle of the pane by `notches` (positive: towards the top).
inline void wheel(LogPane& pane, int notches) {
  QWidget* viewport = pane.viewport();
  const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
  QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(viewport, &event);
}

// Lets the window paint what changed. Lines appended to a view that follows the end have their
// rows found in one pass of the event loop; the window paints them in the next.
inline void letPaint() {
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

// A log pane alone, in a host widget that gives it the console's font and size.
class PaneTest : public ::testing::Test {
 protected:
  PaneTest() : elsewhere(*new QWidget(&host)), pane(*new LogPane(&host)) {
    elsewhere.setFocusPolicy(Qt::StrongFocus);
    elsewhere.setGeometry(0, 0, 0, 0);
    host.setFont(yaHeiFont());
    host.resize(kConsoleLogSize);
    pane.setGeometry(QRect(QPoint(0, 0), kConsoleLogSize));
  }

  // Shows the pane with the keyboard focus elsewhere, as the console opens: no cursor is drawn
  // until the operator clicks in the log or a test gives it the focus.
  void show() {
    host.show();
    QCoreApplication::processEvents();
    elsewhere.setFocus();
  }

  // Narrows (or widens) the pane, as a resized window does.
  void resize(int width) {
    host.resize(width, host.height());
    pane.resize(width, pane.height());
  }

  // Every line of the pane, in order.
  [[nodiscard]] std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    const QString text = pane.toPlainText();
    if (text.isEmpty()) return lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) lines.push_back(line.toStdString());
    return lines;
  }

  QWidget host;
  // First in the focus chain, where the console's settings fields are.
  QWidget& elsewhere;
  LogPane& pane;
};

}  // namespace kqt::test
