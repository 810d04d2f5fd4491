/*
 * Edits the log and moves the caret for the pane, on top of doc_, which holds the text, the
 * selection and the undo steps. Inserting, pasting, cutting and deleting build a fragment and end
 * in replaceSelection, which drops the layouts the edit made stale. Caret moves end in moveCursor,
 * which settles input method composition first and then decides whether the view holds or follows
 * the end.
 */
#include "ui/log/logpane.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>

#include <algorithm>
#include <utility>

namespace kqt {

// Breaks separate lines rather than end them, so n breaks give n + 1 lines: "a\r\nb\n" becomes
// "a", "b" and "". Empty text gives one empty line, which deleteSelection uses to replace with
// nothing.
LogStore LogPane::fragmentOf(const QString& text) {
  LogStore fragment;
  std::string line;
  const auto flush = [&] {
    fragment.append(line);
    line.clear();
  };
  QString run;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator) {
      if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
      line = run.toStdString();
      run.clear();
      flush();
    } else {
      run.append(c);
    }
  }
  line = run.toStdString();
  flush();
  return fragment;
}

void LogPane::replaceSelection(LogStore&& fragment, bool typing) {
  if (!doc_.replaceSelection(std::move(fragment), typing)) return;
  // A one-line edit leaves the other line numbers alone, so their cached layouts stay valid.
  // Otherwise numbers may have shifted and the whole cache goes.
  if (doc_.changedOneLine()) {
    forgetLayouts(doc_.changedLine());
  } else {
    forgetLayouts();
  }
  wantedX_ = -1;
  ensureCursorVisible();
  requestPaint();
  restartBlink();
}

void LogPane::showUndone() {
  wantedX_ = -1;
  forgetLayouts();
  ensureCursorVisible();
  requestPaint();
}

void LogPane::undo() {
  if (doc_.undo()) showUndone();
}

void LogPane::redo() {
  if (doc_.redo()) showUndone();
}

void LogPane::insertText(const QString& text) { replaceSelection(fragmentOf(text), false); }

void LogPane::deleteSelection() {
  if (!hasSelection()) return;
  replaceSelection(fragmentOf(QString()), false);
}

QString LogPane::selectedText() const {
  if (!hasSelection()) return {};
  const std::string text = doc_.selectedText();
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void LogPane::selectAll() {
  doc_.setAnchor({0, 0});
  doc_.setCursor(doc_.end());
  doc_.closeTyping();
  wantedX_ = -1;
  requestPaint();
}

void LogPane::copy() const {
  if (!hasSelection()) return;
  QGuiApplication::clipboard()->setText(selectedText());
}

void LogPane::cut() {
  if (!hasSelection()) return;
  copy();
  deleteSelection();
}

void LogPane::paste() {
  const QString text = QGuiApplication::clipboard()->text();
  // Inserting empty text would delete the selection.
  if (!text.isEmpty()) insertText(text);
}

void LogPane::setCursorPosition(LogPos pos, bool keepAnchor) { moveCursor(doc_.clamp(pos), keepAnchor); }

void LogPane::moveCursor(LogPos pos, bool keepAnchor, bool keepX) {
  if (!preedit_.isEmpty()) {
    // The input method finishes what it was composing where it was composing it.
    QGuiApplication::inputMethod()->commit();
    // Composing text is laid out on the cursor's line, so that line is forgotten before the cursor
    // leaves it.
    if (!preedit_.isEmpty()) {
      preedit_.clear();
      preeditFormats_.clear();
      forgetLayouts(doc_.cursor().line);
    }
  }
  // Read after the commit, which can itself insert text and move the cursor.
  const LogPos from = doc_.cursor();
  doc_.setCursor(pos);
  if (!keepAnchor) doc_.setAnchor(pos);
  if (!keepX) wantedX_ = -1;
  doc_.closeTyping();
  ensureCursorVisible();
  // Moving back, or selecting with the mouse, holds the view; moving on with the end in sight follows it.
  if (selecting_ || pos < from) {
    holdView();
  } else if (viewAtEnd()) {
    followEnd();
  }
  requestPaint();
  restartBlink();
  updateMicroFocus();
}

}  // namespace kqt
