/*
 * Drives the line framer with simulated time and checks where one burst of bytes ends and what the
 * unit then makes of it. Bytes go in through receive at a chosen instant, and a burst is handed to
 * the unit only once the line has been quiet for the gap, noticed either by idle or by the next
 * receive. Each closed burst comes back as an Exchange holding the request bytes, the answer and a
 * note. The unit behind the framer keeps its relays and working mode between bursts, so later
 * frames in a test depend on earlier ones. The last tests check the arithmetic behind the gap and
 * the sending time.
 */
#include "sim/framer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "protocol/hextext.h"
#include "tests/support/hexbytes.h"

namespace kqt::sim {
namespace {

using kqt::test::fromHex;
using namespace std::chrono_literals;

// The silence limit given to the framer. The tests step simulated time to 1us short of it and then
// exactly onto it.
constexpr auto kGap = 5ms;

// Renders the request side alone, so that one comparison covers both the number of closed bursts
// and their bytes.
std::vector<std::string> requestsOf(const std::vector<Exchange>& exchanges) {
  std::vector<std::string> texts;
  for (const Exchange& exchange : exchanges) texts.push_back(BytesToHexText(exchange.request));
  return texts;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// No test here sleeps: time is the member now_, moved by hand. The framer acts on unit_ itself,
// which is why a test can feed a mode frame and then ask unit_ for its mode.
class LineFramerTest : public ::testing::Test {
 protected:
  // Leaves now_ where it is, so two calls in a row are bytes without a pause between them.
  std::vector<Exchange> feed(const Bytes& bytes) { return framer_.receive(bytes.data(), bytes.size(), now_); }
  // Moves the time first and then lets the framer look at it; successive spans add up.
  std::vector<Exchange> quietFor(Clock::duration span) {
    now_ += span;
    return framer_.idle(now_);
  }

  // Declared ahead of the framer, like unit_, because members are built in this order and the
  // framer's initializer uses both.
  Clock::time_point now_ = Clock::time_point{} + 1h;
  Unit unit_{UnitConfig{}};
  LineFramer framer_{unit_, kGap, now_};
};

TEST_F(LineFramerTest, WholeRequestIsServedOnceTheLineHasBeenQuietForTheGap) {
  EXPECT_TRUE(feed(BuildReadAllRequest(1)).empty());
  ASSERT_EQ(framer_.burstEnds(), now_ + kGap);
  // The limit is inclusive: nothing is served at 4.999 ms, and the next microsecond, exactly 5 ms
  // after the bytes, closes the burst.
  EXPECT_TRUE(quietFor(kGap - 1us).empty());
  const auto out = quietFor(1us);
  ASSERT_EQ(out.size(), 1U);
  // 53 bytes are address, function and byte count (3), 24 registers of two bytes (48) and the CRC
  // (2).
  EXPECT_EQ(out[0].reply.answer.size(), 53U);
  EXPECT_FALSE(framer_.burstEnds().has_value());
}

// The pauses of 1 ms stay under the 5 ms gap, so the three pieces, cut after bytes 1 and 7, are
// joined again before the unit sees them.
TEST_F(LineFramerTest, RequestInPiecesWithoutSilenceIsOneFrame) {
  const Bytes request = BuildRelayWriteRequest(1, 2, true);
  EXPECT_TRUE(feed(Bytes(request.begin(), request.begin() + 1)).empty());
  now_ += 1ms;
  EXPECT_TRUE(feed(Bytes(request.begin() + 1, request.begin() + 7)).empty());
  now_ += 1ms;
  EXPECT_TRUE(feed(Bytes(request.begin() + 7, request.end())).empty());
  const auto out = quietFor(kGap);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(BytesToHexText(out[0].reply.answer), "01 10 00 15 00 01 10 0D ");
}

// Bytes without a silence between them are one frame on a real line, whose CRC then fails: the
// unit stays silent and carries out nothing, whatever valid requests the burst holds.
struct BurstCase {
  // Becomes the suffix of the test's name through the generator below, so it must be unique in the
  // list and made of letters, digits and underscores.
  const char* name;
  Bytes burst;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BurstCase; otherwise failures print the raw bytes of the struct.
void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

// LineFramerTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class BurstOfMoreThanOneRequest : public LineFramerTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(BurstOfMoreThanOneRequest, IsOneFrameThatGetsNoAnswer) {
  EXPECT_TRUE(feed(GetParam().burst).empty());
  const auto out = quietFor(kGap);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].request, GetParam().burst);
  EXPECT_TRUE(out[0].reply.answer.empty()) << out[0].reply.note;
  // Matters for the bursts that contain a mode one frame: it must not take effect when other bytes
  // are joined to it.
  EXPECT_EQ(unit_.mode(), WorkMode::Modbus);

  // The relays kept their state: a read on its own after the silence reports them all off.
  EXPECT_TRUE(feed(BuildReadAllRequest(1)).empty());
  const auto read = quietFor(kGap);
  ASSERT_EQ(read.size(), 1U);
  ASSERT_EQ(read[0].reply.answer.size(), 53U);
  // Register 20 + relay starts at byte 3 + 2 * (20 + relay), and its low byte is one further: 44,
  // 46, 48 and 50 for the four relays.
  for (std::size_t relay = 0; relay < 4; ++relay) EXPECT_EQ(read[0].reply.answer[44 + 2 * relay], 0) << relay;
}

// The extra bytes are tried behind a valid request, and the mode frame both in front and behind,
// so a framer that cuts a valid frame off either end of a burst would be caught.
INSTANTIATE_TEST_SUITE_P(
    Bursts, BurstOfMoreThanOneRequest,
    ::testing::Values(BurstCase{"two_relay_writes_back_to_back",
                                concat({BuildRelayWriteRequest(1, 1, true), BuildRelayWriteRequest(1, 2, true)})},
                      BurstCase{"four_write_backs_back_to_back",
                                concat({BuildRelayWriteRequest(1, 1, true), BuildRelayWriteRequest(1, 2, true),
                                        BuildRelayWriteRequest(1, 3, true), BuildRelayWriteRequest(1, 4, true)})},
                      BurstCase{"relay_write_then_one_stray_byte",
                                concat({BuildRelayWriteRequest(1, 1, true), fromHex("00")})},
                      BurstCase{"read_then_one_stray_byte", concat({BuildReadAllRequest(1), fromHex("FF")})},
                      BurstCase{"two_reads_back_to_back", concat({BuildReadAllRequest(1), BuildReadAllRequest(1)})},
                      BurstCase{"mode_one_frame_then_a_relay_write",
                                concat({WorkingModeFrame(1), BuildRelayWriteRequest(1, 1, true)})},
                      BurstCase{"relay_write_then_the_mode_one_frame",
                                concat({BuildRelayWriteRequest(1, 1, true), WorkingModeFrame(1)})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineFramerTest, RequestsSeparatedBySilenceAreEachServed) {
  std::vector<std::string> answers;
  // The silence after each request closes its burst before the next one is fed. A frame without an
  // answer still yields an Exchange, hence three entries.
  for (const Bytes& request : {BuildRelayWriteRequest(1, 1, true), WorkingModeFrame(0), BuildReadAllRequest(1)}) {
    EXPECT_TRUE(feed(request).empty());
    for (const Exchange& exchange : quietFor(kGap)) answers.push_back(BytesToHexText(exchange.reply.answer));
  }
  ASSERT_EQ(answers.size(), 3U);
  EXPECT_EQ(answers[0], "01 10 00 14 00 01 41 CD ");
  EXPECT_EQ(answers[1], "") << "the working-mode frame is not answered";
  // Each byte takes three characters in the text, so the low byte of register 20, byte 44 of the
  // answer, starts at character 132.
  EXPECT_EQ(answers[2].substr(44 * 3, 3), "01 ") << "DO1 written by the first request";
}

TEST_F(LineFramerTest, GarbageBeforeARequestSpoilsTheWholeBurst) {
  EXPECT_TRUE(feed(concat({fromHex("FF 00 13"), BuildReadAllRequest(1)})).empty());
  EXPECT_TRUE(quietFor(kGap - 1us).empty());
  const auto out = quietFor(1us);
  ASSERT_EQ(out.size(), 1U);
  // Three stray bytes and the eight of the read request: the framer does not search the burst for
  // a valid start.
  EXPECT_EQ(out[0].request.size(), 11U);
  EXPECT_TRUE(out[0].reply.answer.empty());
}

TEST_F(LineFramerTest, AfterGarbageAndSilenceTheNextRequestIsServed) {
  EXPECT_TRUE(feed(fromHex("01 03 00 00 00 18 45")).empty());
  ASSERT_EQ(framer_.burstEnds(), now_ + kGap);
  // Only time passes here, without a call to idle. The next receive must itself notice that the
  // gap has run out and close the old burst before it stores the new bytes, or the two would
  // merge.
  now_ += kGap;
  const auto first = feed(BuildReadAllRequest(1));
  EXPECT_EQ(requestsOf(first), (std::vector<std::string>{"01 03 00 00 00 18 45 "}));
  ASSERT_EQ(first.size(), 1U);
  EXPECT_TRUE(first[0].reply.answer.empty());
  const auto second = quietFor(kGap);
  EXPECT_EQ(requestsOf(second), (std::vector<std::string>{"01 03 00 00 00 18 45 C0 "}));
  ASSERT_EQ(second.size(), 1U);
  EXPECT_EQ(second[0].reply.answer.size(), 53U);
}

// The pieces arrive at 0, 4 and 8 ms. Measured from the first byte the gap would be over at 5 ms;
// measured from the last one it ends at 13 ms, where the frame is answered with exception 1.
TEST_F(LineFramerTest, EachNewByteRestartsTheSilence) {
  EXPECT_TRUE(feed(fromHex("01 06")).empty());
  now_ += 4ms;
  EXPECT_TRUE(feed(fromHex("00 14")).empty());
  now_ += 4ms;
  EXPECT_TRUE(feed(fromHex("00 01 08 0E")).empty());
  EXPECT_TRUE(quietFor(4ms).empty());
  const auto out = quietFor(1ms);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(BytesToHexText(out[0].reply.answer), "01 86 01 83 A0 ");
}

TEST_F(LineFramerTest, BadCrcReadWaitsForSilenceAndIsDropped) {
  // The valid read request with its two CRC bytes swapped; Modbus sends the low byte first.
  EXPECT_TRUE(feed(fromHex("01 03 00 00 00 18 C0 45")).empty());
  const auto out = quietFor(kGap);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_TRUE(out[0].reply.answer.empty());
  EXPECT_NE(out[0].reply.note.find("CRC"), std::string::npos);
}

// 100,000 bytes arrive in steps of 1 ms, so no silence ends the burst. The single note must come
// during the flood, and the silence afterwards only makes the framer ready for new requests.
TEST_F(LineFramerTest, FloodIsDroppedWithOneNoteAndMemoryStaysBounded) {
  const Bytes noise(100, 0x55);
  std::size_t notes = 0;
  for (int i = 0; i < 1000; ++i) {
    notes += feed(noise).size();
    ASSERT_LE(framer_.buffered(), LineFramer::kDefaultCapacity);
    now_ += 1ms;
  }
  EXPECT_EQ(notes, 1U);
  EXPECT_TRUE(quietFor(kGap).empty()) << "what came after the overflow is dropped, not judged";
  EXPECT_TRUE(feed(BuildReadAllRequest(1)).empty());
  const auto out = quietFor(kGap);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].reply.answer.size(), 53U);
}

TEST_F(LineFramerTest, StreamOfRequestsWithoutPauseIsDroppedAsOneOverlongBurst) {
  Bytes stream;
  for (int i = 0; i < 100; ++i) {
    const Bytes request = BuildRelayWriteRequest(1, 1 + i % 4, i % 2 == 0);
    stream.insert(stream.end(), request.begin(), request.end());
  }
  std::vector<Exchange> judged;
  // Steps of 37 bytes do not line up with the 11-byte requests, so most pieces end inside one.
  // Exchanges from receive and idle are collected together, and the total must be one.
  for (std::size_t at = 0; at < stream.size(); at += 37) {
    const std::size_t n = std::min<std::size_t>(37, stream.size() - at);
    for (Exchange& exchange : framer_.receive(stream.data() + at, n, now_)) judged.push_back(std::move(exchange));
    now_ += 1ms;
  }
  for (Exchange& exchange : quietFor(kGap)) judged.push_back(std::move(exchange));
  ASSERT_EQ(judged.size(), 1U) << "one note for the whole burst";
  EXPECT_TRUE(judged[0].reply.answer.empty());
  EXPECT_EQ(framer_.buffered(), 0U);
}

TEST_F(LineFramerTest, InModeOneABurstGoesWholeToTheDataCentre) {
  EXPECT_TRUE(feed(WorkingModeFrame(1)).empty());
  ASSERT_EQ(quietFor(kGap).size(), 1U);
  EXPECT_TRUE(feed(concat({BuildReadAllRequest(1), fromHex("41 42")})).empty());
  const auto out = quietFor(kGap);
  ASSERT_EQ(out.size(), 1U);
  // The eight bytes of the read and the two behind it stay together: in this mode the burst is
  // passed on as data instead of being judged as Modbus.
  EXPECT_EQ(out[0].request.size(), 10U);
  EXPECT_TRUE(out[0].reply.answer.empty());
  EXPECT_NE(out[0].reply.note.find("data centre"), std::string::npos);
}

TEST_F(LineFramerTest, InModeOneTheModeZeroFrameOnItsOwnBringsModbusBack) {
  EXPECT_TRUE(feed(WorkingModeFrame(1)).empty());
  ASSERT_EQ(quietFor(kGap).size(), 1U);
  ASSERT_EQ(unit_.mode(), WorkMode::DataCentre);

  // In this mode too a mode frame counts only when it is the entire burst; the same frame alone, a
  // few lines down, switches back.
  EXPECT_TRUE(feed(concat({WorkingModeFrame(0), BuildReadAllRequest(1)})).empty());
  ASSERT_EQ(quietFor(kGap).size(), 1U);
  EXPECT_EQ(unit_.mode(), WorkMode::DataCentre) << "the mode frame with a request behind it is data";

  EXPECT_TRUE(feed(WorkingModeFrame(0)).empty());
  ASSERT_EQ(quietFor(kGap).size(), 1U);
  EXPECT_EQ(unit_.mode(), WorkMode::Modbus);
  EXPECT_TRUE(feed(BuildReadAllRequest(1)).empty());
  const auto out = quietFor(kGap);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].reply.answer.size(), 53U);
}

TEST_F(LineFramerTest, SilenceWithNothingBufferedDoesNothing) {
  EXPECT_FALSE(framer_.burstEnds().has_value());
  EXPECT_TRUE(quietFor(1s).empty());
}

// Converts to floating point, since a cast to whole milliseconds would cut 29.17 down to 29.
double millis(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

// 3.5 characters of 10 bits are 35 bits: 3.65 ms at 9600 and 0.30 ms at 115200, both raised to 5
// ms, but 29.17 ms at 1200.
TEST(LineTiming, SilenceIsThreeAndAHalfCharactersButNotUnderFiveMilliseconds) {
  EXPECT_EQ(silenceGap(9600), Clock::duration(5ms));
  EXPECT_EQ(silenceGap(115200), Clock::duration(5ms));
  EXPECT_NEAR(millis(silenceGap(1200)), 29.17, 0.01);
}

// 53 bytes are 530 bits, which take 55.21 ms at 9600; 8 bytes take 66.67 ms at 1200.
TEST(LineTiming, TransmissionTimeCountsTenBitsPerByte) {
  EXPECT_NEAR(millis(transmissionTime(53, 9600)), 55.21, 0.01);
  EXPECT_NEAR(millis(transmissionTime(8, 1200)), 66.67, 0.01);
}

}  // namespace
}  // namespace kqt::sim
