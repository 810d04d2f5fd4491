/*
 * Works out where a tool window opens relative to the console and moves it there. placeToolWindow
 * is pure rectangle arithmetic on frame sizes; placeBesideConsole takes those rectangles from live
 * widgets and applies the result. For deferred placement, an event filter waits for the tool's
 * first Show event.
 */
#include "ui/placement.h"

#include <QEvent>
#include <QLayout>
#include <QMargins>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace kqt {
namespace {

// The first coordinate that keeps [start, start + length) within [low, high]; where it cannot
// fit, its start stays on the screen.
[[nodiscard]] int clampSpan(int start, int length, int low, int high) noexcept {
  // QRect edges are inclusive, hence the + 1: within 0 to 99, a length of 30 wanted at 90 starts
  // at 70.
  return std::max(low, std::min(start, high - length + 1));
}

// Watches a tool window for its first showing, places it, and goes.
class FirstShowPlacer : public QObject {
 public:
  // Owned by the tool, so it goes with it even if the tool is never shown.
  explicit FirstShowPlacer(QWidget& tool) : QObject(&tool), tool_(tool) { tool.installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &tool_ && event->type() == QEvent::Show) {
      tool_.removeEventFilter(this);
      if (const QWidget* parent = tool_.parentWidget()) placeBesideConsole(tool_, *parent->window());
      // Deletion is deferred because this object's own eventFilter is still running.
      deleteLater();
    }
    return false;
  }

 private:
  QWidget& tool_;
};

}  // namespace

void placeBesideConsoleOnFirstShow(QWidget& tool) { new FirstShowPlacer(tool); }

void showInFront(QWidget& tool) {
  tool.show();
  tool.raise();
  tool.activateWindow();
}

QRect placeToolWindow(const QRect& consoleFrame, const QSize& toolFrameSize, const QRect& available) noexcept {
  const QSize size = toolFrameSize.boundedTo(available.size());
  // right() is the last column inside the frame, so + 1 steps outside it: a frame ending at 625
  // gives 634.
  const int right = consoleFrame.right() + 1 + kToolWindowGap;
  const int left = consoleFrame.left() - kToolWindowGap - size.width();
  QPoint at;
  if (right >= available.left() && right + size.width() - 1 <= available.right()) {
    at = QPoint(right, consoleFrame.top());
  } else if (left >= available.left() && left + size.width() - 1 <= available.right()) {
    at = QPoint(left, consoleFrame.top());
  } else {
    at = consoleFrame.center() - QPoint(size.width() / 2, size.height() / 2);
  }
  // Even beside the console the top edge may need shifting, when the console sits low or partly
  // off the screen.
  at.setX(clampSpan(at.x(), size.width(), available.left(), available.right()));
  at.setY(clampSpan(at.y(), size.height(), available.top(), available.bottom()));
  return {at, size};
}

void placeBesideConsole(QWidget& tool, const QWidget& console) {
  const QScreen* screen = console.screen();
  if (screen == nullptr) return;
  // The layout sets the window's least size as it first shows: take that size now.
  tool.ensurePolished();
  if (QLayout* layout = tool.layout()) layout->activate();
  const QRect consoleFrame = console.frameGeometry();
  const QRect consoleInside = console.geometry();
  const QMargins frame(consoleInside.left() - consoleFrame.left(), consoleInside.top() - consoleFrame.top(),
                       consoleFrame.right() - consoleInside.right(), consoleFrame.bottom() - consoleInside.bottom());
  const QSize outside = tool.size().grownBy(frame);
  const QRect placed = placeToolWindow(consoleFrame, outside, screen->availableGeometry());
  // resize() takes the size without the frame and move() the frame's corner, so only the size
  // sheds the margins.
  if (placed.size() != outside) tool.resize(placed.size().shrunkBy(frame));
  tool.move(placed.topLeft());
}

}  // namespace kqt
