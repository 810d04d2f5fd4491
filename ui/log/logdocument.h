#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ui/log/logstore.h"

namespace kqt {

// A place in the log: a line and a byte offset into its UTF-8 text, on a character boundary.
struct LogPos {
  std::size_t line = 0;
  std::size_t col = 0;
  friend bool operator==(const LogPos& a, const LogPos& b) { return a.line == b.line && a.col == b.col; }
  friend bool operator!=(const LogPos& a, const LogPos& b) { return !(a == b); }
  friend bool operator<(const LogPos& a, const LogPos& b) {
    return a.line < b.line || (a.line == b.line && a.col < b.col);
  }
};

// The operation log's text and the operator's place in it: the lines, the cursor with the
// selection's anchor, and the operator's edits with their undo and redo. It always holds at least
// one line; an empty log is one empty line.
//
// Undo and redo cover the operator's edits only. The program's lines are never undo steps, and
// as they only ever go after the last line, the places that the operator's steps remember stay
// where they were: undoing an edit never removes, moves or reorders a line the program appended.
class LogDocument {
 public:
  LogDocument();

  [[nodiscard]] const LogStore& store() const noexcept { return store_; }
  [[nodiscard]] std::size_t lineCount() const noexcept { return store_.lineCount(); }
  [[nodiscard]] std::string_view lineView(std::size_t index) const { return store_.lineView(index); }
  [[nodiscard]] std::size_t lineBytes(std::size_t index) const { return store_.lineView(index).size(); }
  // One empty line.
  [[nodiscard]] bool isEmpty() const noexcept { return store_.lineCount() == 1 && store_.textBytes() == 1; }

  // Adds `text` (well-formed UTF-8 without '\n') as a line after the last one. A document that
  // was never edited and holds nothing takes it as its first line, and true says so.
  bool appendLine(std::string_view text);
  // Empties the document, forgets the undo steps, and puts the cursor at the start.
  void clear();

  [[nodiscard]] LogPos end() const;
  // `pos` brought into the text and onto a character boundary within its line.
  [[nodiscard]] LogPos clamp(LogPos pos) const;
  // The text between two places, in either order, lines joined by '\n'.
  [[nodiscard]] std::string text(LogPos from, LogPos to) const;

  [[nodiscard]] LogPos cursor() const noexcept { return cursor_; }
  [[nodiscard]] LogPos anchor() const noexcept { return anchor_; }
  [[nodiscard]] LogPos selectionStart() const noexcept { return anchor_ < cursor_ ? anchor_ : cursor_; }
  [[nodiscard]] LogPos selectionEnd() const noexcept { return anchor_ < cursor_ ? cursor_ : anchor_; }
  [[nodiscard]] bool hasSelection() const noexcept { return cursor_ != anchor_; }
  [[nodiscard]] std::string selectedText() const { return text(anchor_, cursor_); }
  // The places are taken as given: callers keep them within the text.
  void setCursor(LogPos pos) noexcept { cursor_ = pos; }
  void setAnchor(LogPos pos) noexcept { anchor_ = pos; }

  // Puts `fragment`'s lines (one line and no break for a fragment of one line) in place of the
  // selection, as one undo step, and the cursor after them; false when that changes nothing.
  // Typed text continuing the typing just before it joins that step, while the typing is open.
  bool replaceSelection(LogStore&& fragment, bool typing);
  // The first line the last edit, undo or redo changed, and whether it changed only that line.
  [[nodiscard]] std::size_t changedLine() const noexcept { return changedLine_; }
  [[nodiscard]] bool changedOneLine() const noexcept { return changedOneLine_; }
  bool undo();
  bool redo();
  [[nodiscard]] bool canUndo() const noexcept { return !undo_.empty(); }
  [[nodiscard]] bool canRedo() const noexcept { return !redo_.empty(); }
  // The next typed text begins a step of its own (the cursor moved, or a search selected).
  void closeTyping() noexcept { typingOpen_ = false; }

 private:
  // One operator edit. `other` is the text that is not in the log now (what the edit removed,
  // or after an undo what it had put in); the text in the log runs from `at` for `inLines`
  // line breaks and then `inLastBytes` bytes.
  struct Edit {
    LogPos at;
    LogStore other;
    std::size_t inLines = 0;
    std::size_t inLastBytes = 0;
  };

  [[nodiscard]] LogStore takeRange(LogPos from, LogPos to);
  LogPos insertFragment(LogPos at, LogStore&& fragment);
  void swapEdit(Edit& edit);

  LogStore store_;
  LogPos cursor_;
  LogPos anchor_;
  std::vector<Edit> undo_;
  std::vector<Edit> redo_;
  bool typingOpen_ = false;  // the last undo step is typing that the next character may join
  std::size_t changedLine_ = 0;
  bool changedOneLine_ = true;
};

}  // namespace kqt
