#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QScreen>
#include <QWindow>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/ui/answer.h"
#include "tests/ui/windowfixture.h"

namespace kqt::test {
namespace {

// Counts the paint events each widget of the application receives.
class PaintLog : public QObject {
 public:
  // A filter on the application object sees an event before the widget it is meant for, so no
  // widget needs to be changed or subclassed.
  PaintLog() { QCoreApplication::instance()->installEventFilter(this); }
  ~PaintLog() override { QCoreApplication::instance()->removeEventFilter(this); }
  PaintLog(const PaintLog&) = delete;
  PaintLog& operator=(const PaintLog&) = delete;

  // Reading a widget that was never painted through operator[] adds it with 0, which is just the
  // count the checks need.
  std::map<const QObject*, int> paints;

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints[target];
    // Returning true would swallow the event and the widget would not be drawn.
    return false;
  }
};

// The position in the list is the AIN number: AIN0 starts at 4 and AIN7 at 18.
const std::vector<float> kFirst{4.0F, 6.0F, 8.0F, 10.0F, 12.0F, 14.0F, 16.0F, 18.0F};

class RepaintTest : public WindowTest {
 protected:
  RepaintTest() {
    // Marks the link open directly, so no opening sequence with its frames and pauses runs first.
    link.open = true;
    window.show();
    QElapsedTimer waited;
    waited.start();
    // Qt paints nothing in a window that is not exposed, and the zero counts would then prove
    // nothing. The wait gives up after 5 seconds, so a platform that never exposes the window does
    // not hang the tests.
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && waited.elapsed() < 5000)
      QCoreApplication::processEvents();
    // Sets the values that later answers are compared with; otherwise the first answer of a test
    // would change everything at once.
    receive(answer(kFirst, {0, 1, 0, 1}, {}));
  }

  // One poll tick that finds `data` queued, and everything it asked to repaint painted.
  void receive(const Bytes& data) {
    link.arrive(data);
    tick(window.Timer1);
    // A widget's update() only schedules its painting, so the event loop must run before paints
    // can be counted.
    QCoreApplication::processEvents();
  }

  // Ordered by channel: index 0 is the gauge of AIN0.
  [[nodiscard]] std::vector<TiAngularGauge*> gauges() const {
    return {window.iAngularGauge1, window.iAngularGauge2, window.iAngularGauge3, window.iAngularGauge4,
            window.iAngularGauge5, window.iAngularGauge6, window.iAngularGauge7, window.iAngularGauge8};
  }

  // What never changes while values arrive: group boxes, captions, LEDs and switches that keep their state.
  [[nodiscard]] std::vector<QWidget*> steadyParts() const {
    return {window.GroupBox5,      window.GroupBox6,     window.Label3,         window.Label4,
            window.Label5,         window.Label6,        window.Label7,         window.Label8,
            window.Label9,         window.Label10,       window.Label11,        window.Label12,
            window.Label13,        window.Label14,       window.Label15,        window.Label16,
            window.Label17,        window.Label18,       window.iLedRound1,     window.iLedRound2,
            window.iLedRound3,     window.iLedRound4,    window.iSwitchRocker1, window.iSwitchRocker2,
            window.iSwitchRocker3, window.iSwitchRocker4};
  }
};

struct ReadCase {
  std::string name;
  std::set<int> changedChannels;  // AIN numbers whose value differs from the previous read
};
// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadRepaint : public RepaintTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadRepaint, OnlyTheGaugesWhoseValueChangedRepaint) {
  std::vector<float> next = kFirst;
  // AIN0, for example, goes from 4.0 to 5.25. Channels outside the set keep exactly the value of
  // the first read.
  for (const int channel : GetParam().changedChannels) next[static_cast<std::size_t>(channel)] += 1.25F;
  // Created after the fixture's first answer, so it counts only the paints that the next one
  // causes.
  PaintLog log;

  receive(answer(next, {0, 1, 0, 1}, {}));

  for (int channel = 0; channel < 8; ++channel) {
    const int paints = log.paints[gauges()[static_cast<std::size_t>(channel)]];
    if (GetParam().changedChannels.count(channel) != 0) {
      // One change may be painted in more than one event, so only the lower bound is fixed.
      EXPECT_GE(paints, 1) << "gauge of AIN" << channel;
    } else {
      EXPECT_EQ(paints, 0) << "gauge of AIN" << channel;
    }
  }
  // The same switch states were sent again, so a paint here would mean that a gauge's repaint
  // spilled over onto its neighbour.
  const std::vector<QWidget*> steady = steadyParts();
  for (std::size_t i = 0; i < steady.size(); ++i) EXPECT_EQ(log.paints[steady[i]], 0) << "steady part " << i;
}

INSTANTIATE_TEST_SUITE_P(Values, ReadRepaint,
                         ::testing::Values(ReadCase{"AllEightChannels", {0, 1, 2, 3, 4, 5, 6, 7}},
                                           ReadCase{"OnlyAin0", {0}},
                                           ReadCase{"Ain1To3UnderTheGroupBoxEdge", {1, 2, 3}},
                                           ReadCase{"LowerRowOnly", {4, 5, 6, 7}}, ReadCase{"NothingChanged", {}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(RepaintTest, InstrumentsClaimNoPixelOfTheirNeighbours) {
  std::vector<std::pair<std::string, QRegion>> claimed;
  for (std::size_t i = 0; i < gauges().size(); ++i) {
    TiAngularGauge* gauge = gauges()[i];
    // A widget without a mask returns an empty region, which meets nothing, and the comparison
    // below would pass without testing anything.
    ASSERT_FALSE(gauge->mask().isEmpty());
    // The mask is in the gauge's own coordinates. Moving it by pos() puts it into those of the
    // parent, which geometry() uses as well.
    claimed.emplace_back("gauge " + std::to_string(i + 1), gauge->mask().translated(gauge->pos()));
  }
  for (QWidget* part : steadyParts()) {
    // Parts inside another container have their geometry relative to that container, so their
    // rectangles cannot be compared here.
    if (part->parentWidget() != window.TabSheet1) continue;
    claimed.emplace_back(part->metaObject()->className(), QRegion(part->geometry()));
  }
  for (QLabel* value : {window.Label19, window.Label20, window.Label21, window.Label22, window.Label23, window.Label24,
                        window.Label25, window.Label26}) {
    claimed.emplace_back("value label", QRegion(value->geometry()));
  }
  // The gauges were added first, so the same index finds them in `claimed`. Each is compared with
  // all other entries, but labels and boxes are not compared with one another.
  for (std::size_t a = 0; a < gauges().size(); ++a) {
    for (std::size_t b = 0; b < claimed.size(); ++b) {
      if (a == b) continue;
      EXPECT_TRUE(claimed[a].second.intersected(claimed[b].second).isEmpty())
          << claimed[a].first << " and " << claimed[b].first << " (" << b << ")";
    }
  }
}

// Sizes are kept per text: a label must fit its text whichever texts it showed before.
TEST_F(RepaintTest, ValueLabelsFitTheirTextWhateverCameBefore) {
  // 4.0 and 12.35 come back after texts of another length, so a size kept for the wrong text would
  // show. The second label gets the rest to 20, for example 7.65 beside 12.35.
  for (const float value : {12.35F, 4.0F, 19.99F, 4.0F, 12.35F, 0.0F, 20.0F, 11.11F}) {
    receive(answer({value, 20.0F - value}, {0, 1, 0, 1}, {}));
    for (QLabel* label : {window.Label19, window.Label20}) {
      EXPECT_EQ(label->size(), label->sizeHint()) << label->text().toStdString() << " after " << value;
    }
  }
}

// The unit falling silent changes the status bar's first panel and nothing else on the window.
TEST_F(RepaintTest, TheUnitsStateRepaintsOnlyItsPanel) {
  ASSERT_EQ(window.StatusBar1->panelText(0).toStdString(), "在线");
  click(window.BitBtn1);  // its send line is painted before the test looks
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  PaintLog log;

  clock.advance(std::chrono::milliseconds(1200));
  tick(window.Timer1);
  QCoreApplication::processEvents();

  ASSERT_EQ(window.StatusBar1->panelText(0).toStdString(), "无应答 ×1");
  EXPECT_GE(log.paints[window.StatusBar1->panel(0)], 1);
  for (const auto& [widget, paints] : log.paints) {
    if (widget == window.StatusBar1->panel(0) || paints == 0) continue;
    const QObject* owner = widget->parent();
    ADD_FAILURE() << widget->metaObject()->className() << " in " << (owner ? owner->metaObject()->className() : "")
                  << " painted";
  }
}

// Reads answered one after another leave the state, and so its panel, as it was.
TEST_F(RepaintTest, AnsweredReadsLeaveTheStatePanelAlone) {
  ASSERT_EQ(window.StatusBar1->panelText(0).toStdString(), "在线");
  for (int i = 0; i < 3; ++i) {
    click(window.BitBtn1);
    clock.advance(std::chrono::milliseconds(300));
    for (int k = 0; k < 3; ++k) QCoreApplication::processEvents();
    PaintLog log;
    receive(answer(kFirst, {0, 1, 0, 1}, {}));
    for (int k = 0; k < 3; ++k) QCoreApplication::processEvents();
    EXPECT_EQ(log.paints[window.StatusBar1->panel(0)], 0) << "read " << i;
    EXPECT_EQ(log.paints[window.StatusBar1->panel(1)], 0) << "read " << i;
  }
}

class ScreenAfterReads : public RepaintTest, public ::testing::WithParamInterface<int> {};

// What the screen shows after many partial repaints is what a full repaint of the window shows
// there. Both pictures come from the screen: a rendering into a picture of its own may smooth its
// texts otherwise than the screen does (Windows' platform does).
TEST_P(ScreenAfterReads, MatchesAFreshRenderingOfTheWindow) {
  window.PageControl1->setCurrentIndex(GetParam());
  QCoreApplication::processEvents();
  for (const float shift : {1.5F, -2.25F, 7.0F, 0.125F, -20.0F, 30.0F, 3.3F}) {
    std::vector<float> values = kFirst;
    for (float& value : values) value += shift;
    receive(answer(values, {1, 0, 2, 1}, {}));
  }
  QCoreApplication::processEvents();
  const auto onScreen = [&] {
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  };
  const QImage screen = onScreen();
  // Every widget paints itself afresh (the window's own repaint leaves its children as they are).
  for (QWidget* child : window.findChildren<QWidget*>()) child->update();
  window.update();
  QCoreApplication::processEvents();
  const QImage repainted = onScreen();
  ASSERT_EQ(screen.size(), repainted.size());
  EXPECT_TRUE(screen == repainted);
}

INSTANTIATE_TEST_SUITE_P(Tabs, ScreenAfterReads, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Instruments" : "Buttons"; });

}  // namespace
}  // namespace kqt::test
