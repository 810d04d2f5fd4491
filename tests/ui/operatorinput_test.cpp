#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTabBar>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>

#include "protocol/frames.h"
#include "tests/ui/windowfixture.h"
#include "tests/support/wine.h"

namespace kqt::test {
namespace {

// A key going down and up on the widget that has the focus, as the operator presses it.
void press(QWidget* target, Qt::Key key, const QString& text = {}, Qt::KeyboardModifiers modifiers = {}) {
  QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
  QCoreApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
  QCoreApplication::sendEvent(target, &up);
}

// Typed character by character (digits and letters, with Shift for capitals).
void type(QWidget* target, const std::string& text) {
  for (const char c : text) {
    const QChar ch = QLatin1Char(c);
    const Qt::KeyboardModifiers shift = ch.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
    press(target, static_cast<Qt::Key>(ch.toUpper().unicode()), QString(ch), shift);
  }
}

// A left click on a point of a widget, through the application object.
void clickAt(QWidget* widget, QPoint at) {
  const QPointF local(at);
  const QPointF global = widget->mapToGlobal(local);
  QMouseEvent down(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &down);
  QMouseEvent up(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &up);
}

// A drag with the left button held, through the application object.
void drag(QWidget* widget, int y, int fromX, int toX) {
  const auto send = [widget](QEvent::Type type, int x, int y2, Qt::MouseButton button, Qt::MouseButtons held) {
    const QPointF local(x, y2);
    QMouseEvent event(type, local, widget->mapToGlobal(local), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
  };
  send(QEvent::MouseMove, fromX, y, Qt::NoButton, Qt::NoButton);
  send(QEvent::MouseButtonPress, fromX, y, Qt::LeftButton, Qt::LeftButton);
  const int step = toX > fromX ? 5 : -5;
  for (int x = fromX + step; step > 0 ? x < toX : x > toX; x += step) {
    send(QEvent::MouseMove, x, y, Qt::NoButton, Qt::LeftButton);
  }
  send(QEvent::MouseMove, toX, y, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, toX, y, Qt::LeftButton, Qt::NoButton);
}

// The window on screen and active, so that focus moves as it does for the operator.
class ShownWindowTest : public WindowTest {
 protected:
  ShownWindowTest() {
    window.show();
    window.activateWindow();
    QCoreApplication::processEvents();
  }

  void clickTab(int index) {
    QTabBar* bar = window.PageControl1->tabBar();
    clickAt(bar, bar->tabRect(index).center());
    ASSERT_EQ(window.PageControl1->currentIndex(), index);
  }

  [[nodiscard]] bool focusOnARelayControl() const {
    const std::array<QWidget*, 12> controls{window.iSwitchRocker1, window.iSwitchRocker2, window.iSwitchRocker3,
                                            window.iSwitchRocker4, window.Button3,        window.Button4,
                                            window.Button5,        window.Button6,        window.Button7,
                                            window.Button8,        window.Button9,        window.Button10};
    QWidget* focused = window.focusWidget();
    return std::find(controls.begin(), controls.end(), focused) != controls.end();
  }

  [[nodiscard]] std::string focusName() const {
    QWidget* focused = window.focusWidget();
    return focused == nullptr ? "nothing" : focused->metaObject()->className();
  }
};

// Relays drive real loads: a tab change must never hand the keyboard focus to a control that
// switches one, so that a press of Space cannot switch a relay by accident.
using TabChangeFocus = ShownWindowTest;

TEST_F(TabChangeFocus, AfterTheReadButtonTheInstrumentTabLeavesNoRockerFocusedAndSpaceSendsNothing) {
  openPort();
  clickTab(1);
  click(window.BitBtn1);
  // A click from the window system gives the button the focus; a sent one does not.
  window.BitBtn1->setFocus(Qt::MouseFocusReason);
  ASSERT_EQ(window.focusWidget(), window.BitBtn1);
  link.writes.clear();

  clickTab(0);
  EXPECT_FALSE(focusOnARelayControl()) << focusName();
  EXPECT_EQ(window.focusWidget(), window.PageControl1->tabBar());
  press(window.focusWidget(), Qt::Key_Space, QStringLiteral(" "));
  EXPECT_TRUE(link.writes.empty()) << hexOf(link.writes.front());
  EXPECT_FALSE(window.iSwitchRocker1->Active());
  EXPECT_TRUE(errors.empty());
}

TEST_F(TabChangeFocus, ARockerFocusedBeforeIsNotFocusedAgainAndTheButtonsTakeNone) {
  openPort();
  window.iSwitchRocker2->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(window.focusWidget(), window.iSwitchRocker2);

  clickTab(1);
  EXPECT_FALSE(focusOnARelayControl()) << focusName();
  press(window.focusWidget(), Qt::Key_Space, QStringLiteral(" "));
  clickTab(0);
  EXPECT_FALSE(focusOnARelayControl()) << focusName();
  press(window.focusWidget(), Qt::Key_Space, QStringLiteral(" "));
  EXPECT_TRUE(link.writes.empty()) << hexOf(link.writes.front());
}

TEST_F(TabChangeFocus, FocusOutsideTheTabsStaysWhereItWas) {
  window.edmodaddr->setFocus(Qt::MouseFocusReason);
  clickTab(1);
  EXPECT_EQ(window.focusWidget(), window.edmodaddr);
  clickTab(0);
  EXPECT_EQ(window.focusWidget(), window.edmodaddr);
}

TEST_F(TabChangeFocus, ARockerStillTakesTheFocusFromAClickAndSpaceThenToggles) {
  openPort();
  click(window.iSwitchRocker1);
  EXPECT_EQ(window.focusWidget(), window.iSwitchRocker1);
  ASSERT_TRUE(window.iSwitchRocker1->Active());
  press(window.focusWidget(), Qt::Key_Space, QStringLiteral(" "));
  EXPECT_FALSE(window.iSwitchRocker1->Active());
  EXPECT_EQ(trace.events, (std::vector<std::string>{"write 01 10 00 14 00 01 02 00 01 64 84",
                                                    "write 01 10 00 14 00 01 02 00 00 A5 44"}));
}

// The "说明" column starts at zero width; dragging at its border with the mouse widens it and
// leaves "数据" as it was.
using NoteColumnDrag = ShownWindowTest;

TEST_F(NoteColumnDrag, DraggingAtTheBorderOfTheHiddenColumnWidensIt) {
  clickTab(1);
  QHeaderView* header = window.ListView1->horizontalHeader();
  QWidget* surface = header->viewport();
  const int border = header->sectionViewportPosition(kNoteColumn);
  ASSERT_EQ(border, 280);
  ASSERT_EQ(window.ListView1->columnWidth(kNoteColumn), 0);

  drag(surface, header->height() / 2, border + 1, border + 61);

  EXPECT_EQ(window.ListView1->columnWidth(kNoteColumn), 60);
  EXPECT_EQ(window.ListView1->columnWidth(kDataColumn), 180);
  EXPECT_EQ(window.ListView1->columnWidth(kNameColumn), 100);
  for (int row = 0; row < 19; ++row) EXPECT_TRUE(window.ListView1->item(row, kNoteColumn)->text().isEmpty());

  // Once visible it is an ordinary column: its own border drags it back.
  drag(surface, header->height() / 2, border + 58, border + 18);
  EXPECT_EQ(window.ListView1->columnWidth(kNoteColumn), 20);
  EXPECT_EQ(window.ListView1->columnWidth(kDataColumn), 180);
}

TEST_F(NoteColumnDrag, TheDataColumnsOwnBorderStillResizesIt) {
  clickTab(1);
  QHeaderView* header = window.ListView1->horizontalHeader();
  const int border = header->sectionViewportPosition(kNoteColumn);
  drag(header->viewport(), header->height() / 2, border - 2, border - 42);
  EXPECT_EQ(window.ListView1->columnWidth(kDataColumn), 140);
  EXPECT_EQ(window.ListView1->columnWidth(kNoteColumn), 0);
}

TEST_F(NoteColumnDrag, AClickAtTheBorderWithoutMovingLeavesItHidden) {
  clickTab(1);
  QHeaderView* header = window.ListView1->horizontalHeader();
  const int border = header->sectionViewportPosition(kNoteColumn);
  clickAt(header->viewport(), QPoint(border + 1, header->height() / 2));
  EXPECT_EQ(window.ListView1->columnWidth(kNoteColumn), 0);
  EXPECT_EQ(window.ListView1->columnWidth(kDataColumn), 180);
}

// Typed text reaches the settings step exactly as typed: no completion from the list, no case
// change, also after Enter.
struct TypedCase {
  const char* name;
  bool formatBox;  // ComboBox6 rather than ComboBox1
  const char* typed;
  bool enter;  // Enter pressed after typing
  const char* status;
};
void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

class TypedSettings : public ShownWindowTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedSettings, ReachTheOpeningAsTyped) {
  const TypedCase& c = GetParam();
  // As an earlier opening at 8N2 left them: "7E" keeps the two stop bits.
  link.settings.DataControl.StopBits = TStopBits::sb2;
  QComboBox* box = c.formatBox ? window.ComboBox6 : window.ComboBox1;
  box->setFocus(Qt::MouseFocusReason);
  press(box, Qt::Key_A, {}, Qt::ControlModifier);
  type(box, c.typed);
  if (c.enter) press(box, Qt::Key_Return, QStringLiteral("\r"));
  EXPECT_EQ(box->currentText().toStdString(), c.typed);

  click(window.Button1);
  EXPECT_EQ(window.StatusBar1->panelText(1).toStdString(), c.status);
  ASSERT_EQ(link.openings.size(), 1U);
  if (std::string(c.typed) == "7E") {
    EXPECT_EQ(link.openings[0].DataControl.DataBits, TDataBits::db7);
    EXPECT_EQ(link.openings[0].DataControl.Parity, TParity::paEven);
    EXPECT_EQ(link.openings[0].DataControl.StopBits, TStopBits::sb2);
  }
  if (std::string(c.typed) == "3") {
    EXPECT_EQ(link.openings[0].BaudValue(), 9600U) << "no such rate";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TypedSettings,
    ::testing::Values(TypedCase{"format_7E", true, "7E", false, "COM1打开成功,BaudRate=9600,参数=7E（实为7E2）"},
                      TypedCase{"format_7E_enter", true, "7E", true, "COM1打开成功,BaudRate=9600,参数=7E（实为7E2）"},
                      TypedCase{"format_8n1_keeps_its_case", true, "8n1", false,
                                "COM1打开成功,BaudRate=9600,参数=8n1（实为8N1）"},
                      TypedCase{"format_8n1_enter_keeps_its_case", true, "8n1", true,
                                "COM1打开成功,BaudRate=9600,参数=8n1（实为8N1）"},
                      TypedCase{"baud_3", false, "3", false, "COM1打开成功,BaudRate=3（实为9600）,参数=8N1"},
                      TypedCase{"baud_1152", false, "1152", true, "COM1打开成功,BaudRate=1152（实为9600）,参数=8N1"},
                      TypedCase{"baud_listed_4800", false, "4800", false, "COM1打开成功,BaudRate=4800,参数=8N1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Edit1 and both lists use the window's font; only their group box names another.
TEST_F(ShownWindowTest, SerialFieldsUseTheWindowFontNotTheGroupsArial) {
  KQT_SKIP_UNDER_WINE("gives Qt none of the fonts the window asks for");
  for (QWidget* field : {static_cast<QWidget*>(window.Edit1), static_cast<QWidget*>(window.ComboBox1),
                         static_cast<QWidget*>(window.ComboBox6)}) {
    SCOPED_TRACE(field->metaObject()->className());
    EXPECT_EQ(field->font().families().value(0), "Microsoft YaHei");
    EXPECT_EQ(QFontInfo(field->font()).pixelSize(), 13);
    EXPECT_EQ(field->font(), window.font());
  }
  EXPECT_EQ(window.GroupBox3->font().families().value(0), "Arial");
  EXPECT_EQ(window.Button1->font().families().value(0), "SimSun");
}

// A pasted address is never cut: 40,000 zeros and "17" address unit 17, not the broadcast 0.
TEST_F(ShownWindowTest, PastedAddressOfAnyLengthIsTakenWhole) {
  openPort();
  const QString pasted = QString(40000, QLatin1Char('0')) + QStringLiteral("17");
  QGuiApplication::clipboard()->setText(pasted);
  window.edmodaddr->setFocus(Qt::MouseFocusReason);
  press(window.edmodaddr, Qt::Key_A, {}, Qt::ControlModifier);
  press(window.edmodaddr, Qt::Key_V, {}, Qt::ControlModifier);
  ASSERT_EQ(window.edmodaddr->text().size(), pasted.size());
  click(window.Button2);
  EXPECT_EQ(window.SlaveAddress, 17);
  click(window.BitBtn1);
  ASSERT_EQ(link.writes.size(), 1U);
  EXPECT_EQ(link.writes[0], BuildReadAllRequest(17));
}

// The status panel is one line: control characters in the texts it shows are made visible as
// escapes that every font can show, so nothing after them is lost; the port itself is opened by
// the name as typed.
struct ShownStatusCase {
  const char* name;
  QString port;
  QString format;
  std::string status;
};
void PrintTo(const ShownStatusCase& c, std::ostream* os) { *os << c.name; }

class StatusWithControls : public WindowTest, public ::testing::WithParamInterface<ShownStatusCase> {};

TEST_P(StatusWithControls, ShowsEveryCharacter) {
  const ShownStatusCase& c = GetParam();
  window.Edit1->setText(c.port);
  window.ComboBox6->setEditText(c.format);
  click(window.Button1);
  EXPECT_EQ(window.StatusBar1->panelText(1).toStdString(), c.status);
  ASSERT_EQ(link.openings.size(), 1U);
  EXPECT_EQ(link.openings[0].DeviceName, c.port.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StatusWithControls,
    ::testing::Values(ShownStatusCase{"newline_in_the_port", QStringLiteral("COM1\nttyS9"), QStringLiteral("8N1"),
                                      "COM1\\x0AttyS9打开成功,BaudRate=9600,参数=8N1"},
                      ShownStatusCase{"carriage_return_and_tab", QStringLiteral("\rCOM\t1"), QStringLiteral("8N1"),
                                      "\\x0DCOM\\x091打开成功,BaudRate=9600,参数=8N1"},
                      ShownStatusCase{"nul_escape_and_delete", QString::fromUtf8("A\0\x1b\x7f", 4),
                                      QStringLiteral("8N1"), "A\\x00\\x1B\\x7F打开成功,BaudRate=9600,参数=8N1"},
                      ShownStatusCase{"newline_in_the_format", QStringLiteral("COM1"), QStringLiteral("8N\n1"),
                                      "COM1打开成功,BaudRate=9600,参数=8N\\x0A1（实为8N1）"},
                      ShownStatusCase{"line_separators",
                                      QStringLiteral("A") + QChar(0x2028) + QChar(0x85) + QStringLiteral("B"),
                                      QStringLiteral("8N1"), "A<U+2028><U+0085>B打开成功,BaudRate=9600,参数=8N1"},
                      ShownStatusCase{"chinese_stays", QStringLiteral("串口1"), QStringLiteral("8N1"),
                                      "串口1打开成功,BaudRate=9600,参数=8N1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusWithControls, AFailedOpeningShowsTheNameVisiblyToo) {
  link.openError = EDeviceError("no such port");
  window.Edit1->setText(QStringLiteral("COM1\n"));
  click(window.Button1);
  EXPECT_EQ(window.StatusBar1->panelText(1).toStdString(), "COM1\\x0A打开失败");
}

// A port the serial component gives up (a lost device) is shown as such.
TEST_F(WindowTest, ALostDeviceShowsThePortDisconnected) {
  window.Edit1->setText(QStringLiteral("ttyUSB0"));
  click(window.Button1);
  link.errorClosesPort = true;
  link.arrive({0x01});
  link.readError = EDeviceError("Unable to read from port. (errno 5: Input/output error)");
  tick(window.Timer1);
  EXPECT_EQ(window.StatusBar1->panelText(1).toStdString(), "ttyUSB0已断开");
  EXPECT_EQ(errors, (std::vector<std::string>{"Unable to read from port. (errno 5: Input/output error)"}));
  tick(window.Timer1);
  EXPECT_EQ(errors.size(), 1U) << "the closed port is not read again";
}

}  // namespace
}  // namespace kqt::test
