#include "sim/framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/frames.h"
#include "protocol/hextext.h"
#include "tests/support/hexbytes.h"

namespace kqt::sim {
namespace {

using kqt::test::fromHex;
using namespace std::chrono_literals;

constexpr auto kGap = 5ms;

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

class LineFramerTest : public ::testing::Test {
 protected:
  std::vector<Exchange> feed(const Bytes& bytes) { return framer_.receive(bytes.data(), bytes.size(), now_); }
  std::vector<Exchange> quietFor(Clock::duration span) {
    now_ += span;
    return framer_.idle(now_);
  }

  Clock::time_point now_ = Clock::time_point{} + 1h;
  Unit unit_{UnitConfig{}};
  LineFramer framer_{unit_, kGap, now_};
};

TEST_F(LineFramerTest, WholeRequestInOneChunkIsServedAtOnce) {
  const auto out = feed(BuildReadAllRequest(1));
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].reply.answer.size(), 53U);
  EXPECT_FALSE(framer_.burstEnds().has_value());
}

TEST_F(LineFramerTest, RequestInPiecesIsServedWhenItsLastByteArrives) {
  const Bytes request = BuildRelayWriteRequest(1, 2, true);
  EXPECT_TRUE(feed(Bytes(request.begin(), request.begin() + 1)).empty());
  now_ += 1ms;
  EXPECT_TRUE(feed(Bytes(request.begin() + 1, request.begin() + 7)).empty());
  now_ += 1ms;
  const auto out = feed(Bytes(request.begin() + 7, request.end()));
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(BytesToHexText(out[0].reply.answer), "01 10 00 15 00 01 10 0D ");
}

TEST_F(LineFramerTest, RequestsBackToBackAreServedInOrder) {
  const auto out = feed(concat({BuildRelayWriteRequest(1, 1, true), BuildRelayWriteRequest(1, 2, false),
                                WorkingModeFrame(0), BuildReadAllRequest(1)}));
  EXPECT_EQ(requestsOf(out), (std::vector<std::string>{"01 10 00 14 00 01 02 00 01 64 84 ",
                                                       "01 10 00 15 00 01 02 00 00 A4 95 ",
                                                       "AA 55 00 05 E0 50 00 01 35 ", "01 03 00 00 00 18 45 C0 "}));
  ASSERT_EQ(out.size(), 4U);
  EXPECT_EQ(out[3].reply.answer[44], 1) << "DO1 written by the first request";
}

TEST_F(LineFramerTest, GarbageBeforeARequestSpoilsTheWholeBurst) {
  EXPECT_TRUE(feed(concat({fromHex("FF 00 13"), BuildReadAllRequest(1)})).empty());
  EXPECT_TRUE(quietFor(kGap - 1us).empty());
  const auto out = quietFor(1us);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].request.size(), 11U);
  EXPECT_TRUE(out[0].reply.answer.empty());
}

TEST_F(LineFramerTest, AfterGarbageAndSilenceTheNextRequestIsServed) {
  EXPECT_TRUE(feed(fromHex("01 03 00 00 00 18 45")).empty());
  ASSERT_EQ(framer_.burstEnds(), now_ + kGap);
  now_ += kGap;
  const auto out = feed(BuildReadAllRequest(1));
  EXPECT_EQ(requestsOf(out), (std::vector<std::string>{"01 03 00 00 00 18 45 ", "01 03 00 00 00 18 45 C0 "}));
  ASSERT_EQ(out.size(), 2U);
  EXPECT_TRUE(out[0].reply.answer.empty());
  EXPECT_EQ(out[1].reply.answer.size(), 53U);
}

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
  EXPECT_TRUE(feed(fromHex("01 03 00 00 00 18 C0 45")).empty());
  const auto out = quietFor(kGap);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_TRUE(out[0].reply.answer.empty());
  EXPECT_NE(out[0].reply.note.find("CRC"), std::string::npos);
}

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
  const auto out = feed(BuildReadAllRequest(1));
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].reply.answer.size(), 53U);
}

TEST_F(LineFramerTest, StreamOfRequestsWithoutPauseIsServedInFull) {
  Bytes stream;
  for (int i = 0; i < 100; ++i) {
    const Bytes request = BuildRelayWriteRequest(1, 1 + i % 4, i % 2 == 0);
    stream.insert(stream.end(), request.begin(), request.end());
  }
  std::size_t served = 0;
  for (std::size_t at = 0; at < stream.size(); at += 37) {
    const std::size_t n = std::min<std::size_t>(37, stream.size() - at);
    served += framer_.receive(stream.data() + at, n, now_).size();
    now_ += 1ms;
  }
  EXPECT_EQ(served, 100U);
  EXPECT_EQ(framer_.buffered(), 0U);
}

TEST_F(LineFramerTest, InModeOneABurstGoesWholeToTheDataCentre) {
  ASSERT_EQ(feed(WorkingModeFrame(1)).size(), 1U);
  EXPECT_TRUE(feed(concat({BuildReadAllRequest(1), fromHex("41 42")})).empty());
  const auto out = quietFor(kGap);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].request.size(), 10U);
  EXPECT_TRUE(out[0].reply.answer.empty());
  EXPECT_NE(out[0].reply.note.find("data centre"), std::string::npos);
}

TEST_F(LineFramerTest, InModeOneTheModeZeroFrameIsTakenAtOnce) {
  ASSERT_EQ(feed(WorkingModeFrame(1)).size(), 1U);
  const auto out = feed(concat({WorkingModeFrame(0), BuildReadAllRequest(1)}));
  ASSERT_EQ(out.size(), 2U);
  EXPECT_EQ(unit_.mode(), WorkMode::Modbus);
  EXPECT_EQ(out[1].reply.answer.size(), 53U);
}

TEST_F(LineFramerTest, SilenceWithNothingBufferedDoesNothing) {
  EXPECT_FALSE(framer_.burstEnds().has_value());
  EXPECT_TRUE(quietFor(1s).empty());
}

double millis(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

TEST(LineTiming, SilenceIsThreeAndAHalfCharactersButNotUnderFiveMilliseconds) {
  EXPECT_EQ(silenceGap(9600), Clock::duration(5ms));
  EXPECT_EQ(silenceGap(115200), Clock::duration(5ms));
  EXPECT_NEAR(millis(silenceGap(1200)), 29.17, 0.01);
}

TEST(LineTiming, TransmissionTimeCountsTenBitsPerByte) {
  EXPECT_NEAR(millis(transmissionTime(53, 9600)), 55.21, 0.01);
  EXPECT_NEAR(millis(transmissionTime(8, 1200)), 66.67, 0.01);
}

}  // namespace
}  // namespace kqt::sim
