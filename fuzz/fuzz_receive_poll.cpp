// Poll ticks over a fake port that gets the input in arbitrary pieces. The input is a sequence of
// ticks, each: a control byte, the size of the piece that arrives before the tick, the size of
// the piece that arrives during the tick's 60 ms pause, then the two pieces' bytes.
// Control: low nibble 0xF closes the port for the tick; high nibble 1 fails the first read,
// 2 the second, 3 makes the decode throw (a rocker's relay command on a failing port).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "link/traffic.h"

namespace kqt::fuzz {
namespace {

constexpr std::size_t kMaxTicks = 64;
const std::string kReceiveTag = " 接收：";

enum class Failure { None = 0, FirstRead = 1, SecondRead = 2, Decode = 3 };

class FakeLink : public SerialPortLink {
 public:
  PortSettings& Settings() override { return settings_; }
  [[nodiscard]] bool IsOpen() const override { return open; }
  void OpenPort() override { fail("the receive poll opened the port"); }
  void ClosePort() override { fail("the receive poll closed the port"); }
  void WriteBytes(const Bytes&) override { fail("the receive poll wrote to the port"); }

  Bytes ReadAvailable() override {
    ++reads;
    require(open, "read from a closed port");
    if (reads == failingRead) {
      throw EDeviceError(std::string(kUnableToRead) + " (errno 5: Input/output error)", 5);
    }
    Bytes taken;
    taken.swap(queue);
    return taken;
  }

  // Bytes the driver has queued, and those that arrive while the poll sleeps.
  Bytes queue;
  Bytes duringPause;
  bool open = true;
  int reads = 0;
  int failingRead = 0;

 private:
  PortSettings settings_;
};

class FakeClock : public Clock {
 public:
  explicit FakeClock(FakeLink& link) : link_(link) {}

  std::string dateTimeText() override {
    lastText = "2024/5/6 12:00:" + std::to_string(++texts);
    return lastText;
  }
  void sleep(std::chrono::milliseconds duration) override {
    require(duration == kReceiveGatherPause, "the receive poll slept other than 60 ms");
    ++sleeps;
    link_.queue.insert(link_.queue.end(), link_.duringPause.begin(), link_.duringPause.end());
    link_.duringPause.clear();
  }

  std::string lastText;
  int texts = 0;
  int sleeps = 0;

 private:
  FakeLink& link_;
};

class NoPump : public MessagePump {
 public:
  void processMessages() override { fail("the receive poll pumped messages"); }
};

struct Seen {
  bool isDecode;
  std::string line;
  Bytes data;
};

class RecordingView : public TrafficView {
 public:
  void appendLog(const std::string& line) override { seen.push_back({false, line, {}}); }
  void setStatusText(const std::string&) override { fail("the receive poll set the status text"); }
  void decode(const Bytes& data) override {
    seen.push_back({true, {}, data});
    if (failDecode) {
      throw EDeviceError(kDeviceNotOpened);
    }
  }

  [[nodiscard]] std::int32_t slaveAddress() const override { return 1; }

  std::vector<Seen> seen;
  bool failDecode = false;
};

void checkRun(const std::uint8_t* data, std::size_t size) {
  FakeLink link;
  FakeClock clock(link);
  NoPump pump;
  RecordingView view;
  Traffic traffic(link, view, clock, pump);

  std::string loggedHex;    // the receive lines' hex texts, joined in order
  std::string expectedHex;  // the bytes of every completed tick
  std::size_t at = 0;
  for (std::size_t tick = 0; tick < kMaxTicks && at < size; ++tick) {
    const std::uint8_t control = data[at++];
    const std::size_t before = at < size ? data[at++] : 0;
    const std::size_t during = at < size ? data[at++] : 0;
    const std::size_t takeBefore = std::min(before, size - at);
    const std::uint8_t* pieceBefore = data + at;
    at += takeBefore;
    const std::size_t takeDuring = std::min(during, size - at);
    const std::uint8_t* pieceDuring = data + at;
    at += takeDuring;

    const bool open = (control & 0x0F) != 0x0F;
    const auto failure = static_cast<Failure>(control >> 4);

    // A piece meant for a pause that never came is in the queue by the next tick.
    link.queue.insert(link.queue.end(), link.duringPause.begin(), link.duringPause.end());
    link.queue.insert(link.queue.end(), pieceBefore, pieceBefore + takeBefore);
    link.duringPause.assign(pieceDuring, pieceDuring + takeDuring);
    link.open = open;
    link.reads = 0;
    link.failingRead = failure == Failure::FirstRead ? 1 : failure == Failure::SecondRead ? 2 : 0;
    view.failDecode = failure == Failure::Decode;
    view.seen.clear();
    clock.sleeps = 0;
    const int textsBefore = clock.texts;

    // What this tick must do, worked out from the queue before the poll touches it.
    const Bytes queued = link.queue;
    int expectedReads = 0;
    int expectedSleeps = 0;
    bool expectError = false;
    bool completes = false;
    Bytes tickData;
    if (open) {
      expectedReads = 1;
      if (failure == Failure::FirstRead) {
        expectError = true;
      } else if (!queued.empty()) {
        expectedReads = 2;
        expectedSleeps = 1;
        if (failure == Failure::SecondRead) {
          expectError = true;
        } else {
          tickData = queued;
          tickData.insert(tickData.end(), link.duringPause.begin(), link.duringPause.end());
          completes = true;
        }
      }
    }
    const bool expectLine = completes;
    const bool expectDecode = completes && tickData.size() > 10;
    const std::string expectNote = completes && !expectDecode ? answerNote(classifyAnswer(tickData, 1)) : std::string();
    if (expectDecode && failure == Failure::Decode) {
      expectError = true;
    }

    bool threw = false;
    try {
      traffic.receivePoll();
    } catch (const EDeviceError&) {
      threw = true;
    }

    require(threw == expectError, threw ? "the poll raised an error nobody raised" : "the poll swallowed an error");
    require(link.reads == expectedReads, "wrong number of reads in one tick");
    require(clock.sleeps == expectedSleeps, "wrong number of pauses in one tick");

    std::size_t next = 0;
    if (expectLine) {
      require(next < view.seen.size() && !view.seen[next].isDecode, "missing receive line");
      require(clock.texts > textsBefore, "receive line without a fresh date-time text");
      const std::string hex = hexText(tickData.data(), tickData.size());
      requireEqual(view.seen[next].line, clock.lastText + kReceiveTag + hex, "receive line");
      loggedHex += view.seen[next].line.substr(clock.lastText.size() + kReceiveTag.size());
      expectedHex += hex;
      ++next;
    }
    if (!expectNote.empty()) {
      require(next < view.seen.size() && !view.seen[next].isDecode, "missing note line");
      requireEqual(view.seen[next].line, expectNote, "note line");
      ++next;
    }
    if (expectDecode) {
      require(next < view.seen.size() && view.seen[next].isDecode, "missing decode");
      require(view.seen[next].data == tickData, "decode got other bytes than the tick read");
      ++next;
    }
    require(next == view.seen.size(), "the poll logged or decoded more than the tick's data");
  }
  requireEqual(loggedHex, expectedHex, "receive lines over the run");
}

}  // namespace
}  // namespace kqt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kqt::fuzz::checkRun(data, size);
  return 0;
}
