#include <gtest/gtest.h>

#include <QKeyEvent>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "tests/support/hexbytes.h"
#include "tests/ui/windowfixture.h"

namespace kqt::test {
namespace {

// The two mode frames differ in the seventh byte and in the last, which follows from it: the final
// two bytes equal the sum of the five bytes after AA 55, 0x135 and 0x136.
const std::string kModeZero = "AA 55 00 05 E0 50 00 01 35";
const std::string kModeOne = "AA 55 00 05 E0 50 01 01 36";
// Slave 1, function 3, start register 0, 0x18 = 24 registers, then the CRC. Those 24 registers are
// the 48 data bytes of a read-all answer.
const std::string kReadSlave1 = "01 03 00 00 00 18 45 C0";

using Events = std::vector<std::string>;

using OpenTest = WindowTest;

TEST_F(OpenTest, SuccessShowsTheTextsAndPutsTheUnitIntoModbusMode) {
  click(window.Button1);
  EXPECT_EQ(window.StatusBar1->panelText(1).toStdString(), "COM1打开成功,BaudRate=9600,参数=8N1");
  EXPECT_EQ(trace.events, (Events{"open COM1", "write " + kModeZero, "sleep 500", "pump"}));
  // Log lines keep the blank after the last byte, whereas trace entries have it removed by hexOf,
  // hence the added " ".
  EXPECT_EQ(logLines(), (Events{sendLine(kModeZero + " ")}));
  EXPECT_EQ(window.traffic().WorkMode, 0);
  EXPECT_TRUE(window.StatusBar1->panelText(0).isEmpty());
  EXPECT_TRUE(errors.empty());
}

// The device error ends in the status panel and does not reach the error display. WorkMode stays
// -1 because no mode frame was attempted.
TEST_F(OpenTest, FailureShowsOnlyTheStatusText) {
  link.openError = EDeviceError("no such port");
  click(window.Button1);
  EXPECT_EQ(window.StatusBar1->panelText(1).toStdString(), "COM1打开失败");
  EXPECT_TRUE(logLines().empty());
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(window.traffic().WorkMode, -1);
}

TEST_F(OpenTest, TakesTheFieldTextsAsTheyStand) {
  window.Edit1->setText("ttyUSB0");
  window.ComboBox1->setEditText("4800 ");
  window.ComboBox6->setEditText("7E");
  click(window.Button1);
  EXPECT_EQ(window.StatusBar1->panelText(1).toStdString(),
            "ttyUSB0打开成功,BaudRate=4800 （实为9600）,参数=7E（实为7E1）");
  ASSERT_EQ(link.openings.size(), 1U);
  EXPECT_EQ(link.openings[0].DeviceName, "ttyUSB0");
  EXPECT_EQ(link.openings[0].BaudValue(), 9600U) << "an unknown baud text opens at 9600";
  EXPECT_EQ(link.openings[0].DataControl.DataBits, TDataBits::db7);
  EXPECT_EQ(link.openings[0].DataControl.Parity, TParity::paEven);
}

// The open port is closed before it is opened again, and the mode frame is repeated although
// WorkMode is already 0.
TEST_F(OpenTest, PressingAgainReopensAndSendsTheModeFrameAgain) {
  click(window.Button1);
  click(window.Button1);
  EXPECT_EQ(trace.events, (Events{"open COM1", "write " + kModeZero, "sleep 500", "pump", "close", "open COM1",
                                  "write " + kModeZero, "sleep 500", "pump"}));
}

using ReadTest = WindowTest;

TEST_F(ReadTest, ReadButtonSendsTheReadRequestInTheCurrentMode) {
  openPort();
  window.traffic().WorkMode = 1;
  click(window.BitBtn1);
  EXPECT_EQ(trace.events, (Events{"write " + kReadSlave1}));
  EXPECT_EQ(logLines(), (Events{sendLine(kReadSlave1 + " ")}));
  EXPECT_EQ(window.traffic().WorkMode, 1);
}

struct AutoReadCase {
  const char* name;
  bool portOpen;
  bool boxTicked;
  Events expected;
};
void PrintTo(const AutoReadCase& c, std::ostream* os) { *os << c.name; }

class AutoReadTest : public WindowTest, public ::testing::WithParamInterface<AutoReadCase> {};

// The closed cases also require that no error appears: FakeLink throws on a write to a closed
// port, so the tick must check the port before sending.
TEST_P(AutoReadTest, TickReadsOnlyWithPortOpenAndBoxTicked) {
  if (GetParam().portOpen) openPort();
  window.CheckBox3->setChecked(GetParam().boxTicked);
  tick(window.Timer2);
  EXPECT_EQ(trace.events, GetParam().expected);
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Timer2, AutoReadTest,
                         ::testing::Values(AutoReadCase{"open_and_ticked", true, true, {"write " + kReadSlave1}},
                                           AutoReadCase{"open_not_ticked", true, false, {}},
                                           AutoReadCase{"closed_and_ticked", false, true, {}},
                                           AutoReadCase{"closed_not_ticked", false, false, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RelayCase {
  const char* name;
  // A pointer to member lets the static table name a button before any window exists; each test
  // applies it to its own window.
  QPushButton* TfrmRTUTest::*button;
  int workMode;
  Events expected;
};
void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

class RelayButtonTest : public WindowTest, public ::testing::WithParamInterface<RelayCase> {};

// Mode 0 sends the relay frame alone. From -1 or 1 the mode frame, the pause and the pump come
// first, and WorkMode ends at 0 in every case.
TEST_P(RelayButtonTest, SendsItsRelayFrameAfterModbusModeWhenNeeded) {
  openPort();
  window.traffic().WorkMode = GetParam().workMode;
  click(window.*GetParam().button);
  EXPECT_EQ(trace.events, GetParam().expected);
  EXPECT_EQ(window.traffic().WorkMode, 0);
  EXPECT_TRUE(errors.empty());
}

// The frames use function 0x10 to write one register: relays 1 to 4 are registers 0x14 to 0x17,
// and the value is 00 01 for on and 00 00 for off. Relay 2 on is thus 01 10, 00 15, 00 01, 02, 00
// 01 and the CRC 65 55.
INSTANTIATE_TEST_SUITE_P(
    Buttons, RelayButtonTest,
    ::testing::Values(RelayCase{"relay1_on", &TfrmRTUTest::Button3, 0, {"write 01 10 00 14 00 01 02 00 01 64 84"}},
                      RelayCase{"relay1_off", &TfrmRTUTest::Button4, 0, {"write 01 10 00 14 00 01 02 00 00 A5 44"}},
                      RelayCase{"relay2_on", &TfrmRTUTest::Button5, 0, {"write 01 10 00 15 00 01 02 00 01 65 55"}},
                      RelayCase{"relay2_off", &TfrmRTUTest::Button6, 0, {"write 01 10 00 15 00 01 02 00 00 A4 95"}},
                      RelayCase{"relay3_on", &TfrmRTUTest::Button7, 0, {"write 01 10 00 16 00 01 02 00 01 65 66"}},
                      RelayCase{"relay3_off", &TfrmRTUTest::Button8, 0, {"write 01 10 00 16 00 01 02 00 00 A4 A6"}},
                      RelayCase{"relay4_on", &TfrmRTUTest::Button9, 0, {"write 01 10 00 17 00 01 02 00 01 64 B7"}},
                      RelayCase{"relay4_off", &TfrmRTUTest::Button10, 0, {"write 01 10 00 17 00 01 02 00 00 A5 77"}},
                      RelayCase{"relay2_on_with_no_mode_yet",
                                &TfrmRTUTest::Button5,
                                -1,
                                {"write " + kModeZero, "sleep 500", "pump", "write 01 10 00 15 00 01 02 00 01 65 55"}},
                      RelayCase{"relay4_off_from_data_centre_mode",
                                &TfrmRTUTest::Button10,
                                1,
                                {"write " + kModeZero, "sleep 500", "pump", "write 01 10 00 17 00 01 02 00 00 A5 77"}}),
    [](const auto& info) { return std::string(info.param.name); });

using RelayTest = WindowTest;

TEST_F(RelayTest, AddressIsTakenAfterTheModeSwitch) {
  openPort();
  // openPort() leaves the window in mode 0, so the mode is unset here to force the switch and,
  // with it, the pump.
  window.traffic().WorkMode = -1;
  // Stands for an operator who confirms address 2 during the mode switch. The relay frame must be
  // built after the pump; built earlier, it would still carry slave 1.
  pump.duringPump = [this] {
    window.edmodaddr->setText("2");
    click(window.Button2);
  };
  click(window.Button3);
  ASSERT_EQ(link.writes.size(), 2U);
  EXPECT_EQ(link.writes[1], BuildRelayWriteRequest(2, 1, true));
}

TEST_F(RelayTest, RockerToggledByTheOperatorSendsOneWriteForItsNewState) {
  openPort();
  click(window.iSwitchRocker2);
  EXPECT_TRUE(window.iSwitchRocker2->Active());
  EXPECT_EQ(trace.events, (Events{"write 01 10 00 15 00 01 02 00 01 65 55"}));

  // Clearing the trace limits the second check to the second toggle, so a duplicate or late write
  // cannot hide behind the first.
  trace.events.clear();
  click(window.iSwitchRocker2);
  EXPECT_FALSE(window.iSwitchRocker2->Active());
  EXPECT_EQ(trace.events, (Events{"write 01 10 00 15 00 01 02 00 00 A4 95"}));
}

TEST_F(RelayTest, SpaceOnAFocusedRockerTogglesItAndSendsTheCommand) {
  openPort();
  window.show();
  window.iSwitchRocker4->setFocus();
  // Press and release are both sent straight to the rocker, so the test does not depend on the
  // window system delivering keys.
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  QCoreApplication::sendEvent(window.iSwitchRocker4, &down);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
  QCoreApplication::sendEvent(window.iSwitchRocker4, &up);
  EXPECT_TRUE(window.iSwitchRocker4->Active());
  EXPECT_EQ(trace.events, (Events{"write 01 10 00 17 00 01 02 00 01 64 B7"}));
}

// A failed command does not flip the rocker back: its position shows what the operator chose, not
// a confirmed relay state.
TEST_F(RelayTest, RockerToggledWithPortClosedKeepsItsPositionAndShowsTheError) {
  click(window.iSwitchRocker1);
  EXPECT_TRUE(window.iSwitchRocker1->Active());
  EXPECT_EQ(errors, (Events{"Device not opened."}));
  EXPECT_TRUE(logLines().empty());
}

struct ClosedPortCase {
  const char* name;
  QPushButton* TfrmRTUTest::*button;
  int workModeAfter;
};
void PrintTo(const ClosedPortCase& c, std::ostream* os) { *os << c.name; }

class ClosedPortTest : public WindowTest, public ::testing::WithParamInterface<ClosedPortCase> {};

// The port was never opened, so the first write throws, which skips the log line and the pause.
// WorkMode shows how far each command got: the new mode is stored even though its frame failed,
// while a read leaves it at -1.
TEST_P(ClosedPortTest, CommandShowsDeviceNotOpenedAndLogsNothing) {
  click(window.*GetParam().button);
  EXPECT_EQ(errors, (Events{"Device not opened."}));
  EXPECT_TRUE(logLines().empty());
  EXPECT_TRUE(link.writes.empty());
  EXPECT_TRUE(clock.sleeps.empty()) << "a frame that failed is not followed by the pause";
  EXPECT_EQ(window.traffic().WorkMode, GetParam().workModeAfter);
}

INSTANTIATE_TEST_SUITE_P(Commands, ClosedPortTest,
                         ::testing::Values(ClosedPortCase{"read", &TfrmRTUTest::BitBtn1, -1},
                                           ClosedPortCase{"relay_sets_modbus_mode", &TfrmRTUTest::Button3, 0},
                                           ClosedPortCase{"data_centre_sets_mode_1", &TfrmRTUTest::Button11, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

using DataCentreTest = WindowTest;

// An empty text still causes a write of zero bytes. hexOf gives an empty string for it, so the
// trace entry is "write " with its blank, and the log gains a second send line.
TEST_F(DataCentreTest, EmptyTextLogsASendLineWithoutBytesAfterTheModeFrame) {
  openPort();
  click(window.Button11);
  EXPECT_EQ(logLines(), (Events{sendLine(kModeOne + " "), sendLine("")}));
  EXPECT_EQ(trace.events, (Events{"write " + kModeOne, "sleep 500", "pump", "write "}));
  EXPECT_EQ(window.traffic().WorkMode, 1);
}

// Five characters give exactly five bytes, including the final blank as 20; no CRC or header is
// added.
TEST_F(DataCentreTest, TextGoesOutAsTypedWithoutFramingOnceInMode1) {
  openPort();
  window.traffic().WorkMode = 1;
  window.Edit2->setText("AT+1 ");
  click(window.Button11);
  EXPECT_EQ(link.writes, (std::vector<Bytes>{fromHex("41 54 2B 31 20")}));
}

// Unlike a relay command, a read does not return to mode 0, so the only event is the request
// itself.
TEST_F(DataCentreTest, ReadsAfterwardsGoOutWithoutASwitchBack) {
  openPort();
  click(window.Button11);
  trace.events.clear();
  click(window.BitBtn1);
  EXPECT_EQ(trace.events, (Events{"write " + kReadSlave1}));
  EXPECT_EQ(window.traffic().WorkMode, 1);
}

struct AddressCase {
  const char* name;
  const char* text;
  std::uint8_t addressByte;  // the first byte of the next read request
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class AddressTest : public WindowTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressTest, ConfirmTakesAGoodTextAndIgnoresABadOne) {
  openPort();
  // Confirming 5 first separates a rejected text from the default: a rejected one leaves 0x05 in
  // the request, not the initial 1.
  window.edmodaddr->setText("5");
  click(window.Button2);
  window.edmodaddr->setText(GetParam().text);
  click(window.Button2);
  click(window.BitBtn1);
  ASSERT_EQ(link.writes.size(), 1U);
  EXPECT_EQ(link.writes[0], BuildReadAllRequest(GetParam().addressByte));
  EXPECT_EQ(window.edmodaddr->text().toStdString(), GetParam().text) << "the field is never rewritten";
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(logLines().size(), 1U) << "a rejected text logs nothing";
}

// Leading blanks are accepted and trailing ones are not; "$" and "0x" both mark hexadecimal, so
// "$11" is 17. Out-of-range numbers are accepted, but only their low byte goes into the frame: 256
// is 0x100 and sends 00, -1 sends FF.
INSTANTIATE_TEST_SUITE_P(
    Texts, AddressTest,
    ::testing::Values(AddressCase{"decimal", "17", 0x11}, AddressCase{"leading_blanks", "  17", 0x11},
                      AddressCase{"trailing_blank_rejected", "17 ", 0x05}, AddressCase{"dollar_hex", "$11", 0x11},
                      AddressCase{"zero_x_hex", "0x11", 0x11}, AddressCase{"minus_one_wraps", "-1", 0xFF},
                      AddressCase{"256_wraps_to_0", "256", 0x00}, AddressCase{"empty_rejected", "", 0x05},
                      AddressCase{"letters_rejected", "abc", 0x05}),
    [](const auto& info) { return std::string(info.param.name); });

// Being a TEST_F on the parameterized fixture, this runs once and has no parameter, so it must not
// call GetParam(). Both a read and a relay command are tried, since both put the address in their
// first byte.
TEST_F(AddressTest, TypedTextWithoutConfirmChangesNothing) {
  openPort();
  window.edmodaddr->setText("9");
  click(window.BitBtn1);
  click(window.Button3);
  EXPECT_EQ(window.SlaveAddress, 1);
  EXPECT_EQ(trace.events, (Events{"write " + kReadSlave1, "write 01 10 00 14 00 01 02 00 01 64 84"}));
}

}  // namespace
}  // namespace kqt::test
