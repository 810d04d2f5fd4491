/*
 * Searches the log and places the find bar under the text. A match becomes the selection, which
 * the next find hands to findInLog as its starting place.
 */
#include "ui/log/logpane.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

#include "ui/log/logfindbar.h"
#include "ui/log/logsearch.h"

namespace kqt {

bool LogPane::find(const QString& text, bool backwards, bool caseSensitive) {
  const QByteArray utf8 = text.toUtf8();
  const std::optional<LogMatch> match =
      findInLog(doc_.store(), std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                doc_.selectionStart(), doc_.selectionEnd(), backwards, caseSensitive);
  if (!match) return false;
  doc_.setAnchor(match->at);
  // Columns and match lengths count UTF-8 bytes.
  doc_.setCursor({match->at.line, match->at.col + match->length});
  doc_.closeTyping();
  wantedX_ = -1;
  ensureCursorVisible();
  holdView();
  requestPaint();
  return true;
}

void LogPane::showFindBar() {
  placeFindBar();
  findBar_->open();
  // Space is reserved only for a visible bar, so this must follow open().
  placeFindBar();
}

void LogPane::placeFindBar() {
  const int barHeight = findBar_->isVisible() ? findBar_->sizeHint().height() : 0;
  setViewportMargins(0, 0, 0, barHeight);
  if (barHeight > 0) {
    const QRect inside = contentsRect();
    // QRect's bottom() is the last row inside: for rows 0 to 399 and a bar 30 high, the top is
    // 370.
    findBar_->setGeometry(inside.left(), inside.bottom() + 1 - barHeight, inside.width(), barHeight);
  }
}

}  // namespace kqt
