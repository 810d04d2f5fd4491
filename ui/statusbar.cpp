/*
 * Builds two framed labels once and places them by hand on each resize, without a layout. The text
 * methods go through panel(), so its index check covers them too.
 */
#include "ui/statusbar.h"

#include <algorithm>

namespace kqt {
namespace {

constexpr int kPanelGap = 2;

}  // namespace

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
  for (QLabel*& label : panels_) {
    label = new QLabel(this);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setLineWidth(1);
    label->setIndent(2);
    label->setTextFormat(Qt::PlainText);
  }
}

QString TStatusBar::panelText(int index) const { return panel(index)->text(); }

void TStatusBar::setPanelText(int index, const QString& text) { panel(index)->setText(text); }

// at() throws std::out_of_range unless index is 0 or 1; a negative one turns huge in the cast.
QLabel* TStatusBar::panel(int index) const { return panels_.at(static_cast<std::size_t>(index)); }

void TStatusBar::resizeEvent(QResizeEvent*) {
  const int h = std::max(0, height() - kPanelGap);
  // 100 - 2 = 98 wide, which leaves a gap before the second panel.
  panels_[0]->setGeometry(0, kPanelGap, kFirstPanelWidth - kPanelGap, h);
  // The last panel always reaches the right end, whatever width it was given.
  panels_[1]->setGeometry(kFirstPanelWidth, kPanelGap, std::max(0, width() - kFirstPanelWidth), h);
}

}  // namespace kqt
