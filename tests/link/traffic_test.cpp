/*
 * Drives Traffic against a fake link, clock, view and pump, and checks what it sends, logs,
 * decodes and reports. The fakes write into one shared trace, so a test can check the order of
 * steps across them as well as the results. The first half covers opening, the working mode,
 * sending and the receive poll, which pauses 60 ms to let the rest of an answer arrive. The second
 * half covers links that gather by frame: takeArrivedFrames takes whole frames when a notice
 * comes, and receivePoll deals with what is left, such as incomplete frames and floods. Time moves
 * when the fake clock sleeps or is advanced, so the time stamps in the expected lines are exact.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "link/traffic.h"
#include "protocol/envelope.h"
#include "protocol/frames.h"
#include "protocol/hextext.h"
#include "tests/support/eventtrace.h"
#include "tests/support/fakeclock.h"
#include "tests/support/fakelink.h"
#include "tests/support/hexbytes.h"
#include "tests/support/recordingview.h"
#include "tests/support/unitframes.h"

namespace kqt {
namespace {

using test::followedBy;
using test::fromHex;
using test::slice;
using test::withCrc;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// The working-mode frames on the wire: AA 55, length, E0 50, mode, 01, sum of the eight before.
const char* const kMode0Hex = "AA 55 00 05 E0 50 00 01 35";
// The last byte is the low byte of the sum: the eight bytes add up to 0x236, which leaves 36. With
// mode 0 the sum is one less, hence 35 in the frame above.
const char* const kMode1Hex = "AA 55 00 05 E0 50 01 01 36";
// A Modbus RTU request to slave 1: function 03, start at register 0, 0x18 = 24 registers, then the
// CRC with its low byte first.
const char* const kReadAllHex = "01 03 00 00 00 18 45 C0";

// Joins Traffic to its fakes. Members are built in the order written, so the trace must come
// first, since the fakes take its address, and traffic last, since it is given the fakes.
class TrafficTest : public ::testing::Test {
 protected:
  test::EventTrace trace;
  test::FakeClock clock{&trace};
  test::FakeLink link{&trace, &clock};
  test::RecordingView view{&trace};
  test::FakePump pump{&trace};
  Traffic traffic{link, view, clock, pump};

  // Opens the port and wipes the traces of the opening, so a test sees just its own events. The
  // clock is not set back: the 500 ms pause after the mode frame leaves it at 10:00:00.500, which
  // is where later time stamps start. The statuses and the list of openings also stay.
  void openWithDefaults() {
    traffic.openPort("COM1", "9600", "8N1");
    trace.events.clear();
    view.logs.clear();
    link.writes.clear();
    clock.sleeps.clear();
  }
};

TEST_F(TrafficTest, DefaultOpeningReportsAndSendsModeZeroThenPausesThenPumps) {
  traffic.openPort("COM1", "9600", "8N1");

  // The status comes before the mode frame, so the operator sees the port open even if that frame
  // then fails. The send line bears 10:00:00.000 because it is logged before the 500 ms pause.
  EXPECT_THAT(trace.events,
              ElementsAre("open COM1", "status COM1打开成功,BaudRate=9600,参数=8N1", std::string("write ") + kMode0Hex,
                          std::string("log 2026-12-15 10:00:00.000 发送：") + kMode0Hex + " ", "sleep 500", "pump"));
  EXPECT_EQ(traffic.WorkMode, 0);
  ASSERT_EQ(link.openings.size(), 1u);
  EXPECT_EQ(link.openings[0].BaudValue(), 9600u);
  EXPECT_EQ(link.openings[0].DataControl.Parity, TParity::paNone);
}

// The texts stand as typed; where the line runs otherwise, the status says at what.
TEST_F(TrafficTest, StatusShowsTheTextsAsTypedAndWhatTheLineRunsAt) {
  // Both texts miss on purpose: the blank after 4800 makes the rate unknown, so 9600 is used, and
  // the small n sets no parity, so the fresh link's none stays.
  traffic.openPort("COM2", "4800 ", "8n1");

  EXPECT_THAT(view.statuses, ElementsAre("COM2打开成功,BaudRate=4800 （实为9600）,参数=8n1（实为8N1）"));
  ASSERT_EQ(link.openings.size(), 1u);
  EXPECT_EQ(link.openings[0].BaudValue(), 9600u);
}

struct OpenedStatusCase {
  const char* name;
  std::string baud;
  std::string format;
  // The full status line; a part in parentheses is expected just where the typed text and the line
  // disagree.
  std::string status;
};
void PrintTo(const OpenedStatusCase& c, std::ostream* os) { *os << c.name; }

class OpenedStatus : public TrafficTest, public ::testing::WithParamInterface<OpenedStatusCase> {};

// The status keeps the texts as typed, byte for byte where the line runs as they say.
TEST_P(OpenedStatus, SaysWhatTheLineRunsAtWhereTheTextDoesNot) {
  const OpenedStatusCase& c = GetParam();
  // As an opening at 7O2 left them: what a text does not set stays.
  link.Settings().DataControl = {TDataBits::db7, TParity::paOdd, TStopBits::sb2};
  // The format is applied on top of 7O2, so "4N1" keeps the 7 data bits and gives 7N1, and "8E"
  // keeps the 2 stop bits and gives 8E2.
  traffic.openPort("COM3", c.baud, c.format);
  EXPECT_THAT(view.statuses, ElementsAre(c.status));
}

// The rate and the format are judged apart: one may carry the note while the other does not, and
// the last row has both. An unknown rate does not keep the earlier one but becomes 9600.
INSTANTIATE_TEST_SUITE_P(
    Texts, OpenedStatus,
    ::testing::Values(OpenedStatusCase{"listed_9600_8N1", "9600", "8N1", "COM3打开成功,BaudRate=9600,参数=8N1"},
                      OpenedStatusCase{"typed_33600_custom", "33600", "7E2", "COM3打开成功,BaudRate=33600,参数=7E2"},
                      OpenedStatusCase{"unknown_56000", "56000", "8N1",
                                       "COM3打开成功,BaudRate=56000（实为9600）,参数=8N1"},
                      OpenedStatusCase{"known_to_the_enumeration_110", "110", "8N1",
                                       "COM3打开成功,BaudRate=110（实为9600）,参数=8N1"},
                      OpenedStatusCase{"empty_rate", "", "8N1", "COM3打开成功,BaudRate=（实为9600）,参数=8N1"},
                      OpenedStatusCase{"four_data_bits_keep_the_previous", "9600", "4N1",
                                       "COM3打开成功,BaudRate=9600,参数=4N1（实为7N1）"},
                      OpenedStatusCase{"mark_parity_keeps_the_previous", "9600", "8M1",
                                       "COM3打开成功,BaudRate=9600,参数=8M1（实为8O1）"},
                      OpenedStatusCase{"two_characters_keep_the_stop_bits", "9600", "8E",
                                       "COM3打开成功,BaudRate=9600,参数=8E（实为8E2）"},
                      OpenedStatusCase{"characters_after_the_third", "9600", "8N1X",
                                       "COM3打开成功,BaudRate=9600,参数=8N1X（实为8N1）"},
                      OpenedStatusCase{"both_unknown", "14400 ", "9X3",
                                       "COM3打开成功,BaudRate=14400 （实为9600）,参数=9X3（实为7O2）"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrafficTest, ReopeningClosesFirstAndSendsModeZeroAgain) {
  traffic.openPort("COM1", "9600", "8N1");
  traffic.openPort("COM1", "115200", "8E1");

  // Two openings but one close, because the first finds the port closed already.
  EXPECT_EQ(std::count(trace.events.begin(), trace.events.end(), "close"), 1);
  // The mode was 0 before the second opening, and a plain switch to mode 0 would then send
  // nothing. The frame goes out again because opening first forgets the mode.
  EXPECT_THAT(link.writes, ElementsAre(fromHex(kMode0Hex), fromHex(kMode0Hex)));
  EXPECT_EQ(view.logs.size(), 2u);
  EXPECT_THAT(view.statuses,
              ElementsAre("COM1打开成功,BaudRate=9600,参数=8N1", "COM1打开成功,BaudRate=115200,参数=8E1"));
  ASSERT_EQ(link.openings.size(), 2u);
  EXPECT_EQ(link.openings[1].BaudValue(), 115200u);
  EXPECT_EQ(link.openings[1].DataControl.Parity, TParity::paEven);
  EXPECT_TRUE(link.IsOpen());
}

TEST_F(TrafficTest, ReopeningResetsDataCentreModeSoModeZeroGoesOut) {
  traffic.openPort("COM1", "9600", "8N1");
  // Puts the unit in mode 1, so the opening below has another mode to forget.
  traffic.EnterDataCenterMode();
  ASSERT_EQ(traffic.WorkMode, 1);
  link.writes.clear();

  traffic.openPort("COM1", "9600", "8N1");

  EXPECT_THAT(link.writes, ElementsAre(fromHex(kMode0Hex)));
  EXPECT_EQ(traffic.WorkMode, 0);
}

struct FailedOpenCase {
  const char* name;
  std::string port;
  std::string format;
  bool deviceFails;     // the link throws from OpenPort
  bool opensButClosed;  // OpenPort returns normally, the port stays closed
  std::string status;
  // False for the empty format alone, which is refused before the link's OpenPort is called.
  bool openCalled;
};
void PrintTo(const FailedOpenCase& c, std::ostream* os) { *os << c.name; }

class FailedOpening : public TrafficTest, public ::testing::WithParamInterface<FailedOpenCase> {};

// The four ways to fail must look alike from outside: one status with the typed name, no frame, no
// log line, no pause and no pump. An empty name leaves the status with just "打开失败".
TEST_P(FailedOpening, ShowsNameAndFailureAndSendsNothing) {
  const FailedOpenCase& c = GetParam();
  if (c.deviceFails) link.openError = EDeviceError("Unable to open port.");
  link.openSucceeds = !c.opensButClosed;

  traffic.openPort(c.port, "9600", c.format);

  EXPECT_THAT(view.statuses, ElementsAre(c.status));
  // The fake records an opening even when it then throws, so this tells a refusal by the link from
  // one made before the link was asked.
  EXPECT_EQ(link.openings.size(), c.openCalled ? 1u : 0u);
  EXPECT_FALSE(link.IsOpen());
  EXPECT_THAT(link.writes, IsEmpty());
  EXPECT_THAT(view.logs, IsEmpty());
  EXPECT_THAT(clock.sleeps, IsEmpty());
  EXPECT_EQ(pump.count, 0);
  // -1 means that no mode has been set; after a failed opening the next mode switch therefore has
  // a frame to send.
  EXPECT_EQ(traffic.WorkMode, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedOpening,
    ::testing::Values(FailedOpenCase{"no_such_port", "COM9", "8N1", true, false, "COM9打开失败", true},
                      FailedOpenCase{"empty_name", "", "8N1", true, false, "打开失败", true},
                      FailedOpenCase{"empty_format_text", "COM1", "", false, false, "COM1打开失败", false},
                      FailedOpenCase{"returns_but_not_open", "COM1", "8N1", false, true, "COM1打开失败", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrafficTest, FailedReopeningLeavesThePortClosedAndModeUnset) {
  traffic.openPort("COM1", "9600", "8N1");
  // Set after the first opening, so the port is open and in mode 0 when the second one fails.
  // Neither the open port nor the mode may survive.
  link.openError = EDeviceError("Unable to open port.");

  traffic.openPort("COM1", "9600", "8N1");

  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(traffic.WorkMode, -1);
  EXPECT_EQ(view.statuses.back(), "COM1打开失败");
}

TEST_F(TrafficTest, ModeFrameFailingRightAfterOpeningReportsFailureWithPortOpen) {
  link.writeError = EDeviceError("Unable to write to port. (errno 5: Input/output error)");

  traffic.openPort("COM1", "9600", "8N1");

  // The opening succeeded and was reported before the write failed, so both statuses appear. The
  // fake keeps the port open on this error, which is why there is no "已断开" between them.
  EXPECT_THAT(view.statuses, ElementsAre("COM1打开成功,BaudRate=9600,参数=8N1", "COM1打开失败"));
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(traffic.WorkMode, 0) << "the mode is recorded before the frame goes out";
  EXPECT_THAT(view.logs, IsEmpty());
  EXPECT_THAT(clock.sleeps, IsEmpty());
  EXPECT_EQ(pump.count, 0);
}

struct ModeCase {
  const char* name;
  // The mode held before the switch: -1 for none, 0 for Modbus, 1 for data centre.
  int before;
  bool dataCentre;       // EnterDataCenterMode rather than EnterModbusMode
  const char* frameHex;  // nullptr: nothing goes out
  int after;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ModeSwitch : public TrafficTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeSwitch, SendsOnlyWhenTheModeDiffers) {
  const ModeCase& c = GetParam();
  openWithDefaults();
  // Written straight to the field, so the starting mode is in place without a frame or a log line
  // of its own.
  traffic.WorkMode = c.before;

  if (c.dataCentre) {
    traffic.EnterDataCenterMode();
  } else {
    traffic.EnterModbusMode();
  }

  EXPECT_EQ(traffic.WorkMode, c.after);
  if (c.frameHex == nullptr) {
    EXPECT_THAT(trace.events, IsEmpty());
  } else {
    // Stamped .500, the time at which the opening's pause ended; the new 500 ms pause comes after
    // the log line.
    EXPECT_THAT(trace.events,
                ElementsAre(std::string("write ") + c.frameHex,
                            std::string("log 2026-12-15 10:00:00.500 发送：") + c.frameHex + " ", "sleep 500", "pump"));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ModeSwitch,
                         ::testing::Values(ModeCase{"modbus_from_none", -1, false, kMode0Hex, 0},
                                           ModeCase{"modbus_when_already_modbus", 0, false, nullptr, 0},
                                           ModeCase{"modbus_from_data_centre", 1, false, kMode0Hex, 0},
                                           ModeCase{"data_centre_from_none", -1, true, kMode1Hex, 1},
                                           ModeCase{"data_centre_from_modbus", 0, true, kMode1Hex, 1},
                                           ModeCase{"data_centre_when_already_data_centre", 1, true, nullptr, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrafficTest, ModeSwitchOnClosedPortRaisesButKeepsTheNewMode) {
  try {
    // The port was never opened, so the write inside the switch throws.
    traffic.EnterModbusMode();
    FAIL() << "expected Device not opened.";
  } catch (const EDeviceError& e) {
    EXPECT_STREQ(e.what(), "Device not opened.");
  }
  // The mode is stored before the frame is sent, so the failure does not undo it. The next opening
  // resets it and sends the frame again.
  EXPECT_EQ(traffic.WorkMode, 0);
  EXPECT_THAT(view.logs, IsEmpty());
  EXPECT_THAT(clock.sleeps, IsEmpty());
  EXPECT_EQ(pump.count, 0);
}

TEST_F(TrafficTest, SendOnClosedPortRaisesAndLogsNothing) {
  try {
    traffic.SendFrame(fromHex(kReadAllHex));
    FAIL() << "expected Device not opened.";
  } catch (const EDeviceError& e) {
    EXPECT_STREQ(e.what(), "Device not opened.");
  }
  EXPECT_THAT(view.logs, IsEmpty());
}

TEST_F(TrafficTest, SendLogsTheWholeFrameWithTheTimeOfSending) {
  openWithDefaults();
  // The clock stands at 500 ms after the opening, so the line is stamped 500 + 1234 = 1734 ms,
  // that is 10:00:01.734.
  clock.advance(1234ms);
  const Bytes frame = fromHex("01 10 00 14 00 01 02 00 01 00 00");

  traffic.SendFrame(frame);

  EXPECT_THAT(link.writes, ElementsAre(frame));
  EXPECT_THAT(view.logs, ElementsAre("2026-12-15 10:00:01.734 发送：01 10 00 14 00 01 02 00 01 00 00 "));
}

// Guards against treating the bytes as a C string, where the first zero would end both the frame
// and the log line.
TEST_F(TrafficTest, ZeroBytesAreSentAndLoggedLikeAnyOther) {
  openWithDefaults();
  traffic.SendFrame(fromHex("00 00 01 00"));
  EXPECT_THAT(link.writes, ElementsAre(fromHex("00 00 01 00")));
  EXPECT_THAT(view.logs, ElementsAre("2026-12-15 10:00:00.500 发送：00 00 01 00 "));
}

TEST_F(TrafficTest, WriteThatGaveUpRaisesAndLogsNothing) {
  openWithDefaults();
  link.writeError = EDeviceError(kWriteTimedOut);

  try {
    traffic.SendFrame(fromHex(kReadAllHex));
    FAIL() << "expected Write timed out.";
  } catch (const EDeviceError& e) {
    EXPECT_STREQ(e.what(), "Write timed out.");
  }
  // The send line is written after the write has succeeded, so the log does not claim a frame that
  // never went out.
  EXPECT_THAT(view.logs, IsEmpty());
}

TEST_F(TrafficTest, DeviceFailureDuringSendPassesToTheCaller) {
  openWithDefaults();
  link.writeError = EDeviceError("Unable to write to port. (errno 5: Input/output error)");

  EXPECT_THROW(traffic.SendFrame(fromHex(kReadAllHex)), EDeviceError);
  EXPECT_THAT(view.logs, IsEmpty());
}

TEST_F(TrafficTest, PollWithPortClosedDoesNotRead) {
  link.arrive(fromHex("01 02 03"));
  traffic.receivePoll();
  // The bytes are waiting in the fake, so a poll that missed the check for an open port would show
  // up as a read.
  EXPECT_EQ(link.readCount, 0);
  EXPECT_THAT(view.logs, IsEmpty());
}

// The pause follows a first read that found something. An idle tick must not cost 60 ms, nor leave
// an empty line in the log.
TEST_F(TrafficTest, PollThatFindsNothingReadsOnceAndDoesNotPause) {
  openWithDefaults();
  traffic.receivePoll();
  EXPECT_EQ(link.readCount, 1);
  EXPECT_THAT(trace.events, ElementsAre("read nothing"));
  EXPECT_THAT(clock.sleeps, IsEmpty());
  EXPECT_THAT(view.decoded, IsEmpty());
}

struct PollCase {
  const char* name;
  const char* queuedHex;       // there when the tick looks
  const char* duringPauseHex;  // arrives within the 60 ms pause ("" for nothing)
  bool logged;
  // True from 11 bytes up. Ten bytes or fewer are logged but do not reach the decoder.
  bool decoded;
};
void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

class PollTick : public TrafficTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollTick, LogsAndDecodesByContentAndLength) {
  const PollCase& c = GetParam();
  openWithDefaults();
  link.arrive(fromHex(c.queuedHex));
  // Due exactly when the pause ends. The second read runs at that same moment and must still take
  // these bytes; the test with 61 ms covers the other side of the limit.
  link.arriveAt(clock.now() + 60ms, fromHex(c.duringPauseHex));
  // The two texts are joined with no blank between them, so they are parsed and written out again
  // to get the even spacing that the log uses.
  const std::string allHex = test::hexOf(fromHex(std::string(c.queuedHex) + c.duringPauseHex));

  traffic.receivePoll();

  EXPECT_THAT(clock.sleeps, ElementsAre(60ms));
  // One read before the pause and one after it, also when nothing more arrived in between.
  EXPECT_EQ(link.readCount, 2);
  if (c.logged) {
    EXPECT_THAT(view.logs, ElementsAre("2026-12-15 10:00:00.560 接收：" + allHex + " "));
  } else {
    EXPECT_THAT(view.logs, IsEmpty());
  }
  if (c.decoded) {
    EXPECT_THAT(view.decoded, ElementsAre(fromHex(allHex)));
  } else {
    EXPECT_THAT(view.decoded, IsEmpty());
  }
}

// The rows with ten and eleven bytes mark the decoding limit. The length counts after the pause: 7
// bytes and then 4 more make 11 and are decoded, though neither part would be alone. Bytes up to
// 0x20 count like any other, so a piece of nothing but control bytes is still logged.
INSTANTIATE_TEST_SUITE_P(
    Table, PollTick,
    ::testing::Values(
        PollCase{"lone_zero_byte_logged", "00", "", true, false},
        PollCase{"only_bytes_up_to_0x20_short_logged", "20 0D 0A 00 01", "", true, false},
        PollCase{"eleven_bytes_up_to_0x20_logged_and_decoded", "00 01 02 03 04 05 06 07 08 09 20", "", true, true},
        PollCase{"one_byte_above_0x20", "21", "", true, false},
        PollCase{"ten_bytes_logged_not_decoded", "01 03 14 00 00 00 00 00 00 FF", "", true, false},
        PollCase{"eleven_bytes_logged_and_decoded", "01 03 14 00 00 00 00 00 00 FF 41", "", true, true},
        PollCase{"relay_1_answer_logged", "01 10 00 14 00 01 41 CD", "", true, false},
        PollCase{"relay_2_answer_of_bytes_up_to_0x20_logged", "01 10 00 15 00 01 10 0D", "", true, false},
        PollCase{"relay_3_answer_logged", "01 10 00 16 00 01 E0 0D", "", true, false},
        PollCase{"relay_4_answer_logged", "01 10 00 17 00 01 B1 CD", "", true, false},
        PollCase{"control_bytes_around_text_kept_in_line", "00 0D 41 42 0A", "", true, false},
        PollCase{"rest_arrives_during_pause_joins_line", "01 03 30", "00 00 00 00 00 00 00 00 41 00", true, true},
        PollCase{"seven_plus_four_during_pause_decoded_together", "01 03 30 41 20 00 00", "00 00 00 00", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A short piece that is a whole frame but not this slave's echo gets a line saying what it is,
// after its receive line; it never reaches the decoder.
struct NoteCase {
  const char* name;
  const char* pieceHex;
  // The address that the view reports as the selected slave; whether a frame is foreign is judged
  // against it.
  std::int32_t slave;
  const char* note;  // "" for none
};
void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class ShortPieceNote : public TrafficTest, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(ShortPieceNote, FollowsTheReceiveLine) {
  const NoteCase& c = GetParam();
  view.address = c.slave;
  openWithDefaults();
  link.arrive(fromHex(c.pieceHex));

  traffic.receivePoll();

  std::vector<std::string> expected{"2026-12-15 10:00:00.560 接收：" + std::string(c.pieceHex) + " "};
  // The note is a log line of its own without a time stamp, so an empty note means that exactly
  // one line is expected.
  if (*c.note != '\0') expected.emplace_back(c.note);
  EXPECT_EQ(view.logs, expected);
  EXPECT_THAT(view.decoded, IsEmpty());
}

// The same relay echo from address 05 gets a note while slave 1 is selected and none while slave 5
// is. The noise row changes its last byte from 49 to 4A, so the CRC no longer fits and the piece
// is not taken for a frame from another slave.
INSTANTIATE_TEST_SUITE_P(Table, ShortPieceNote,
                         ::testing::Values(NoteCase{"exception_02_of_this_slave", "01 83 02 C0 F1", 1,
                                                    "异常应答：功能03 异常码02（非法数据地址）"},
                                           NoteCase{"exception_of_another_slave", "05 83 02 81 30", 1,
                                                    "非本站应答：地址05 功能83"},
                                           NoteCase{"relay_echo_of_another_slave", "05 10 00 14 00 01 40 49", 1,
                                                    "非本站应答：地址05 功能10"},
                                           NoteCase{"relay_echo_of_this_slave", "05 10 00 14 00 01 40 49", 5, ""},
                                           NoteCase{"noise", "05 10 00 14 00 01 40 4A", 1, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrafficTest, BytesArrivingAfterThePauseGoToTheNextTick) {
  openWithDefaults();
  const Bytes first = fromHex("01 03 30 41 A0 00 00 41 A0 00 00 41");
  const Bytes second = fromHex("A0 00 00 41 A0 00 00 41 A0 00 00 00");
  link.arrive(first);
  // One millisecond after the pause ends, so the first tick's second read cannot see these bytes.
  link.arriveAt(clock.now() + 61ms, second);

  traffic.receivePoll();
  clock.advance(140ms);
  traffic.receivePoll();

  // The first tick ends at .560. Advancing by 140 ms gives .700, and the second tick's own pause
  // brings its line to .760.
  EXPECT_THAT(view.logs, ElementsAre("2026-12-15 10:00:00.560 接收：" + test::hexOf(first) + " ",
                                     "2026-12-15 10:00:00.760 接收：" + test::hexOf(second) + " "));
  EXPECT_THAT(view.decoded, ElementsAre(first, second));
}

TEST_F(TrafficTest, SeveralAnswersQueuedTogetherMakeOneLine) {
  openWithDefaults();
  link.arrive(fromHex("01 10 00 14 00 01 41 CD"));
  link.arrive(fromHex("01 10 00 16 00 01 E0 0D"));

  traffic.receivePoll();

  EXPECT_THAT(view.logs, ElementsAre("2026-12-15 10:00:00.560 接收：01 10 00 14 00 01 41 CD 01 10 00 16 00 01 E0 0D "));
  // Alone, each echo has 8 bytes and would not be decoded. Together they make 16 and pass the
  // limit, and the decoder gets them as one piece.
  EXPECT_THAT(view.decoded, ElementsAre(fromHex("01 10 00 14 00 01 41 CD 01 10 00 16 00 01 E0 0D")));
}

TEST_F(TrafficTest, PollOrderIsReadPauseReadLogDecode) {
  openWithDefaults();
  link.arrive(fromHex("01 03 30 41 A0 00 00 41 A0 00 00"));
  link.arriveAt(clock.now() + 60ms, fromHex("41"));

  traffic.receivePoll();

  // The log line comes before the decoding, and both get the joined 12 bytes rather than the two
  // reads.
  EXPECT_THAT(trace.events, ElementsAre("read 01 03 30 41 A0 00 00 41 A0 00 00", "sleep 60", "read 41",
                                        "log 2026-12-15 10:00:00.560 接收：01 03 30 41 A0 00 00 41 A0 00 00 41 ",
                                        "decode 01 03 30 41 A0 00 00 41 A0 00 00 41"));
}

TEST_F(TrafficTest, ReadFailurePassesToTheCallerAndLogsNothing) {
  openWithDefaults();
  link.arrive(fromHex("01 03"));
  link.readError = EDeviceError("Unable to read from port. (errno 5: Input/output error)");

  try {
    traffic.receivePoll();
    FAIL() << "expected the read error";
  } catch (const EDeviceError& e) {
    EXPECT_STREQ(e.what(), "Unable to read from port. (errno 5: Input/output error)");
  }
  EXPECT_THAT(view.logs, IsEmpty());
  // The first read throws, so the tick ends before its pause.
  EXPECT_THAT(clock.sleeps, IsEmpty());
}

// A read or write that fails and leaves the port closed (the serial component gives up a lost
// device, or a line that stopped taking bytes) says so in the status: the port name of the last
// opening, then "已断开". A failure that leaves the port open changes no status.
struct LostPortCase {
  const char* name;
  // Decides what the status must be afterwards; the error text may be the same in both cases.
  bool closes;    // the failure leaves the port closed
  bool failRead;  // the poll's read fails rather than the read command's write
  const char* expectedError;
};
void PrintTo(const LostPortCase& c, std::ostream* os) { *os << c.name; }

class LostPort : public TrafficTest, public ::testing::WithParamInterface<LostPortCase> {};

TEST_P(LostPort, ShowsTheLastPortNameAndDisconnectedOnlyWhenThePortClosed) {
  const LostPortCase& c = GetParam();
  traffic.openPort("/dev/ttyUSB0", "115200", "8E1");
  // Clears the trace but not the statuses or the log: the last status must be the opening's when
  // the port stays open, and the opening's mode frame is the one log line counted at the end.
  trace.events.clear();
  link.errorClosesPort = c.closes;
  if (c.failRead) {
    // Bytes are queued so that the tick has something to read when the error strikes.
    link.arrive(fromHex("01 03"));
    link.readError = EDeviceError(c.expectedError);
  } else {
    link.writeError = EDeviceError(c.expectedError);
  }

  try {
    if (c.failRead) {
      traffic.receivePoll();
    } else {
      traffic.SendFrame(fromHex(kReadAllHex));
    }
    FAIL() << "expected " << c.expectedError;
  } catch (const EDeviceError& e) {
    EXPECT_STREQ(e.what(), c.expectedError);
  }

  EXPECT_EQ(link.IsOpen(), !c.closes);
  if (c.closes) {
    EXPECT_EQ(view.statuses.back(), "/dev/ttyUSB0已断开");
    // The status must be the last event, so it is already shown when the caller catches the error.
    EXPECT_EQ(trace.events.back(), "status /dev/ttyUSB0已断开") << "the status comes before the error leaves";
  } else {
    EXPECT_EQ(view.statuses.back(), "/dev/ttyUSB0打开成功,BaudRate=115200,参数=8E1");
  }
  EXPECT_EQ(view.logs.size(), 1U) << "only the mode frame of the opening";
}

// Read and write failures each appear with the port lost and with it kept. The same message stands
// in both groups, so the status has to follow the port's state and not the wording of the error.
INSTANTIATE_TEST_SUITE_P(
    Failures, LostPort,
    ::testing::Values(
        LostPortCase{"read_lost_device", true, true, "Unable to read from port. (errno 5: Input/output error)"},
        LostPortCase{"write_lost_device", true, false, "Unable to write to port. (errno 5: Input/output error)"},
        LostPortCase{"write_timed_out_and_port_given_up", true, false, "Write timed out."},
        LostPortCase{"read_error_port_still_open", false, true,
                     "Unable to read from port. (errno 5: Input/output error)"},
        LostPortCase{"write_error_port_still_open", false, false,
                     "Unable to write to port. (errno 5: Input/output error)"},
        LostPortCase{"write_timed_out_port_still_open", false, false, "Write timed out."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrafficTest, SendOnAPortAlreadyClosedChangesNoStatus) {
  openWithDefaults();
  link.writeError = EDeviceError("Unable to write to port. (errno 5: Input/output error)");
  link.errorClosesPort = true;
  // This first send loses the port and reports it; the statuses are then cleared, so any repeated
  // report would show.
  EXPECT_THROW(traffic.SendFrame(fromHex(kReadAllHex)), EDeviceError);
  ASSERT_EQ(view.statuses.back(), "COM1已断开");
  view.statuses.clear();

  EXPECT_THROW(traffic.SendFrame(fromHex(kReadAllHex)), EDeviceError) << "Device not opened.";
  EXPECT_THAT(view.statuses, IsEmpty());
  // On the closed port the poll returns quietly, where a send throws.
  traffic.receivePoll();
  EXPECT_THAT(view.statuses, IsEmpty());
}

TEST_F(TrafficTest, ModeFrameLosingThePortAtOpeningEndsInTheOpenFailure) {
  link.writeError = EDeviceError("Unable to write to port. (errno 5: Input/output error)");
  link.errorClosesPort = true;
  traffic.openPort("COM3", "9600", "8N1");
  // Three statuses in order: the opening worked, the mode frame lost the port, and the opening as
  // a whole is then reported as failed. With a port that survives the error the middle one is
  // missing.
  EXPECT_THAT(view.statuses, ElementsAre("COM3打开成功,BaudRate=9600,参数=8N1", "COM3已断开", "COM3打开失败"));
  EXPECT_FALSE(link.IsOpen());
}

TEST_F(TrafficTest, RelayCommandWhoseModeFrameLosesThePortShowsItDisconnected) {
  traffic.openPort("COM2", "9600", "8N1");
  // Switches to mode 1 first. Without it the port would already be in mode 0 and EnterModbusMode
  // would send nothing that could fail.
  traffic.EnterDataCenterMode();
  link.writeError = EDeviceError("Unable to write to port. (errno 5: Input/output error)");
  link.errorClosesPort = true;
  EXPECT_THROW(traffic.EnterModbusMode(), EDeviceError);
  EXPECT_EQ(view.statuses.back(), "COM2已断开");
}

TEST_F(TrafficTest, PumpAfterModeFrameRunsANestedTickThatLogsTheAnswer) {
  // The unit echoes the mode frame; the tick that was waiting during the pause picks it up
  // before the opening returns.
  link.onWrite = [&](const Bytes& frame) { link.arriveAt(clock.now() + 100ms, frame); };
  // Runs a receive tick from within the pump, as a waiting timer would, while openPort has not yet
  // returned.
  pump.duringPump = [&] { traffic.receivePoll(); };

  traffic.openPort("COM1", "9600", "8N1");

  // The echo arrives at 100 ms, in the middle of the 500 ms pause. The nested tick starts at .500
  // and its own pause puts the line at .560. With 9 bytes the echo is too short to be decoded.
  EXPECT_THAT(view.logs, ElementsAre(std::string("2026-12-15 10:00:00.000 发送：") + kMode0Hex + " ",
                                     std::string("2026-12-15 10:00:00.560 接收：") + kMode0Hex + " "));
  EXPECT_EQ(trace.events.back(), std::string("log 2026-12-15 10:00:00.560 接收：") + kMode0Hex + " ");
}

// ---- a link that gathers by frame: frames taken on its notice, the bounded line ---------------

// A relay's write echo: a whole frame of 8 bytes that is neither decoded nor noted.
const Bytes kEcho = fromHex("01 10 00 15 00 01 10 0D");

Bytes readAllAnswer() {
  test::Registers registers{};
  // Gives each register a value of its own, 0, 3, 6 up to 69, so lost or shifted bytes change the
  // answer.
  for (std::uint16_t r = 0; r < 24; ++r) registers[r] = static_cast<std::uint16_t>(r * 3);
  return test::readAllAnswer(1, registers);
}

Bytes repeated(const Bytes& frame, int times) {
  Bytes all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), frame.begin(), frame.end());
  return all;
}

// Bytes no frame length can be read from: function 55 has no answer length.
Bytes garbage(std::size_t size) {
  // The bytes after these two depend just on their position, so a longer garbage begins with every
  // shorter one. The expected lines rely on this when they cut the first 256 bytes out of a newly
  // built copy.
  Bytes bytes{0xAA, 0x55};
  while (bytes.size() < size) bytes.push_back(static_cast<std::uint8_t>(bytes.size() * 7));
  return bytes;
}

// Function 03 with a byte count of 255: the longest answer a length can be read from, 260 bytes.
Bytes longestAnswer() {
  // The length works out as 3 bytes of head, 255 of data and 2 of CRC, which makes 260.
  Bytes body{0x01, 0x03, 0xFF};
  for (int i = 0; i < 255; ++i) body.push_back(static_cast<std::uint8_t>(i));
  return withCrc(body);
}

// A Modbus TCP answer of 260 bytes, transaction 0 as the fake link's last request carries.
Bytes longestMbapAnswer() {
  // The length field 0xFE = 254 counts what follows it: the unit, the function, the byte count and
  // 251 data bytes. With the 6 bytes up to and including that field the frame has 260 bytes.
  Bytes frame{0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0x01, 0x04, 0xFB};
  for (int i = 0; i < 251; ++i) frame.push_back(static_cast<std::uint8_t>(i));
  return frame;
}

// What the log shows of a receive line without its time stamp.
std::string received(const Bytes& bytes) { return " 接收：" + BytesToHexText(bytes); }

// What the observer is told.
class RecordingObserver : public TrafficObserver {
 public:
  void portOpened(const PortSettings&) noexcept override {}
  void frameSent(const Bytes&) noexcept override {}
  void bytesArrived() noexcept override {}
  // Keeps a copy of each piece, so a test can compare what the observer got with what was logged
  // or decoded, which may be less.
  void dataReceived(const Bytes& data, const Answer&) noexcept override { received.push_back(data); }
  std::vector<Bytes> received;
};

// The receive routines of a link that gathers by frame (a network link).
class FrameArrival : public TrafficTest {
 protected:
  RecordingObserver observer;

  void SetUp() override { openAs(AnswerFraming::Rtu); }

  // Opens the link with the given framing and sends one read request, so that the answers in the
  // tests follow a request. The traces of both are then cleared. A test may call it again to
  // reopen with another framing.
  void openAs(AnswerFraming framing) {
    link.framing = framing;
    traffic.setObserver(&observer);
    traffic.openPort("tcp://127.0.0.1:4001", "9600", "8N1");
    // ASSERT in a helper leaves just the helper, not the test that called it.
    ASSERT_TRUE(link.IsOpen());
    traffic.SendFrame(BuildReadAllRequest(1));
    clear();
  }

  // The clock, the statuses and the recorded writes are left alone, so expected time stamps are
  // taken from the clock rather than written out.
  void clear() {
    trace.events.clear();
    view.logs.clear();
    view.decoded.clear();
    observer.received.clear();
    clock.sleeps.clear();
    link.readCount = 0;
  }

  // The log without the send and receive lines' time stamps.
  [[nodiscard]] std::vector<std::string> shownLog() const {
    std::vector<std::string> lines;
    for (const std::string& line : view.logs) {
      auto tag = line.find(" 接收：");
      if (tag == std::string::npos) tag = line.find(" 发送：");
      // A line without either tag is a note and is kept whole. In the others the cut starts at the
      // blank before the tag, which is how received() begins its text.
      lines.push_back(tag == std::string::npos ? line : line.substr(tag));
    }
    return lines;
  }
};

// ---- frames taken on the notice ---------------------------------------------------------------

TEST_F(FrameArrival, AnswerIsTakenWhenItsLastSegmentArrivesAndLoggedOnce) {
  const Bytes answer = readAllAnswer();
  // The first 20 bytes are not yet a whole frame. They must be kept in silence, so that the answer
  // comes out as one line later.
  link.arrive(slice(answer, 0, 20));
  traffic.takeArrivedFrames();
  EXPECT_THAT(view.logs, IsEmpty());
  EXPECT_THAT(view.decoded, IsEmpty());

  clock.advance(30ms);
  link.arrive(slice(answer, 20, answer.size()));
  traffic.takeArrivedFrames();
  // The stamp is the present time, with no 60 ms added: a complete frame can be recognised by its
  // length, so no pause is needed.
  EXPECT_THAT(view.logs, ElementsAre(clock.dateTimeText() + received(answer)));
  EXPECT_THAT(view.decoded, ElementsAre(answer));
  EXPECT_THAT(observer.received, ElementsAre(answer));

  // The next read's request follows the answer; the poll after it finds nothing more.
  traffic.SendFrame(BuildReadAllRequest(1));
  traffic.receivePoll();
  EXPECT_THAT(shownLog(), ElementsAre(received(answer), " 发送：01 03 00 00 00 18 45 C0 "));
  EXPECT_EQ(view.decoded.size(), 1u);
  // The full order of events. No sleep appears in it, and the last poll's read finds nothing
  // because the notice has already taken the answer.
  EXPECT_THAT(trace.events, ElementsAre("read " + test::hexOf(slice(answer, 0, 20)),
                                        "read " + test::hexOf(slice(answer, 20, answer.size())), "log " + view.logs[0],
                                        "decode " + test::hexOf(answer), "write 01 03 00 00 00 18 45 C0",
                                        "log " + view.logs[1], "read nothing"));
}

TEST_F(FrameArrival, GatewayAnswerIsTakenOnTheNotice) {
  openAs(AnswerFraming::Mbap);
  const Bytes answer = longestMbapAnswer();
  link.arrive(slice(answer, 0, 100));
  traffic.takeArrivedFrames();
  EXPECT_THAT(view.logs, IsEmpty());
  link.arrive(slice(answer, 100, answer.size()));
  traffic.takeArrivedFrames();
  EXPECT_THAT(shownLog(), ElementsAre(received(answer)));
  ASSERT_EQ(view.decoded.size(), 1u);
  // The log shows the frame as it came, but the decoder gets it in RTU form: the 7 header bytes
  // are dropped and the remaining 253 are wrapped with address 1.
  EXPECT_EQ(view.decoded[0], RtuEnvelope::Wrap(1, slice(answer, 7, answer.size())));
}

TEST_F(FrameArrival, FramesMergedInOneSegmentGetALineEach) {
  // Frames are told apart by their length and not by how they arrived. The echo gets a line but is
  // not decoded; the answer behind it is both logged and decoded.
  link.arrive(followedBy(kEcho, readAllAnswer()));
  traffic.takeArrivedFrames();
  EXPECT_THAT(shownLog(), ElementsAre(received(kEcho), received(readAllAnswer())));
  EXPECT_THAT(view.decoded, ElementsAre(readAllAnswer()));
}

// What a notice leaves: the start of a frame waits, and its timeout still counts from its first
// byte at the poll.
TEST_F(FrameArrival, IncompleteFrameWaitsForThePollsTimeout) {
  const Bytes part = slice(readAllAnswer(), 0, 30);
  link.arrive(part);
  traffic.takeArrivedFrames();
  clock.advance(999ms);
  traffic.receivePoll();
  EXPECT_THAT(view.logs, IsEmpty());
  // Completes 1000 ms since the bytes arrived. At 999 ms the poll still waited, and it must not
  // have started the count again.
  clock.advance(1ms);
  traffic.receivePoll();
  EXPECT_THAT(shownLog(), ElementsAre(received(part), "数据不完整"));
}

// Nothing may be read where the notice comes: the port is a serial port (its poll alone reads),
// closed, or inside a write or read of the link (a socket's wait hands out notices).
TEST_F(FrameArrival, NoticeOnASerialPortReadsNothing) {
  openAs(AnswerFraming::ByPause);
  link.arrive(readAllAnswer());
  traffic.takeArrivedFrames();
  EXPECT_EQ(link.readCount, 0);
  EXPECT_THAT(view.logs, IsEmpty());
}

TEST_F(FrameArrival, NoticeOnAClosedPortReadsNothing) {
  // Closes the fake by its flag alone, so nothing but the port's state can stop the read.
  link.open = false;
  traffic.takeArrivedFrames();
  EXPECT_EQ(link.readCount, 0);
}

TEST_F(FrameArrival, NoticeDuringASendTakesNothingSoTheSendLineComesFirst) {
  // Lets the answer and its notice come while the write is still running. If the notice were
  // served, the answer would be logged before the request that caused it.
  link.onWrite = [&](const Bytes&) {
    link.arrive(kEcho);
    traffic.takeArrivedFrames();
  };
  traffic.SendFrame(BuildReadAllRequest(1));
  EXPECT_EQ(link.readCount, 0);
  traffic.receivePoll();
  EXPECT_THAT(shownLog(), ElementsAre(" 发送：01 03 00 00 00 18 45 C0 ", received(kEcho)));
}

TEST_F(FrameArrival, NoticeDuringAReadTakesNothingAndTheReadTakesAll) {
  int notices = 0;
  link.duringRead = [&] {
    // The notice is raised in the first read alone; if it did lead to another read, the hook would
    // not call itself without end.
    if (notices++ == 0) traffic.takeArrivedFrames();
  };
  link.arrive(kEcho);
  traffic.takeArrivedFrames();
  // The outer read is the one counted; the notice inside it added none.
  EXPECT_EQ(link.readCount, 1);
  EXPECT_THAT(shownLog(), ElementsAre(received(kEcho)));
}

// ---- a flood ---------------------------------------------------------------------------------

// Bytes that are no frame wait for the poll, and nothing more is read for them meanwhile: the
// link's own bound holds the rest back.
TEST_F(FrameArrival, NoticeReadsNothingMoreOnceTheFrontIsNoFrame) {
  const Bytes first = garbage(1000);
  const Bytes more(4000, 0x5A);
  link.arrive(first);
  traffic.takeArrivedFrames();
  EXPECT_EQ(link.readCount, 1);
  link.arrive(more);
  // Further notices must leave the new bytes in the link. Reading them would let a flood grow the
  // buffer between two polls.
  for (int i = 0; i < 10; ++i) traffic.takeArrivedFrames();
  EXPECT_EQ(link.readCount, 1);
  EXPECT_THAT(view.logs, IsEmpty());

  traffic.receivePoll();
  EXPECT_EQ(link.readCount, 2);
  EXPECT_THAT(clock.sleeps, IsEmpty()) << "the line is full: no pause for more";
  const Bytes shown = slice(first, 0, kMostUnframedBytesLogged);
  // 1000 + 4000 bytes came and the first 256 are shown, so 5000 - 256 = 4744 are named as left
  // out.
  EXPECT_THAT(shownLog(), ElementsAre(received(shown), "只记录前256字节，其后的4744字节未记录，不解码"));
  EXPECT_THAT(view.decoded, ElementsAre(shown));
  // Those who watch the traffic count every byte that came.
  ASSERT_EQ(observer.received.size(), 1u);
  // The observer gets all 5000 bytes in one piece, while the log and the decoder are cut at 256.
  EXPECT_EQ(observer.received[0], followedBy(first, more));
}

// Notices and the poll take at most kMostFramesPerPoll frames a line each from one poll to the
// next; the poll takes the rest in one line, and the count starts afresh after it.
TEST_F(FrameArrival, NoticesAndThePollShareTheFramesBetweenTwoPolls) {
  // Eight more than the limit, so the first notice stops with eight echoes left over.
  const int sent = kMostFramesPerPoll + 8;
  link.arrive(repeated(kEcho, sent));
  traffic.takeArrivedFrames();
  EXPECT_EQ(view.logs.size(), static_cast<std::size_t>(kMostFramesPerPoll));
  link.arrive(kEcho);
  traffic.takeArrivedFrames();
  // The echo that came last stays in the link: with the limit reached, the notice does not read
  // again.
  EXPECT_EQ(link.readCount, 1);
  EXPECT_EQ(view.logs.size(), static_cast<std::size_t>(kMostFramesPerPoll));

  traffic.receivePoll();
  std::vector<std::string> log(kMostFramesPerPoll, received(kEcho));
  // The eight left over and the one that came later make nine echoes, which the poll puts on a
  // single line.
  log.push_back(received(repeated(kEcho, 9)));
  EXPECT_THAT(shownLog(), ElementsAreArray(log));

  link.arrive(kEcho);
  traffic.takeArrivedFrames();
  log.push_back(received(kEcho));
  EXPECT_THAT(shownLog(), ElementsAreArray(log));
}

// ---- the bounded line --------------------------------------------------------------------------

struct BoundCase {
  const char* name;
  AnswerFraming framing;
  Bytes arriving;
  std::chrono::milliseconds wait;  // from the arrival to the poll that takes it
  // Called in the test body, so the expected lines are built when the row runs.
  std::function<std::vector<std::string>()> log;
  // The sizes of the pieces given to the decoder, in order; empty when nothing may be decoded.
  std::vector<std::size_t> decodedSizes;
  // What the observer learns: every byte that came, a gateway's frame in the RTU envelope.
  std::size_t observed;
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class BoundedLine : public FrameArrival, public ::testing::WithParamInterface<BoundCase> {
 protected:
  // Replaces the fixture's own SetUp, so the link is opened once, with the framing of the row.
  void SetUp() override { openAs(GetParam().framing); }
};

TEST_P(BoundedLine, ShowsAtMostTheLongestFrameAndSaysWhatIsLeftOut) {
  const BoundCase& c = GetParam();
  link.arrive(c.arriving);
  traffic.receivePoll();
  // A second poll for the rows that need the timeout to pass. The first one has already taken in
  // the bytes, so the wait counts from there.
  if (c.wait > 0ms) {
    clock.advance(c.wait);
    traffic.receivePoll();
  }
  EXPECT_THAT(shownLog(), ElementsAreArray(c.log()));
  std::vector<std::size_t> decodedSizes;
  for (const Bytes& decoded : view.decoded) decodedSizes.push_back(decoded.size());
  EXPECT_EQ(decodedSizes, c.decodedSizes);
  // Adds up all pieces, because a row may deliver its bytes to the observer in one call or in
  // many.
  std::size_t observed = 0;
  for (const Bytes& data : observer.received) observed += data.size();
  EXPECT_EQ(observed, c.observed);
}

std::vector<std::string> frameCapLog() {
  const Bytes flood = repeated(kEcho, 1000);
  std::vector<std::string> log(kMostFramesPerPoll, received(kEcho));
  // What is left of the 8000 bytes once the limit's number of 8-byte echoes has had a line each.
  const std::size_t rest = flood.size() - kEcho.size() * kMostFramesPerPoll;
  // Cut from the start of the flood although the rest begins further on. The bytes repeat every 8
  // and the rest begins at a multiple of 8, so the two cuts are equal.
  log.push_back(received(slice(flood, 0, kMostUnframedBytesLogged)));
  log.push_back("只记录前256字节，其后的" + std::to_string(rest - kMostUnframedBytesLogged) + "字节未记录，不解码");
  return log;
}

// The bound of 256 applies to bytes that form no whole frame. A complete RTU or gateway frame of
// 260 bytes is shown uncut, and a serial port's piece is not bounded at all. The gateway frame
// counts as 256 for the decoder and the observer, since its RTU form has an address, 253 bytes and
// a CRC of 2.
INSTANTIATE_TEST_SUITE_P(
    Pieces, BoundedLine,
    ::testing::Values(
        BoundCase{"unframed_over_the_bound",
                  AnswerFraming::Rtu,
                  garbage(300),
                  0ms,
                  [] {
                    // 300 bytes came and 256 are shown, which leaves the 44 named in the note. The
                    // decoder gets the shown part alone.
                    return std::vector<std::string>{received(slice(garbage(300), 0, 256)),
                                                    "只记录前256字节，其后的44字节未记录，不解码"};
                  },
                  {256},
                  300},
        BoundCase{"unframed_within_the_bound",
                  AnswerFraming::Rtu,
                  garbage(256),
                  0ms,
                  [] { return std::vector<std::string>{received(garbage(256))}; },
                  {256},
                  256},
        BoundCase{"rest_after_the_frame_cap", AnswerFraming::Rtu, repeated(kEcho, 1000), 0ms, frameCapLog, {256}, 8000},
        BoundCase{"incomplete_over_the_bound",
                  AnswerFraming::Rtu,
                  slice(longestAnswer(), 0, 258),
                  1000ms,
                  [] {
                    // Two bytes short of a 260-byte answer, so the timeout ends the wait. The line
                    // is cut at 256 with 2 left out, the note on the incomplete frame comes last,
                    // and nothing is decoded.
                    return std::vector<std::string>{received(slice(longestAnswer(), 0, 256)),
                                                    "只记录前256字节，其后的2字节未记录，不解码", "数据不完整"};
                  },
                  {},
                  258},
        BoundCase{"longest_frame_is_not_cut",
                  AnswerFraming::Rtu,
                  longestAnswer(),
                  0ms,
                  [] { return std::vector<std::string>{received(longestAnswer())}; },
                  {260},
                  260},
        BoundCase{"longest_gateway_frame_is_not_cut",
                  AnswerFraming::Mbap,
                  longestMbapAnswer(),
                  0ms,
                  [] { return std::vector<std::string>{received(longestMbapAnswer())}; },
                  {256},
                  256},
        BoundCase{"gateway_garbage_over_the_bound",
                  AnswerFraming::Mbap,
                  garbage(1000),
                  0ms,
                  [] {
                    // Garbage on a gateway link is bounded in the same way: 1000 - 256 = 744 bytes
                    // are left out of the log, while the observer still counts 1000.
                    return std::vector<std::string>{received(slice(garbage(1000), 0, 256)),
                                                    "只记录前256字节，其后的744字节未记录，不解码"};
                  },
                  {256},
                  1000},
        // A serial port's piece is what came, logged whole as ever.
        BoundCase{"serial_piece_is_whole",
                  AnswerFraming::ByPause,
                  garbage(1000),
                  0ms,
                  [] { return std::vector<std::string>{received(garbage(1000))}; },
                  {1000},
                  1000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kqt
