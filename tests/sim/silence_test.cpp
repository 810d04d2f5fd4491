/*
 * Exercises the ways the simulator can leave a request unanswered, first in-process and then from
 * outside. The gate tests count answers for a share, and the option test checks how that share is
 * read from the command line. The fixture tests then start a real simulator, talk to it over its
 * link and read its log through SimProcess. Silence is static state of AnswerGate, so a test that
 * toggles it must toggle it back.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include <string>
#include <vector>

#include "protocol/frames.h"
#include "protocol/hextext.h"
#include "sim/answergate.h"
#include "sim/options.h"
#include "tests/sim/simprocess.h"

namespace kqt::test {
namespace {

using namespace std::chrono_literals;

struct ShareCase {
  double share;
  long lowest;  // answered out of 10000, with a fixed seed
  long highest;
};

TEST(AnswerGate, LeavesTheGivenShareUnanswered) {
  // The seed fixes the draws, so the counts repeat from run to run. A share of 0.25 should leave
  // about 7500 answered, give or take 200.
  for (const ShareCase& c :
       {ShareCase{0.0, 10000, 10000}, ShareCase{1.0, 0, 0}, ShareCase{0.25, 7300, 7700}, ShareCase{0.5, 4800, 5200}}) {
    sim::AnswerGate gate(c.share, 7);
    long answered = 0;
    for (int i = 0; i < 10000; ++i) answered += gate.pass() ? 1 : 0;
    EXPECT_GE(answered, c.lowest) << c.share;
    EXPECT_LE(answered, c.highest) << c.share;
  }
}

TEST(AnswerGate, SilenceOverridesEverythingUntilToggledBack) {
  sim::AnswerGate gate(0.0, 7);
  ASSERT_FALSE(sim::AnswerGate::silenced());
  sim::AnswerGate::toggleSilence();
  EXPECT_FALSE(gate.pass());
  sim::AnswerGate::toggleSilence();
  EXPECT_TRUE(gate.pass());
}

TEST(DropOption, TakesAShareFromZeroToOne) {
  EXPECT_EQ(sim::parseOptions({}).options.drop, 0.0);
  EXPECT_EQ(sim::parseOptions({"--drop", "0.25"}).options.drop, 0.25);
  EXPECT_EQ(sim::parseOptions({"--drop=1"}).options.drop, 1.0);
  // "nan" compares false with both bounds, so a plain test for below 0 or above 1 would miss it.
  for (const char* bad : {"-0.1", "1.5", "nan", "x", ""}) {
    EXPECT_EQ(sim::parseOptions({"--drop", bad}).error, std::string("--drop takes a share 0-1, not \"") + bad + "\"")
        << bad;
  }
  EXPECT_NE(sim::usageText("kqt5706-sim").find("SIGUSR1"), std::string::npos);
}

class SilencedSim : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra) {
    std::vector<std::string> args{"--link", link_};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<SimProcess>(args);
    ASSERT_TRUE(sim_->waitForLine(link_).has_value()) << sim_->errorText();
    port_ = std::make_unique<ConsolePort>(link_);
    ASSERT_TRUE(port_->isOpen());
  }

  // Declared first because link_ is built from it, and destroyed last, after the port and the
  // process are gone.
  TempDir dir_;
  std::string link_ = dir_.path("ttyKQT5706");
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<ConsolePort> port_;
};

TEST_F(SilencedSim, Sigusr1StopsTheAnswersAndSentAgainResumesThem) {
  start({});
  port_->send(BuildReadAllRequest(1));
  EXPECT_EQ(port_->receive(53).size(), 53U);

  sim_->sendSignal(SIGUSR1);
  // The signal is taken when it arrives; give it the moment it needs to get there.
  std::this_thread::sleep_for(100ms);
  port_->send(BuildReadAllRequest(1));
  EXPECT_TRUE(sim_->waitForLine("not answered: silenced by SIGUSR1").has_value());
  EXPECT_TRUE(port_->receive(1, 300ms).empty());

  sim_->sendSignal(SIGUSR1);
  std::this_thread::sleep_for(100ms);
  port_->send(BuildReadAllRequest(1));
  EXPECT_EQ(port_->receive(53).size(), 53U);
}

TEST_F(SilencedSim, DropOneLeavesEveryRequestUnanswered) {
  start({"--drop", "1"});
  port_->send(BuildRelayWriteRequest(1, 2, true));
  EXPECT_TRUE(sim_->waitForLine("not answered: dropped (--drop)").has_value());
  port_->send(BuildReadAllRequest(1));
  // waitForLine returns a given line once, so this needs a second log line.
  EXPECT_TRUE(sim_->waitForLine("not answered: dropped (--drop)").has_value());
  EXPECT_TRUE(port_->receive(1, 300ms).empty());
}

}  // namespace
}  // namespace kqt::test
