#include "link/openfailure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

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

struct FailureCase {
  const char* name;
  QSerialPort::SerialPortError error;
  int systemError;
  OpenFailure failure;
};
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

TEST(OpenFailureText, NamesTheDeviceAndWhatToDo) {
  EXPECT_EQ(openFailureText(OpenFailure::NoSuchDevice, "/dev/ttyUSB0", "x"), "没有这个设备：/dev/ttyUSB0");
  EXPECT_EQ(openFailureText(OpenFailure::PermissionDenied, "/dev/ttyUSB0", "x"),
            "没有权限打开 /dev/ttyUSB0：请把用户加入 dialout 组（sudo usermod -aG dialout 用户名），重新登录后再试");
  EXPECT_EQ(openFailureText(OpenFailure::Busy, "/dev/ttyS0", "x"), "/dev/ttyS0 正被其他程序占用");
  EXPECT_EQ(openFailureText(OpenFailure::NotSerialDevice, "/dev/null", "x"), "/dev/null 不是串口设备");
  EXPECT_EQ(openFailureText(OpenFailure::Other, "/dev/ttyS0", "Unable to open port. (x)"), "Unable to open port. (x)");
}

TEST(OpenFailureReason, IsTheReasonThenTheComponentsMessage) {
  const EOpenError busy("Unable to open port. (/dev/ttyS0: Device or resource busy)", OpenFailure::Busy, "/dev/ttyS0");
  EXPECT_EQ(openFailureReason(busy),
            "/dev/ttyS0 正被其他程序占用\nUnable to open port. (/dev/ttyS0: Device or resource busy)");
  const EOpenError other("Unable to open port. (/dev/ttyS0: Invalid argument)", OpenFailure::Other, "/dev/ttyS0");
  EXPECT_EQ(openFailureReason(other), "Unable to open port. (/dev/ttyS0: Invalid argument)");
  EXPECT_EQ(openFailureReason(EDeviceError("Empty character format.")), "Empty character format.");
}

// The component says why, for what really fails to open here.
struct DeviceCase {
  const char* name;
  std::string path;
  OpenFailure failure;
};
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class OpeningDevice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(OpeningDevice, FailsWithItsReason) {
  const std::string regular = std::filesystem::temp_directory_path() / "kqt-openfailure-regular-file";
  std::FILE* file = std::fopen(regular.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  TXComm comm;
  comm.Settings().DeviceName = GetParam().path == "REGULAR" ? regular : GetParam().path;
  try {
    comm.OpenPort();
    ADD_FAILURE() << "opened";
  } catch (const EOpenError& error) {
    EXPECT_EQ(error.failure(), GetParam().failure) << error.what();
    EXPECT_EQ(error.devicePath(), comm.Settings().DeviceName);
    EXPECT_THAT(error.what(), StartsWith("Unable to open port. ("));
  }
  EXPECT_FALSE(comm.IsOpen());
  std::filesystem::remove(regular);
}

INSTANTIATE_TEST_SUITE_P(Devices, OpeningDevice,
                         ::testing::Values(DeviceCase{"missing", "/dev/ttyKQT-no-such-device",
                                                      OpenFailure::NoSuchDevice},
                                           DeviceCase{"null_device", "/dev/null", OpenFailure::NotSerialDevice},
                                           DeviceCase{"regular_file", "REGULAR", OpenFailure::NotSerialDevice},
                                           DeviceCase{"directory", "/tmp", OpenFailure::NotSerialDevice}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpeningDevice, HeldByAnotherProgramIsBusy) {
  test::PtyPair pty;
  TXComm holder;
  holder.Settings().DeviceName = pty.slavePath();
  holder.OpenPort();
  TXComm second;
  second.Settings().DeviceName = pty.slavePath();
  try {
    second.OpenPort();
    ADD_FAILURE() << "opened";
  } catch (const EOpenError& error) {
    EXPECT_EQ(error.failure(), OpenFailure::Busy) << error.what();
  }
}

// The open sequence keeps the reason for the operator; the status text stays as it was.
TEST(OpenSequence, KeepsWhyTheLatestOpeningFailed) {
  test::FakeClock clock;
  test::FakeLink link(nullptr, &clock);
  test::RecordingView view;
  test::FakePump pump;
  Traffic traffic(link, view, clock, pump);

  link.openException = std::make_exception_ptr(EOpenError("Unable to open port. (/dev/ttyUSB0: Permission denied)",
                                                          OpenFailure::PermissionDenied, "/dev/ttyUSB0"));
  traffic.openPort("ttyUSB0", "9600", "8N1");
  EXPECT_EQ(view.statuses.back(), "ttyUSB0打开失败");
  EXPECT_THAT(traffic.openFailure(), StartsWith("没有权限打开 /dev/ttyUSB0：请把用户加入 dialout 组"));
  EXPECT_THAT(traffic.openFailure(), HasSubstr("\nUnable to open port. (/dev/ttyUSB0: Permission denied)"));

  traffic.openPort("ttyUSB0", "9600", "");
  EXPECT_EQ(traffic.openFailure(), "Empty character format.");

  link.openException = nullptr;
  traffic.openPort("ttyUSB0", "9600", "8N1");
  EXPECT_EQ(view.statuses.back(), "ttyUSB0打开成功,BaudRate=9600,参数=8N1");
  EXPECT_EQ(traffic.openFailure(), "");
}

}  // namespace
}  // namespace kqt
