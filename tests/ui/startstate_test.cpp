/*
 * Checks a newly built window, before an operator has done anything, against its design: texts,
 * list entries, state variables, fonts, visibility and geometry. Texts and places are tables of
 * cases; each row holds a small function that fetches its text or widget from the window, because
 * the tables are built before a window exists. The fixture makes a new window for each case, so no
 * test sees changes left by another. Tests that depend on visibility or on laid-out positions show
 * the window first and, where it matters, choose the tab page.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontInfo>

#include <climits>
#include <functional>
#include <ostream>
#include <string>

#include "tests/ui/windowfixture.h"
#include "tests/support/wine.h"

namespace kqt::test {
namespace {

using StartStateTest = WindowTest;

// One row of the text table: where to read a text in the window and what it must be, blanks
// included.
struct TextCase {
  const char* name;
  std::function<QString(const TfrmRTUTest&)> text;
  const char* expected;
};
// gtest finds this by argument type and prints the case name in its messages; without it a failing
// case would be shown as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class StartTextTest : public WindowTest, public ::testing::WithParamInterface<TextCase> {};

// toStdString gives UTF-8, so the Chinese literals match only while this source is compiled as
// UTF-8.
TEST_P(StartTextTest, ShowsDesignText) { EXPECT_EQ(GetParam().text(window).toStdString(), GetParam().expected); }

// The expression is pasted into a lambda whose parameter is w, so rows must reach the window by
// that name. The lambda captures nothing and can therefore be kept until a window exists.
#define KQT_TEXT(name, expr, expected)                          \
  TextCase {                                                    \
    name, [](const TfrmRTUTest& w) { return (expr); }, expected \
  }

// Trailing blanks in the expected texts count: the address label ends in one, the row label in
// eight. The first string of a row becomes part of the test's name, so it must be unique here and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Window, StartTextTest,
    ::testing::Values(
        KQT_TEXT("title", w.windowTitle(), "KQT5706 RTU串口测试 V1.3"), KQT_TEXT("port_name", w.Edit1->text(), "COM1"),
        KQT_TEXT("baud_rate", w.ComboBox1->currentText(), "9600"),
        KQT_TEXT("format", w.ComboBox6->currentText(), "8N1"), KQT_TEXT("slave_address", w.edmodaddr->text(), "1"),
        KQT_TEXT("data_centre_text", w.Edit2->text(), ""), KQT_TEXT("serial_group", w.GroupBox3->title(), "串口设置"),
        KQT_TEXT("modbus_group", w.GroupBox4->title(), "MODBUS设置"),
        KQT_TEXT("address_label_keeps_its_blank", w.Label2->text(), "子站地址 "),
        KQT_TEXT("open_button", w.Button1->text(), "打开串口"), KQT_TEXT("confirm_button", w.Button2->text(), "确定"),
        KQT_TEXT("first_tab", w.PageControl1->tabText(0), "仪表面板"),
        KQT_TEXT("second_tab", w.PageControl1->tabText(1), "按钮面板"),
        KQT_TEXT("auto_read_box", w.CheckBox3->text(), "自动读取"),
        KQT_TEXT("channel_group", w.GroupBox1->title(), "RTU IO状态"),
        KQT_TEXT("read_row_label_keeps_eight_blanks", w.Label1->text(), "读取所有通道状态        "),
        KQT_TEXT("read_button", w.BitBtn1->text(), "读取"), KQT_TEXT("relay_group", w.GroupBox2->title(), "RTU DO控制"),
        KQT_TEXT("relay_1_on", w.Button3->text(), "继电器1开"), KQT_TEXT("relay_1_off", w.Button4->text(), "继电器1关"),
        KQT_TEXT("relay_2_on", w.Button5->text(), "继电器2开"), KQT_TEXT("relay_2_off", w.Button6->text(), "继电器2关"),
        KQT_TEXT("relay_3_on", w.Button7->text(), "继电器3开"), KQT_TEXT("relay_3_off", w.Button8->text(), "继电器3关"),
        KQT_TEXT("relay_4_on", w.Button9->text(), "继电器4开"),
        KQT_TEXT("relay_4_off", w.Button10->text(), "继电器4关"),
        KQT_TEXT("data_centre_frame", w.RadioGroup1->title(), "向数据中心发送"),
        KQT_TEXT("data_centre_send", w.Button11->text(), "发送"),
        KQT_TEXT("output_group", w.GroupBox5->title(), "开关量输出控制"),
        KQT_TEXT("input_group", w.GroupBox6->title(), "开关量输入显示"), KQT_TEXT("do1_label", w.Label3->text(), "DO1"),
        KQT_TEXT("do4_label", w.Label6->text(), "DO4"), KQT_TEXT("di0_label_keeps_its_blank", w.Label7->text(), "DI0 "),
        KQT_TEXT("di3_label", w.Label10->text(), "DI3"),
        KQT_TEXT("ain0_label_keeps_its_blank", w.Label11->text(), "AIN0 "),
        KQT_TEXT("ain2_label_keeps_its_blank", w.Label13->text(), "AIN2 "),
        KQT_TEXT("ain7_label", w.Label18->text(), "AIN7"), KQT_TEXT("first_value_label", w.Label19->text(), "0.0mA"),
        KQT_TEXT("last_value_label", w.Label26->text(), "0.0mA"), KQT_TEXT("log_is_empty", w.Memo1->toPlainText(), ""),
        KQT_TEXT("first_status_panel_is_empty", w.StatusBar1->panelText(0), ""),
        KQT_TEXT("port_status_is_empty", w.StatusBar1->panelText(1), "")),
    [](const auto& info) { return std::string(info.param.name); });

#undef KQT_TEXT

// Returns the entries in list order, so a comparison fails on a missing, an extra or a moved entry
// alike.
QStringList itemsOf(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

TEST_F(StartStateTest, BaudListOffersFifteenRatesWith9600Chosen) {
  EXPECT_EQ(itemsOf(window.ComboBox1),
            QStringList({"300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "28800", "38400", "57600",
                         "115200", "230400", "460800", "921600"}));
  // Counted from 0: 300, 600, 1200, 2400 and 4800 come before 9600.
  EXPECT_EQ(window.ComboBox1->currentIndex(), 5);
  EXPECT_TRUE(window.ComboBox1->isEditable());
}

// A code gives data bits, parity and stop bits: 7E2 is seven data bits, even parity and two stop
// bits.
TEST_F(StartStateTest, FormatListOffersTwelveCodesWith8N1Chosen) {
  EXPECT_EQ(itemsOf(window.ComboBox6),
            QStringList({"8N1", "8E1", "8O1", "7N1", "7E1", "7O1", "8N2", "8E2", "8O2", "7N2", "7E2", "7O2"}));
  EXPECT_EQ(window.ComboBox6->currentIndex(), 0);
  EXPECT_TRUE(window.ComboBox6->isEditable());
}

TEST_F(StartStateTest, StateVariablesAndControlsStartAtDesignValues) {
  // The value before the port is first opened; a successful opening leaves 0.
  EXPECT_EQ(window.traffic().WorkMode, -1);
  EXPECT_EQ(window.SlaveAddress, 1);
  EXPECT_FALSE(window.CheckBox3->isChecked());
  EXPECT_EQ(window.PageControl1->currentIndex(), 0);
  // Gauges are numbered from 1 here, like the controls, not from 0.
  for (int g = 1; g <= 8; ++g) EXPECT_EQ(window.gaugePosition(g), 0.0) << "gauge " << g;
  for (TiLedRound* led : {window.iLedRound1, window.iLedRound2, window.iLedRound3, window.iLedRound4}) {
    EXPECT_FALSE(led->Active());
  }
  for (TiSwitchRocker* rocker :
       {window.iSwitchRocker1, window.iSwitchRocker2, window.iSwitchRocker3, window.iSwitchRocker4}) {
    EXPECT_FALSE(rocker->Active());
  }
  EXPECT_FALSE(link.open);
  // Link, clock and pump share this trace, so an entry from one of them fails the check as well.
  EXPECT_TRUE(trace.events.empty()) << "start-up touches the link";
  // Neither this test nor the fixture assigns the global pointer, so building the window has to
  // set it.
  EXPECT_EQ(frmRTUTest, &window);
}

TEST_F(StartStateTest, GaugeOneAloneHasItsOwnTicks) {
  EXPECT_EQ(window.iAngularGauge1->TickMinorCount(), 3);
  EXPECT_EQ(window.iAngularGauge1->TickMajorLength(), 8);
  EXPECT_EQ(window.iAngularGauge1->TickMinorLength(), 4);
  // Gauges 2, 5 and 8 stand for the common tick settings, one minor tick more and both lengths one
  // pixel shorter than on gauge 1.
  for (TiAngularGauge* gauge : {window.iAngularGauge2, window.iAngularGauge5, window.iAngularGauge8}) {
    EXPECT_EQ(gauge->TickMinorCount(), 4);
    EXPECT_EQ(gauge->TickMajorLength(), 7);
    EXPECT_EQ(gauge->TickMinorLength(), 3);
  }
}

// isVisible is also false for a widget on a page that is not current or in a window not yet shown.
// Showing the window and choosing tab 1 rules out both reasons, and the visible GroupBox2 proves
// that the page is up.
TEST_F(StartStateTest, DataCentrePanelIsHiddenEvenOnItsTab) {
  window.show();
  window.PageControl1->setCurrentIndex(1);
  EXPECT_TRUE(window.GroupBox2->isVisible());
  EXPECT_FALSE(window.RadioGroup1->isVisible());
  EXPECT_FALSE(window.Edit2->isVisible());
  EXPECT_FALSE(window.Button11->isVisible());
}

// The family list holds what was asked for, while QFontInfo describes the font really found. Names
// are therefore checked on the request and heights on the result, which lets the test pass on a
// machine without these fonts if the substitute has the right pixel height.
TEST_F(StartStateTest, WindowFontIsYaHeiThirteenPixelsOrAFallbackOfThatHeight) {
  KQT_SKIP_UNDER_WINE("gives Qt none of the fonts the window asks for");
  EXPECT_EQ(window.font().families().value(0), "Microsoft YaHei");
  EXPECT_EQ(QFontInfo(window.font()).pixelSize(), 13);
  EXPECT_EQ(QFontInfo(window.GroupBox3->font()).pixelSize(), 14);
  EXPECT_EQ(window.GroupBox3->font().families().value(0), "Arial");
  EXPECT_EQ(QFontInfo(window.Button1->font()).pixelSize(), 14);
  EXPECT_EQ(window.Button1->font().families().value(0), "SimSun");
  EXPECT_EQ(window.Label19->palette().color(QPalette::WindowText), QColor(0, 0, 128));
}

// Places at 96 dpi relative to the parent; kAny where the design leaves a value to the toolkit.
constexpr int kAny = INT_MIN;

struct PlaceCase {
  const char* name;
  std::function<QWidget*(const TfrmRTUTest&)> widget;
  // The page made current before measuring; for controls outside the tab control the rows give 0.
  int tab;
  int x, y, width, height;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class PlaceTest : public WindowTest, public ::testing::WithParamInterface<PlaceCase> {};

// The window is shown and the page chosen before measuring, since Qt may put off the layout of a
// page until it is shown. The checks are EXPECTs, so one run reports each of the four values that
// is off.
TEST_P(PlaceTest, StandsWhereDesigned) {
  const PlaceCase& c = GetParam();
  window.show();
  window.PageControl1->setCurrentIndex(c.tab);
  const QRect r = c.widget(window)->geometry();
  if (c.x != kAny) {
    EXPECT_EQ(r.x(), c.x) << "x";
  }
  if (c.y != kAny) {
    EXPECT_EQ(r.y(), c.y) << "y";
  }
  if (c.width != kAny) {
    EXPECT_EQ(r.width(), c.width) << "width";
  }
  if (c.height != kAny) {
    EXPECT_EQ(r.height(), c.height) << "height";
  }
}

// The control's own name becomes the case name, so a control can appear once per table. The stated
// return type turns the different control classes into the one pointer type that PlaceCase stores.
#define KQT_PLACE(control, tab, x, y, w, h)                                               \
  PlaceCase {                                                                             \
#control, [](const TfrmRTUTest& f) -> QWidget* { return f.control; }, tab, x, y, w, h \
  }

// The two groups fill the strip inside a one-pixel edge: 1 + 424 = 425 is where GroupBox4 starts,
// and 425 + 200 = 625 leaves one pixel of 626. In height, 1 + 63 + 1 = 65.
INSTANTIATE_TEST_SUITE_P(
    SettingsStrip, PlaceTest,
    ::testing::Values(KQT_PLACE(Panel1, 0, 0, 0, 626, 65), KQT_PLACE(GroupBox3, 0, 1, 1, 424, 63),
                      KQT_PLACE(Edit1, 0, 9, 25, 62, kAny), KQT_PLACE(Button1, 0, 77, kAny, 75, 25),
                      KQT_PLACE(ComboBox1, 0, 158, 25, 78, kAny), KQT_PLACE(ComboBox6, 0, 254, 25, 59, kAny),
                      KQT_PLACE(GroupBox4, 0, 425, 1, 200, 63), KQT_PLACE(Label2, 0, 16, kAny, kAny, kAny),
                      KQT_PLACE(edmodaddr, 0, 80, kAny, 41, kAny), KQT_PLACE(Button2, 0, 134, kAny, 60, 25)),
    [](const auto& info) { return std::string(info.param.name); });

// The heights form a chain, so changing one moves those below: the tab control ends at 1 + 488 =
// 489, the bar at 491, the log at 589 and the status bar at 608, one pixel short of Panel2's 609.
// Panel2 itself starts at 65 and ends at 674, the window height.
INSTANTIATE_TEST_SUITE_P(
    MainArea, PlaceTest,
    ::testing::Values(KQT_PLACE(Panel2, 0, 0, 65, 626, 609), KQT_PLACE(PageControl1, 0, 1, 1, 624, 488),
                      KQT_PLACE(CheckBox3, 0, 160, 8, 97, 17), KQT_PLACE(Splitter1, 0, 1, 489, 624, 2),
                      KQT_PLACE(Memo1, 0, 1, 491, 624, 98), KQT_PLACE(StatusBar1, 0, 1, 589, 624, 19)),
    [](const auto& info) { return std::string(info.param.name); });

// These controls are on the second page, so the rows use tab 1. Edit2 and Button11 are never
// visible there, but their geometry is still held to the design. The relay rows are not evenly
// spaced: 56, 125, 194 and 264 are 69, 69 and 70 apart.
INSTANTIATE_TEST_SUITE_P(
    ButtonPanel, PlaceTest,
    ::testing::Values(KQT_PLACE(Panel3, 1, 0, 0, kAny, 480), KQT_PLACE(GroupBox1, 1, 1, 1, 297, 478),
                      KQT_PLACE(Panel4, 1, kAny, kAny, 293, 34), KQT_PLACE(Label1, 1, 8, 8, kAny, kAny),
                      KQT_PLACE(BitBtn1, 1, 217, 6, 64, 25), KQT_PLACE(ListView1, 1, kAny, kAny, 293, 421),
                      KQT_PLACE(GroupBox2, 1, 298, 1, kAny, 478), KQT_PLACE(Button3, 1, 56, 56, 75, 25),
                      KQT_PLACE(Button4, 1, 176, 56, 75, 25), KQT_PLACE(Button5, 1, 56, 125, 75, 25),
                      KQT_PLACE(Button6, 1, 176, 125, 75, 25), KQT_PLACE(Button7, 1, 56, 194, 75, 25),
                      KQT_PLACE(Button8, 1, 176, 194, 75, 25), KQT_PLACE(Button9, 1, 56, 264, 75, 25),
                      KQT_PLACE(Button10, 1, 176, 264, 75, 25), KQT_PLACE(Edit2, 1, 32, 360, 265, kAny),
                      KQT_PLACE(Button11, 1, 224, 408, 75, 25)),
    [](const auto& info) { return std::string(info.param.name); });

// Small irregularities are part of the expected design and must not be rounded away: the rockers
// at 32, 93, 154 and 216 are 61, 61 and 62 apart, and gauge 1 is 97 high where the others are 102.
// The two groups overlap by one column (0 + 305 against 304) and share a bottom edge: 8 + 177 = 9
// + 176 = 185.
INSTANTIATE_TEST_SUITE_P(
    InstrumentPanel, PlaceTest,
    ::testing::Values(KQT_PLACE(GroupBox5, 0, 0, 8, 305, 177), KQT_PLACE(iSwitchRocker1, 0, 32, 32, 33, 73),
                      KQT_PLACE(iSwitchRocker2, 0, 93, 32, 33, 73), KQT_PLACE(iSwitchRocker3, 0, 154, 32, 33, 73),
                      KQT_PLACE(iSwitchRocker4, 0, 216, 32, 33, 73), KQT_PLACE(Label3, 0, 32, 120, kAny, kAny),
                      KQT_PLACE(Label4, 0, 93, 120, kAny, kAny), KQT_PLACE(Label5, 0, 154, 120, kAny, kAny),
                      KQT_PLACE(Label6, 0, 216, 120, kAny, kAny), KQT_PLACE(GroupBox6, 0, 304, 9, 313, 176),
                      KQT_PLACE(iLedRound1, 0, 38, 62, 35, 35), KQT_PLACE(iLedRound2, 0, 95, 62, 35, 35),
                      KQT_PLACE(iLedRound3, 0, 154, 62, 35, 35), KQT_PLACE(iLedRound4, 0, 217, 62, 35, 35),
                      KQT_PLACE(Label7, 0, 42, 120, kAny, kAny), KQT_PLACE(Label8, 0, 103, 120, kAny, kAny),
                      KQT_PLACE(Label9, 0, 164, 120, kAny, kAny), KQT_PLACE(Label10, 0, 226, 120, kAny, kAny),
                      KQT_PLACE(iAngularGauge1, 0, 24, 188, 150, 97), KQT_PLACE(iAngularGauge2, 0, 168, 184, 150, 102),
                      KQT_PLACE(iAngularGauge3, 0, 312, 184, 150, 102),
                      KQT_PLACE(iAngularGauge4, 0, 456, 184, 150, 102), KQT_PLACE(iAngularGauge5, 0, 26, 314, 150, 102),
                      KQT_PLACE(iAngularGauge6, 0, 168, 314, 150, 102),
                      KQT_PLACE(iAngularGauge7, 0, 312, 314, 150, 102),
                      KQT_PLACE(iAngularGauge8, 0, 456, 314, 150, 102), KQT_PLACE(Label11, 0, 81, 277, kAny, kAny),
                      KQT_PLACE(Label12, 0, 226, 277, kAny, kAny), KQT_PLACE(Label13, 0, 371, 277, kAny, kAny),
                      KQT_PLACE(Label14, 0, 516, 277, kAny, kAny), KQT_PLACE(Label15, 0, 82, 406, kAny, kAny),
                      KQT_PLACE(Label16, 0, 227, 406, kAny, kAny), KQT_PLACE(Label17, 0, 372, 406, kAny, kAny),
                      KQT_PLACE(Label18, 0, 517, 406, kAny, kAny), KQT_PLACE(Label19, 0, 75, 294, kAny, kAny),
                      KQT_PLACE(Label20, 0, 219, 294, kAny, kAny), KQT_PLACE(Label21, 0, 369, 294, kAny, kAny),
                      KQT_PLACE(Label22, 0, 513, 294, kAny, kAny), KQT_PLACE(Label23, 0, 79, 422, kAny, kAny),
                      KQT_PLACE(Label24, 0, 223, 422, kAny, kAny), KQT_PLACE(Label25, 0, 369, 422, kAny, kAny),
                      KQT_PLACE(Label26, 0, 513, 422, kAny, kAny)),
    [](const auto& info) { return std::string(info.param.name); });

#undef KQT_PLACE

// Measured without showing the window, so a window manager has had no chance to move it. size()
// leaves out the frame, which makes it the client size.
TEST_F(StartStateTest, WindowOpensAtDesignPlaceWithDesignClientSize) {
  EXPECT_EQ(window.pos(), QPoint(213, 43));
  EXPECT_EQ(window.size(), QSize(626, 674));
}

TEST_F(StartStateTest, AutoReadBoxLiesOverTheTabHeadersOnBothTabs) {
  window.show();
  const QPoint inBox = window.CheckBox3->geometry().center();
  for (int tab : {0, 1}) {
    window.PageControl1->setCurrentIndex(tab);
    // childAt returns the topmost visible child at the point, so this fails if the tab control is
    // stacked above the box.
    EXPECT_EQ(window.Panel2->childAt(inBox), window.CheckBox3) << "tab " << tab;
    EXPECT_TRUE(window.CheckBox3->isVisible()) << "tab " << tab;
  }
  // mapTo brings the page's origin into Panel2's coordinates, those of the box. With the box at y
  // 8 and 17 high, bottom() is 8 + 17 - 1 = 24, so the page may start at 25 at the earliest.
  EXPECT_LT(window.CheckBox3->geometry().bottom(),
            window.PageControl1->widget(0)->mapTo(window.Panel2, QPoint(0, 0)).y())
      << "the box reaches into the page";
}

TEST_F(StartStateTest, PortStatusPanelRunsFrom100ToTheRightEnd) {
  window.show();
  QLabel* status = window.StatusBar1->panel(1);
  EXPECT_EQ(status->x(), 100);
  // right() is x + width - 1, the last column inside, hence the - 1. The check is repeated after
  // widening the window to show that the panel stretches with the bar.
  EXPECT_EQ(status->geometry().right(), window.StatusBar1->width() - 1);
  window.resize(800, 674);
  EXPECT_EQ(status->geometry().right(), window.StatusBar1->width() - 1);
  EXPECT_LE(window.StatusBar1->panel(0)->geometry().right(), 100);
}

}  // namespace
}  // namespace kqt::test
