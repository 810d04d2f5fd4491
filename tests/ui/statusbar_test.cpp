/*
 * Checks both panels of the window's status bar: panel 0, which tells the state of the unit, and
 * panel 1, which tells how opening the port went. The tests drive the window by clicks and
 * hand-made ticks against a fake link and a fake clock, then read back text, tool tip and colour.
 * Time passes only when a step advances the clock, so a step that needs a timeout must advance it
 * before it ticks. Most state cases are rows of one parameterized test, each a short script played
 * on the fixture's window, link and clock.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QPalette>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "protocol/frames.h"
#include "tests/support/wine.h"
#include "tests/ui/answer.h"
#include "tests/ui/windowfixture.h"
#include "ui/diagnostics/look.h"

namespace kqt::test {
namespace {

using namespace std::chrono_literals;

using StatusBarTest = WindowTest;

// The second text is shorter than the first, so anything left over from the first would show at
// its end. Panel 0 must stay empty, as the port status belongs to panel 1 alone.
TEST_F(StatusBarTest, StatusTextReplacesTheWholePanel) {
  window.setStatusText("COM1打开成功,BaudRate=9600,参数=8N1");
  window.setStatusText("COM1打开失败");
  EXPECT_EQ(window.StatusBar1->panelText(1).toStdString(), "COM1打开失败");
  EXPECT_TRUE(window.StatusBar1->panelText(0).isEmpty());
}

// The port status stands whole where it fits; where not, it is shortened in the middle, so the
// result at its end stays in view, and the tool tip gives it whole before the reason.
class StatusThatFits : public WindowTest {
 protected:
  // The panel gets its real width only once the window is shown and the layout events have run;
  // whether a text fits can't be judged before that.
  StatusThatFits() {
    window.show();
    QCoreApplication::processEvents();
  }
  [[nodiscard]] TStatusPanel& status() const { return *window.StatusBar1->panel(1); }
};

TEST_F(StatusThatFits, TheUsualTextsStandWholeAtTheDesignSize) {
  KQT_SKIP_UNDER_WINE("gives Qt none of the fonts the window asks for");
  // Each round presses the button again and so writes a new status. The widest text comes from the
  // five-digit rate together with the long port name.
  for (const char* rate : {"9600", "56000"}) {
    for (const char* format : {"8N1", "4N1"}) {
      window.Edit1->setText(QStringLiteral("/tmp/ttyKQT5706"));
      window.ComboBox1->setEditText(QString::fromUtf8(rate));
      window.ComboBox6->setEditText(QString::fromUtf8(format));
      click(window.Button1);
      SCOPED_TRACE(status().text().toStdString());
      // Equal texts mean that nothing was cut, and equal tool tips that nothing was added to the
      // panel's own.
      EXPECT_EQ(status().shownText(), status().text());
      EXPECT_EQ(status().shownToolTip(), status().toolTip());
    }
  }
}

TEST_F(StatusThatFits, ALongTextIsShortenedInTheMiddleAndWholeInItsToolTip) {
  KQT_SKIP_UNDER_WINE("gives Qt none of the fonts the window asks for");
  // The forty extra characters push the text past the panel's width at the design size, while the
  // start of the path and the result at the end stay easy to recognise.
  const QString name =
      QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0-") + QString(40, 'x');
  window.Edit1->setText(name);
  link.openError = EDeviceError("Unable to open port. (no such device)");
  click(window.Button1);

  // Only shownText is cut; text keeps the full status, so the tool tip and a later, wider layout
  // can still use it.
  EXPECT_EQ(status().text(), name + QStringLiteral("打开失败"));
  const QString shown = status().shownText();
  // U+2026 is the single ellipsis character that stands for the part left out.
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("/dev/serial"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("打开失败"))) << shown.toStdString();
  // Measured in the panel's own font against the room inside its margins, so the shortened text is
  // shown to fit and not merely to be shorter.
  EXPECT_LE(status().fontMetrics().horizontalAdvance(shown), status().contentsRect().width());
  EXPECT_EQ(status().shownToolTip(), status().text() + QStringLiteral("\n") + window.openFailureReason());
  EXPECT_EQ(window.openFailureReason().toStdString(), "无法打开串口\nUnable to open port. (no such device)");

  // The shortening has to be worked out again at the new width; the events are run first so that
  // the resize has reached the panel when it is read.
  window.resize(2000, window.height());
  QCoreApplication::processEvents();
  EXPECT_EQ(status().shownText(), status().text()) << "wide enough again";
}

// What a case does to the console: the operator's clicks, the unit's answers, the poll's ticks.
struct Console {
  // References to the fixture's own objects: a Console can be made afresh for each call and still
  // act on the same window, link and clock. They also let the const methods change what they refer
  // to.
  TfrmRTUTest& window;
  FakeLink& link;
  FakeClock& clock;

  void open() const { click(window.Button1); }
  // "读取" with nothing coming back, then the poll's ticks until the answer timeout has passed.
  void readUnanswered() const {
    click(window.BitBtn1);
    // Five ticks of 200 ms make one second. The clock moves before each tick, so the fifth one
    // already sees the full second.
    for (int i = 0; i < 5; ++i) {
      clock.advance(200ms);
      tick(window.Timer1);
    }
  }
  void readAnswered() const {
    click(window.BitBtn1);
    // 100 ms is well inside the second that readUnanswered lets pass, so the answer counts as
    // given in time.
    clock.advance(100ms);
    link.arrive(answer({4.0F}, {}, {}));
    tick(window.Timer1);
  }
};

// The first panel says what the diagnostics know of the unit, in a word and the diagnostics'
// colour for it; it is the bar's own, empty, while the console has no port or has asked nothing.
class UnitStatePanel : public WindowTest {
 protected:
  [[nodiscard]] Console console() { return {window, link, clock}; }
  [[nodiscard]] std::string text() const { return window.StatusBar1->panelText(0).toStdString(); }
  [[nodiscard]] std::string toolTip() const { return window.StatusBar1->panel(0)->toolTip().toStdString(); }
  // Tells a coloured panel from the bar's own: color() says something about the unit's state only
  // while this is true.
  [[nodiscard]] bool filled() const { return window.StatusBar1->panel(0)->autoFillBackground(); }
  [[nodiscard]] QColor color() const { return window.StatusBar1->panel(0)->palette().color(QPalette::Window); }
};

struct StateCase {
  const char* name;
  std::function<void(const Console&)> steps;
  std::string text;  // "" for the empty panel
  // Compared only when text is not empty; in the rows with "" it has no effect on the result.
  diag::UnitState colourOf;
};
// GoogleTest finds this by its name and prints the case's name in messages instead of the raw
// bytes of the struct.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class UnitStatePanelStates : public UnitStatePanel, public ::testing::WithParamInterface<StateCase> {};

TEST_P(UnitStatePanelStates, ShowsTheStateInAWordAndItsColour) {
  const StateCase& c = GetParam();
  c.steps(console());
  EXPECT_EQ(text(), c.text);
  EXPECT_EQ(filled(), !c.text.empty());
  if (!c.text.empty()) {
    EXPECT_EQ(color(), diag::unitStateColor(c.colourOf));
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, UnitStatePanelStates,
    ::testing::Values(StateCase{"at_start", [](const Console&) {}, "", diag::UnitState::PortClosed},
                      StateCase{"opened_nothing_asked", [](const Console& c) { c.open(); }, "",
                                diag::UnitState::Waiting},
                      StateCase{"read_sent",
                                [](const Console& c) {
                                  c.open();
                                  click(c.window.BitBtn1);
                                  // The clock has not moved since the click, so this tick finds
                                  // the read still open and not yet timed out.
                                  tick(c.window.Timer1);
                                },
                                "等待应答", diag::UnitState::Waiting},
                      StateCase{"read_answered",
                                [](const Console& c) {
                                  c.open();
                                  c.readAnswered();
                                },
                                "在线", diag::UnitState::Online},
                      StateCase{"one_read_unanswered",
                                [](const Console& c) {
                                  c.open();
                                  c.readUnanswered();
                                },
                                "无应答 ×1", diag::UnitState::NoAnswer},
                      StateCase{"three_reads_unanswered",
                                [](const Console& c) {
                                  c.open();
                                  // The count grows by one for each read that times out: three
                                  // rounds of five ticks, three seconds in all, give ×3.
                                  for (int i = 0; i < 3; ++i) c.readUnanswered();
                                },
                                "无应答 ×3", diag::UnitState::NoAnswer},
                      StateCase{"answered_again_after_silence",
                                [](const Console& c) {
                                  c.open();
                                  c.readUnanswered();
                                  // One valid answer ends the run of silent reads, so the word
                                  // changes and the count goes with it.
                                  c.readAnswered();
                                },
                                "在线", diag::UnitState::Online},
                      StateCase{"opening_failed_after_silence",
                                [](const Console& c) {
                                  c.open();
                                  c.readUnanswered();
                                  // Set only after the first opening, which must succeed; the
                                  // second press then fails and the earlier silence is no longer
                                  // shown.
                                  c.link.openError = EDeviceError("no such port");
                                  c.open();
                                },
                                "", diag::UnitState::PortClosed},
                      StateCase{"reopened_after_answers",
                                [](const Console& c) {
                                  c.open();
                                  c.readAnswered();
                                  // Pressing again starts the diagnostics anew: the answer from
                                  // before doesn't count, and nothing has been asked since.
                                  c.open();
                                },
                                "", diag::UnitState::Waiting},
                      StateCase{"device_lost",
                                [](const Console& c) {
                                  c.open();
                                  c.readAnswered();
                                  // With this set, the read error also closes the port. The first
                                  // tick below runs into the error, the second finds the port
                                  // closed.
                                  c.link.errorClosesPort = true;
                                  c.link.arrive({0x01});
                                  c.link.readError =
                                      EDeviceError("Unable to read from port. (errno 5: Input/output error)");
                                  tick(c.window.Timer1);
                                  tick(c.window.Timer1);
                                },
                                "", diag::UnitState::PortClosed},
                      StateCase{"port_lent_to_a_tool",
                                [](const Console& c) {
                                  c.open();
                                  c.readAnswered();
                                  // No tick follows, so the panel has to empty as part of lending
                                  // the port.
                                  c.window.lendPort();
                                },
                                "", diag::UnitState::PortClosed},
                      StateCase{"port_given_back_closed",
                                [](const Console& c) {
                                  c.open();
                                  c.readAnswered();
                                  c.window.lendPort();
                                  c.link.open = false;  // the tool closes it before it gives it back
                                  c.window.returnPort("查找完成");
                                },
                                "", diag::UnitState::PortClosed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnitStatePanel, NoAnswerSaysSinceWhenInItsToolTip) {
  openPort();
  // Taken before the reads, as each of them moves the clock by a second: the tool tip counts the
  // silence from when the first unanswered read was sent, not from its timeout.
  const auto firstRead = clock.now();
  console().readUnanswered();
  console().readUnanswered();
  EXPECT_EQ(text(), "无应答 ×2");
  EXPECT_EQ(toolTip(), "自 " + diag::clockText(clock.wallStart + firstRead).toStdString() +
                           " 起连续 2 次读取无应答\n打开串口后尚无有效应答");

  console().readAnswered();
  // The next read is sent with the clock still at this moment, so the start of the new silence and
  // the last valid answer show the same time. The count starts again at 1.
  const auto answeredAt = clock.now();
  console().readUnanswered();
  EXPECT_EQ(text(), "无应答 ×1");
  EXPECT_EQ(toolTip(), "自 " + diag::clockText(clock.wallStart + answeredAt).toStdString() +
                           " 起连续 1 次读取无应答\n最后有效应答 " +
                           diag::clockText(clock.wallStart + answeredAt).toStdString());
}

TEST_F(UnitStatePanel, CostsNoTrafficAndLeavesTheOtherPanelAlone) {
  openPort();
  console().readUnanswered();
  console().readAnswered();
  console().readUnanswered();
  // Asserted first, since the checks below mean something only if the panel has really followed
  // all three reads.
  ASSERT_EQ(text(), "无应答 ×1");
  const Bytes read = BuildReadAllRequest(1);
  // The whole list is compared, so one extra frame would fail it: three clicks, three requests,
  // whether answered or not. It also relies on openPort leaving the list empty.
  EXPECT_EQ(link.writes, (std::vector<Bytes>{read, read, read}));
  EXPECT_EQ(window.StatusBar1->panelText(1).toStdString(), "COM1打开成功,BaudRate=9600,参数=8N1");
  EXPECT_TRUE(window.StatusBar1->panel(1)->toolTip().isEmpty());
}

}  // namespace
}  // namespace kqt::test
