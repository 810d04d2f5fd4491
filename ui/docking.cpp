/*
 * Docks child widgets to the edges of their container and lets a splitter bar change one docked
 * size by dragging. DockLayout keeps the entries in the order added and hands out a shrinking
 * rectangle in setGeometry. TPanel is a framed container that owns such a layout. TSplitter notes
 * the sizes when the button goes down, passes each move through splitterSize and writes the result
 * back with setDockSize, which lays the container out again at once.
 */
#include "ui/docking.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWidgetItem>

#include <algorithm>

namespace kqt {

DockLayout::DockLayout(QWidget* container, QMargins insets) : QLayout(container), insets_(insets) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
  // The insets stand for the container's frame; the layout works on the whole rectangle.
  container->setAttribute(Qt::WA_LayoutOnEntireRect);
}

DockLayout::~DockLayout() {
  // The layout owns its items, not the widgets: deleting a QWidgetItem leaves its widget to the
  // parent.
  for (Entry& entry : entries_) {
    delete entry.item;
  }
}

void DockLayout::addDocked(QWidget* widget, Dock dock, int size) {
  addChildWidget(widget);
  entries_.push_back({new QWidgetItem(widget), dock, size});
  invalidate();
}

void DockLayout::setDockSize(const QWidget* widget, int size) {
  if (Entry* entry = find(widget); entry != nullptr && entry->size != size) {
    entry->size = size;
    invalidate();
    // invalidate() only marks the layout as stale; activate() redoes it now, so the border follows
    // the mouse during a drag.
    activate();
  }
}

int DockLayout::dockSize(const QWidget* widget) const {
  const Entry* entry = find(widget);
  return entry != nullptr ? entry->size : 0;
}

void DockLayout::addItem(QLayoutItem* item) { entries_.push_back({item, Dock::Fill, 0}); }

QLayoutItem* DockLayout::itemAt(int index) const {
  // Qt walks a layout by raising the index until it gets null, so an index past the end must be
  // answered this way.
  return index >= 0 && index < count() ? entries_[static_cast<std::size_t>(index)].item : nullptr;
}

QLayoutItem* DockLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = entries_[static_cast<std::size_t>(index)].item;
  // With the entry gone, the destructor no longer deletes the item; it now belongs to the caller.
  entries_.erase(entries_.begin() + index);
  return item;
}

int DockLayout::count() const { return static_cast<int>(entries_.size()); }

QSize DockLayout::sizeHint() const {
  int width = insets_.left() + insets_.right();
  int height = insets_.top() + insets_.bottom();
  for (const Entry& entry : entries_) {
    // A hidden widget's item counts as empty. A Fill entry adds nothing to either sum.
    if (entry.item->isEmpty()) continue;
    if (entry.dock == Dock::Top || entry.dock == Dock::Bottom) height += entry.size;
    if (entry.dock == Dock::Left || entry.dock == Dock::Right) width += entry.size;
  }
  return {width, height};
}

// Like the designer's forms, a container may be made as small as the operator likes.
QSize DockLayout::minimumSize() const { return {0, 0}; }

void DockLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  // Each placed control cuts its strip off this rectangle, and the next one gets only what
  // remains.
  QRect area = rect.marginsRemoved(insets_);
  const auto place = [&](Dock dock) {
    for (Entry& entry : entries_) {
      if (entry.dock != dock || entry.item->isEmpty()) continue;
      const int size = std::max(0, entry.size);
      QRect r;
      switch (dock) {
        case Dock::Top:
          r = QRect(area.left(), area.top(), area.width(), size);
          // QRect::bottom() is the last row inside: a control at top 0 with size 30 has bottom 29,
          // so the next starts at 30.
          area.setTop(r.bottom() + 1);
          break;
        case Dock::Bottom:
          // With area.bottom() at 99 and size 20 the control starts at row 80, and the area then
          // ends at 79.
          r = QRect(area.left(), area.bottom() + 1 - size, area.width(), size);
          area.setBottom(r.top() - 1);
          break;
        case Dock::Left:
          r = QRect(area.left(), area.top(), size, area.height());
          area.setLeft(r.right() + 1);
          break;
        case Dock::Right:
          r = QRect(area.right() + 1 - size, area.top(), size, area.height());
          area.setRight(r.left() - 1);
          break;
        case Dock::Fill: r = area; break;
      }
      // Like the designer's controls, a docked one may reach past its container, where it is cut
      // off; only the filling one shrinks, down to nothing.
      r.setWidth(std::max(0, r.width()));
      r.setHeight(std::max(0, r.height()));
      entry.item->widget()->setGeometry(r);
    }
  };
  // The order settles the corners: placing Left before Top would give it the full height.
  place(Dock::Top);
  place(Dock::Bottom);
  place(Dock::Left);
  place(Dock::Right);
  place(Dock::Fill);
}

DockLayout::Entry* DockLayout::find(const QWidget* widget) {
  const auto it =
      std::find_if(entries_.begin(), entries_.end(), [widget](const Entry& e) { return e.item->widget() == widget; });
  // The pointer leads into the vector, so it must not be kept across adding or taking an entry.
  return it != entries_.end() ? &*it : nullptr;
}

const DockLayout::Entry* DockLayout::find(const QWidget* widget) const {
  return const_cast<DockLayout*>(this)->find(widget);
}

// The one-pixel insets match the line width set below, which keeps docked children off the bevel.
TPanel::TPanel(QWidget* parent) : QFrame(parent), dock_(new DockLayout(this, QMargins(1, 1, 1, 1))) {
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(1);
  setAutoFillBackground(true);
  QPalette pal = palette();
  // Automatic filling paints with the Window role, so the button colour is put there.
  pal.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
  setPalette(pal);
}

int splitterSize(int requested, int shared, int minSize) noexcept {
  // With shared 300 and minSize 30, a request for 290 gives 270, one for 200 stays 200 and one for
  // 25 gives 0. If shared is only 50, the limit is 20 and the result is 0.
  const int size = std::min(requested, shared - minSize);
  return size <= minSize ? 0 : size;
}

TSplitter::TSplitter(QWidget* parent, DockLayout& layout, QWidget* before, QWidget* after)
    : QWidget(parent), layout_(layout), before_(before), after_(after) {
  setCursor(Qt::SplitVCursor);
}

void TSplitter::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
}

void TSplitter::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  // Global, because the bar itself moves during the drag and positions relative to it would shift
  // along.
  pressY_ = event->globalPosition().y();
  pressSize_ = layout_.dockSize(before_);
  // Fixed for the whole drag: what one control gains, the other loses.
  shared_ = pressSize_ + after_->height();
}

void TSplitter::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  // Counted from the press, not from the last move, so a control that snapped shut reopens when
  // the mouse returns. Pressed at size 100 and moved 40 down, it asks for 140.
  const int requested = pressSize_ + static_cast<int>(event->globalPosition().y() - pressY_);
  layout_.setDockSize(before_, splitterSize(requested, shared_, kMinSize));
}

void TSplitter::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

}  // namespace kqt
