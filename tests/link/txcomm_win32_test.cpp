#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtGlobal>
#include <iostream>
#include <ostream>
#include <string>

#include "link/traffic.h"
#include "link/txcomm.h"
#include "protocol/frames.h"
#include "protocol/modbuscrc.h"
#include "tests/support/fakeclock.h"
#include "tests/support/hexbytes.h"
#include "tests/support/recordingview.h"
#include "tests/support/wine.h"

namespace kqt {
namespace {

using test::fromHex;
using ::testing::StartsWith;

// The device-level cases are in win32comm_test.cpp; these check what TXComm adds.
TEST(Win32TXComm, NamesAndErrorsComeFromTheWin32Device) {
  EXPECT_EQ(devicePathForPort("COM10"), R"(\\.\COM10)");
  EXPECT_EQ(devicePathForPort(""), "");
  EXPECT_EQ(systemErrorText(kUnableToRead, 0x3FFFFFF1),
            "Unable to read from port. (Win32 error 1073741809: Unknown error)");
}

TEST(Win32Config, QueuesTimeoutsAndEventsAsFixed) {
  const win32::DeviceConfig config = fixedDeviceConfig();
  EXPECT_EQ(config.inputQueueSize, 2048u);
  EXPECT_EQ(config.outputQueueSize, 2048u);
  EXPECT_EQ(config.timeouts.ReadIntervalTimeout, 100u);
  EXPECT_EQ(config.timeouts.ReadTotalTimeoutMultiplier, 10u);
  EXPECT_EQ(config.timeouts.ReadTotalTimeoutConstant, 200u);
  EXPECT_EQ(config.timeouts.WriteTotalTimeoutMultiplier, 10u);
  EXPECT_EQ(config.timeouts.WriteTotalTimeoutConstant, 200u);
  EXPECT_EQ(config.monitorEvents, static_cast<DWORD>(EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY));
}

template <typename Call>
std::string errorOf(Call&& call) {
  try {
    call();
  } catch (const EDeviceError& error) {
    return error.what();
  }
  return "(nothing raised)";
}

TEST(Win32ClosedPort, EveryOperationButIsOpenRaisesDeviceNotOpened) {
  TXComm comm;
  EXPECT_FALSE(comm.IsOpen());
  EXPECT_EQ(errorOf([&] { (void)comm.ReadAvailable(); }), kDeviceNotOpened);
  EXPECT_EQ(errorOf([&] { comm.WriteBytes(fromHex("01")); }), kDeviceNotOpened);
  EXPECT_EQ(errorOf([&] { comm.ClosePort(); }), kDeviceNotOpened);
  EXPECT_FALSE(comm.IsOpen());
}

TEST(Win32TXComm, FailedOpeningRaisesAndStaysClosed) {
  TXComm comm;
  comm.Settings().DeviceName = "COM197";
  EXPECT_THAT(errorOf([&] { comm.OpenPort(); }), StartsWith("Unable to open port. (Win32 error "));
  EXPECT_FALSE(comm.IsOpen());
  EXPECT_EQ(errorOf([&] { (void)comm.ReadAvailable(); }), kDeviceNotOpened);
}

// A COM port with the simulated unit behind it (slave 1), or skip.
std::string livePort() { return qEnvironmentVariable("KQT_TEST_COM_PORT").toStdString(); }

// Polls like the console does until `count` bytes came or two seconds passed.
Bytes receive(TXComm& comm, std::size_t count) {
  Bytes received;
  QElapsedTimer clock;
  clock.start();
  while (received.size() < count && clock.elapsed() < 2000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const Bytes piece = comm.ReadAvailable();
    received.insert(received.end(), piece.begin(), piece.end());
  }
  return received;
}

bool crcMatches(const Bytes& frame) {
  if (frame.size() < 3) return false;
  const Bytes body(frame.begin(), frame.end() - 2);
  return ModbusCrc16(body) == Bytes(frame.end() - 2, frame.end());
}

TEST(Win32TXCommLive, ReadsTheUnitsRegisters) {
  const std::string port = livePort();
  if (port.empty()) GTEST_SKIP() << "KQT_TEST_COM_PORT names no port";
  TXComm comm;
  comm.Settings().DeviceName = port;
  comm.OpenPort();
  ASSERT_TRUE(comm.IsOpen());
  EXPECT_TRUE(comm.ReadAvailable().empty());

  EXPECT_NO_THROW(comm.WriteBytes(BuildReadAllRequest(1)));
  const Bytes answer = receive(comm, 53);
  ASSERT_EQ(answer.size(), 53u);
  EXPECT_EQ(answer[0], 0x01);
  EXPECT_EQ(answer[1], 0x03);
  EXPECT_EQ(answer[2], 0x30);
  EXPECT_TRUE(crcMatches(answer));

  comm.ClosePort();
  EXPECT_FALSE(comm.IsOpen());
}

// The event watcher's news reaches the window's thread. Wine's serial driver never completes a
// line-event wait on a pseudo-terminal, so scripts/dev/windows.sh leaves this case to real Windows.
TEST(Win32TXCommLive, ReportsArrivalsThroughOnData) {
  KQT_SKIP_UNDER_WINE("never completes a line-event wait on a pseudo-terminal");
  const std::string port = livePort();
  if (port.empty()) GTEST_SKIP() << "KQT_TEST_COM_PORT names no port";
  TXComm comm;
  int notifications = 0;
  comm.setOnData([&](int count) {
    EXPECT_GT(count, 0);
    ++notifications;
  });
  comm.Settings().DeviceName = port;
  comm.OpenPort();
  comm.WriteBytes(BuildReadAllRequest(1));
  QElapsedTimer clock;
  clock.start();
  while (notifications == 0 && clock.elapsed() < 2000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_GT(notifications, 0);
  EXPECT_EQ(comm.ReadAvailable().size(), 53u) << "a notification reads nothing itself";
}

// A COM port whose line takes no bytes (a pseudo-terminal with its output suspended under
// scripts/dev/windows.sh), or skip.
std::string stalledPort() { return qEnvironmentVariable("KQT_TEST_STALLED_COM_PORT").toStdString(); }

// As on Linux: a write into a line that stopped taking bytes gives up within the frame's bound,
// not 5 s, and the port is given up as a lost device is, so the error comes once and the status
// says "...已断开"; the operator opens it again.
TEST(Win32TXCommStalled, WriteGivesUpSoonAndThePortIsGivenUp) {
  const std::string port = stalledPort();
  if (port.empty()) GTEST_SKIP() << "KQT_TEST_STALLED_COM_PORT names no port";
  TXComm comm;
  comm.Settings().DeviceName = port;
  comm.OpenPort();
  const Bytes request = BuildReadAllRequest(1);

  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(errorOf([&] { comm.WriteBytes(request); }), kWriteTimedOut);
  const qint64 blocked = timer.elapsed();
  std::cout << "[ MEASURED ] read request into a stalled line: bound "
            << writeWaitBound(request.size(), comm.Settings()).count() << " ms, WriteBytes held the window " << blocked
            << " ms\n";
  EXPECT_LT(blocked, kLongestWriteWait.count() + 150);
  EXPECT_FALSE(comm.IsOpen()) << "the port is given up after a write time-out";
  EXPECT_EQ(errorOf([&] { comm.WriteBytes(request); }), kDeviceNotOpened) << "the error comes once";

  ASSERT_NO_THROW(comm.OpenPort()) << "the operator opens the port again";
  EXPECT_TRUE(comm.IsOpen());
}

class NoMessages : public MessagePump {
 public:
  void processMessages() override {}
};

TEST(Win32TXCommStalled, TheStatusSaysThePortIsDisconnected) {
  const std::string port = stalledPort();
  if (port.empty()) GTEST_SKIP() << "KQT_TEST_STALLED_COM_PORT names no port";
  TXComm comm;
  test::RecordingView view;
  test::FakeClock clock;
  NoMessages pump;
  Traffic traffic(comm, view, clock, pump);
  // The mode frame of the opening meets the stalled line first: the opening itself fails.
  traffic.openPort(port, "9600", "8N1");
  EXPECT_FALSE(comm.IsOpen());
  EXPECT_EQ(view.statuses.back(), port + "打开失败");
  EXPECT_EQ(traffic.openFailure(), std::string(kOpenFailedLine) + "\n" + kWriteTimedOut);

  // A line that stops after the port opened: the read request times out and the port is let go.
  comm.Settings().DeviceName = port;
  comm.OpenPort();
  EXPECT_EQ(errorOf([&] { traffic.SendFrame(BuildReadAllRequest(1)); }), kWriteTimedOut);
  EXPECT_FALSE(comm.IsOpen());
  EXPECT_EQ(view.statuses.back(), port + "已断开");
}

}  // namespace
}  // namespace kqt

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // OnData reaches the test's thread through the event loop
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
