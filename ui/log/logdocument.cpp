/*
 * Keeps the log's lines and turns each operator edit into a step that can be swapped out and back
 * in. An edit is a pair of moves: takeRange cuts a range out as a fragment, then insertFragment
 * splices another fragment in and returns where it ends. replaceSelection runs the pair and saves
 * the removed text as an undo step; swapEdit runs it again to exchange the saved text with the
 * text in the log. A fragment of n lines carries n - 1 line breaks, so one empty line means no
 * text at all.
 */
#include "ui/log/logdocument.h"

#include <algorithm>
#include <utility>

namespace kqt {
namespace {

// Where text put in at `at` ends, when it holds `lines` line breaks and then `lastBytes` bytes.
LogPos endOfInserted(LogPos at, std::size_t lines, std::size_t lastBytes) {
  return lines == 0 ? LogPos{at.line, at.col + lastBytes} : LogPos{at.line + lines, lastBytes};
}

}  // namespace

LogDocument::LogDocument() { store_.append(""); }

bool LogDocument::appendLine(std::string_view text) {
  // A log that never held text takes the first line in place of its empty one. Once the
  // operator has edited, the line goes after it, so that no undo step can join the two.
  if (isEmpty() && undo_.empty() && redo_.empty()) {
    store_.replaceLine(0, text);
    return true;
  }
  store_.append(text);
  return false;
}

void LogDocument::clear() {
  store_.clear();
  store_.append("");
  cursor_ = anchor_ = {};
  undo_.clear();
  redo_.clear();
  typingOpen_ = false;
}

std::string LogDocument::text(LogPos from, LogPos to) const {
  std::string out;
  if (to < from) std::swap(from, to);
  if (from.line == to.line) {
    const std::string_view line = store_.lineView(from.line);
    return std::string(line.substr(from.col, to.col - from.col));
  }
  out.append(store_.lineView(from.line).substr(from.col));
  out.push_back('\n');
  const std::size_t firstWhole = from.line + 1;
  if (firstWhole < to.line) {
    std::size_t wanted = to.line - firstWhole;
    store_.forEachRun(firstWhole, [&](std::string_view run, std::size_t) {
      std::size_t take = 0;
      std::size_t lines = 0;
      while (lines < wanted && take < run.size()) {
        const std::size_t nl = run.find('\n', take);
        take = nl + 1;
        ++lines;
      }
      out.append(run.substr(0, take));
      wanted -= lines;
      return wanted > 0;
    });
  }
  out.append(store_.lineView(to.line).substr(0, to.col));
  return out;
}

LogPos LogDocument::end() const {
  const std::size_t last = store_.lineCount() - 1;
  return {last, lineBytes(last)};
}

LogPos LogDocument::clamp(LogPos pos) const {
  pos.line = std::min(pos.line, store_.lineCount() - 1);
  const std::string_view text = store_.lineView(pos.line);
  pos.col = std::min(pos.col, text.size());
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so step back to its first byte: column
  // 1 inside a two-byte character becomes 0. The line's end is already a boundary and is not read.
  while (pos.col > 0 && pos.col < text.size() && (static_cast<unsigned char>(text[pos.col]) & 0xC0U) == 0x80U) {
    --pos.col;
  }
  return pos;
}

LogStore LogDocument::takeRange(LogPos from, LogPos to) {
  LogStore out;
  if (to < from) std::swap(from, to);
  if (from.line == to.line) {
    std::string text(store_.lineView(from.line));
    out.append(std::string_view(text).substr(from.col, to.col - from.col));
    if (to.col > from.col) {
      text.erase(from.col, to.col - from.col);
      store_.replaceLine(from.line, text);
    }
    return out;
  }
  // Both end lines are copied first, because their remains are joined after the store has changed.
  const std::string first(store_.lineView(from.line));
  const std::string last(store_.lineView(to.line));
  out.append(std::string_view(first).substr(from.col));
  LogStore middle = store_.take(from.line + 1, to.line - from.line - 1);
  out.insert(out.lineCount(), std::move(middle));
  out.append(std::string_view(last).substr(0, to.col));
  // With the middle lines gone, the old last line stands right below the first. It is removed
  // whole, and its text after `to` lives on in the joined line.
  LogStore gone = store_.take(from.line + 1, 1);
  store_.replaceLine(from.line, first.substr(0, from.col) + last.substr(to.col));
  return out;
}

LogPos LogDocument::insertFragment(LogPos at, LogStore&& fragment) {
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
    return end;
  }
  // The last line is taken before the first, since taking the first would shift its index. What
  // stays in the fragment is the whole lines between them.
  LogStore lastPart = fragment.take(lines - 1, 1);
  LogStore firstPart = fragment.take(0, 1);
  std::string lastLine(lastPart.lineView(0));
  const LogPos end{at.line + lines - 1, lastLine.size()};
  text.append(firstPart.lineView(0));
  store_.replaceLine(at.line, text);
  lastLine.append(tail);
  LogStore closing;
  closing.append(lastLine);
  // The closing line goes in first, and the middle lines then push it down from the same index.
  // "a\nb\nc" put into "xy" at column 1 gives "xa", "b", "cy", and ends two lines down at column
  // 1.
  store_.insert(at.line + 1, std::move(closing));
  store_.insert(at.line + 1, std::move(fragment));
  return end;
}

bool LogDocument::replaceSelection(LogStore&& fragment, bool typing) {
  const LogPos from = selectionStart();
  const LogPos to = selectionEnd();
  const bool adds = !(fragment.lineCount() == 1 && fragment.textBytes() == 1);
  if (from == to && !adds) return false;
  // Measured now, because insertFragment takes the fragment apart. The fragment needs at least one
  // line, or this subtraction wraps around.
  const std::size_t inLines = fragment.lineCount() - 1;
  const std::size_t inLastBytes = fragment.lineView(inLines).size();

  bool join = false;
  if (typing && typingOpen_ && from == to && !undo_.empty()) {
    const Edit& last = undo_.back();
    // Typing joins only where the last step's text ends, so a cursor placed elsewhere starts a new
    // step.
    join = endOfInserted(last.at, last.inLines, last.inLastBytes) == from;
  }
  LogStore removed = takeRange(from, to);
  const LogPos end = insertFragment(from, std::move(fragment));
  if (join) {
    // A joined step only grows its extent; `removed` holds no text here, as nothing was selected.
    // With "a" typed at column 4 and then "b", end.col is 6 and inLastBytes becomes 2.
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
  // Undone steps remember places in the text as it was before this edit, so they can't be replayed
  // after it.
  redo_.clear();
  typingOpen_ = typing;
  cursor_ = anchor_ = end;
  changedLine_ = from.line;
  changedOneLine_ = from.line == to.line && inLines == 0;
  return true;
}

// Serves undo and redo alike: whatever leaves the log becomes `other`, and the new extent
// describes what came in, so a second call reverses the first.
void LogDocument::swapEdit(Edit& edit) {
  LogStore taken = takeRange(edit.at, endOfInserted(edit.at, edit.inLines, edit.inLastBytes));
  const std::size_t lines = edit.other.lineCount() - 1;
  const std::size_t lastBytes = edit.other.lineView(lines).size();
  const LogPos end = insertFragment(edit.at, std::move(edit.other));
  edit.other = std::move(taken);
  edit.inLines = lines;
  edit.inLastBytes = lastBytes;
  typingOpen_ = false;
  cursor_ = anchor_ = end;
  changedLine_ = edit.at.line;
  changedOneLine_ = false;
}

bool LogDocument::undo() {
  if (undo_.empty()) return false;
  Edit edit = std::move(undo_.back());
  undo_.pop_back();
  // Steps are swapped strictly last in, first out, because a step's `at` fits only the text as
  // that step left it.
  swapEdit(edit);
  redo_.push_back(std::move(edit));
  return true;
}

bool LogDocument::redo() {
  if (redo_.empty()) return false;
  Edit edit = std::move(redo_.back());
  redo_.pop_back();
  swapEdit(edit);
  undo_.push_back(std::move(edit));
  return true;
}

}  // namespace kqt
