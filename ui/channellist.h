#pragma once

#include <QColor>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <functional>

namespace kqt {

// What a row's custom-draw handler may change before the row is painted; an invalid colour or
// an unset flag leaves the list's own.
struct RowLook {
  QColor textColor;
  QColor background;
  bool bold = false;
};

// Asks a handler about each row before the row is painted and applies its answer to every
// cell of the row; the list then paints as usual.
class CustomDrawDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using Handler = std::function<void(int row, RowLook& look)>;

  CustomDrawDelegate(Handler handler, QObject* parent);

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  Handler handler_;
};

// The channel list's columns.
inline constexpr int kNameColumn = 0;
inline constexpr int kDataColumn = 1;
inline constexpr int kNoteColumn = 2;

// A list in report view with the columns "IO名称" 100, "数据" 180 and "说明" 0, grid lines,
// whole-row single selection, no editing, no sorting, no icons.
[[nodiscard]] QTableWidget* createChannelList(QWidget* parent);

// Appends a row with its name and data cells; the note cell stays empty.
void appendListRow(QTableWidget& list, const QString& name, const QString& data = {});

}  // namespace kqt
