/*
 * Builds the three-column channel table, fills it row by row and lets a handler restyle rows as
 * they are painted. The table's header carries an event filter that takes over the mouse just
 * right of the zero-width note column's border, and passes on what falls elsewhere. Row looks are
 * never stored in the items: the delegate asks its handler again for each cell it paints, so a
 * changed look shows at the next repaint.
 */
#include "ui/channellist.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStyle>

#include <algorithm>
#include <utility>

namespace kqt {
namespace {

constexpr int kNameWidth = 100;
constexpr int kDataWidth = 180;
constexpr int kNoteWidth = 0;  // out of sight until the operator drags it wider

// Qt's header never finds a section of zero width under the pointer, so the border of such a
// column cannot be grabbed: a drag there resizes the column to its left. As in list views, a
// press just right of that border grabs the zero-width column instead, and a drag widens it.
// Once wider than zero it is an ordinary column again.
class ZeroWidthColumnGrip : public QObject {
 public:
  // The header is the parent and deletes this filter with itself, so header_ stays valid as long
  // as events arrive.
  ZeroWidthColumnGrip(QHeaderView* header, int column) : QObject(header), header_(header), column_(column) {
    header_->viewport()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != header_->viewport()) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      // The second press of a double click arrives as this event in place of a press, so it has to
      // start a drag too.
      case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !onGrip(xOf(mouse))) return false;
        dragging_ = true;
        pressX_ = xOf(mouse);
        return true;
      }
      case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Tested before onGrip(), which turns false as soon as the column has any width; otherwise
        // the drag would end at its first pixel.
        if (dragging_) {
          // The column started at zero, so the distance from the press is its width: pressed at
          // 281 and moved to 331 it is 50 wide, and left of 281 it stays 0.
          header_->resizeSection(column_, std::max(0, xOf(mouse) - pressX_));
          return true;
        }
        if (onGrip(xOf(mouse))) {
          header_->viewport()->setCursor(Qt::SplitHCursor);
          cursorSet_ = true;
          return true;
        }
        // Only a cursor set by this filter is taken away; one the header set itself is left alone.
        if (cursorSet_) {
          header_->viewport()->unsetCursor();
          cursorSet_ = false;
        }
        return false;
      }
      case QEvent::MouseButtonRelease:
        if (!dragging_) return false;
        dragging_ = false;
        return true;
      default: return false;
    }
  }

 private:
  static int xOf(const QMouseEvent* mouse) { return mouse->position().toPoint().x(); }

  [[nodiscard]] bool onGrip(int x) const {
    if (header_->isSectionHidden(column_) || header_->sectionSize(column_) != 0) return false;
    const int border = header_->sectionViewportPosition(column_);
    const int grip = header_->style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, header_);
    // With the default widths and no scrolling the border is at 100 + 180 = 280, so a margin of 4
    // grabs x from 280 to 283. The lower bound of 2 keeps the grip reachable under a style with a
    // smaller margin.
    return x >= border && x < border + std::max(grip, 2);
  }

  QHeaderView* header_;
  int column_;
  bool dragging_ = false;
  bool cursorSet_ = false;
  int pressX_ = 0;
};

QTableWidgetItem* newCell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  // Leaves out Qt::ItemIsEditable, which a new item has by default.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

}  // namespace

CustomDrawDelegate::CustomDrawDelegate(Handler handler, QObject* parent)
    : QStyledItemDelegate(parent), handler_(std::move(handler)) {}

void CustomDrawDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  // The base class fills the option from the model first; called later, it could overwrite the
  // handler's choices.
  QStyledItemDelegate::initStyleOption(option, index);
  RowLook look;
  if (handler_) handler_(index.row(), look);
  if (look.bold) option->font.setBold(true);
  if (look.textColor.isValid()) option->palette.setColor(QPalette::Text, look.textColor);
  if (look.background.isValid()) option->backgroundBrush = look.background;
}

QTableWidget* createChannelList(QWidget* parent) {
  auto* list = new QTableWidget(0, 3, parent);
  list->setHorizontalHeaderLabels({"IO名称", "数据", "说明"});
  list->verticalHeader()->hide();

  QHeaderView* header = list->horizontalHeader();
  header->setMinimumSectionSize(0);
  header->setStretchLastSection(false);
  header->setSectionsClickable(false);
  header->setSectionsMovable(false);
  header->setHighlightSections(false);
  header->setSortIndicatorShown(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setSectionResizeMode(QHeaderView::Interactive);
  list->setColumnWidth(kNameColumn, kNameWidth);
  list->setColumnWidth(kDataColumn, kDataWidth);
  list->setColumnWidth(kNoteColumn, kNoteWidth);
  new ZeroWidthColumnGrip(header, kNoteColumn);

  list->setShowGrid(true);
  list->setGridStyle(Qt::SolidLine);
  list->setWordWrap(false);
  list->setSortingEnabled(false);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setTabKeyNavigation(false);
  list->setCornerButtonEnabled(false);
  list->setIconSize(QSize(0, 0));
  return list;
}

void appendListRow(QTableWidget& list, const QString& name, const QString& data) {
  // Read before the insertion, the row count is the index of the new last row.
  const int row = list.rowCount();
  list.insertRow(row);
  list.setItem(row, kNameColumn, newCell(name));
  list.setItem(row, kDataColumn, newCell(data));
  // An empty item rather than none: item() would return nullptr for this cell, and it would lack
  // the flags of its neighbours.
  list.setItem(row, kNoteColumn, newCell(QString()));
}

}  // namespace kqt
