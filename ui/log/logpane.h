#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QList>
#include <QRegion>
#include <QString>
#include <QTextLayout>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/log/logdocument.h"
#include "ui/log/logstore.h"

class QDateTime;
class QMenu;

namespace kqt {

class LogFindBar;
class NewLinesMarker;

// The operation log: lines the program appends at the end, shown wrapped at the pane's width,
// without scroll bars, as a plain text edit shows them; the operator may select, type, paste,
// undo and redo, find, and save the log to a file.
//
// The view follows the end while the operator leaves it there. Once the operator moves it away
// (scrolls up, moves the cursor back, finds, selects with the mouse) it is held: appended lines
// leave what is in sight where it is, and a marker at the bottom right counts them. Moving back
// to the end (Ctrl+End, scrolling down to the bottom, a click on the marker) follows it again.
//
// The text, the cursor and the undo steps live in a LogDocument over a compact LogStore. Only the lines in sight are
// laid out: the view's top is a line, a piece of it and a wrapped line within that piece, so nothing ever needs the
// height of the whole log. A line longer than kPieceBytes is laid out in pieces of about that size, each beginning a
// new row, so that a megabyte line costs no more to show than its rows in sight.
//
// Undo and redo cover the operator's edits only; the program's lines are never undo steps.
class LogPane : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr std::size_t kPieceBytes = 16 * 1024;

  explicit LogPane(QWidget* parent = nullptr);
  ~LogPane() override;

  LogPane(const LogPane&) = delete;
  LogPane& operator=(const LogPane&) = delete;

  // Adds `utf8` as a whole line after the last one (a '\n' in it begins another line), and shows
  // it at the next paint. An empty pane that was never edited takes it as its first line.
  void appendLine(std::string_view utf8);

  [[nodiscard]] std::size_t lineCount() const noexcept { return doc_.lineCount(); }
  [[nodiscard]] std::string line(std::size_t index) const { return doc_.store().line(index); }
  // Every line, joined by '\n'.
  [[nodiscard]] QString toPlainText() const;
  // Empties the pane and forgets the undo steps.
  void clear();
  [[nodiscard]] const LogStore& store() const noexcept { return doc_.store(); }
  [[nodiscard]] const LogDocument& document() const noexcept { return doc_; }

  // The operator's cursor and selection. The anchor is the selection's other end.
  [[nodiscard]] LogPos cursorPosition() const noexcept { return doc_.cursor(); }
  [[nodiscard]] LogPos anchorPosition() const noexcept { return doc_.anchor(); }
  // `pos` is brought onto a character boundary within its line.
  void setCursorPosition(LogPos pos, bool keepAnchor = false);
  [[nodiscard]] bool hasSelection() const noexcept { return doc_.hasSelection(); }
  [[nodiscard]] QString selectedText() const;
  void selectAll();

  // Edits as the operator makes them, each one undo step (typed characters join one step).
  void insertText(const QString& text);
  void deleteSelection();
  void cut();
  void copy() const;
  void paste();
  void undo();
  void redo();
  [[nodiscard]] bool canUndo() const noexcept { return doc_.canUndo(); }
  [[nodiscard]] bool canRedo() const noexcept { return doc_.canRedo(); }

  // Selects the next (or previous) occurrence of `text` from the cursor, wrapping around at the
  // end; false, and nothing changed, when there is none.
  bool find(const QString& text, bool backwards, bool caseSensitive);
  void showFindBar();
  [[nodiscard]] LogFindBar* findBar() const noexcept { return findBar_; }

  // Writes every line, each followed by '\n', in UTF-8 to `path` through a temporary file that
  // replaces `path` only once it is complete. On failure `error` gets the reason.
  bool saveTo(const QString& path, QString* error) const;
  // Asks for a file and saves there; a failure is shown with its reason.
  void saveLog();
  [[nodiscard]] static QString defaultSaveName(const QDateTime& now);
  // How saveLog asks for the file ("" for none) and shows a failure; replaceable for tests.
  std::function<QString(const QString& suggestedName)> chooseSaveFile;
  std::function<void(const QString& reason)> showSaveError;

  // The context menu the operator gets; the caller owns it.
  [[nodiscard]] QMenu* createContextMenu();

  // Whether the view follows the end, and the lines appended since it was held away from it.
  [[nodiscard]] bool followsEnd() const noexcept { return followEnd_; }
  [[nodiscard]] std::size_t unseenLines() const noexcept { return followEnd_ ? 0 : unseen_; }
  // Where the marker counting those lines stands in the viewport; empty while it is not shown.
  [[nodiscard]] QRect newLinesMarkerRect() const;
  // Shows the end and follows it.
  void followEnd();

  // What is in sight, as of the next paint.
  [[nodiscard]] std::size_t firstLineInView();
  [[nodiscard]] std::size_t lastLineInView();
  // True when the whole of line `index`'s rows are in sight.
  [[nodiscard]] bool isLineInView(std::size_t index);
  // Rows that line `index` takes at the pane's width, and the widest of them in pixels.
  [[nodiscard]] int rowCount(std::size_t index);
  [[nodiscard]] qreal widestRow(std::size_t index);
  // The longest text ever laid out in one piece, in UTF-16 units.
  [[nodiscard]] int longestLaidOut() const noexcept { return longestLaidOut_; }
  // Where the cursor is drawn, in the pane's viewport.
  [[nodiscard]] QRect cursorRect();

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A row of the view: a line, a piece of it, a wrapped row of that piece's layout.
  struct Row {
    std::size_t line = 0;
    std::size_t piece = 0;
    int sub = 0;
    friend bool operator==(const Row& a, const Row& b) {
      return a.line == b.line && a.piece == b.piece && a.sub == b.sub;
    }
    friend bool operator<(const Row& a, const Row& b) {
      if (a.line != b.line) return a.line < b.line;
      if (a.piece != b.piece) return a.piece < b.piece;
      return a.sub < b.sub;
    }
  };
  // One laid-out piece of a line.
  struct Laid {
    std::size_t line = 0;
    std::size_t piece = 0;
    std::size_t begin = 0;  // bytes of the line it covers
    std::size_t end = 0;
    bool lastPiece = true;
    bool ascii = true;
    int preeditAt = -1;  // where the input method's text stands in it, if it does
    QString text;
    QTextLayout layout;
    qreal height = 0;
    std::uint64_t used = 0;
  };
  [[nodiscard]] std::size_t pieceCount(std::size_t line) const;
  [[nodiscard]] std::size_t pieceBegin(std::string_view text, std::size_t piece) const;
  [[nodiscard]] std::size_t pieceOf(std::size_t line, std::size_t col) const;
  Laid& laid(std::size_t line, std::size_t piece);
  void forgetLayouts();
  void forgetLayouts(std::size_t line);
  void trimLayouts();
  [[nodiscard]] qreal availableWidth() const;
  [[nodiscard]] static int toUtf16(const Laid& l, std::size_t col);
  [[nodiscard]] static std::size_t toByte(const Laid& l, int pos);
  [[nodiscard]] static qreal rowAdvance(const QTextLine& row);

  // A row in sight as the view walks down from its top: the row, its piece's layout, its text
  // line, and where it stands in the viewport.
  struct RowInView {
    Row row;
    const Laid* laid = nullptr;
    QTextLine line;
    qreal y = 0;
    qreal advance = 0;
  };

  // Calls `visit` with each row from the view's top down, while it returns true and rows remain.
  template <typename Visit>
  void walkRows(Visit&& visit);
  bool nextRow(Row& row);
  bool previousRow(Row& row);
  bool nextPiece(Row& row);
  // The piece before the row's (the last piece of the line before at a line's start); false at
  // the log's first piece. Leaves row.sub as it was.
  bool previousPiece(Row& row);
  [[nodiscard]] Row rowOf(LogPos pos);
  [[nodiscard]] Row endTop();
  void settleTop();
  [[nodiscard]] qreal topY() const;
  void scrollRows(int rows);
  void ensureCursorVisible();
  [[nodiscard]] bool viewAtEnd();
  void holdView();
  void followIfAtEnd();
  // Asks for the paint that lines appended below a view following the end need: the rows in
  // sight before and after, each as wide as its text, since beside them both views show the
  // pane's background. False, and nothing asked, when anything else may have changed as well.
  bool repaintRows();
  [[nodiscard]] bool rowsRepaintable() const;
  // Where the rows in sight stand in the viewport, each as wide as its text.
  [[nodiscard]] QRegion rowsInSight();
  // Where a row whose top is at `y` stands, as wide as its text.
  [[nodiscard]] static QRect rowExtent(const QTextLine& row, qreal y);
  [[nodiscard]] LogPos hitTest(QPointF point);
  void requestPaint();

  [[nodiscard]] LogPos movedPos(LogPos pos, int key, bool word);
  [[nodiscard]] LogPos rowMovedPos(LogPos pos, int rows);
  [[nodiscard]] LogPos rowEdge(LogPos pos, bool end);
  void moveCursor(LogPos pos, bool keepAnchor, bool keepX = false);

  void replaceSelection(LogStore&& fragment, bool typing);
  // After the document swapped an undo step in or out.
  void showUndone();
  [[nodiscard]] static LogStore fragmentOf(const QString& text);
  void placeFindBar();
  void restartBlink();

  LogDocument doc_;
  qreal wantedX_ = -1;  // the cursor's column in pixels for moves up and down
  Row top_;
  bool followEnd_ = true;
  std::size_t unseen_ = 0;  // lines appended while the view was held
  bool endInSight_ = true;  // the last paint reached the log's last row
  // The rows as the last paint showed them, or as a paint already asked for will: a repaint of
  // appended lines covers them too. Only while the view follows the end and shows it.
  QRegion shownRows_;
  bool shownReusable_ = false;
  bool rowsPending_ = false;  // appended rows wait to be found before the next paint
  QRect markerPainted_;
  std::unique_ptr<NewLinesMarker> marker_;
  bool paintPending_ = false;
  std::vector<std::unique_ptr<Laid>> laid_;
  std::uint64_t paintCount_ = 0;
  int longestLaidOut_ = 0;

  QString preedit_;
  int preeditCursor_ = 0;
  QList<QTextLayout::FormatRange> preeditFormats_;

  bool cursorOn_ = false;
  QBasicTimer blink_;
  QBasicTimer dragScroll_;
  bool selecting_ = false;
  QPointF dragPoint_;
  LogFindBar* findBar_ = nullptr;
};

}  // namespace kqt
