/*
 * Sets up the log view, takes in the program's lines and empties it. Appended lines enter the
 * document at once, while drawing is only asked for: a view following the end repaints its rows, a
 * held one mostly just its marker.
 */
#include "ui/log/logpane.h"

#include <QGuiApplication>
#include <QString>
#include <QStyleHints>

#include <algorithm>
#include <utility>

#include "ui/log/logfindbar.h"
#include "ui/log/lognewlines.h"

namespace kqt {

LogPane::LogPane(QWidget* parent) : QAbstractScrollArea(parent), marker_(std::make_unique<NewLinesMarker>()) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setAttribute(Qt::WA_KeyCompression);
  // The caret follows the application's blinking as it rests and wakes.
  connect(QGuiApplication::styleHints(), &QStyleHints::cursorFlashTimeChanged, this, [this] { restartBlink(); });
  setInputMethodHints(Qt::ImhMultiLine);
  findBar_ = new LogFindBar(this);
  findBar_->hide();
  // The filter notices the bar showing or hiding whatever caused it, its own Esc key included.
  findBar_->installEventFilter(this);
}

bool LogPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == findBar_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) placeFindBar();
  return QAbstractScrollArea::eventFilter(watched, event);
}

// Defined here, where NewLinesMarker is a complete type, as the unique_ptr needs to delete it.
LogPane::~LogPane() = default;

void LogPane::appendLine(std::string_view utf8) {
  std::size_t added = 0;
  // Runs at least once, so empty input adds an empty line, and "a\n" adds "a" and an empty one.
  for (;;) {
    ++added;
    const std::size_t cut = utf8.find('\n');
    std::string_view part = utf8.substr(0, cut);
    // Declared outside the branch because `part` may point into it until the document has taken
    // the line.
    std::string repaired;
    if (!isValidUtf8(part)) {
      repaired = QString::fromUtf8(part.data(), static_cast<qsizetype>(part.size())).toStdString();
      part = repaired;
    }
    if (doc_.appendLine(part)) forgetLayouts(0);
    if (cut == std::string_view::npos) break;
    utf8.remove_prefix(cut + 1);
  }
  if (followEnd_) {
    if (!repaintRows()) requestPaint();
    return;
  }
  // A held view keeps its rows; unless the end is in sight, only the marker changes.
  unseen_ += added;
  if (endInSight_) return requestPaint();
  const QRect marker = newLinesMarkerRect();
  // The marker's last painted place is included, since its width changes with the count, as from 9
  // to 10.
  viewport()->update(marker.united(markerPainted_));
}

QString LogPane::toPlainText() const {
  const std::string text = doc_.text({0, 0}, doc_.end());
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void LogPane::clear() {
  doc_.clear();
  preedit_.clear();
  top_ = {};
  followEnd_ = true;
  unseen_ = 0;
  forgetLayouts();
  requestPaint();
}

}  // namespace kqt
