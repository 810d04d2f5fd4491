#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "link/trafficobserver.h"
#include "tests/support/hexbytes.h"
#include "tests/ui/answer.h"
#include "tests/ui/windowfixture.h"

namespace kqt::test {
namespace {

using Events = std::vector<std::string>;

std::string hex(const Bytes& frame) {
  std::string text;
  for (const std::uint8_t byte : frame) {
    char digits[4];
    std::snprintf(digits, sizeof digits, text.empty() ? "%02X" : " %02X", byte);
    text += digits;
  }
  return text;
}

// Notes the frames that go out and whose each relay command is, in the order a watcher hears them.
class OriginWatcher : public TrafficObserver {
 public:
  void portOpened(const PortSettings&) noexcept override {}
  void frameSent(const Bytes& frame) noexcept override { events.push_back("sent " + hex(frame)); }
  void relayCommandComing(RelayOrigin origin) noexcept override {
    events.emplace_back(origin == RelayOrigin::WriteBack ? "write-back" : "operator");
  }
  void bytesArrived() noexcept override {}
  void dataReceived(const Bytes&, const Answer&) noexcept override {}
  Events events;
};

constexpr const char* kModeFrame = "sent AA 55 00 05 E0 50 00 01 35";
constexpr const char* kRelay1On = "sent 01 10 00 14 00 01 02 00 01 64 84";
constexpr const char* kRelay2On = "sent 01 10 00 15 00 01 02 00 01 65 55";
constexpr const char* kRelay3On = "sent 01 10 00 16 00 01 02 00 01 65 66";

class RelayOrigins : public WindowTest {
 protected:
  RelayOrigins() {
    window.watchTraffic(&watcher);
    // The pump runs what is really waiting in the window's event queue.
    pump.duringPump = [] { QCoreApplication::processEvents(); };
  }
  ~RelayOrigins() override { window.watchTraffic(nullptr); }

  // One poll tick that finds a read-all answer reporting DO1-DO4 as `relays`.
  void readReports(const std::vector<std::uint8_t>& relays) {
    link.arrive(answer({}, {}, relays));
    tick(window.Timer1);
  }

  // The port open, as "打开串口" leaves it, and nothing heard yet.
  void open() {
    openPort();
    watcher.events.clear();
  }

  OriginWatcher watcher;
};

TEST_F(RelayOrigins, TheOperatorsButtonsRockersAndTheLoopChecksCommandsAreTheOperators) {
  open();
  click(window.Button3);
  window.iSwitchRocker2->setActive(true);
  window.commandRelay(3, true);
  EXPECT_EQ(watcher.events, (Events{"operator", kRelay1On, "operator", kRelay2On, "operator", kRelay3On}));
}

TEST_F(RelayOrigins, ARockerTheDecoderTurnedWritesBackAndIsToldSoRightBeforeItsFrame) {
  open();
  window.traffic().WorkMode = -1;
  readReports({1, 0, 0, 0});
  EXPECT_EQ(watcher.events, (Events{kModeFrame, "write-back", kRelay1On}))
      << "told after the working-mode switch, whose frame is no relay command";
  EXPECT_TRUE(errors.empty());
}

// A press queued while the write-back pauses in its mode switch runs inside that pause: it is the
// operator's, and the write-back it interrupted still is one.
TEST_F(RelayOrigins, APressInsideAWriteBacksPauseIsTheOperatorsAndTheWriteBackStaysOne) {
  open();
  window.traffic().WorkMode = -1;
  clock.duringSleep = [this](std::chrono::milliseconds pause) {
    if (pause == kModeSwitchPause) postClick(window.Button5);
  };
  readReports({1, 0, 0, 0});
  EXPECT_EQ(watcher.events, (Events{kModeFrame, "operator", kRelay2On, "write-back", kRelay1On}));
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kqt::test
