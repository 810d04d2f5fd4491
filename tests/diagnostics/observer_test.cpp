/*
 * Drives the traffic routines over a fake link, clock, view and pump and checks when the observer
 * is told. The fakes and the observer write to one shared timeline, so a test can compare the full
 * order of events. ElementsAre allows no extra entry, so an unexpected notice fails a test as
 * surely as a missing one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/traffic.h"
#include "link/trafficobserver.h"
#include "protocol/frames.h"
#include "tests/support/eventtrace.h"
#include "tests/support/fakeclock.h"
#include "tests/support/fakelink.h"
#include "tests/support/hexbytes.h"
#include "tests/support/recordingview.h"

namespace kqt::test {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Notes every notice in the shared timeline, so its place among writes, log lines and decodes shows.
class TracingObserver : public TrafficObserver {
 public:
  explicit TracingObserver(EventTrace& trace) : trace_(trace) {}
  void portOpened(const PortSettings&) noexcept override { trace_.add("observer opened"); }
  void frameSent(const Bytes& frame) noexcept override { trace_.add("observer sent " + hexOf(frame)); }
  void bytesArrived() noexcept override { trace_.add("observer arrived"); }
  void dataReceived(const Bytes& data, const Answer&) noexcept override {
    trace_.add("observer received " + hexOf(data));
  }

 private:
  EventTrace& trace_;
};

class WatchedTraffic : public ::testing::Test {
 protected:
  WatchedTraffic() {
    // Log lines carry the clock's text; a fixed one lets the expected timelines spell them out.
    clock.fixedText = "T";
    traffic.setObserver(&observer);
  }
  // Declared first because the members below keep its address or a reference to it.
  EventTrace trace;
  FakeClock clock{&trace};
  FakeLink link{&trace, &clock};
  RecordingView view{&trace};
  FakePump pump{&trace};
  TracingObserver observer{trace};
  Traffic traffic{link, view, clock, pump};
};

TEST_F(WatchedTraffic, OpeningIsToldBeforeTheWorkingModeFrame) {
  traffic.openPort("COM1", "9600", "8N1");
  EXPECT_THAT(trace.events, ElementsAre("open COM1", "observer opened", "status COM1打开成功,BaudRate=9600,参数=8N1",
                                        "write AA 55 00 05 E0 50 00 01 35", "observer sent AA 55 00 05 E0 50 00 01 35",
                                        "log T 发送：AA 55 00 05 E0 50 00 01 35 ", "sleep 500", "pump"));
}

TEST_F(WatchedTraffic, FailedOpeningAndFailedWritesAreNotTold) {
  link.openSucceeds = false;
  traffic.openPort("COM9", "9600", "8N1");
  // The failed opening left no open port, so the link is opened by hand to let SendFrame get as
  // far as the write that throws.
  link.open = true;
  link.writeError = EDeviceError("Write timed out.");
  EXPECT_THROW(traffic.SendFrame(BuildReadAllRequest(1)), EDeviceError);
  for (const std::string& event : trace.events) EXPECT_EQ(event.find("observer"), std::string::npos) << event;
}

TEST_F(WatchedTraffic, SentFrameIsToldRightAfterItsWriteAndReceivedDataBeforeItsDecoding) {
  link.open = true;
  traffic.SendFrame(BuildReadAllRequest(1));
  link.arrive(fromHex("01 03 30"));
  // The poll reads 3 bytes, sleeps 60 ms and reads the 8 that are due by then; the observer gets
  // all 11 in one notice.
  link.arriveAt(60ms, fromHex("40 80 00 00 41 A0 00 00"));
  traffic.receivePoll();
  EXPECT_THAT(trace.events,
              ElementsAre("write 01 03 00 00 00 18 45 C0", "observer sent 01 03 00 00 00 18 45 C0",
                          "log T 发送：01 03 00 00 00 18 45 C0 ", "read 01 03 30", "sleep 60",
                          "read 40 80 00 00 41 A0 00 00", "observer received 01 03 30 40 80 00 00 41 A0 00 00",
                          "log T 接收：01 03 30 40 80 00 00 41 A0 00 00 ", "decode 01 03 30 40 80 00 00 41 A0 00 00"));
}

TEST_F(WatchedTraffic, PollThatFindsNothingTellsNothing) {
  link.open = true;
  traffic.receivePoll();
  EXPECT_THAT(trace.events, ElementsAre("read nothing"));
}

}  // namespace
}  // namespace kqt::test
