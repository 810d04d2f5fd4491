// The receive routines of a link that gathers by frame (a network link), over the fake link:
// frames taken on the link's notice, and the bounded line of bytes that are no frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// A relay's write echo: a whole frame of 8 bytes that is neither decoded nor noted.
const Bytes kEcho = fromHex("01 10 00 15 00 01 10 0D");

Bytes readAllAnswer() {
  test::Registers registers{};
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
  Bytes bytes{0xAA, 0x55};
  while (bytes.size() < size) bytes.push_back(static_cast<std::uint8_t>(bytes.size() * 7));
  return bytes;
}

// Function 03 with a byte count of 255: the longest answer a length can be read from, 260 bytes.
Bytes longestAnswer() {
  Bytes body{0x01, 0x03, 0xFF};
  for (int i = 0; i < 255; ++i) body.push_back(static_cast<std::uint8_t>(i));
  return withCrc(body);
}

// A Modbus TCP answer of 260 bytes, transaction 0 as the fake link's last request carries.
Bytes longestMbapAnswer() {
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
  void dataReceived(const Bytes& data, const Answer&) noexcept override { received.push_back(data); }
  std::vector<Bytes> received;
};

class FrameArrival : public ::testing::Test {
 protected:
  test::EventTrace trace;
  test::FakeClock clock{&trace};
  test::FakeLink link{&trace, &clock};
  test::RecordingView view{&trace};
  test::FakePump pump{&trace};
  RecordingObserver observer;
  Traffic traffic{link, view, clock, pump};

  void SetUp() override { openAs(AnswerFraming::Rtu); }

  void openAs(AnswerFraming framing) {
    link.framing = framing;
    traffic.setObserver(&observer);
    traffic.openPort("tcp://127.0.0.1:4001", "9600", "8N1");
    ASSERT_TRUE(link.IsOpen());
    traffic.SendFrame(BuildReadAllRequest(1));
    clear();
  }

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
      lines.push_back(tag == std::string::npos ? line : line.substr(tag));
    }
    return lines;
  }
};

// ---- frames taken on the notice ---------------------------------------------------------------

TEST_F(FrameArrival, AnswerIsTakenWhenItsLastSegmentArrivesAndLoggedOnce) {
  const Bytes answer = readAllAnswer();
  link.arrive(slice(answer, 0, 20));
  traffic.takeArrivedFrames();
  EXPECT_THAT(view.logs, IsEmpty());
  EXPECT_THAT(view.decoded, IsEmpty());

  clock.advance(30ms);
  link.arrive(slice(answer, 20, answer.size()));
  traffic.takeArrivedFrames();
  EXPECT_THAT(view.logs, ElementsAre(clock.dateTimeText() + received(answer)));
  EXPECT_THAT(view.decoded, ElementsAre(answer));
  EXPECT_THAT(observer.received, ElementsAre(answer));

  // The next read's request follows the answer; the poll after it finds nothing more.
  traffic.SendFrame(BuildReadAllRequest(1));
  traffic.receivePoll();
  EXPECT_THAT(shownLog(), ElementsAre(received(answer), " 发送：01 03 00 00 00 18 45 C0 "));
  EXPECT_EQ(view.decoded.size(), 1u);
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
  EXPECT_EQ(view.decoded[0], RtuEnvelope::Wrap(1, slice(answer, 7, answer.size())));
}

TEST_F(FrameArrival, FramesMergedInOneSegmentGetALineEach) {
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
  link.open = false;
  traffic.takeArrivedFrames();
  EXPECT_EQ(link.readCount, 0);
}

TEST_F(FrameArrival, NoticeDuringASendTakesNothingSoTheSendLineComesFirst) {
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
    if (notices++ == 0) traffic.takeArrivedFrames();
  };
  link.arrive(kEcho);
  traffic.takeArrivedFrames();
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
  for (int i = 0; i < 10; ++i) traffic.takeArrivedFrames();
  EXPECT_EQ(link.readCount, 1);
  EXPECT_THAT(view.logs, IsEmpty());

  traffic.receivePoll();
  EXPECT_EQ(link.readCount, 2);
  EXPECT_THAT(clock.sleeps, IsEmpty()) << "the line is full: no pause for more";
  const Bytes shown = slice(first, 0, kMostUnframedBytesLogged);
  EXPECT_THAT(shownLog(), ElementsAre(received(shown), "只记录前256字节，其后的4744字节未记录，不解码"));
  EXPECT_THAT(view.decoded, ElementsAre(shown));
  // Those who watch the traffic count every byte that came.
  ASSERT_EQ(observer.received.size(), 1u);
  EXPECT_EQ(observer.received[0], followedBy(first, more));
}

// Notices take at most kMostFramesPerPoll frames between two polls; the poll takes the rest.
TEST_F(FrameArrival, NoticesTakeABoundedNumberOfFramesBetweenPolls) {
  const int sent = kMostFramesPerPoll + 8;
  link.arrive(repeated(kEcho, sent));
  traffic.takeArrivedFrames();
  EXPECT_EQ(view.logs.size(), static_cast<std::size_t>(kMostFramesPerPoll));
  link.arrive(kEcho);
  traffic.takeArrivedFrames();
  EXPECT_EQ(link.readCount, 1);
  EXPECT_EQ(view.logs.size(), static_cast<std::size_t>(kMostFramesPerPoll));

  traffic.receivePoll();
  EXPECT_THAT(shownLog(), ElementsAreArray(std::vector<std::string>(sent + 1, received(kEcho))));
}

// ---- the bounded line --------------------------------------------------------------------------

struct BoundCase {
  const char* name;
  AnswerFraming framing;
  Bytes arriving;
  std::chrono::milliseconds wait;  // from the arrival to the poll that takes it
  std::function<std::vector<std::string>()> log;
  std::vector<std::size_t> decodedSizes;
  // What the observer learns: every byte that came, a gateway's frame in the RTU envelope.
  std::size_t observed;
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class BoundedLine : public FrameArrival, public ::testing::WithParamInterface<BoundCase> {
 protected:
  void SetUp() override { openAs(GetParam().framing); }
};

TEST_P(BoundedLine, ShowsAtMostTheLongestFrameAndSaysWhatIsLeftOut) {
  const BoundCase& c = GetParam();
  link.arrive(c.arriving);
  traffic.receivePoll();
  if (c.wait > 0ms) {
    clock.advance(c.wait);
    traffic.receivePoll();
  }
  EXPECT_THAT(shownLog(), ElementsAreArray(c.log()));
  std::vector<std::size_t> decodedSizes;
  for (const Bytes& decoded : view.decoded) decodedSizes.push_back(decoded.size());
  EXPECT_EQ(decodedSizes, c.decodedSizes);
  std::size_t observed = 0;
  for (const Bytes& data : observer.received) observed += data.size();
  EXPECT_EQ(observed, c.observed);
}

std::vector<std::string> frameCapLog() {
  const Bytes flood = repeated(kEcho, 1000);
  std::vector<std::string> log(kMostFramesPerPoll, received(kEcho));
  const std::size_t rest = flood.size() - kEcho.size() * kMostFramesPerPoll;
  log.push_back(received(slice(flood, 0, kMostUnframedBytesLogged)));
  log.push_back("只记录前256字节，其后的" + std::to_string(rest - kMostUnframedBytesLogged) + "字节未记录，不解码");
  return log;
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, BoundedLine,
    ::testing::Values(
        BoundCase{"unframed_over_the_bound",
                  AnswerFraming::Rtu,
                  garbage(300),
                  0ms,
                  [] {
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
