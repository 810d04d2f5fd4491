/*
 * Drives a ServerLine through simulated time and checks when requests are judged, when their
 * answers end and who goes next. Each test builds the line with makeLine, hands it bytes with
 * send, then lets runUntil or runAll step from one event to the next while the finished requests
 * gather in outcomes_. The line, the bus and the trace belong to the fixture, so the trace text in
 * out_ can be compared afterwards. makeLine has to run before the first send, since line_ is null
 * until then.
 */
#include "sim/serverline.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "protocol/hextext.h"

namespace kqt::sim {
namespace {

using std::chrono::milliseconds;

constexpr Origin kFirst = 1;
constexpr Origin kSecond = 2;
constexpr auto kWait = milliseconds(100);

std::vector<UnitConfig> twoUnits() {
  std::vector<UnitConfig> configs(2);
  // The first unit keeps its default address, which the tests reach as 1; addresses such as 9 are
  // left without a unit.
  configs[1].address = 2;
  for (UnitConfig& config : configs) config.fixedAi = std::array<float, kAnalogueChannels>{4, 20, 12.5F};
  return configs;
}

// The line driven by a fake clock: time moves from one event of the line to the next.
class LineOnAClock : public ::testing::Test {
 protected:
  void makeLine(bool pace, double drop = 0.0) {
    // The units on the bus outlive a line; a new call would replace the line but keep the relay
    // states and the trace.
    line_ = std::make_unique<ServerLine>(bus_, 9600, pace, drop, kWait, trace_, start_);
  }
  // Bytes are stamped with the current fake time, so two sends without a run between them arrive
  // at the same instant.
  void send(Origin origin, const Bytes& bytes, std::optional<GatewayRequest> gateway = std::nullopt) {
    line_->send(origin, bytes, gateway, now_);
  }
  // Runs the line's events up to `until` (or until it waits for bytes).
  void runUntil(Clock::time_point until) {
    while (true) {
      for (LineOutcome& outcome : line_->advance(now_)) outcomes_.push_back(std::move(outcome));
      const auto next = line_->nextEvent();
      // An event due exactly at `until` is still handled, because only a later one ends the loop.
      if (!next || *next > until) break;
      // An event already past would have the event loop spin without waiting.
      if (*next < now_) {
        ADD_FAILURE() << "the line's next event lies in the past";
        break;
      }
      now_ = std::max(now_, *next);
    }
    // The clock reaches `until` even when the loop stopped early, so the next send is stamped with
    // that time.
    now_ = std::max(now_, until);
  }
  // Ten simulated seconds, which cost no real waiting and exceed all the frames, gaps and gateway
  // waits used here.
  void runAll() { runUntil(now_ + std::chrono::seconds(10)); }

  Bus bus_{twoUnits()};
  std::ostringstream out_;
  // Writes into out_, so it must be declared after it; line_ in turn comes after bus_ and trace_
  // and is destroyed before them.
  Trace trace_{out_, false};
  Clock::time_point start_ = Clock::time_point{} + std::chrono::hours(1);
  Clock::time_point now_ = start_;
  std::unique_ptr<ServerLine> line_;
  std::vector<LineOutcome> outcomes_;
};

TEST_F(LineOnAClock, UnpacedRequestIsJudgedAfterTheSilenceGap) {
  makeLine(false);
  send(kFirst, BuildReadAllRequest(1));
  // 4 ms is still inside the silence gap at 9600 baud, so the frame cannot be taken as complete
  // yet.
  runUntil(start_ + milliseconds(4));
  EXPECT_TRUE(outcomes_.empty());
  runAll();
  ASSERT_EQ(outcomes_.size(), 1U);
  const LineOutcome& outcome = outcomes_[0];
  EXPECT_EQ(outcome.origin, kFirst);
  EXPECT_EQ(outcome.request, BuildReadAllRequest(1));
  // Address, function and byte count make 3 bytes, 24 registers make 48 and the CRC 2, together
  // 53.
  EXPECT_EQ(outcome.answer.size(), 53U);
  EXPECT_EQ(outcome.judged, start_ + silenceGap(9600));
  EXPECT_EQ(outcome.answerEnd, outcome.judged);
  EXPECT_NE(out_.str().find("<- 01 03 00 00 00 18 45 C0 | unit 1: read registers 0-23"), std::string::npos)
      << out_.str();
}

TEST_F(LineOnAClock, PacedFramesTakeTheirCharactersOnTheLine) {
  makeLine(true);
  send(kFirst, BuildReadAllRequest(1));
  runAll();
  ASSERT_EQ(outcomes_.size(), 1U);
  const LineOutcome& outcome = outcomes_[0];
  // The silence counts from the end of the eighth character, not from the moment the bytes were
  // handed over.
  EXPECT_EQ(outcome.judged, start_ + transmissionTime(8, 9600) + silenceGap(9600));
  EXPECT_EQ(outcome.answerStart, outcome.judged + turnaroundTime(9600));
  EXPECT_EQ(outcome.answerEnd, outcome.answerStart + transmissionTime(53, 9600));
}

TEST_F(LineOnAClock, AnotherPeersRequestWaitsUntilTheAnswerHasLeftTheLine) {
  makeLine(true);
  send(kFirst, BuildReadAllRequest(1));
  send(kSecond, BuildReadAllRequest(2));
  runAll();
  ASSERT_EQ(outcomes_.size(), 2U);
  EXPECT_EQ(outcomes_[0].origin, kFirst);
  EXPECT_EQ(outcomes_[0].answer.front(), 1);
  EXPECT_EQ(outcomes_[1].origin, kSecond);
  EXPECT_EQ(outcomes_[1].answer.front(), 2);
  // The second request arrived at the same time as the first, yet its 8 characters and its gap
  // start only after the first answer.
  EXPECT_GE(outcomes_[1].judged, outcomes_[0].answerEnd + transmissionTime(8, 9600) + silenceGap(9600));
}

TEST_F(LineOnAClock, MoreBytesFromTheSamePeerContinueItsBurst) {
  makeLine(false);
  const Bytes request = BuildReadAllRequest(1);
  send(kFirst, Bytes(request.begin(), request.begin() + 3));
  // Another peer waits its turn; it does not cut the first peer's request in two.
  send(kSecond, BuildReadAllRequest(2));
  // 2 ms is shorter than the silence gap, so the first three bytes are still an open burst when
  // the rest arrives.
  runUntil(now_ + milliseconds(2));
  send(kFirst, Bytes(request.begin() + 3, request.end()));
  runAll();
  ASSERT_EQ(outcomes_.size(), 2U);
  EXPECT_EQ(outcomes_[0].request, request);
  EXPECT_EQ(outcomes_[0].answer.size(), 53U);
  EXPECT_EQ(outcomes_[1].origin, kSecond);
  EXPECT_EQ(outcomes_[1].answer.size(), 53U);
}

// Bytes sent while the peer's earlier ones are still going out follow them without a gap.
TEST_F(LineOnAClock, PacedBytesSentMeanwhileFollowOnTheLine) {
  makeLine(true);
  const Bytes request = BuildReadAllRequest(1);
  send(kFirst, Bytes(request.begin(), request.begin() + 3));
  // One and a half characters in, the first byte has left and the second is halfway; a byte under
  // way still counts as queued, hence 2, and 7 with the five that follow.
  runUntil(start_ + transmissionTime(1, 9600) + transmissionTime(1, 9600) / 2);
  EXPECT_EQ(line_->queued(kFirst), 2U);
  send(kFirst, Bytes(request.begin() + 3, request.end()));
  EXPECT_EQ(line_->queued(kFirst), 7U);
  runAll();
  ASSERT_EQ(outcomes_.size(), 1U);
  EXPECT_EQ(outcomes_[0].request, request);
  // Exact but for a nanosecond's rounding of each character's time.
  const auto off = outcomes_[0].judged - (start_ + transmissionTime(8, 9600) + silenceGap(9600));
  EXPECT_LE(off, std::chrono::nanoseconds(10));
  EXPECT_GE(off, std::chrono::nanoseconds(-10));
  EXPECT_EQ(outcomes_[0].answer.size(), 53U);
}

TEST_F(LineOnAClock, BytesAfterTheSilenceAreAFrameOfTheirOwn) {
  makeLine(false);
  const Bytes request = BuildReadAllRequest(1);
  send(kFirst, Bytes(request.begin(), request.begin() + 3));
  // 20 ms is longer than the gap, so the three bytes are judged alone and the other five start a
  // new frame; neither passes as a request.
  runUntil(now_ + milliseconds(20));
  send(kFirst, Bytes(request.begin() + 3, request.end()));
  runAll();
  ASSERT_EQ(outcomes_.size(), 2U);
  EXPECT_TRUE(outcomes_[0].answer.empty());
  EXPECT_TRUE(outcomes_[1].answer.empty());
}

TEST_F(LineOnAClock, GatewayHoldsTheLineForItsWaitWhenNoUnitAnswers) {
  makeLine(false);
  send(kFirst, BuildReadAllRequest(9), GatewayRequest{1, 9, 3});
  send(kSecond, BuildReadAllRequest(1), GatewayRequest{2, 1, 3});
  runAll();
  ASSERT_EQ(outcomes_.size(), 2U);
  EXPECT_TRUE(outcomes_[0].answer.empty());
  ASSERT_TRUE(outcomes_[0].gateway.has_value());
  EXPECT_EQ(outcomes_[0].gateway->transaction, 1);
  // The second request enters the line only after the 100 ms wait for unit 9 has run out, and then
  // needs its own silence gap.
  EXPECT_EQ(outcomes_[1].judged, outcomes_[0].judged + kWait + silenceGap(9600));
  EXPECT_EQ(outcomes_[1].gateway->transaction, 2);
  EXPECT_EQ(outcomes_[1].answer.size(), 53U);
}

TEST_F(LineOnAClock, GatewayWaitsNotAfterABroadcast) {
  makeLine(false);
  send(kFirst, BuildRelayWriteRequest(0, 1, true), GatewayRequest{1, 0, 0x10});
  send(kSecond, BuildReadAllRequest(1), GatewayRequest{2, 1, 3});
  runAll();
  ASSERT_EQ(outcomes_.size(), 2U);
  // A request to address 0 expects no answer, so kWait does not appear in this sum.
  EXPECT_EQ(outcomes_[1].judged, outcomes_[0].judged + silenceGap(9600));
}

TEST_F(LineOnAClock, WithheldAnswersAreTracedAndLeaveTheLineFree) {
  // A drop of 1.0 withholds the answer for certain, which keeps the test free of chance.
  makeLine(false, 1.0);
  send(kFirst, BuildReadAllRequest(1));
  runAll();
  ASSERT_EQ(outcomes_.size(), 1U);
  EXPECT_TRUE(outcomes_[0].answer.empty());
  EXPECT_NE(out_.str().find("read registers 0-23, not answered: dropped (--drop)"), std::string::npos) << out_.str();
}

TEST_F(LineOnAClock, AForgottenPeersRequestsNeverGoOnTheLine) {
  makeLine(true);
  send(kFirst, BuildReadAllRequest(1));
  send(kSecond, BuildReadAllRequest(2));
  // The first peer holds the line, so all 8 bytes of the second are still waiting and can be
  // withdrawn.
  EXPECT_EQ(line_->queued(kSecond), 8U);
  line_->forget(kSecond);
  EXPECT_EQ(line_->queued(kSecond), 0U);
  runAll();
  ASSERT_EQ(outcomes_.size(), 1U);
  EXPECT_EQ(outcomes_[0].origin, kFirst);
}

}  // namespace
}  // namespace kqt::sim
