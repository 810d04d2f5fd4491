#include "ui/statusbar.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

namespace kqt {
namespace {

constexpr int kPanelGap = 2;

}  // namespace

TStatusPanel::TStatusPanel(QWidget* parent) : QLabel(parent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(1);
  setIndent(2);
  setTextFormat(Qt::PlainText);
}

void TStatusPanel::setPanelText(const QString& text) {
  if (text == this->text()) return;
  setText(text);
  fitText();
}

QString TStatusPanel::shownToolTip() const {
  if (elided_.isNull()) return toolTip();
  return toolTip().isEmpty() ? text() : text() + QLatin1Char('\n') + toolTip();
}

bool TStatusPanel::event(QEvent* event) {
  if (event->type() == QEvent::FontChange) fitText();
  if (event->type() == QEvent::ToolTip && !elided_.isNull()) {
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), shownToolTip(), this);
    return true;
  }
  return QLabel::event(event);
}

void TStatusPanel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  fitText();
}

// Measured when the text or the width changes, not on every paint.
void TStatusPanel::fitText() {
  const int room = contentsRect().width() - indent();
  const QFontMetrics metrics = fontMetrics();
  const QString whole = text();
  elided_ = metrics.horizontalAdvance(whole) <= room ? QString() : metrics.elidedText(whole, Qt::ElideMiddle, room);
}

void TStatusPanel::paintEvent(QPaintEvent* event) {
  if (elided_.isNull()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  drawFrame(&painter);
  const QRect room = contentsRect().adjusted(indent(), 0, 0, 0);
  style()->drawItemText(&painter, room, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), elided_,
                        foregroundRole());
}

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
  for (TStatusPanel*& panel : panels_) panel = new TStatusPanel(this);
}

QString TStatusBar::panelText(int index) const { return panel(index)->text(); }

void TStatusBar::setPanelText(int index, const QString& text) { panel(index)->setPanelText(text); }

TStatusPanel* TStatusBar::panel(int index) const { return panels_.at(static_cast<std::size_t>(index)); }

void TStatusBar::resizeEvent(QResizeEvent*) {
  const int h = std::max(0, height() - kPanelGap);
  // 100 - 2 = 98 wide, which leaves a gap before the second panel.
  panels_[0]->setGeometry(0, kPanelGap, kFirstPanelWidth - kPanelGap, h);
  // The last panel always reaches the right end, whatever width it was given.
  panels_[1]->setGeometry(kFirstPanelWidth, kPanelGap, std::max(0, width() - kFirstPanelWidth), h);
}

}  // namespace kqt
