/*
 * A filter on the whole application restarts a single-shot timer at each key press, click, wheel
 * turn, input-method event or focus gain. When the timer runs out, the global cursor flash time
 * becomes 0, and the next such event puts back the value read at construction.
 */
#include "ui/caretrest.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

namespace kqt {

CaretRest::CaretRest(QObject* parent) : QObject(parent), flashTime_(QGuiApplication::styleHints()->cursorFlashTime()) {
  rest_.setSingleShot(true);
  rest_.setInterval(kRestAfterMs);
  connect(&rest_, &QTimer::timeout, this, &CaretRest::rest);
  QCoreApplication::instance()->installEventFilter(this);
  rest_.start();
}

CaretRest::~CaretRest() {
  QCoreApplication::instance()->removeEventFilter(this);
  if (resting_) QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
}

bool CaretRest::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::InputMethod:
    case QEvent::FocusIn: wake(); break;
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

// A flash time of 0 shows each caret steadily and stops its blinking timer.
void CaretRest::rest() {
  // With blinking already off, resting_ stays false, so wake() has nothing to restore.
  if (resting_ || flashTime_ <= 0) return;
  resting_ = true;
  QGuiApplication::styleHints()->setCursorFlashTime(0);
}

void CaretRest::wake() {
  // Restarted even while the carets blink, so the wait counts from the latest input.
  rest_.start();
  if (!resting_) return;
  resting_ = false;
  QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
}

}  // namespace kqt
