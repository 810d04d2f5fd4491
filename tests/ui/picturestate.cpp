/*
 * Turns a window into text, one line for itself and one for each descendant in sight, and hashes
 * that text, so a changed layout is noticed without comparing pixels. pictureStates builds a
 * single console over fakes, brings each pictured window into its picture's state and passes it to
 * layoutText and layoutHash. fontMeasures stands apart: it tells whether hashes from two machines
 * can be compared.
 */
#include "tests/ui/picturestate.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QCryptographicHash>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTextStream>

#include <functional>

#include "tests/support/fakeclock.h"
#include "tests/support/fakelink.h"
#include "ui/bus/buswindow.h"
#include "ui/fonts.h"
#include "ui/diagnostics/diagnosticswindow.h"
#include "ui/loopcheck/loopcheckwindow.h"
#include "ui/rtutest.h"
#include "ui/scan/scanwindow.h"

namespace kqt::test {
namespace {

// The texts a widget shows itself; a table's cells and a log's lines come from the traffic.
QStringList shownTexts(const QWidget& widget) {
  QStringList texts;
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) texts << label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) texts << button->text();
  if (const auto* group = qobject_cast<const QGroupBox*>(&widget)) texts << group->title();
  if (const auto* edit = qobject_cast<const QLineEdit*>(&widget)) texts << edit->text() << edit->placeholderText();
  if (const auto* bar = qobject_cast<const QTabBar*>(&widget)) {
    for (int i = 0; i < bar->count(); ++i) texts << bar->tabText(i);
  }
  // A header paints its titles and widths itself, with no child widget per column, so they are
  // read here: a column titled 地址 and 40 pixels wide gives "地址@40". Without a model there is
  // nothing to ask for titles.
  if (const auto* header = qobject_cast<const QHeaderView*>(&widget); header != nullptr && header->model() != nullptr) {
    for (int i = 0; i < header->count(); ++i) {
      texts << header->model()->headerData(i, header->orientation()).toString() +
                   QStringLiteral("@%1").arg(header->sectionSize(i));
    }
  }
  return texts;
}

}  // namespace

QString layoutText(const QWidget& window) {
  QString text;
  QTextStream out(&text);
  out << window.metaObject()->className() << ' ' << window.objectName() << ' ' << window.width() << 'x'
      << window.height() << ' ' << window.windowTitle() << '\n';
  // Lines come in object-tree order, so building the same widgets in another order changes the
  // hash too. isVisibleTo leaves out the pages of unselected tabs and works even while the window
  // itself is hidden.
  for (const QWidget* widget : window.findChildren<QWidget*>()) {
    // Windows of their own (a tool beside the console, a pop-up) have pictures of their own.
    if (widget->isWindow() || !widget->isVisibleTo(&window)) continue;
    // Relative to the window, so its place on the screen does not reach the hash.
    const QPoint at = widget->mapTo(&window, QPoint(0, 0));
    out << widget->metaObject()->className() << ' ' << widget->objectName() << ' ' << at.x() << ',' << at.y() << ' '
        << widget->width() << 'x' << widget->height();
    for (const QString& shown : shownTexts(*widget)) out << " |" << shown;
    out << '\n';
  }
  return text;
}

QString fontMeasures() {
  const QString sample = QStringLiteral("串口设置 COM1 0123456789 Ag");
  QStringList measures;
  for (const QFont& font : {QApplication::font(), yaHeiFont(12), arialFont(12), simSunFont(12)}) {
    const QFontMetrics metrics(font);
    measures << QStringLiteral("%1x%2").arg(metrics.horizontalAdvance(sample)).arg(metrics.height());
  }
  // Joined without spaces: the test reads the measures back as the second word of the "fonts"
  // line, which it splits at spaces.
  return measures.join(QLatin1Char(','));
}

QString layoutHash(const QWidget& window) {
  const QByteArray digest = QCryptographicHash::hash(layoutText(window).toUtf8(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toHex().left(16));
}

std::vector<PictureState> pictureStates() {
  // The fakes are declared before the console that uses them, so they are destroyed after it.
  FakeClock clock;
  clock.fixedText = "2026-12-15 10:00:00";
  FakeLink link(nullptr, &clock);
  FakePump pump;
  TfrmRTUTest console(link, clock, pump);
  // describe runs pending events; a timer firing there could change what the window shows.
  console.Timer1->stop();
  console.Timer2->stop();
  console.show();

  std::vector<PictureState> states;
  const auto describe = [&states](const char* picture, QWidget& window, const std::function<void()>& set = {}) {
    // At the size it is built with, as on the pictures' screen, where it fits: a smaller screen
    // (the offscreen one is 800x600) would have it shrunk when shown.
    const QSize built = window.size();
    window.show();
    window.resize(built);
    if (set) set();
    // Layout work left by the resize and the tab change has to run before geometry is read.
    QApplication::processEvents();
    states.push_back({QString::fromLatin1(picture), layoutText(window), layoutHash(window)});
  };
  // Captured by value, as the returned function runs after these parameters are gone.
  const auto tab = [](QTabWidget* tabs, int index) { return [tabs, index] { tabs->setCurrentIndex(index); }; };

  describe("window-instruments", console, tab(console.PageControl1, 0));
  describe("window-buttons", console, tab(console.PageControl1, 1));
  // The port list and the open failure's tool tip are shot over the instrument panel.
  describe("port-list", console, tab(console.PageControl1, 0));
  describe("open-failure", console, tab(console.PageControl1, 0));
  describe("find-device", *console.findDeviceWindow());
  describe("bus-overview", *console.busOverviewWindow());
  describe("loopcheck-window", *console.loopCheckWindow());
  console.diagnostics().showWindow();
  diag::DiagnosticsWindow& diagnostics = *console.diagnostics().window();
  // Tabs 0, 1 and 3 are the ones kqt-pictures selects for these names; both places must change
  // together, or the hash describes another tab than the picture.
  describe("diagnostics-line", diagnostics, tab(diagnostics.tabs, 0));
  describe("diagnostics-channels", diagnostics, tab(diagnostics.tabs, 1));
  describe("diagnostics-trend", diagnostics, tab(diagnostics.tabs, 3));
  return states;
}

}  // namespace kqt::test
