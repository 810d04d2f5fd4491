/*
 * Turns key presses and input method events into cursor moves and edits. event() claims the keys
 * the pane wants before shortcuts take them, and keyPressEvent then matches them in order:
 * commands, moves, deletions, plain text. Moves compute a target from the cached layouts and hand
 * it to moveCursor, while edits go through replaceSelection. Document columns are UTF-8 bytes and
 * layout positions are UTF-16 units, so each step through a layout converts with toUtf16 and
 * toByte.
 */
#include "ui/log/logpane.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QCheckBox>
#include <QTextCharFormat>

#include <algorithm>
#include <cstdlib>

#include "ui/log/logfindbar.h"

namespace kqt {

// Steps one character or word, crossing to the neighbouring line at a line's edge and staying put
// at either end of the log. The text layout finds the step, so it does not land inside a surrogate
// pair or a combined character.
LogPos LogPane::movedPos(LogPos pos, int key, bool word) {
  const QTextLayout::CursorMode mode = word ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
  if (key == Qt::Key_Right) {
    if (pos.col >= doc_.lineBytes(pos.line)) {
      return pos.line + 1 < doc_.store().lineCount() ? LogPos{pos.line + 1, 0} : pos;
    }
    // pieceOf gives a column on a border to the later piece, so there is text ahead of the cursor
    // in this one and the step makes progress.
    const Laid& l = laid(pos.line, pieceOf(pos.line, pos.col));
    return {pos.line, toByte(l, l.layout.nextCursorPosition(toUtf16(l, pos.col), mode))};
  }
  if (pos.col == 0) return pos.line > 0 ? LogPos{pos.line - 1, doc_.lineBytes(pos.line - 1)} : pos;
  const std::size_t piece = pieceOf(pos.line, pos.col);
  const Laid& l = laid(pos.line, piece);
  const int at = toUtf16(l, pos.col);
  // At the first unit of a later piece this layout has nothing to the left, so the step is taken
  // from the end of the piece before.
  if (at == 0 && piece > 0) {
    const Laid& before = laid(pos.line, piece - 1);
    return {pos.line, toByte(before, before.layout.previousCursorPosition(static_cast<int>(before.text.size()), mode))};
  }
  return {pos.line, toByte(l, l.layout.previousCursorPosition(at, mode))};
}

// Moves over wrapped rows, not log lines, and stops early at the first or last row. wantedX_ keeps
// the x of the first such move while it is not negative: going down from x 120 through a row 40
// wide and on to a long one returns to about 120.
LogPos LogPane::rowMovedPos(LogPos pos, int rows) {
  Row row = rowOf(pos);
  {
    const Laid& l = laid(row.line, row.piece);
    if (wantedX_ < 0) wantedX_ = l.layout.lineAt(row.sub).cursorToX(toUtf16(l, pos.col));
  }
  for (int i = 0; i < std::abs(rows); ++i) {
    if (!(rows > 0 ? nextRow(row) : previousRow(row))) break;
  }
  const Laid& l = laid(row.line, row.piece);
  return {row.line, toByte(l, l.layout.lineAt(row.sub).xToCursor(wantedX_))};
}

// Gives the start or end of the wrapped row. For a row of units 10 to 19 with a blank at 19, the
// end is 19, because 20 is already the start of the next row and the cursor would show there.
LogPos LogPane::rowEdge(LogPos pos, bool end) {
  const Row row = rowOf(pos);
  const Laid& l = laid(row.line, row.piece);
  const QTextLine line = l.layout.lineAt(row.sub);
  int at = line.textStart();
  if (end) {
    at += line.textLength();
    // A wrapped row ends before the blank it broke at.
    if (row.sub + 1 < l.layout.lineCount() && at > 0 && l.text.at(at - 1).isSpace()) --at;
  }
  return {row.line, toByte(l, at)};
}

// Accepting a ShortcutOverride makes Qt deliver the key as an ordinary press instead of firing a
// matching shortcut. That keeps plain characters and the editing keys here while the pane has
// focus.
bool LogPane::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Digits typed on the keypad carry this modifier and must still count as plain characters.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if ((mods == Qt::NoModifier || mods == Qt::ShiftModifier) && !key->text().isEmpty() &&
        key->text().at(0).isPrint()) {
      event->accept();
      return true;
    }
    if (key == QKeySequence::Undo || key == QKeySequence::Redo || key == QKeySequence::Copy ||
        key == QKeySequence::Cut || key == QKeySequence::Paste || key == QKeySequence::SelectAll ||
        key == QKeySequence::Find || key->keyCombination() == QKeyCombination(Qt::CTRL, Qt::Key_Y)) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

// When this returns false, QWidget passes Tab on to keyPressEvent, which inserts it.
bool LogPane::focusNextPrevChild(bool next) {
  // Tab is a character in an editable text, as in any plain text edit.
  if (hasFocus()) return false;
  return QAbstractScrollArea::focusNextPrevChild(next);
}

void LogPane::keyPressEvent(QKeyEvent* event) {
  // Done before any layout is fetched, since clearing the cache later would leave references from
  // laid() dangling.
  trimLayouts();
  const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
  const QKeyCombination combination = event->keyCombination();
  if (event == QKeySequence::Undo) return undo();
  // Both combinations redo on every platform, whichever one the platform's own binding names.
  if (event == QKeySequence::Redo || combination == QKeyCombination(Qt::CTRL, Qt::Key_Y) ||
      combination == QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_Z)) {
    return redo();
  }
  if (event == QKeySequence::Copy) return copy();
  if (event == QKeySequence::Cut) return cut();
  if (event == QKeySequence::Paste) return paste();
  if (event == QKeySequence::SelectAll) return selectAll();
  if (event == QKeySequence::Find) return showFindBar();
  if (event == QKeySequence::FindNext || event == QKeySequence::FindPrevious) {
    // With nothing to search for, the key is still consumed.
    if (!findBar_->text->text().isEmpty()) {
      find(findBar_->text->text(), event == QKeySequence::FindPrevious, findBar_->matchCase->isChecked());
    }
    return;
  }

  // A cursor move paired with the key that makes the same move while extending the selection.
  struct Move {
    QKeySequence::StandardKey move;
    QKeySequence::StandardKey select;
  };
  static const Move kCharRight{QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar};
  static const Move kCharLeft{QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar};
  static const Move kWordRight{QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord};
  static const Move kWordLeft{QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord};
  static const Move kDown{QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine};
  static const Move kUp{QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine};
  static const Move kPageDown{QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage};
  static const Move kPageUp{QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage};
  static const Move kRowStart{QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine};
  static const Move kRowEnd{QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine};
  static const Move kLineStart{QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock};
  static const Move kLineEnd{QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock};
  static const Move kLogStart{QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument};
  static const Move kLogEnd{QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument};
  // Writes select only on a match, so after a chain of tests it holds the answer of the one that
  // matched.
  const auto is = [event](const Move& m, bool& select) {
    if (event == m.move) {
      select = false;
      return true;
    }
    if (event == m.select) {
      select = true;
      return true;
    }
    return false;
  };
  bool select = false;
  if (is(kCharRight, select) || is(kCharLeft, select) || is(kWordRight, select) || is(kWordLeft, select)) {
    const bool right = event == kCharRight.move || event == kCharRight.select || event == kWordRight.move ||
                       event == kWordRight.select;
    const bool word =
        event == kWordRight.move || event == kWordRight.select || event == kWordLeft.move || event == kWordLeft.select;
    // An unshifted character move first collapses a selection to its edge: with columns 3 to 7
    // selected, Right goes to 7 and Left to 3, wherever the cursor was. Word moves start from the
    // cursor instead.
    if (!select && hasSelection() && !word) {
      return moveCursor(right ? doc_.selectionEnd() : doc_.selectionStart(), false);
    }
    return moveCursor(movedPos(doc_.cursor(), right ? Qt::Key_Right : Qt::Key_Left, word), select);
  }
  if (is(kDown, select) || is(kUp, select)) {
    const bool down = event == kDown.move || event == kDown.select;
    // The last argument keeps wantedX_. Without it moveCursor would reset the x, and the column
    // would drift after each short row.
    return moveCursor(rowMovedPos(doc_.cursor(), down ? 1 : -1), select, true);
  }
  if (is(kPageDown, select) || is(kPageUp, select)) {
    const bool down = event == kPageDown.move || event == kPageDown.select;
    // A page is one row less than fits, so a row of the old view stays in sight: 400 pixels at 16
    // a row hold 25 rows and move 24. A tiny viewport still moves one row.
    const int rows = std::max(1, static_cast<int>(viewport()->height() / std::max(1, fontMetrics().lineSpacing())) - 1);
    const LogPos pos = rowMovedPos(doc_.cursor(), down ? rows : -rows);
    scrollRows(down ? rows : -rows);
    return moveCursor(pos, select, true);
  }
  if (is(kRowStart, select) || is(kRowEnd, select)) {
    // These work on the wrapped row, while the line keys below go to the edges of the whole log
    // line, which may span many rows.
    return moveCursor(rowEdge(doc_.cursor(), event == kRowEnd.move || event == kRowEnd.select), select);
  }
  if (is(kLineStart, select) || is(kLineEnd, select)) {
    const bool end = event == kLineEnd.move || event == kLineEnd.select;
    return moveCursor({doc_.cursor().line, end ? doc_.lineBytes(doc_.cursor().line) : 0}, select);
  }
  if (is(kLogStart, select) || is(kLogEnd, select)) {
    const bool end = event == kLogEnd.move || event == kLogEnd.select;
    return moveCursor(end ? doc_.end() : LogPos{}, select);
  }

  if (event == QKeySequence::Delete || event == QKeySequence::DeleteEndOfWord) {
    const bool word = event == QKeySequence::DeleteEndOfWord;
    // With nothing selected, the step to delete is selected first, so both cases share
    // deleteSelection. At a line's end the step reaches the next line and deleting joins the two.
    // At the end of the log the anchor equals the cursor and nothing happens.
    if (!hasSelection()) doc_.setAnchor(movedPos(doc_.cursor(), Qt::Key_Right, word));
    return deleteSelection();
  }
  if (event->key() == Qt::Key_Backspace || event == QKeySequence::DeleteStartOfWord) {
    const bool word = event == QKeySequence::DeleteStartOfWord;
    if (!hasSelection()) doc_.setAnchor(movedPos(doc_.cursor(), Qt::Key_Left, word));
    return deleteSelection();
  }
  if (event == QKeySequence::InsertParagraphSeparator || event == QKeySequence::InsertLineSeparator) {
    return insertText(QStringLiteral("\n"));
  }
  const QString text = event->text();
  // Control characters are refused except Tab, and so is text that comes with Ctrl, Alt or Meta
  // held.
  if (!text.isEmpty() && (text.at(0).isPrint() || text.at(0) == QLatin1Char('\t')) &&
      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    // The only edit here marked as typing. Cursor moves, select all and find call
    // doc_.closeTyping() after it.
    replaceSelection(fragmentOf(text), true);
    return;
  }
  Q_UNUSED(shift);
  // Lets the parent widget have a key the pane has no use for.
  event->ignore();
}

// Applies the committed text first and stores the new composing text after it, because the
// composition belongs at the cursor the commit leaves behind.
void LogPane::inputMethodEvent(QInputMethodEvent* event) {
  if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
    if (event->replacementLength() > 0) {
      const Laid& l = laid(doc_.cursor().line, pieceOf(doc_.cursor().line, doc_.cursor().col));
      const int at = toUtf16(l, doc_.cursor().col);
      // The replaced range is counted from the cursor in UTF-16 units: at 10, a start of -3 and a
      // length of 3 select 7 to 10. Clamping keeps it within the cursor's piece.
      const int from = std::clamp(at + event->replacementStart(), 0, static_cast<int>(l.text.size()));
      const int to = std::clamp(from + event->replacementLength(), 0, static_cast<int>(l.text.size()));
      doc_.setAnchor({doc_.cursor().line, toByte(l, from)});
      doc_.setCursor({doc_.cursor().line, toByte(l, to)});
    }
    replaceSelection(fragmentOf(event->commitString()), false);
  }
  preedit_ = event->preeditString();
  // The cursor sits after the composing text unless an attribute below places it.
  preeditCursor_ = static_cast<int>(preedit_.size());
  preeditFormats_.clear();
  for (const QInputMethodEvent::Attribute& a : event->attributes()) {
    if (a.type == QInputMethodEvent::Cursor) {
      preeditCursor_ = a.start;
    } else if (a.type == QInputMethodEvent::TextFormat) {
      const QTextCharFormat format = qvariant_cast<QTextFormat>(a.value).toCharFormat();
      if (format.isValid()) {
        QTextLayout::FormatRange range;
        // Counted from the start of the composing text; laid() shifts it to the place in the
        // piece.
        range.start = a.start;
        range.length = a.length;
        range.format = format;
        preeditFormats_.push_back(range);
      }
    }
  }
  // laid() builds the composing text into the layout, so the cursor's line must be laid out again
  // even when nothing was committed.
  forgetLayouts(doc_.cursor().line);
  ensureCursorVisible();
  requestPaint();
  updateMicroFocus();
  event->accept();
}

QVariant LogPane::inputMethodQuery(Qt::InputMethodQuery query) const {
  // The query is const, but answering it may fill the layout cache.
  auto* self = const_cast<LogPane*>(this);
  switch (query) {
    case Qt::ImEnabled: return isEnabled();
    case Qt::ImReadOnly: return false;
    case Qt::ImHints:
    case Qt::ImInputItemClipRectangle: return QAbstractScrollArea::inputMethodQuery(query);
    case Qt::ImFont: return font();
    case Qt::ImCursorRectangle:
    // cursorRect is in viewport coordinates and the input method expects the widget's.
    case Qt::ImAnchorRectangle: return self->cursorRect().translated(viewport()->pos());
    default: break;
  }
  // The input method is shown only the piece around the cursor as surrounding text, and the
  // positions below are UTF-16 offsets into it.
  const Laid& l = self->laid(doc_.cursor().line, self->pieceOf(doc_.cursor().line, doc_.cursor().col));
  const int at = toUtf16(l, doc_.cursor().col);
  const LogPos anchor = doc_.anchor();
  // An anchor in another piece has no offset in this text, so the answers below then describe a
  // bare cursor with no selection.
  const bool anchorInPiece = anchor.line == l.line && anchor.col >= l.begin && anchor.col <= l.end;
  switch (query) {
    case Qt::ImSurroundingText: return l.text;
    case Qt::ImCursorPosition: return at;
    case Qt::ImAnchorPosition:
      if (anchorInPiece) return toUtf16(l, anchor.col);
      return at;
    case Qt::ImCurrentSelection:
      if (anchorInPiece) return selectedText();
      return QString();
    case Qt::ImTextBeforeCursor: return l.text.left(at);
    case Qt::ImTextAfterCursor: return l.text.mid(at);
    default: return QAbstractScrollArea::inputMethodQuery(query);
  }
}

}  // namespace kqt
