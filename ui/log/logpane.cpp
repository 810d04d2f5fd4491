#include "ui/log/logpane.h"

#include <QString>

#include <algorithm>
#include <utility>

#include "ui/log/logfindbar.h"
#include "ui/log/lognewlines.h"

namespace kqt {

LogPane::LogPane(QWidget* parent) : QAbstractScrollArea(parent), marker_(std::make_unique<NewLinesMarker>()) {
  store_.append("");
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setAttribute(Qt::WA_KeyCompression);
  setInputMethodHints(Qt::ImhMultiLine);
  findBar_ = new LogFindBar(this);
  findBar_->hide();
  findBar_->installEventFilter(this);
}

bool LogPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == findBar_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) placeFindBar();
  return QAbstractScrollArea::eventFilter(watched, event);
}

LogPane::~LogPane() = default;

bool LogPane::isEmptyLog() const { return store_.lineCount() == 1 && store_.textBytes() == 1; }

std::size_t LogPane::lineBytes(std::size_t line) const { return store_.lineView(line).size(); }

void LogPane::appendLine(std::string_view utf8) {
  std::size_t added = 0;
  for (;;) {
    ++added;
    const std::size_t cut = utf8.find('\n');
    std::string_view part = utf8.substr(0, cut);
    std::string repaired;
    if (!isValidUtf8(part)) {
      repaired = QString::fromUtf8(part.data(), static_cast<qsizetype>(part.size())).toStdString();
      part = repaired;
    }
    // A pane that never held text takes the first line in place of its empty one. Once the
    // operator has edited, the line goes after it, so that no undo step can join the two.
    if (isEmptyLog() && undo_.empty() && redo_.empty()) {
      store_.replaceLine(0, part);
      forgetLayouts(0);
    } else {
      store_.append(part);
    }
    if (cut == std::string_view::npos) break;
    utf8.remove_prefix(cut + 1);
  }
  if (followEnd_) return requestPaint();
  // A held view keeps its rows; unless the end is in sight, only the marker changes.
  unseen_ += added;
  if (endInSight_) return requestPaint();
  const QRect marker = newLinesMarkerRect();
  viewport()->update(marker.united(markerPainted_));
}

QString LogPane::toPlainText() const {
  const std::string text = textBetween({0, 0}, endOfLog());
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void LogPane::clear() {
  store_.clear();
  store_.append("");
  cursor_ = anchor_ = {};
  undo_.clear();
  redo_.clear();
  typingOpen_ = false;
  preedit_.clear();
  top_ = {};
  followEnd_ = true;
  unseen_ = 0;
  forgetLayouts();
  requestPaint();
}

std::string LogPane::textBetween(LogPos from, LogPos to) const {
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

LogPos LogPane::endOfLog() const {
  const std::size_t last = store_.lineCount() - 1;
  return {last, lineBytes(last)};
}

LogPos LogPane::clampPos(LogPos pos) const {
  pos.line = std::min(pos.line, store_.lineCount() - 1);
  const std::string_view text = store_.lineView(pos.line);
  pos.col = std::min(pos.col, text.size());
  while (pos.col > 0 && pos.col < text.size() && (static_cast<unsigned char>(text[pos.col]) & 0xC0U) == 0x80U) {
    --pos.col;
  }
  return pos;
}

}  // namespace kqt
