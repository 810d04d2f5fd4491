/*
 * Handles the mouse, the context menu, focus and the two timers. A left press sets the cursor and
 * starts a selection, moves extend it, and the release ends it. A drag past the top or bottom edge
 * hands over to dragScroll_, which keeps scrolling and selecting while the mouse stands still. The
 * blink timer flips cursorOn_, which paintEvent reads.
 */
#include "ui/log/logpane.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimerEvent>
#include <QWheelEvent>

namespace kqt {

// Which entries are enabled is settled here, so the menu must be built anew each time it is shown.
QMenu* LogPane::createContextMenu() {
  auto* menu = new QMenu(this);
  const auto add = [this, menu](const QString& text, const QKeySequence& keys, bool enabled, auto slot) {
    QAction* action = menu->addAction(text);
    action->setShortcut(keys);
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, slot);
    return action;
  };
  const bool clipboardHasText = !QGuiApplication::clipboard()->text().isEmpty();
  add(QStringLiteral("撤销"), QKeySequence::Undo, canUndo(), [this] { undo(); });
  add(QStringLiteral("重做"), QKeySequence(Qt::CTRL | Qt::Key_Y), canRedo(), [this] { redo(); });
  menu->addSeparator();
  add(QStringLiteral("剪切"), QKeySequence::Cut, hasSelection(), [this] { cut(); });
  add(QStringLiteral("复制"), QKeySequence::Copy, hasSelection(), [this] { copy(); });
  add(QStringLiteral("粘贴"), QKeySequence::Paste, clipboardHasText, [this] { paste(); });
  add(QStringLiteral("删除"), QKeySequence::Delete, hasSelection(), [this] { deleteSelection(); });
  menu->addSeparator();
  add(QStringLiteral("全选"), QKeySequence::SelectAll, !doc_.isEmpty(), [this] { selectAll(); });
  menu->addSeparator();
  add(QStringLiteral("查找…"), QKeySequence::Find, true, [this] { showFindBar(); });
  add(QStringLiteral("保存日志…"), QKeySequence(), true, [this] { saveLog(); });
  return menu;
}

void LogPane::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createContextMenu();
  // popup() returns at once and the pane is the menu's parent, so without this each menu would
  // live as long as the pane.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void LogPane::mousePressEvent(QMouseEvent* event) {
  trimLayouts();
  if (event->button() != Qt::LeftButton) return;
  // The marker lies over the text, so it is tested first; a click on it must not move the cursor.
  if (newLinesMarkerRect().contains(event->position().toPoint())) return followEnd();
  const LogPos pos = hitTest(event->position());
  // Set before moveCursor, which holds the view while a selection is being made.
  selecting_ = true;
  moveCursor(pos, (event->modifiers() & Qt::ShiftModifier) != 0);
  dragPoint_ = event->position();
}

void LogPane::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
  dragPoint_ = event->position();
  if (dragPoint_.y() < 0 || dragPoint_.y() >= viewport()->height()) {
    // Move events stop when the mouse does, so a timer scrolls a row every 50 ms. It is not
    // restarted while active, or steady movement would keep putting off the next step.
    if (!dragScroll_.isActive()) dragScroll_.start(50, this);
    return;
  }
  dragScroll_.stop();
  moveCursor(hitTest(dragPoint_), true);
}

void LogPane::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const bool wasSelecting = selecting_;
  selecting_ = false;
  dragScroll_.stop();
  // A click that selected nothing leaves the view following if it shows the end.
  if (wasSelecting && !hasSelection()) followIfAtEnd();
  QClipboard* clipboard = QGuiApplication::clipboard();
  // On platforms with a separate mouse selection, such as X11, selecting alone makes the text
  // available for a middle-click paste.
  if (hasSelection() && clipboard->supportsSelection()) clipboard->setText(selectedText(), QClipboard::Selection);
}

// Selects the run of letters, digits, underscores and dots around the click, so a file name stays
// whole: in "open log.txt" a click on the g selects 5 to 12. The run ends at the piece's edge, and
// a click among blanks selects nothing.
void LogPane::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const LogPos pos = hitTest(event->position());
  const Laid& l = laid(pos.line, pieceOf(pos.line, pos.col));
  const auto wordChar = [&l](int i) {
    const QChar c = l.text.at(i);
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.');
  };
  int from = toUtf16(l, pos.col);
  int to = from;
  while (from > 0 && wordChar(from - 1)) --from;
  while (to < static_cast<int>(l.text.size()) && wordChar(to)) ++to;
  doc_.setAnchor({pos.line, toByte(l, from)});
  moveCursor({pos.line, toByte(l, to)}, true);
  // moveCursor may have chosen to follow the end; a selected word should stay in view.
  holdView();
}

void LogPane::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y() / 120;
  // A wheel notch is 120, positive when turned away from the user, which moves the view up: at 3
  // lines a notch, 120 scrolls by -3 rows.
  if (steps != 0) scrollRows(-steps * QApplication::wheelScrollLines());
  event->accept();
}

void LogPane::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  restartBlink();
}

void LogPane::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  blink_.stop();
  cursorOn_ = false;
  viewport()->update();
}

// Shows the cursor at once and starts a fresh period, so it stays visible while it is being moved.
void LogPane::restartBlink() {
  if (!hasFocus()) return;
  cursorOn_ = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (flash > 0) {
    // The flash time covers both on and off, so the cursor flips at half of it: 1000 ms gives a
    // flip every 500.
    blink_.start(flash / 2, this);
  } else {
    // A flash time of zero means no blinking, and the cursor stays on.
    blink_.stop();
  }
  viewport()->update();
}

void LogPane::timerEvent(QTimerEvent* event) {
  if (event->timerId() == blink_.timerId()) {
    cursorOn_ = !cursorOn_;
    const QRect at = cursorRect();
    // Repaints only around the cursor, with a pixel to spare on each side.
    if (!at.isNull()) viewport()->update(at.adjusted(-1, -1, 1, 1));
    return;
  }
  if (event->timerId() == dragScroll_.timerId()) {
    const bool up = dragPoint_.y() < 0;
    scrollRows(up ? -1 : 1);
    // The mouse is outside, so the hit test uses the nearest edge row at the mouse's x.
    const QPointF inside(dragPoint_.x(), up ? 0 : viewport()->height() - 1);
    // Only the cursor moves; the anchor stays where the drag began.
    doc_.setCursor(hitTest(inside));
    requestPaint();
    return;
  }
  QAbstractScrollArea::timerEvent(event);
}

}  // namespace kqt
