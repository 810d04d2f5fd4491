/*
 * Checks the Windows serial link from its pure translation functions up to an open port. The first
 * groups turn port names, error codes and the operator's texts into a device path, a message and a
 * DCB, and need no hardware. The later ones drive a CommPort through open, write, polling and
 * close. Tests that need a line take its name from an environment variable and are skipped when it
 * is unset. Frames come from the protocol builders, and answers are judged by length, CRC and
 * single bytes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string>

#include "link/portsettings.h"
#include "link/seriallink.h"
#include "link/win32comm.h"
#include "link/writewait.h"
#include "protocol/frames.h"
#include "protocol/modbuscrc.h"
#include "tests/support/hexbytes.h"
#include "tests/support/wine.h"

namespace kqt::win32 {
namespace {

using test::fromHex;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The console's fixed settings, as TXComm hands them over.
DeviceConfig consoleConfig() {
  DeviceConfig config;
  config.inputQueueSize = 2048;
  config.outputQueueSize = 2048;
  // The fields run: read interval, read multiplier, read constant, write multiplier, write
  // constant, in milliseconds. By these figures the driver itself would give a write of 8 bytes 8
  // × 10 + 200 = 280 ms, but one of 65536 bytes 655560 ms.
  config.timeouts = COMMTIMEOUTS{100, 10, 200, 10, 200};
  config.xonChar = 0x11;
  config.xoffChar = 0x13;
  config.eofChar = 0x00;
  config.errorChar = 0x00;
  config.eventChar = 0x0A;
  // EV_RXFLAG is raised by the arrival of the event character, so this bit goes together with
  // eventChar above.
  config.monitorEvents = EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY;
  return config;
}

// One port name and the path expected for it. The label becomes part of the test's name, so it
// must be unique within the suite and hold only letters, digits and underscores.
struct NameCase {
  const char* name;
  std::string portName;
  std::string device;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class Win32PortName : public ::testing::TestWithParam<NameCase> {};

TEST_P(Win32PortName, OpensInTheDeviceNamespace) { EXPECT_EQ(devicePath(GetParam().portName), GetParam().device); }

INSTANTIATE_TEST_SUITE_P(Names, Win32PortName,
                         ::testing::Values(NameCase{"COM1", "COM1", R"(\\.\COM1)"},
                                           NameCase{"COM10", "COM10", R"(\\.\COM10)"},
                                           NameCase{"COM256", "COM256", R"(\\.\COM256)"},
                                           NameCase{"lower_case_kept", "com3", R"(\\.\com3)"},
                                           NameCase{"spaces_kept", " COM1 ", R"(\\.\ COM1 )"},
                                           NameCase{"other_names", "USB0", R"(\\.\USB0)"}, NameCase{"empty", "", ""}),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  const char* message;
  unsigned long code;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class Win32ErrorText : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Win32ErrorText, AppendsCodeAndOneLineOfSystemText) {
  const ErrorCase& c = GetParam();
  const std::string text = errorText(c.message, c.code);
  // The whole fixed part, for example "<message> (Win32 error 2: " for ERROR_FILE_NOT_FOUND. What
  // follows depends on the system's language, so only its shape is checked.
  const std::string prefix = std::string(c.message) + " (Win32 error " + std::to_string(c.code) + ": ";
  EXPECT_THAT(text, StartsWith(prefix));
  // The system's own text, on one line, closed by the parenthesis.
  ASSERT_GT(text.size(), prefix.size() + 1);
  EXPECT_EQ(text.back(), ')');
  // The character before the closing parenthesis is the last of the system's text. System messages
  // commonly end in a line break, and a space here would be a remnant of it. The size assertion
  // above keeps the index in range.
  EXPECT_NE(text[text.size() - 2], ' ');
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Win32ErrorText,
    ::testing::Values(ErrorCase{"file_not_found", kUnableToRead, ERROR_FILE_NOT_FOUND},
                      ErrorCase{"access_denied", kUnableToWrite, ERROR_ACCESS_DENIED},
                      ErrorCase{"bad_command", kUnableToRead, ERROR_BAD_COMMAND},
                      ErrorCase{"invalid_parameter", "Unable to open port.", ERROR_INVALID_PARAMETER},
                      ErrorCase{"device_not_connected", kUnableToWrite, ERROR_DEVICE_NOT_CONNECTED}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// A plain TEST can share this suite name because the parameterized cases are registered as
// Codes/Win32ErrorText. The code 0x3FFFFFF1 is 1073741809 in decimal, the form in which the
// message prints it.
TEST(Win32ErrorText, UnknownCodeStillNamesTheCode) {
  EXPECT_EQ(errorText(kUnableToRead, 0x3FFFFFF1), "Unable to read from port. (Win32 error 1073741809: Unknown error)");
}

// The two texts as the operator would enter them, and the DCB fields that must come out of them.
struct LineCase {
  const char* name;
  std::string baudText;
  std::string formatText;
  DWORD baud;
  BYTE byteSize;
  BYTE parity;
  BYTE stopBits;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class Win32Line : public ::testing::TestWithParam<LineCase> {};

TEST_P(Win32Line, CarriesTheChosenLineAndNothingElse) {
  const LineCase& c = GetParam();
  PortSettings settings;
  applyPortTexts(settings, "COM1", c.baudText, c.formatText);
  // Every bit set: a field the console leaves alone would show as a stray handshake.
  DCB current;
  std::memset(&current, 0xFF, sizeof current);
  // The present control block goes in as the third argument and the result is built over it, which
  // is why the bits set above could survive into it.
  const DCB dcb = deviceControlBlock(settings, consoleConfig(), current);

  EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
  EXPECT_EQ(dcb.BaudRate, c.baud);
  EXPECT_EQ(dcb.ByteSize, c.byteSize);
  EXPECT_EQ(dcb.Parity, c.parity);
  EXPECT_EQ(dcb.StopBits, c.stopBits);
  // The parity check is switched on only together with a parity scheme: 8N1 expects 0 here, 7E1
  // expects 1.
  EXPECT_EQ(dcb.fParity, c.parity != NOPARITY ? 1u : 0u);
  EXPECT_EQ(dcb.fBinary, 1u);
  EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
  EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
  // This field and the RTS one are two bits wide, so the filled block starts them at 3. They have
  // to be written explicitly to reach the disabled value.
  EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
  EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
  EXPECT_EQ(dcb.fDsrSensitivity, 0u);
  EXPECT_EQ(dcb.fOutX, 0u);
  EXPECT_EQ(dcb.fInX, 0u);
  EXPECT_EQ(dcb.fErrorChar, 0u);
  EXPECT_EQ(dcb.fNull, 0u);
  EXPECT_EQ(dcb.fAbortOnError, 0u);
  // Both limits are a quarter of the 2048-byte queues set in consoleConfig.
  EXPECT_EQ(dcb.XonLim, 512);
  EXPECT_EQ(dcb.XoffLim, 512);
  EXPECT_EQ(dcb.XonChar, 0x11);
  EXPECT_EQ(dcb.XoffChar, 0x13);
  EXPECT_EQ(dcb.EofChar, 0x00);
  EXPECT_EQ(dcb.ErrorChar, 0x00);
  EXPECT_EQ(dcb.EvtChar, 0x0A);
}

// A typed rate such as 33600 is used as it stands, while a text that is not accepted opens at
// 9600: "4800 " fails on its trailing space alone, and 56000 is refused as a rate.
INSTANTIATE_TEST_SUITE_P(
    Texts, Win32Line,
    ::testing::Values(LineCase{"9600_8N1", "9600", "8N1", 9600, 8, NOPARITY, ONESTOPBIT},
                      LineCase{"4800_7E1", "4800", "7E1", 4800, 7, EVENPARITY, ONESTOPBIT},
                      LineCase{"115200_8O2", "115200", "8O2", 115200, 8, ODDPARITY, TWOSTOPBITS},
                      LineCase{"230400_7N2", "230400", "7N2", 230400, 7, NOPARITY, TWOSTOPBITS},
                      LineCase{"921600_8E2", "921600", "8E2", 921600, 8, EVENPARITY, TWOSTOPBITS},
                      LineCase{"14400_custom_7O1", "14400", "7O1", 14400, 7, ODDPARITY, ONESTOPBIT},
                      LineCase{"typed_33600", "33600", "8N1", 33600, 8, NOPARITY, ONESTOPBIT},
                      LineCase{"trailing_space_opens_9600", "4800 ", "8N1", 9600, 8, NOPARITY, ONESTOPBIT},
                      LineCase{"unknown_56000_opens_9600", "56000", "8N1", 9600, 8, NOPARITY, ONESTOPBIT}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Turns a raised EDeviceError into its text, so that a test can compare it in one expectation. If
// nothing is raised the marker text comes back and the comparison fails; an exception of another
// type passes through and fails the test by itself.
template <typename Call>
std::string errorOf(Call&& call) {
  try {
    call();
  } catch (const EDeviceError& error) {
    return error.what();
  }
  return "(nothing raised)";
}

// A name that cannot be opened and the start of the error it must raise. Only the start is
// compared, since the system's own wording follows the code.
struct OpenFailureCase {
  const char* name;
  std::string portName;
  std::string errorStart;
};
void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.name; }

class Win32OpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(Win32OpenFailure, RaisesAndStaysClosed) {
  // The port is built without a data callback; these tests look only at what open raises and at
  // the state it leaves.
  CommPort port(nullptr);
  PortSettings settings;
  settings.DeviceName = GetParam().portName;
  EXPECT_THAT(errorOf([&] { port.open(settings, consoleConfig()); }), StartsWith(GetParam().errorStart));
  EXPECT_FALSE(port.isOpen());
}

// The string with the embedded NUL needs its length of 6 given, or it would end at the NUL and
// become plain COM1. The byte 0xFF never occurs in UTF-8. NUL is an existing device but no serial
// port, so it too must end in a Win32 error. COM197 assumes that the machine has no port of that
// number.
INSTANTIATE_TEST_SUITE_P(
    Names, Win32OpenFailure,
    ::testing::Values(OpenFailureCase{"empty", "", "Unable to open port. (no port name)"},
                      OpenFailureCase{"no_such_port", "COM197", "Unable to open port. (Win32 error "},
                      OpenFailureCase{"nul_inside", std::string("COM1\0x", 6),
                                      "Unable to open port. (invalid port name)"},
                      OpenFailureCase{"not_utf8", "COM\xff", "Unable to open port. (invalid port name)"},
                      OpenFailureCase{"not_a_serial_port", "NUL", "Unable to open port. (Win32 error "}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& info) { return std::string(info.param.name); });

// A COM port with the simulated unit behind it (slave 1), or "".
std::string livePort() {
  const char* port = std::getenv("KQT_TEST_COM_PORT");
  // A std::string must not be built from a null pointer, so an unset variable becomes the empty
  // text that SetUp tests for.
  return port != nullptr ? port : "";
}

// Polls like the console does until `count` bytes came or two seconds passed.
Bytes receive(CommPort& port, std::size_t count) {
  Bytes received;
  const ULONGLONG started = ::GetTickCount64();
  // On a time-out the bytes received so far are returned, so callers compare the size before they
  // index. The result can also be longer than count, as a piece is appended whole.
  while (received.size() < count && ::GetTickCount64() - started < 2000) {
    ::Sleep(20);
    const Bytes piece = port.readAvailable();
    received.insert(received.end(), piece.begin(), piece.end());
  }
  return received;
}

bool crcMatches(const Bytes& frame) {
  // A frame needs one byte of body before its two CRC bytes; this also keeps end() - 2 inside the
  // frame.
  if (frame.size() < 3) return false;
  const Bytes body(frame.begin(), frame.end() - 2);
  return ModbusCrc16(body) == Bytes(frame.end() - 2, frame.end());
}

class Win32LivePort : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the bodies can rely on a port name
  // being set.
  void SetUp() override {
    settings.DeviceName = livePort();
    if (settings.DeviceName.empty()) GTEST_SKIP() << "KQT_TEST_COM_PORT names no port";
  }
  PortSettings settings;
};

TEST_F(Win32LivePort, ReadsTheUnitsRegisters) {
  CommPort port(nullptr);
  port.open(settings, consoleConfig());
  ASSERT_TRUE(port.isOpen());
  EXPECT_TRUE(port.readAvailable().empty());

  port.write(BuildReadAllRequest(1), 5000ms);
  // The answer is 53 bytes: address, function and byte count, then 0x30 = 48 bytes for 24
  // registers of two bytes, then two CRC bytes.
  const Bytes answer = receive(port, 53);
  ASSERT_EQ(answer.size(), 53u);
  EXPECT_EQ(answer[0], 0x01);
  EXPECT_EQ(answer[1], 0x03);
  EXPECT_EQ(answer[2], 0x30);
  EXPECT_TRUE(crcMatches(answer));

  port.close();
  EXPECT_FALSE(port.isOpen());
}

TEST_F(Win32LivePort, RelayWriteReachesTheUnitAndReadsBack) {
  CommPort port(nullptr);
  port.open(settings, consoleConfig());
  // On and then off, so that a value stuck at either state fails one round, and the relay is off
  // at the end.
  for (bool on : {true, false}) {
    port.write(BuildRelayWriteRequest(1, 3, on), 5000ms);
    // The echo names the first register (0x0016) and the count but not the value, so it is the
    // same for both rounds. Only the read that follows shows whether the relay's state changed.
    EXPECT_EQ(receive(port, 8), fromHex("01 10 00 16 00 01 E0 0D")) << "the standard echo";
    port.write(BuildReadAllRequest(1), 5000ms);
    const Bytes answer = receive(port, 53);
    ASSERT_EQ(answer.size(), 53u);
    // Register data starts at byte 3, high byte first. Register 0x16 = 22 therefore takes bytes 3
    // + 2 × 22 = 47 and 48, and its low byte is at 48.
    EXPECT_EQ(answer[48], on ? 1 : 0) << "DO3";
  }
}

TEST_F(Win32LivePort, OpeningEmptiesWhatWasQueued) {
  {
    CommPort port(nullptr);
    port.open(settings, consoleConfig());
    port.write(BuildReadAllRequest(1), 5000ms);
    ::Sleep(300);  // the answer waits in the driver's queue when the port closes
  }
  // The first port went out of scope at the brace above and has released the device; a second open
  // would fail while it was still held.
  CommPort port(nullptr);
  port.open(settings, consoleConfig());
  ::Sleep(100);
  EXPECT_TRUE(port.readAvailable().empty());
}

TEST_F(Win32LivePort, ReopensAfterClose) {
  CommPort port(nullptr);
  for (int round = 0; round < 3; ++round) {
    port.open(settings, consoleConfig());
    port.write(BuildReadAllRequest(1), 5000ms);
    EXPECT_EQ(receive(port, 53).size(), 53u) << "round " << round;
    port.close();
    EXPECT_FALSE(port.isOpen());
  }
  // Both openings run in one call, and only the second may raise: a failure of the first would
  // give another text and fail the comparison.
  EXPECT_EQ(errorOf([&] {
              port.open(settings, consoleConfig());
              port.open(settings, consoleConfig());
            }),
            "Device already opened.");
  EXPECT_TRUE(port.isOpen()) << "the first opening stands";
}

// The event watcher reports arrivals with the queued count. Wine's serial driver never completes
// a line-event wait on a pseudo-terminal, so scripts/dev/windows.sh leaves this case to real Windows.
TEST_F(Win32LivePort, ReportsArrivalsToTheDataCallback) {
  KQT_SKIP_UNDER_WINE("never completes a line-event wait on a pseudo-terminal");
  // Atomic, as the callback can run on another thread than the loop below. It is declared before
  // the port, so it outlives the port that refers to it.
  std::atomic<std::size_t> reported{0};
  CommPort port([&reported](std::size_t queued) { reported = queued; });
  port.open(settings, consoleConfig());
  port.write(BuildReadAllRequest(1), 5000ms);
  const ULONGLONG started = ::GetTickCount64();
  while (reported == 0 && ::GetTickCount64() - started < 2000) ::Sleep(20);
  EXPECT_GT(reported.load(), 0u);
  EXPECT_EQ(receive(port, 53).size(), 53u) << "a notification reads nothing itself";
}

// A COM port whose line takes no bytes, or "": scripts/dev/windows.sh maps one to a pseudo-terminal
// with its output suspended, as a hung adapter leaves a line.
std::string stalledPort() {
  const char* port = std::getenv("KQT_TEST_STALLED_COM_PORT");
  return port != nullptr ? port : "";
}

struct StallCase {
  const char* name;
  std::size_t frameSize;
};
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

// Tests a line that accepts no bytes, with the same skip rule as the live port when no such line
// is named.
class Win32StalledLine : public ::testing::TestWithParam<StallCase> {
 protected:
  void SetUp() override {
    settings.DeviceName = stalledPort();
    if (settings.DeviceName.empty()) GTEST_SKIP() << "KQT_TEST_STALLED_COM_PORT names no port";
  }
  PortSettings settings;  // 9600 bit/s 8N1
};

// A write into a line that takes nothing waits the frame's own bound, not seconds, then drops
// what the driver holds and lets the port go, as a lost device: the error comes once, and the
// operator opens the port again.
TEST_P(Win32StalledLine, WriteGivesUpAtItsBoundAndLetsThePortGo) {
  CommPort port(nullptr);
  port.open(settings, consoleConfig());
  const Bytes frame(GetParam().frameSize, 0x55);
  // Taken from the same settings the port was opened with, so the bound matches the line speed in
  // use.
  const std::chrono::milliseconds bound = writeWaitBound(frame.size(), settings);

  using std::chrono::steady_clock;
  const steady_clock::time_point started = steady_clock::now();
  EXPECT_EQ(errorOf([&] { port.write(frame, bound); }), kWriteTimedOut);
  // The cast drops the fraction, so the figure can only come out shorter; rounding cannot help the
  // lower limit below to be met.
  const auto blocked = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - started);
  std::cout << "[ MEASURED ] " << frame.size() << " bytes into a stalled line: bound " << bound.count()
            << " ms, the write held its caller " << blocked.count() << " ms\n";
  EXPECT_GE(blocked, bound) << "gave up before the frame's time on the line had passed";
  // Far above the bound only when the write waited for the device's own time-outs (seconds for a
  // long frame); the measured figure is printed above.
  EXPECT_LT(blocked, bound + 1000ms) << "letting the port go is part of the wait";
  EXPECT_FALSE(port.isOpen()) << "the port is given up after a write time-out";

  // Opening must work at once on the same object, which shows that the timed-out write left no
  // handle behind.
  ASSERT_NO_THROW(port.open(settings, consoleConfig())) << "the operator opens the port again";
  EXPECT_TRUE(port.isOpen());
}

// At 9600 bit/s 8N1 a byte takes 10 bits, so 8 bytes need about 8.3 ms on the line and 65536 bytes
// about 68 s. The last case is 32 times the output queue.
INSTANTIATE_TEST_SUITE_P(Cases, Win32StalledLine,
                         ::testing::Values(StallCase{"read_request", 8}, StallCase{"relay_write", 11},
                                           StallCase{"more_than_the_output_queue", 64 * 1024}),
                         [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kqt::win32
