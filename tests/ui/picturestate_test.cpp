// Each picture in docs/ was taken of its window as the window is built now: docs/pictures.txt,
// written by scripts/dev/screenshots.sh, holds the hash of each window's layout when it was shot.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QTableWidget>
#include <QTextStream>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "tests/ui/picturestate.h"

namespace kqt::test {
namespace {

const QString kDocs = QStringLiteral(KQT_SOURCE_DIR "/docs");

// docs/pictures.txt: "NAME HASH" a line, "-" for a picture that shows no window of the console's,
// and "fonts MEASURES" (fontMeasures where the pictures were taken).
QMap<QString, QString> recordedHashes() {
  QMap<QString, QString> hashes;
  QFile file(kDocs + QStringLiteral("/pictures.txt"));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return hashes;
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    hashes.insert(words.value(0), words.value(1));
  }
  return hashes;
}

// The line of the fonts' measures on the machine that took the pictures.
const QString kFonts = QStringLiteral("fonts");

TEST(PictureState, EveryWindowIsAsItsPictureShowsIt) {
  const QMap<QString, QString> recorded = recordedHashes();
  ASSERT_FALSE(recorded.isEmpty()) << "docs/pictures.txt is missing: run scripts/dev/screenshots.sh";
  // Other fonts lay the same window out otherwise: there the hashes say nothing.
  if (recorded.value(kFonts) != fontMeasures()) {
    GTEST_SKIP() << "the pictures were taken where the fonts measure " << recorded.value(kFonts).toStdString()
                 << ", here they measure " << fontMeasures().toStdString();
  }
  for (const PictureState& state : pictureStates()) {
    EXPECT_EQ(recorded.value(state.picture).toStdString(), state.hash.toStdString())
        << "docs/" << state.picture.toStdString()
        << ".png shows its window as it was before its layout changed: run scripts/dev/screenshots.sh "
           "(the window now:\n"
        << state.text.toStdString() << ")";
  }
}

TEST(PictureState, EveryPictureInDocsIsRecordedAndEveryRecordHasItsPicture) {
  QMap<QString, QString> recorded = recordedHashes();
  recorded.remove(kFonts);
  QStringList pictures;
  for (const QString& file : QDir(kDocs).entryList({QStringLiteral("*.png")}, QDir::Files)) {
    pictures << file.chopped(4);
  }
  EXPECT_EQ(QStringList(recorded.keys()).join(QLatin1Char(' ')).toStdString(),
            pictures.join(QLatin1Char(' ')).toStdString())
      << "docs/pictures.txt names every picture in docs/ once: scripts/dev/screenshots.sh makes them all";
}

// A small window: what its picture would show changes the hash, what only the traffic sets does not.
struct Window {
  Window() {
    auto* layout = new QVBoxLayout(&widget);
    layout->addWidget(label);
    layout->addWidget(button);
    layout->addWidget(table);
    widget.resize(300, 200);
    widget.show();
  }
  QWidget widget;
  QLabel* label = new QLabel(QStringLiteral("串口"));
  QPushButton* button = new QPushButton(QStringLiteral("开始"));
  QTableWidget* table = new QTableWidget(2, 2);
};

struct Change {
  const char* name;
  std::function<void(Window&)> change;
  bool shows;  // whether the picture would show it
};

class LayoutHash : public ::testing::TestWithParam<Change> {};

TEST_P(LayoutHash, ChangesWithWhatThePictureShows) {
  Window window;
  const QString before = layoutHash(window.widget);
  GetParam().change(window);
  QCoreApplication::processEvents();
  EXPECT_EQ(layoutHash(window.widget) != before, GetParam().shows) << layoutText(window.widget).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LayoutHash,
    ::testing::Values(Change{"LabelText", [](Window& w) { w.label->setText(QStringLiteral("串口名称")); }, true},
                      Change{"ButtonText", [](Window& w) { w.button->setText(QStringLiteral("停止")); }, true},
                      Change{"WindowSize", [](Window& w) { w.widget.resize(320, 200); }, true},
                      Change{"WidgetAdded",
                             [](Window& w) { w.widget.layout()->addWidget(new QPushButton(QStringLiteral("使用"))); },
                             true},
                      Change{"WidgetHidden", [](Window& w) { w.button->hide(); }, true},
                      Change{"ColumnWidth", [](Window& w) { w.table->setColumnWidth(0, 40); }, true},
                      Change{"ColumnTitle",
                             [](Window& w) {
                               w.table->setHorizontalHeaderLabels({QStringLiteral("地址"), QStringLiteral("状态")});
                             },
                             true},
                      Change{"CellText",
                             [](Window& w) { w.table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("17"))); },
                             false},
                      Change{"ToolWindowBeside",
                             [](Window& w) {
                               auto* tool = new QWidget(&w.widget, Qt::Window);
                               tool->show();
                             },
                             false}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kqt::test
