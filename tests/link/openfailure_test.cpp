/*
 * Checks how a failed port opening becomes a reason and then a text for the operator. Table tests
 * feed the steps that need no device: an error code with its errno gives an OpenFailure, a failure
 * with a path gives one Chinese line, and a caught exception gives that line plus its own message.
 * The OpeningDevice tests run TXComm::OpenPort on real paths and pseudo-terminals, so the
 * exception comes from the component itself. The last test puts a fake link under Traffic and
 * follows the reason up to Traffic::openFailure, which a later successful opening empties.
 */
#include "link/openfailure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "link/portsettings.h"
#include "link/traffic.h"
#include "link/txcomm.h"
#include "tests/link/ptypair.h"
#include "tests/support/fakeclock.h"
#include "tests/support/fakelink.h"
#include "tests/support/recordingview.h"

namespace kqt {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One row of the classification table. Both codes are inputs because neither decides alone:
// PermissionError with EACCES is PermissionDenied, but with EBUSY, EEXIST or 0 it is Busy, and
// ResourceError with EIO is NoSuchDevice but with EAGAIN is Other.
struct FailureCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold just
  // letters, digits and underscores, or GoogleTest refuses the suite.
  const char* name;
  QSerialPort::SerialPortError error;
  // The errno beside the Qt error; 0 stands for a failure that left none, as in the row for a lock
  // file without errno.
  int systemError;
  OpenFailure failure;
};
// GoogleTest finds this by argument-dependent lookup when it prints the parameter. Without it a
// failing row would be shown as the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class OpenFailureCodes : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OpenFailureCodes, SayWhyThePortDidNotOpen) {
  EXPECT_EQ(classifyOpenFailure(GetParam().error, GetParam().systemError), GetParam().failure);
}

// What Qt reports for each failure, and the errno as it reported it.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenFailureCodes,
    ::testing::Values(
        FailureCase{"ENOENT_no_such_file", QSerialPort::DeviceNotFoundError, ENOENT, OpenFailure::NoSuchDevice},
        FailureCase{"ENODEV_driver_gone", QSerialPort::DeviceNotFoundError, ENODEV, OpenFailure::NoSuchDevice},
        FailureCase{"EIO_node_without_uart", QSerialPort::ResourceError, EIO, OpenFailure::NoSuchDevice},
        FailureCase{"ENXIO_no_device_behind_node", QSerialPort::ResourceError, ENXIO, OpenFailure::NoSuchDevice},
        FailureCase{"EACCES_not_in_dialout", QSerialPort::PermissionError, EACCES, OpenFailure::PermissionDenied},
        FailureCase{"EPERM_not_permitted", QSerialPort::PermissionError, EPERM, OpenFailure::PermissionDenied},
        FailureCase{"EROFS_read_only", QSerialPort::PermissionError, EROFS, OpenFailure::PermissionDenied},
        FailureCase{"EBUSY_held_exclusively", QSerialPort::PermissionError, EBUSY, OpenFailure::Busy},
        FailureCase{"lock_file_of_another_program", QSerialPort::PermissionError, EEXIST, OpenFailure::Busy},
        FailureCase{"lock_file_without_errno", QSerialPort::PermissionError, 0, OpenFailure::Busy},
        FailureCase{"ENOTTY_not_a_terminal", QSerialPort::UnsupportedOperationError, ENOTTY,
                    OpenFailure::NotSerialDevice},
        FailureCase{"EISDIR_a_directory", QSerialPort::UnknownError, EISDIR, OpenFailure::NotSerialDevice},
        FailureCase{"EINVAL_setting_refused", QSerialPort::UnsupportedOperationError, EINVAL, OpenFailure::Other},
        FailureCase{"EAGAIN_resource", QSerialPort::ResourceError, EAGAIN, OpenFailure::Other},
        FailureCase{"unknown_error", QSerialPort::UnknownError, ELOOP, OpenFailure::Other},
        FailureCase{"open_error", QSerialPort::OpenError, 0, OpenFailure::Other}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares whole strings, so the wording and the place of the path are both fixed. The path stands
// at the end for a missing device but at the front for a busy one, so one common prefix or suffix
// in openFailureText would not pass.
TEST(OpenFailureText, NamesTheDeviceAndWhatToDo) {
  EXPECT_EQ(openFailureText(OpenFailure::NoSuchDevice, "/dev/ttyUSB0"), "没有这个设备：/dev/ttyUSB0");
  EXPECT_EQ(openFailureText(OpenFailure::PermissionDenied, "/dev/ttyUSB0"),
            "没有权限打开 /dev/ttyUSB0：请把用户加入 dialout 组（sudo usermod -aG dialout 用户名），重新登录后再试");
  EXPECT_EQ(openFailureText(OpenFailure::Busy, "/dev/ttyS0"), "/dev/ttyS0 正被其他程序占用");
  EXPECT_EQ(openFailureText(OpenFailure::Locked, "/dev/pts/3"), "端口被占用：另一程序已锁定 /dev/pts/3");
  EXPECT_EQ(openFailureText(OpenFailure::NotSerialDevice, "/dev/null"), "/dev/null 不是串口设备");
  EXPECT_EQ(openFailureText(OpenFailure::Other, "/dev/ttyS0"), "无法打开 /dev/ttyS0");
  EXPECT_EQ(openFailureText(OpenFailure::UnsupportedFormat, "/dev/ttyUSB0"),
            "本系统的串口不支持所选的字符格式：/dev/ttyUSB0");
}

// Every failed opening reads as a Chinese line that says why, then the system's own message.
struct ReasonCase {
  const char* name;
  // An exception_ptr keeps the exception's full type, which lets one row type hold EOpenError as
  // well as EDeviceError.
  std::exception_ptr error;
  // The complete expected text with both lines and the line break, not just the Chinese part.
  std::string reason;
};
void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class OpenFailureReasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(OpenFailureReasons, AreAChineseLineThenTheSystemsMessage) {
  try {
    // Throwing the stored exception and catching it by the base class hands openFailureReason a
    // plain std::exception reference, so it has to find out by itself whether a failure and a
    // device path are there.
    std::rethrow_exception(GetParam().error);
  } catch (const std::exception& error) {
    const std::string reason = openFailureReason(error);
    EXPECT_EQ(reason, GetParam().reason);
    // If there were no line break, find would give npos and the first line would be the whole
    // text; the last check then compares an empty rest with a line break plus message and fails.
    const std::string firstLine = reason.substr(0, reason.find('\n'));
    // In UTF-8 every byte of a character outside ASCII has its top bit set, so one such byte
    // proves the point. The line may begin with ASCII, as "/dev/null 不是串口设备" does.
    EXPECT_TRUE(std::any_of(firstLine.begin(), firstLine.end(), [](char c) { return (c & 0x80) != 0; }))
        << "no Chinese in the first line: " << firstLine;
    // The rest must be the line break and the exception's message unchanged, with nothing added
    // after it.
    EXPECT_EQ(reason.substr(firstLine.size()), std::string("\n") + error.what());
  }
}

// Builds the error from its arguments and stores it without a throw. The type is named by the
// caller, so make_exception_ptr copies the whole EOpenError with its failure and path rather than
// a base part of it.
template <class Error, class... Args>
std::exception_ptr errorOf(Args&&... args) {
  return std::make_exception_ptr(Error(std::forward<Args>(args)...));
}

// The rows built from EOpenError get a line that fits their failure and names the device. The last
// two are EDeviceError, which is given neither, so both start with the general "无法打开串口" and differ
// just in the message below.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenFailureReasons,
    ::testing::Values(
        ReasonCase{"no_such_device",
                   errorOf<EOpenError>("Unable to open port. (/dev/ttyUSB9: No such file or directory)",
                                       OpenFailure::NoSuchDevice, "/dev/ttyUSB9"),
                   "没有这个设备：/dev/ttyUSB9\nUnable to open port. (/dev/ttyUSB9: No such file or directory)"},
        ReasonCase{
            "permission_denied",
            errorOf<EOpenError>("Unable to open port. (/dev/ttyUSB0: Permission denied)", OpenFailure::PermissionDenied,
                                "/dev/ttyUSB0"),
            "没有权限打开 /dev/ttyUSB0：请把用户加入 dialout 组（sudo usermod -aG dialout 用户名），重新登录后再试"
            "\nUnable to open port. (/dev/ttyUSB0: Permission denied)"},
        ReasonCase{"busy",
                   errorOf<EOpenError>("Unable to open port. (/dev/ttyS0: Device or resource busy)", OpenFailure::Busy,
                                       "/dev/ttyS0"),
                   "/dev/ttyS0 正被其他程序占用\nUnable to open port. (/dev/ttyS0: Device or resource busy)"},
        ReasonCase{"locked",
                   errorOf<EOpenError>("Unable to open port. (/dev/pts/3: Permission error while locking the device)",
                                       OpenFailure::Locked, "/dev/pts/3"),
                   "端口被占用：另一程序已锁定 /dev/pts/3"
                   "\nUnable to open port. (/dev/pts/3: Permission error while locking the device)"},
        ReasonCase{"not_serial_device",
                   errorOf<EOpenError>("Unable to open port. (/dev/null: Inappropriate ioctl for device)",
                                       OpenFailure::NotSerialDevice, "/dev/null"),
                   "/dev/null 不是串口设备\nUnable to open port. (/dev/null: Inappropriate ioctl for device)"},
        ReasonCase{"other",
                   errorOf<EOpenError>("Unable to open port. (/dev/ttyS0: Invalid argument)", OpenFailure::Other,
                                       "/dev/ttyS0"),
                   "无法打开 /dev/ttyS0\nUnable to open port. (/dev/ttyS0: Invalid argument)"},
        ReasonCase{
            "unsupported_format",
            errorOf<EOpenError>("Unable to open port. (/dev/ttyUSB0: 4 data bits are not supported)",
                                OpenFailure::UnsupportedFormat, "/dev/ttyUSB0"),
            "本系统的串口不支持所选的字符格式：/dev/ttyUSB0\nUnable to open port. (/dev/ttyUSB0: 4 data bits are "
            "not supported)"},
        ReasonCase{"before_the_device", errorOf<EDeviceError>("Empty character format."),
                   "无法打开串口\nEmpty character format."},
        ReasonCase{"no_port_name", errorOf<EDeviceError>("Unable to open port. (no port name)"),
                   "无法打开串口\nUnable to open port. (no port name)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The component says why, for what really fails to open here.
struct DeviceCase {
  const char* name;
  // A path to open, or the word REGULAR, which the test replaces with the path of the temporary
  // file it makes.
  std::string path;
  OpenFailure failure;
};
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class OpeningDevice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(OpeningDevice, FailsWithItsReason) {
  const std::string regular = std::filesystem::temp_directory_path() / "kqt-openfailure-regular-file";
  // Mode "w" creates the file or empties one left by an earlier run, so the fixed name does no
  // harm to a repeated run. The file is made for every row, though one row opens it.
  std::FILE* file = std::fopen(regular.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  TXComm comm;
  comm.Settings().DeviceName = GetParam().path == "REGULAR" ? regular : GetParam().path;
  try {
    comm.OpenPort();
    // ADD_FAILURE records the failure and goes on, unlike FAIL, so the temporary file is still
    // removed below.
    ADD_FAILURE() << "opened";
  } catch (const EOpenError& error) {
    EXPECT_EQ(error.failure(), GetParam().failure) << error.what();
    // The error must carry the device name as it was set, since the operator's text is built from
    // that path.
    EXPECT_EQ(error.devicePath(), comm.Settings().DeviceName);
    EXPECT_THAT(error.what(), StartsWith("Unable to open port. ("));
  }
  EXPECT_FALSE(comm.IsOpen());
  std::filesystem::remove(regular);
}

// The first path does not exist; the other three exist but are no terminals, and each of them must
// be told apart from a missing device.
INSTANTIATE_TEST_SUITE_P(Devices, OpeningDevice,
                         ::testing::Values(DeviceCase{"missing", "/dev/ttyKQT-no-such-device",
                                                      OpenFailure::NoSuchDevice},
                                           DeviceCase{"null_device", "/dev/null", OpenFailure::NotSerialDevice},
                                           DeviceCase{"regular_file", "REGULAR", OpenFailure::NotSerialDevice},
                                           DeviceCase{"directory", "/tmp", OpenFailure::NotSerialDevice}),
                         [](const auto& info) { return std::string(info.param.name); });

// Termios has no 4 data bits and no 1.5 stop bits (Qt would set one): the port is not opened in
// a format other than the one asked for.
TEST(OpeningDevice, AFormatTheSystemCannotSetFailsAndLeavesThePortClosed) {
  test::PtyPair pty;
  // Each format departs from 8N1 in one field, the data bits in the first and the stop bits in the
  // second, so a refusal can be blamed on that field alone.
  for (const TDataControl format : {TDataControl{TDataBits::db4, TParity::paNone, TStopBits::sb1},
                                    TDataControl{TDataBits::db8, TParity::paNone, TStopBits::sb1p5}}) {
    // Adds the format to any failure message of this round, as "4N1" or "8N1.5".
    SCOPED_TRACE(formatCode(format));
    TXComm comm;
    comm.Settings().DeviceName = pty.slavePath();
    comm.Settings().DataControl = format;
    try {
      comm.OpenPort();
      ADD_FAILURE() << "opened";
    } catch (const EOpenError& error) {
      EXPECT_EQ(error.failure(), OpenFailure::UnsupportedFormat) << error.what();
      // Only the start is compared, because the words inside the parentheses depend on which part
      // of the format was refused.
      EXPECT_THAT(openFailureReason(error),
                  StartsWith("本系统的串口不支持所选的字符格式：" + pty.slavePath() + "\nUnable to open port. ("));
    }
    EXPECT_FALSE(comm.IsOpen());
  }
  // The counter-check on the same terminal: an unusual format that termios does know must open. It
  // also shows that the two refused openings left the terminal free.
  TXComm comm;
  comm.Settings().DeviceName = pty.slavePath();
  comm.Settings().DataControl = {TDataBits::db5, TParity::paMark, TStopBits::sb2};
  EXPECT_NO_THROW(comm.OpenPort()) << "5 data bits and mark parity termios can set";
}

TEST(OpeningDevice, HeldByAnotherProgramIsBusy) {
  test::PtyPair pty;
  // Two components in one process stand in for two programs. The holder keeps the port open until
  // the test ends, so the second opening meets a port in use.
  TXComm holder;
  holder.Settings().DeviceName = pty.slavePath();
  holder.OpenPort();
  TXComm second;
  second.Settings().DeviceName = pty.slavePath();
  try {
    second.OpenPort();
    ADD_FAILURE() << "opened";
  } catch (const EOpenError& error) {
    // Busy here, not Locked: the first component opened the port in the ordinary way, whereas the
    // next test holds it with flock and nothing else.
    EXPECT_EQ(error.failure(), OpenFailure::Busy) << error.what();
  }
}

// A program that holds the device with flock, under any name, is found out after Qt opened it.
TEST(OpeningDevice, LockedByAnotherProgramSaysSoInChinese) {
  test::PtyPair pty;
  // An flock lock belongs to the open file description, so one taken through the test's descriptor
  // conflicts with the component's own opening of the same path, even within one process. LOCK_NB
  // makes the call fail at once instead of waiting.
  ASSERT_EQ(::flock(pty.slaveFd(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  TXComm comm;
  comm.Settings().DeviceName = pty.slavePath();
  try {
    comm.OpenPort();
    ADD_FAILURE() << "opened";
  } catch (const EOpenError& error) {
    EXPECT_EQ(error.failure(), OpenFailure::Locked) << error.what();
    EXPECT_EQ(openFailureReason(error), "端口被占用：另一程序已锁定 " + pty.slavePath() + "\nUnable to open port. (" +
                                            pty.slavePath() + ": Permission error while locking the device)");
  }
  EXPECT_FALSE(comm.IsOpen());

  // After the unlock the same component object is used again, which shows that the refused opening
  // left nothing behind in it that would block a second try.
  ASSERT_EQ(::flock(pty.slaveFd(), LOCK_UN), 0);
  EXPECT_NO_THROW(comm.OpenPort()) << "the lock let go, the port opens";
  EXPECT_TRUE(comm.IsOpen());
}

// The open sequence keeps the reason for the operator; the status text stays as it was.
TEST(OpenSequence, KeepsWhyTheLatestOpeningFailed) {
  // These are declared before traffic, which works on them by reference, so they are destroyed
  // after it.
  test::FakeClock clock;
  test::FakeLink link(nullptr, &clock);
  test::RecordingView view;
  test::FakePump pump;
  Traffic traffic(link, view, clock, pump);

  // The exception carries the path /dev/ttyUSB0 while the port is typed as ttyUSB0. The status
  // below shows the typed name and the reason shows the path, so the two cannot be mixed up
  // unnoticed.
  link.openException = std::make_exception_ptr(EOpenError("Unable to open port. (/dev/ttyUSB0: Permission denied)",
                                                          OpenFailure::PermissionDenied, "/dev/ttyUSB0"));
  traffic.openPort("ttyUSB0", "9600", "8N1");
  EXPECT_EQ(view.statuses.back(), "ttyUSB0打开失败");
  EXPECT_THAT(traffic.openFailure(), StartsWith("没有权限打开 /dev/ttyUSB0：请把用户加入 dialout 组"));
  EXPECT_THAT(traffic.openFailure(), HasSubstr("\nUnable to open port. (/dev/ttyUSB0: Permission denied)"));

  // The link would still throw the permission error, yet the reason speaks of the empty format:
  // the format is refused before the link is asked to open, and the new reason replaces the old
  // one.
  traffic.openPort("ttyUSB0", "9600", "");
  EXPECT_EQ(traffic.openFailure(), "无法打开串口\nEmpty character format.");

  link.openException = std::make_exception_ptr(42);  // no error type the console knows
  traffic.openPort("ttyUSB0", "9600", "8N1");
  EXPECT_EQ(view.statuses.back(), "ttyUSB0打开失败");
  // An int has no message to show, so "Unknown error." takes its place and the text keeps its two
  // lines.
  EXPECT_EQ(traffic.openFailure(), "无法打开串口\nUnknown error.");

  link.openException = nullptr;
  traffic.openPort("ttyUSB0", "9600", "8N1");
  EXPECT_EQ(view.statuses.back(), "ttyUSB0打开成功,BaudRate=9600,参数=8N1");
  // A successful opening empties the reason, so an old failure is not shown for an open port.
  EXPECT_EQ(traffic.openFailure(), "");
}

}  // namespace
}  // namespace kqt
