/*
 * Runs the simulator as a child process and talks to it as the console does, through the serial
 * link it creates, in real time. Commands go in through a named pipe or standard input, and their
 * effect is read back from the units' next answers on the line. The tests cover several units
 * sharing that line, the faults that commands can set, and what happens to the pipe's path at
 * start and exit. A command's reply is awaited before the next request, so that the request meets
 * the new state.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "protocol/decoder.h"
#include "protocol/frames.h"
#include "protocol/hextext.h"
#include "protocol/modbuscrc.h"
#include "tests/sim/simprocess.h"

namespace kqt::test {
namespace {

// Silence this long counts as no answer. It is real time, so a check for silence that passes takes
// all of it.
constexpr auto kNoAnswer = std::chrono::milliseconds(300);

// Three sweeping units on one line, driven through a control pipe, quiet but for the answers to
// the commands.
class SharedLine : public ::testing::Test {
 protected:
  // The simulator names its link once the line is there, so the port can be opened only after
  // that. A fatal failure here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(sim_.waitForLine(link_).has_value()) << sim_.errorText();
    port_ = std::make_unique<ConsolePort>(link_);
    ASSERT_TRUE(port_->isOpen());
  }

  // Sends one command and returns the line the simulator answers it with.
  std::string command(const std::string& text) {
    // Opening a pipe for writing blocks until it has a reader. The pipe is opened and closed for
    // each command, so the simulator has to go on reading after a writer has left.
    const int fd = ::open(control_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open the control pipe";
    const std::string line = text + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written) return "cannot write the control pipe";
    // Replies start with "ok " or "error ", so a blank is enough to find one. This relies on
    // --quiet, which keeps other output from being taken for the reply.
    const auto answer = sim_.waitForLine(" ");
    return answer ? *answer : "no answer";
  }

  Bytes ask(const Bytes& request, std::size_t size) {
    port_->send(request);
    return port_->receive(size);
  }

  // The order matters: the paths need the directory, and the simulator needs the paths.
  // Destruction runs backwards, so the port closes first, then the simulator goes, and the
  // directory last.
  TempDir dir_;
  std::string link_ = dir_.path("tty");
  std::string control_ = dir_.path("control");
  SimProcess sim_{{"--link", link_, "--address", "1,2,17", "--control", control_, "--quiet"}};
  std::unique_ptr<ConsolePort> port_;
};

TEST_F(SharedLine, EachUnitAnswersItsOwnAddressWithValuesOfItsOwn) {
  std::set<std::array<float, 8>> values;
  for (int address : {1, 2, 17}) {
    // A read-all answer has 53 bytes: address, function, byte count, 24 registers of 2 bytes and 2
    // CRC bytes.
    const Bytes answer = ask(BuildReadAllRequest(address), 53);
    ASSERT_EQ(answer.size(), 53U) << address;
    EXPECT_EQ(answer[0], address);
    values.insert(snapshotFromFrame(answer).AI);
  }
  EXPECT_EQ(values.size(), 3U) << "two units showed the same currents";
  port_->send(BuildReadAllRequest(3));
  EXPECT_TRUE(port_->receive(1, kNoAnswer).empty()) << "no unit at address 3";
}

TEST_F(SharedLine, ADelayedUnitStartsItsAnswerThatMuchLaterAndHoldsTheLineMeanwhile) {
  ASSERT_EQ(command("delay 2 200"), "ok delay 2 200");
  // Taken before the request is sent, so the time measured cannot come out shorter than the delay
  // itself.
  const auto asked = std::chrono::steady_clock::now();
  port_->send(BuildReadAllRequest(2));
  EXPECT_TRUE(port_->receive(1, std::chrono::milliseconds(30)).empty()) << "unit 2 answered before its delay";
  // Unit 1 asked once the line has been quiet: its answer waits until unit 2's has gone out.
  port_->send(BuildReadAllRequest(1));
  // With the 30 ms above this covers about 150 ms of the 200 ms delay, leaving a margin for a slow
  // machine.
  EXPECT_TRUE(port_->receive(1, std::chrono::milliseconds(120)).empty()) << "an answer before unit 2's delay";
  const Bytes answers = port_->receive(2 * 53);
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_EQ(answers.size(), 2 * 53U);
  EXPECT_EQ(answers[0], 2);
  EXPECT_EQ(answers[53], 1);
  EXPECT_GE(took, std::chrono::milliseconds(200));
  EXPECT_LT(took, std::chrono::milliseconds(1000));
}

TEST_F(SharedLine, ASilencedUnitIsMissingWhileTheOthersAnswer) {
  ASSERT_EQ(command("silent 2"), "ok silent 2");
  port_->send(BuildReadAllRequest(2));
  EXPECT_TRUE(port_->receive(1, kNoAnswer).empty());
  EXPECT_EQ(ask(BuildReadAllRequest(17), 53).size(), 53U);
  EXPECT_EQ(ask(BuildReadAllRequest(1), 53).size(), 53U);
  ASSERT_EQ(command("answer 2"), "ok answer 2");
  EXPECT_EQ(ask(BuildReadAllRequest(2), 53).size(), 53U);
}

// An aiChannel of -1 leaves the currents unchecked: the units sweep, so only a current set by
// command is known beforehand.
struct WireCase {
  const char* command;
  int address;
  // What the console decodes from that unit's read-all answer afterwards.
  int aiChannel;
  float ai;
  std::array<std::uint8_t, 4> di;
  std::array<std::uint8_t, 4> relays;
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.command; }

class SharedLineCommand : public SharedLine, public ::testing::WithParamInterface<WireCase> {};

// Inputs count from 0 in commands and relays from 1, so "di 2 0 1" changes the first input and "do
// 1 2 1" the second relay. The star reaches unit 17 without naming it. "loop 2 2 on" ties the
// second input to relay 2, which is off, so that input drops from 1 to 0.
TEST_P(SharedLineCommand, ShowsInTheUnitsNextAnswer) {
  const WireCase& c = GetParam();
  ASSERT_EQ(command(c.command), std::string("ok ") + c.command);
  const Bytes answer = ask(BuildReadAllRequest(c.address), 53);
  ASSERT_EQ(answer.size(), 53U);
  const ChannelSnapshot snapshot = snapshotFromFrame(answer);
  if (c.aiChannel >= 0) {
    // Exact comparison works because 3.25 has an exact binary form.
    EXPECT_EQ(snapshot.AI[static_cast<std::size_t>(c.aiChannel)], c.ai);
  }
  EXPECT_EQ(snapshot.DI, c.di);
  EXPECT_EQ(snapshot.DO, c.relays);
}

// The units start with DI 0,1,0,1 and relays off.
INSTANTIATE_TEST_SUITE_P(Commands, SharedLineCommand,
                         ::testing::Values(WireCase{"ai 17 5 3.25", 17, 5, 3.25F, {0, 1, 0, 1}, {0, 0, 0, 0}},
                                           WireCase{"di 2 0 1", 2, -1, 0, {1, 1, 0, 1}, {0, 0, 0, 0}},
                                           WireCase{"do 1 2 1", 1, -1, 0, {0, 1, 0, 1}, {0, 1, 0, 0}},
                                           WireCase{"do * 4 1", 17, -1, 0, {0, 1, 0, 1}, {0, 0, 0, 1}},
                                           WireCase{"loop 2 2 on", 2, -1, 0, {0, 0, 0, 1}, {0, 0, 0, 0}}),
                         [](const auto& info) { return "case_" + std::to_string(info.index); });

TEST_F(SharedLine, AStuckRelayIsEchoedButStaysOff) {
  ASSERT_EQ(command("stuck 17 2"), "ok stuck 17 2");
  const Bytes write = BuildRelayWriteRequest(17, 2, true);
  // The expected echo is the request's first six bytes and a CRC over them, 8 bytes in all.
  EXPECT_EQ(BytesToHexText(ask(write, 8)), BytesToHexText(Bytes(write.begin(), write.begin() + 6)) +
                                               BytesToHexText(ModbusCrc16(Bytes(write.begin(), write.begin() + 6))));
  EXPECT_EQ(snapshotFromFrame(ask(BuildReadAllRequest(17), 53)).DO, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  ASSERT_EQ(command("free 17 2"), "ok free 17 2");
  EXPECT_EQ(ask(write, 8).size(), 8U);
  EXPECT_EQ(snapshotFromFrame(ask(BuildReadAllRequest(17), 53)).DO, (std::array<std::uint8_t, 4>{0, 1, 0, 0}));
}

TEST_F(SharedLine, ALoopedInputFollowsTheRelayTheConsoleSwitches) {
  ASSERT_EQ(command("loop 1 4 on"), "ok loop 1 4 on");
  // The input started at 1; the loop makes it follow relay 4, which is still off.
  EXPECT_EQ(snapshotFromFrame(ask(BuildReadAllRequest(1), 53)).DI[3], 0);
  EXPECT_EQ(ask(BuildRelayWriteRequest(1, 4, true), 8).size(), 8U);
  EXPECT_EQ(snapshotFromFrame(ask(BuildReadAllRequest(1), 53)).DI[3], 1);
  EXPECT_EQ(snapshotFromFrame(ask(BuildReadAllRequest(2), 53)).DI[3], 1) << "unit 2 has no loop: its own DI3";
  EXPECT_EQ(ask(BuildRelayWriteRequest(1, 4, false), 8).size(), 8U);
  EXPECT_EQ(snapshotFromFrame(ask(BuildReadAllRequest(1), 53)).DI[3], 0);
}

TEST_F(SharedLine, ARefusedCommandIsAnsweredWithTheReason) {
  EXPECT_EQ(command("stuck 3 1"), "error no unit at address 3");
  // The blanks around the command do not hinder its parsing, so the complaint is about relay 9.
  // Below, the carriage return is missing from the reply.
  EXPECT_EQ(command("  do 2 9 1 "), "error relay \"9\" is not 1-4");
  EXPECT_EQ(command("answer 2\r"), "ok answer 2");
}

// Commands on standard input, which stays open: the unit goes on answering between them.
TEST(SimControl, CommandsOnStandardInputLeaveTheLineServed) {
  TempDir dir;
  const std::string link = dir.path("tty");
  // All currents are fixed at 4, so a reading of 7.5 can come only from the command.
  SimProcess sim({"--link", link, "--control", "-", "--quiet", "--ai", "4,4,4,4,4,4,4,4"});
  ASSERT_TRUE(sim.waitForLine(link).has_value()) << sim.errorText();
  ConsolePort port(link);
  ASSERT_TRUE(port.isOpen());

  ASSERT_TRUE(sim.writeInput("ai 1 0 7.5\n"));
  ASSERT_TRUE(sim.waitForLine("ok ai 1 0 7.5").has_value());
  for (int read = 0; read < 2; ++read) {
    port.send(BuildReadAllRequest(1));
    const Bytes answer = port.receive(53);
    ASSERT_EQ(answer.size(), 53U) << "read " << read << " got no answer while standard input stayed open";
    EXPECT_EQ(snapshotFromFrame(answer).AI[0], 7.5F);
  }
}

TEST(SimControl, PipeIsRemovedAtExitAndAnythingElseAtItsPathIsKept) {
  TempDir dir;
  const std::string link = dir.path("tty");
  const std::string control = dir.path("control");
  {
    SimProcess sim({"--link", link, "--control", control, "--quiet"});
    ASSERT_TRUE(sim.waitForLine(link).has_value()) << sim.errorText();
    struct stat status {};
    // lstat looks at the path itself, without following a symbolic link; after the exit below it
    // must fail because nothing is left there.
    ASSERT_EQ(::lstat(control.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    sim.sendSignal(SIGTERM);
    EXPECT_EQ(sim.waitForExit(), 0);
    EXPECT_NE(::lstat(control.c_str(), &status), 0);
  }
  // A stale pipe is made afresh.
  ASSERT_EQ(::mkfifo(control.c_str(), 0600), 0);
  {
    SimProcess sim({"--link", link, "--control", control, "--quiet"});
    EXPECT_TRUE(sim.waitForLine(link).has_value()) << sim.errorText();
  }
  ::unlink(control.c_str());
  // The path was cleared first, since opening a leftover pipe for writing would block without a
  // reader. The temporary stream closes at the end of the statement, so the text is on disk before
  // the simulator starts.
  std::ofstream(control) << "keep me\n";
  SimProcess sim({"--link", link, "--control", control});
  // A control path taken by something else ends the simulator with status 2, where a stop by
  // SIGTERM gives 0.
  EXPECT_EQ(sim.waitForExit(), 2);
  EXPECT_NE(sim.errorText().find("it exists and is not a named pipe"), std::string::npos) << sim.errorText();
  std::ifstream kept(control);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "keep me");
}

}  // namespace
}  // namespace kqt::test
