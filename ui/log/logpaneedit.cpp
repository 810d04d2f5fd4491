#include "ui/log/logpane.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>

#include <algorithm>
#include <utility>

namespace kqt {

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

LogStore LogPane::takeRange(LogPos from, LogPos to) {
  LogStore out;
  if (to < from) std::swap(from, to);
  if (from.line == to.line) {
    std::string text(store_.lineView(from.line));
    out.append(std::string_view(text).substr(from.col, to.col - from.col));
    if (to.col > from.col) {
      text.erase(from.col, to.col - from.col);
      store_.replaceLine(from.line, text);
      forgetLayouts(from.line);
    }
    return out;
  }
  const std::string first(store_.lineView(from.line));
  const std::string last(store_.lineView(to.line));
  out.append(std::string_view(first).substr(from.col));
  LogStore middle = store_.take(from.line + 1, to.line - from.line - 1);
  out.insert(out.lineCount(), std::move(middle));
  out.append(std::string_view(last).substr(0, to.col));
  LogStore gone = store_.take(from.line + 1, 1);
  store_.replaceLine(from.line, first.substr(0, from.col) + last.substr(to.col));
  forgetLayouts();
  return out;
}

LogPos LogPane::insertFragment(LogPos at, LogStore&& fragment) {
  const std::size_t lines = fragment.lineCount();
  if (lines == 0 || (lines == 1 && fragment.textBytes() == 1)) return at;
  std::string text(store_.lineView(at.line));
  const std::string tail = text.substr(at.col);
  text.erase(at.col);
  if (lines == 1) {
    const std::string_view added = fragment.lineView(0);
    const LogPos end{at.line, at.col + added.size()};
    text.append(added);
    text.append(tail);
    store_.replaceLine(at.line, text);
    forgetLayouts(at.line);
    return end;
  }
  LogStore lastPart = fragment.take(lines - 1, 1);
  LogStore firstPart = fragment.take(0, 1);
  std::string lastLine(lastPart.lineView(0));
  const LogPos end{at.line + lines - 1, lastLine.size()};
  text.append(firstPart.lineView(0));
  store_.replaceLine(at.line, text);
  lastLine.append(tail);
  LogStore closing;
  closing.append(lastLine);
  store_.insert(at.line + 1, std::move(closing));
  store_.insert(at.line + 1, std::move(fragment));
  forgetLayouts();
  return end;
}

void LogPane::replaceSelection(LogStore&& fragment, bool typing) {
  const LogPos from = std::min(anchor_, cursor_);
  const LogPos to = std::max(anchor_, cursor_);
  const bool adds = !(fragment.lineCount() == 1 && fragment.textBytes() == 1);
  if (from == to && !adds) return;
  const std::size_t inLines = fragment.lineCount() - 1;
  const std::size_t inLastBytes = fragment.lineView(inLines).size();

  bool join = false;
  if (typing && typingOpen_ && from == to && !undo_.empty()) {
    const Edit& last = undo_.back();
    const LogPos lastEnd = last.inLines == 0 ? LogPos{last.at.line, last.at.col + last.inLastBytes}
                                             : LogPos{last.at.line + last.inLines, last.inLastBytes};
    join = lastEnd == from;
  }
  LogStore removed = takeRange(from, to);
  const LogPos end = insertFragment(from, std::move(fragment));
  if (join) {
    Edit& last = undo_.back();
    last.inLines = end.line - last.at.line;
    last.inLastBytes = last.inLines == 0 ? end.col - last.at.col : end.col;
  } else {
    Edit edit;
    edit.at = from;
    edit.other = std::move(removed);
    edit.inLines = inLines;
    edit.inLastBytes = inLastBytes;
    undo_.push_back(std::move(edit));
  }
  redo_.clear();
  typingOpen_ = typing;
  cursor_ = anchor_ = end;
  wantedX_ = -1;
  ensureCursorVisible();
  requestPaint();
  restartBlink();
}

void LogPane::swapEdit(Edit& edit) {
  const LogPos inEnd = edit.inLines == 0 ? LogPos{edit.at.line, edit.at.col + edit.inLastBytes}
                                         : LogPos{edit.at.line + edit.inLines, edit.inLastBytes};
  LogStore taken = takeRange(edit.at, inEnd);
  const std::size_t lines = edit.other.lineCount() - 1;
  const std::size_t lastBytes = edit.other.lineView(lines).size();
  const LogPos end = insertFragment(edit.at, std::move(edit.other));
  edit.other = std::move(taken);
  edit.inLines = lines;
  edit.inLastBytes = lastBytes;
  typingOpen_ = false;
  cursor_ = anchor_ = end;
  wantedX_ = -1;
  forgetLayouts();
  ensureCursorVisible();
  requestPaint();
}

void LogPane::undo() {
  if (undo_.empty()) return;
  Edit edit = std::move(undo_.back());
  undo_.pop_back();
  swapEdit(edit);
  redo_.push_back(std::move(edit));
}

void LogPane::redo() {
  if (redo_.empty()) return;
  Edit edit = std::move(redo_.back());
  redo_.pop_back();
  swapEdit(edit);
  undo_.push_back(std::move(edit));
}

void LogPane::insertText(const QString& text) { replaceSelection(fragmentOf(text), false); }

void LogPane::deleteSelection() {
  if (!hasSelection()) return;
  replaceSelection(fragmentOf(QString()), false);
}

QString LogPane::selectedText() const {
  if (!hasSelection()) return {};
  const std::string text = textBetween(anchor_, cursor_);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void LogPane::selectAll() {
  anchor_ = {0, 0};
  cursor_ = endOfLog();
  typingOpen_ = false;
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
  if (!text.isEmpty()) insertText(text);
}

void LogPane::setCursorPosition(LogPos pos, bool keepAnchor) { moveCursor(clampPos(pos), keepAnchor); }

void LogPane::moveCursor(LogPos pos, bool keepAnchor, bool keepX) {
  if (!preedit_.isEmpty()) {
    // The input method finishes what it was composing where it was composing it.
    QGuiApplication::inputMethod()->commit();
    if (!preedit_.isEmpty()) {
      preedit_.clear();
      preeditFormats_.clear();
      forgetLayouts(cursor_.line);
    }
  }
  const LogPos from = cursor_;
  cursor_ = pos;
  if (!keepAnchor) anchor_ = pos;
  if (!keepX) wantedX_ = -1;
  typingOpen_ = false;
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
