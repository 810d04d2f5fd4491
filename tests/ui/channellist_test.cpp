#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>

#include <ostream>
#include <string>

#include "tests/ui/windowfixture.h"

namespace kqt::test {
namespace {

struct RowCase {
  int row;
  const char* name;
  const char* data;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of RowCase;
// failures then name the row instead of dumping raw bytes.
void PrintTo(const RowCase& c, std::ostream* os) { *os << "row " << c.row << " '" << c.name << "'"; }

class ChannelRowTest : public WindowTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(ChannelRowTest, StartsWithNameAndDataCell) {
  const RowCase& c = GetParam();
  // The count is asserted before any cell is read, because item() returns null outside the table.
  // The 19 rows are 3 headings, 8 AIN, 4 DI and 4 DO channels.
  ASSERT_EQ(window.ListView1->rowCount(), 19);
  EXPECT_EQ(window.ListView1->item(c.row, kNameColumn)->text().toStdString(), c.name);
  EXPECT_EQ(window.ListView1->item(c.row, kDataColumn)->text().toStdString(), c.data);
  EXPECT_TRUE(window.ListView1->item(c.row, kNoteColumn)->text().isEmpty());
}

// A heading has its text in the data column and an empty name, a channel the reverse. DO names
// count from 1 while AIN and DI count from 0, so row 15 is DO1.
INSTANTIATE_TEST_SUITE_P(Rows, ChannelRowTest,
                         ::testing::Values(RowCase{0, "", "AIN通道状态"}, RowCase{1, "AIN0", ""},
                                           RowCase{2, "AIN1", ""}, RowCase{3, "AIN2", ""}, RowCase{4, "AIN3", ""},
                                           RowCase{5, "AIN4", ""}, RowCase{6, "AIN5", ""}, RowCase{7, "AIN6", ""},
                                           RowCase{8, "AIN7", ""}, RowCase{9, "", "DIN通道状态"},
                                           RowCase{10, "DI0", ""}, RowCase{11, "DI1", ""}, RowCase{12, "DI2", ""},
                                           RowCase{13, "DI3", ""}, RowCase{14, "", "DO通道状态"},
                                           RowCase{15, "DO1", ""}, RowCase{16, "DO2", ""}, RowCase{17, "DO3", ""},
                                           RowCase{18, "DO4", ""}),
                         [](const auto& info) { return "row" + std::to_string(info.param.row); });

using ChannelListTest = WindowTest;

TEST_F(ChannelListTest, IsAReportOfThreeColumnsWithoutEditingOrSorting) {
  QTableWidget* list = window.ListView1;
  ASSERT_EQ(list->columnCount(), 3);
  EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "IO名称");
  EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "数据");
  EXPECT_EQ(list->horizontalHeaderItem(2)->text(), "说明");
  EXPECT_EQ(list->columnWidth(0), 100);
  EXPECT_EQ(list->columnWidth(1), 180);
  // Width 0 hides the note column without removing it, so column indexes and the header text stay
  // valid.
  EXPECT_EQ(list->columnWidth(2), 0);
  EXPECT_TRUE(list->showGrid());
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_FALSE(list->isSortingEnabled());
  EXPECT_FALSE(list->item(1, kNameColumn)->flags() & Qt::ItemIsEditable);
  EXPECT_EQ(list->font(), window.font());
}

// The note cells need real items even while the column is hidden: item() gives null for a cell
// that was never filled, and the loop dereferences it.
TEST_F(ChannelListTest, NoteColumnDraggedWiderShowsEmptyCells) {
  window.ListView1->setColumnWidth(kNoteColumn, 60);
  for (int row = 0; row < 19; ++row) EXPECT_TRUE(window.ListView1->item(row, kNoteColumn)->text().isEmpty());
}

// Starts from a default RowLook, so whatever differs afterwards was set by the handler for this
// row.
RowLook lookOf(TfrmRTUTest& window, int row) {
  RowLook look;
  window.ListView1AdvancedCustomDrawItem(row, look);
  return look;
}

void expectHeadingLook(const RowLook& look) {
  EXPECT_TRUE(look.bold);
  EXPECT_EQ(look.textColor, QColor(255, 255, 255));
  EXPECT_EQ(look.background, QColor(250, 150, 150));
}

// An invalid QColor means that the handler set no colour, which is different from setting white or
// black.
void expectOwnLook(const RowLook& look) {
  EXPECT_FALSE(look.bold);
  EXPECT_FALSE(look.textColor.isValid());
  EXPECT_FALSE(look.background.isValid());
}

TEST_F(ChannelListTest, HeadingLookGoesExactlyToTheRowsWithoutName) {
  for (int row = 0; row < 19; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    if (row == 0 || row == 9 || row == 14) {
      expectHeadingLook(lookOf(window, row));
    } else {
      expectOwnLook(lookOf(window, row));
    }
  }
}

// Rows 0 and 3 swap roles here: row 3 loses its name and becomes a heading, row 0 gains one and
// becomes ordinary. A handler with fixed row numbers would fail both checks.
TEST_F(ChannelListTest, HeadingLookFollowsTheNameCellNotTheRowNumber) {
  window.ListView1->item(3, kNameColumn)->setText(QString());
  window.ListView1->item(0, kNameColumn)->setText("X");
  expectHeadingLook(lookOf(window, 3));
  expectOwnLook(lookOf(window, 0));
}

TEST_F(ChannelListTest, HeadingLookStaysWhateverTheDataCellHolds) {
  window.setListCell(9, "01 ");
  window.ListView1->item(9, kDataColumn)->setText(QString());
  expectHeadingLook(lookOf(window, 9));
}

// What the operator sees: the painted list, one pixel in the empty right part of the data cell.
QColor paintedBackground(TfrmRTUTest& window, int row) {
  const QImage image = window.ListView1->viewport()->grab().toImage();
  // The part in sight: with a wider scroll bar (Windows' style) the cell runs on under it.
  const QRect cell =
      window.ListView1->visualRect(window.ListView1->model()->index(row, kDataColumn)).intersected(image.rect());
  return image.pixelColor(cell.right() - 4, cell.center().y());
}

TEST_F(ChannelListTest, PaintsHeadingRowsPinkAndChannelRowsWhite) {
  window.show();
  window.PageControl1->setCurrentIndex(1);
  EXPECT_EQ(paintedBackground(window, 0), QColor(250, 150, 150));
  EXPECT_EQ(paintedBackground(window, 9), QColor(250, 150, 150));
  EXPECT_EQ(paintedBackground(window, 1), QColor(255, 255, 255));

  // Naming heading row 9 and blanking channel row 2 must swap their painted colours too.
  window.ListView1->item(9, kNameColumn)->setText("DIN");
  window.ListView1->item(2, kNameColumn)->setText(QString());
  EXPECT_EQ(paintedBackground(window, 9), QColor(255, 255, 255));
  EXPECT_EQ(paintedBackground(window, 2), QColor(250, 150, 150));
}

TEST_F(ChannelListTest, SetListCellReplacesOnlyTheDataCell) {
  window.setListCell(1, "4.000");
  window.setListCell(1, "20.000");
  EXPECT_EQ(window.ListView1->item(1, kDataColumn)->text(), "20.000");
  EXPECT_EQ(window.ListView1->item(1, kNameColumn)->text(), "AIN0");
}

}  // namespace
}  // namespace kqt::test
