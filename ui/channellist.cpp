#include "ui/channellist.h"

#include <QFontMetrics>
#include <QHeaderView>

#include <utility>

namespace kqt {
namespace {

constexpr int kNameWidth = 100;
constexpr int kDataWidth = 180;
constexpr int kNoteWidth = 0;  // out of sight until the operator drags it wider

QTableWidgetItem* newCell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

}  // namespace

CustomDrawDelegate::CustomDrawDelegate(Handler handler, QObject* parent)
    : QStyledItemDelegate(parent), handler_(std::move(handler)) {}

void CustomDrawDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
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
  const int row = list.rowCount();
  list.insertRow(row);
  list.setItem(row, kNameColumn, newCell(name));
  list.setItem(row, kDataColumn, newCell(data));
  list.setItem(row, kNoteColumn, newCell(QString()));
}

}  // namespace kqt
