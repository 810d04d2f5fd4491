// The network link on Windows, over loopback.

#include <winsock2.h>

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <string>

#include "link/netlink.h"
#include "tests/support/fakeclock.h"
#include "tests/support/wine.h"

namespace kqt {
namespace {

// The TCP options Windows 10 reads back, in seconds and probes (ws2ipdef.h; the MinGW headers
// lack them).
constexpr int kTcpKeepIdle = 3;  // TCP_KEEPALIVE
constexpr int kTcpKeepCount = 16;
constexpr int kTcpKeepInterval = 17;

// The option's value, or -1 when the system gives none.
int socketOption(SOCKET socket, int level, int name) {
  DWORD value = 0;
  int size = sizeof value;
  if (::getsockopt(socket, level, name, reinterpret_cast<char*>(&value), &size) != 0) return -1;
  return static_cast<int>(value);
}

// Windows' own first probe comes after two hours of silence; the link sets its own times, so a
// peer that died without closing is found while the console only listens.
TEST(Win32NetLink, KeepAliveFindsADeadPeerWithinAMinute) {
  test::FakeClock clock;
  NetLink link{clock};
  QTcpServer peer;  // the system takes the connection; no one needs to accept it
  ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
  link.Settings().DeviceName = "tcp://127.0.0.1:" + std::to_string(peer.serverPort());
  link.OpenPort();
  ASSERT_TRUE(link.IsOpen());
  const auto socket = static_cast<SOCKET>(link.socketDescriptor());
  const int idle = socketOption(socket, IPPROTO_TCP, kTcpKeepIdle);
  const int interval = socketOption(socket, IPPROTO_TCP, kTcpKeepInterval);
  const int probes = socketOption(socket, IPPROTO_TCP, kTcpKeepCount);
  EXPECT_GT(socketOption(socket, SOL_SOCKET, SO_KEEPALIVE), 0);
  if (idle < 0) {
    // scripts/dev/windows.sh reads the times on the host's socket instead.
    KQT_SKIP_UNDER_WINE("reads back no TCP keep-alive times");
  }
  ASSERT_GT(idle, 0);
  ASSERT_GT(interval, 0);
  ASSERT_GT(probes, 0);
  EXPECT_LE(idle + interval * probes, 60)
      << "first probe after " << idle << " s, then " << probes << " every " << interval << " s";
}

}  // namespace
}  // namespace kqt
