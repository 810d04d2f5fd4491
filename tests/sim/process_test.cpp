/*
 * Runs the simulator as a child process and talks to it as a console would, through the
 * pseudo-terminal behind its link. Each test that uses the link waits for the line with its path
 * before opening the port. Silence is hard to prove by waiting, so many tests wait for a trace
 * line that says how a frame was judged, then send a request whose answer would come second if the
 * frame had been answered. The later tests cover start and end of the process, then pacing, echo
 * and line rate.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/decoder.h"
#include "protocol/frames.h"
#include "protocol/hextext.h"
#include "sim/uart.h"
#include "tests/sim/simprocess.h"
#include "tests/support/hexbytes.h"

namespace kqt::test {
namespace {

// The full answer to a read of all registers with the fixture's currents and inputs and relay 1
// on. It has to change together with the options given to sim_.
constexpr const char* kWorkedExample =
    "01 03 30 40 80 00 00 41 A0 00 00 41 48 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 "
    "00 00 00 00 00 01 00 01 00 00 00 00 00 00 58 76";

// Each byte becomes two digits and a space, the last one included, hence the trailing space in the
// expected strings. Offsets rest on this: substr(0, 9) is the first three bytes.
std::string hex(const Bytes& bytes) { return BytesToHexText(bytes); }

// A simulator serving fixed values on a link in a temporary directory, and the console's port on it.
class RunningSim : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use port_ without
  // checking it.
  void SetUp() override {
    ASSERT_TRUE(sim_.waitForLine(link_).has_value()) << sim_.errorText();
    port_ = std::make_unique<ConsolePort>(link_);
    ASSERT_TRUE(port_->isOpen());
  }

  // The caller has to know the size of the answer: 53 for a read of everything, 8 for a relay
  // write, 5 for an exception.
  Bytes ask(const Bytes& request, std::size_t answerSize) {
    port_->send(request);
    return port_->receive(answerSize);
  }

  // The simulator has judged a frame once its trace line says so; silence is then certain.
  void expectTraced(const std::string& text) { EXPECT_TRUE(sim_.waitForLine(text).has_value()) << text; }

  // The order of these members matters: link_ is built from dir_ and sim_ from link_. Destruction
  // runs backwards, so the port closes first and the directory goes after the simulator.
  TempDir dir_;
  std::string link_ = dir_.path("ttyKQT5706");
  // GoogleTest builds a new fixture for each test, so each gets its own simulator with all relays
  // off.
  SimProcess sim_{{"--link", link_, "--ai", "4,20,12.5,0,0,0,0,0", "--di", "1,0,0,1"}};
  std::unique_ptr<ConsolePort> port_;
};

TEST_F(RunningSim, PrintsTheLinkPathFirst) {
  ASSERT_FALSE(sim_.lines().empty());
  EXPECT_EQ(sim_.lines().front(), link_);
  std::error_code error;
  EXPECT_TRUE(std::filesystem::is_symlink(link_, error));
  // rfind with position 0 can match only at the start, which makes this a test for the prefix.
  EXPECT_EQ(std::filesystem::read_symlink(link_, error).string().rfind("/dev/pts/", 0), 0U);
}

TEST_F(RunningSim, ReadAllGivesTheConfiguredValuesAsTheConsoleDecodesThem) {
  // 24 registers of two bytes are 48 (0x30) bytes of data; address, function, byte count and two
  // CRC bytes bring the answer to 53.
  const Bytes answer = ask(BuildReadAllRequest(1), 53);
  ASSERT_EQ(answer.size(), 53U) << hex(answer);
  const ChannelSnapshot snapshot = snapshotFromFrame(answer);
  EXPECT_EQ(snapshot.AI, (std::array<float, 8>{4.0F, 20.0F, 12.5F, 0, 0, 0, 0, 0}));
  EXPECT_EQ(snapshot.DI, (std::array<std::uint8_t, 4>{1, 0, 0, 1}));
  EXPECT_EQ(snapshot.DO, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  expectTraced("<- 01 03 00 00 00 18 45 C0 | read registers 0-23");
  expectTraced("-> 01 03 30 40 80");
}

TEST_F(RunningSim, RelayWriteIsEchoedAndShowsInTheNextRead) {
  // Relay 1 sits at register 0x14 = 20, and the relays follow one another, so relay 3 is at 0x16.
  // The answer repeats the register and the count, not the value written.
  EXPECT_EQ(hex(ask(BuildRelayWriteRequest(1, 1, true), 8)), "01 10 00 14 00 01 41 CD ");
  EXPECT_EQ(hex(ask(BuildReadAllRequest(1), 53)), hex(fromHex(kWorkedExample)));
}

// An exception sets the top bit of the function, so 06 returns as 86 and 10 as 90, followed by the
// reason: 01 for a function not served, 02 for register 0x18 = 24, one past the last, and 03 for
// the relay value 2.
TEST_F(RunningSim, ExceptionsComeBackOverTheLine) {
  EXPECT_EQ(hex(ask(fromHex("01 06 00 14 00 01 08 0E"), 5)), "01 86 01 83 A0 ");
  EXPECT_EQ(hex(ask(fromHex("01 03 00 18 00 01 04 0D"), 5)), "01 83 02 C0 F1 ");
  EXPECT_EQ(hex(ask(fromHex("01 10 00 15 00 01 02 00 02 25 54"), 5)), "01 90 03 0C 01 ");
}

TEST_F(RunningSim, StaysSilentForWrongCrcAndAnotherAddress) {
  // The request is a correct read with its two CRC bytes swapped, 45 C0 into C0 45.
  port_->send(fromHex("01 03 00 00 00 18 C0 45"));
  // Waiting here also keeps the two requests apart; sent without a pause, they could be taken for
  // one frame.
  expectTraced("CRC error");
  port_->send(BuildReadAllRequest(2));
  expectTraced("for address 2");
  // Had either been answered, those bytes would come before this answer.
  EXPECT_EQ(hex(ask(BuildRelayWriteRequest(1, 1, true), 8)), "01 10 00 14 00 01 41 CD ");
}

TEST_F(RunningSim, ModeOneSilencesModbusAndModeZeroBringsItBack) {
  port_->send(WorkingModeFrame(1));
  expectTraced("working mode 1");
  // This write is valid and would be answered in mode 0. In mode 1 the trace shows it handed on,
  // and the read below would start with the write's answer if there had been one.
  port_->send(BuildRelayWriteRequest(1, 1, true));
  expectTraced("to the data centre");
  port_->send(WorkingModeFrame(0));
  expectTraced("working mode 0");
  EXPECT_EQ(hex(ask(BuildReadAllRequest(1), 53)).substr(0, 9), "01 03 30 ");
  expectTraced("read registers 0-23");
}

TEST_F(RunningSim, ModeFrameWithAWrongSumIsIgnored) {
  // Only the sum is wrong. Had the frame switched the mode, the read that follows would get no
  // answer.
  port_->send(fromHex("AA 55 00 05 E0 50 01 01 00"));
  expectTraced("wrong sum, ignored");
  EXPECT_EQ(ask(BuildReadAllRequest(1), 53).size(), 53U);
}

TEST_F(RunningSim, ResynchronisesAfterGarbage) {
  port_->send(fromHex("FF 10 00 AA 55 03 00"));
  // The bar straight after the bytes shows that the garbage was closed as a frame of its own, so
  // the read sent next does not become its tail.
  expectTraced("<- FF 10 00 AA 55 03 00 |");
  EXPECT_EQ(ask(BuildReadAllRequest(1), 53).size(), 53U);
}

// What one write puts on the line arrives without a silence inside it: one frame, whose CRC
// fails, so the unit answers nothing and switches nothing.
TEST_F(RunningSim, BurstThatIsNotExactlyOneRequestGetsNoAnswer) {
  const auto joined = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // Each burst begins with a request that is valid alone. What follows it moves the place where
  // the CRC is expected, so the frame as a whole fails.
  const std::vector<Bytes> bursts{
      joined({BuildRelayWriteRequest(1, 1, true), BuildRelayWriteRequest(1, 2, true)}),
      joined({BuildRelayWriteRequest(1, 3, true), fromHex("00")}),
      joined({BuildReadAllRequest(1), fromHex("FF")}),
  };
  for (const Bytes& burst : bursts) {
    SCOPED_TRACE(hex(burst));
    port_->send(burst);
    // hex already ends in a space, so adding the bar gives the form of the trace line, and a burst
    // that was split in two would not match.
    expectTraced("<- " + hex(burst) + "|");
    // Had the burst been answered, those bytes would come before this answer.
    const Bytes answer = ask(BuildReadAllRequest(1), 53);
    ASSERT_EQ(answer.size(), 53U) << hex(answer);
    EXPECT_EQ(hex(answer).substr(0, 9), "01 03 30 ");
    // Relays keep their state between bursts, so this would also show a relay switched by an
    // earlier one.
    EXPECT_EQ(snapshotFromFrame(answer).DO, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  }
}

TEST_F(RunningSim, ServesAgainAfterTheConsoleClosesAndReopensThePort) {
  ASSERT_EQ(hex(ask(BuildRelayWriteRequest(1, 3, true), 8)), "01 10 00 16 00 01 E0 0D ");
  for (int reopen = 0; reopen < 3; ++reopen) {
    SCOPED_TRACE(reopen);
    // The old port has to go first: the assignment alone would open the new one before closing the
    // old, and the terminal would never be without a console.
    port_.reset();
    port_ = std::make_unique<ConsolePort>(link_);
    ASSERT_TRUE(port_->isOpen());
    const Bytes answer = ask(BuildReadAllRequest(1), 53);
    ASSERT_EQ(answer.size(), 53U);
    // Relay 3 was switched before the first reopening, so its state must live in the simulator and
    // not with the connection.
    EXPECT_EQ(snapshotFromFrame(answer).DO, (std::array<std::uint8_t, 4>{0, 0, 1, 0}));
  }
}

TEST(SimLifetime, StopSignalsRemoveTheLinkAndExitZero) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    const std::string link = dir.path("tty");
    SimProcess sim({"--link", link, "--quiet"});
    ASSERT_TRUE(sim.waitForLine(link).has_value()) << sim.errorText();
    sim.sendSignal(signal);
    EXPECT_EQ(sim.waitForExit(), 0);
    struct stat status {};
    // lstat looks at the link itself. stat would follow it to a terminal that is gone and fail
    // even if the link had been left behind.
    EXPECT_NE(::lstat(link.c_str(), &status), 0) << "link still there";
  }
}

TEST(SimLifetime, StaleLinkIsReplaced) {
  TempDir dir;
  const std::string link = dir.path("tty");
  // The target does not exist, so the link dangles; a check that follows links would take the path
  // for free.
  std::filesystem::create_symlink(dir.path("gone"), link);
  SimProcess sim({"--link", link});
  ASSERT_TRUE(sim.waitForLine(link).has_value()) << sim.errorText();
  ConsolePort port(link);
  ASSERT_TRUE(port.isOpen());
  port.send(BuildReadAllRequest(1));
  EXPECT_EQ(port.receive(53).size(), 53U);
}

TEST(SimLifetime, PathItCannotCreateEndsWithStatusTwo) {
  TempDir dir;
  // The parent directory is missing, so the link cannot be made. The message has to name the path
  // as well as the system's reason.
  const std::string link = dir.path("missing/tty");
  SimProcess sim({"--link", link});
  EXPECT_EQ(sim.waitForExit(), 2);
  const std::string error = sim.errorText();
  EXPECT_NE(error.find(link), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(SimLifetime, RefusesToReplaceAFileThatIsNoLink) {
  TempDir dir;
  const std::string path = dir.path("notes");
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the simulator starts.
  std::ofstream(path) << "keep me";
  SimProcess sim({"--link", path});
  EXPECT_EQ(sim.waitForExit(), 2);
  EXPECT_NE(sim.errorText().find("not a symbolic link"), std::string::npos);
  std::ifstream kept(path);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "keep me");
}

TEST(SimLifetime, BadOptionsShowUsageAndEndWithStatusTwo) {
  SimProcess sim({"--address", "300"});
  EXPECT_EQ(sim.waitForExit(), 2);
  // After a mistake the usage text goes to the error output; when asked for with --help it goes to
  // standard output.
  const std::string error = sim.errorText();
  EXPECT_NE(error.find("--address takes 1-247"), std::string::npos) << error;
  EXPECT_NE(error.find("Usage:"), std::string::npos) << error;
}

TEST(SimLifetime, VersionIsTheBuildsWithStatusZero) {
  SimProcess sim({"--version"});
  // KQT_VERSION has to be a string literal, since it is joined to the one before it at compile
  // time.
  EXPECT_TRUE(sim.waitForLine("kqt5706-sim " KQT_VERSION).has_value());
  EXPECT_EQ(sim.waitForExit(), 0);
}

TEST(SimLifetime, HelpGoesToStandardOutputWithStatusZero) {
  SimProcess sim({"--help"});
  EXPECT_TRUE(sim.waitForLine("Usage:").has_value());
  EXPECT_EQ(sim.waitForExit(), 0);
}

// With --pace the answer leaves as a UART sends it: after the request's silence and a turnaround
// of 3.5 characters each, one byte per character time.
TEST(SimPacing, AnswerStreamsByteByByteAtTheLineRate) {
  using std::chrono::duration;
  using std::chrono::steady_clock;
  // A character is ten bits, eight of data with a start and a stop bit, so at 2400 bit/s it lasts
  // about 4.17 ms.
  constexpr double kCharacterMs = 10.0 * 1000.0 / 2400.0;
  TempDir dir;
  const std::string link = dir.path("tty");
  SimProcess sim({"--link", link, "--pace", "--baud", "2400", "--quiet"});
  ASSERT_TRUE(sim.waitForLine(link).has_value()) << sim.errorText();
  ConsolePort port(link);
  // Taken before the write, so a slow machine can only make the first arrival later, never too
  // early for the lower bound.
  const auto sent = steady_clock::now();
  port.send(BuildReadAllRequest(1));
  std::vector<double> arrivals;  // ms after the request was written
  Bytes answer;
  while (answer.size() < 53) {
    const Bytes byte = port.receive(1);
    ASSERT_EQ(byte.size(), 1U) << "after " << answer.size() << " bytes";
    answer.push_back(byte[0]);
    arrivals.push_back(duration<double, std::milli>(steady_clock::now() - sent).count());
  }
  EXPECT_EQ(hex(answer).substr(0, 9), "01 03 30 ");
  // Eight character times, about 33.3 ms.
  EXPECT_GE(arrivals.front(), (3.5 + 3.5 + 1) * kCharacterMs) << "silence, turnaround, first byte";
  // 52 more characters; allow the scheduler a little on a loaded machine.
  EXPECT_GE(arrivals.back() - arrivals.front(), 0.9 * 52 * kCharacterMs);
  // 26 character times are about 108 ms, by which some 26 of the 53 bytes should be in. The bounds
  // 20 and 32 leave six either way for scheduling; an answer sent in one block would count 53.
  const auto firstHalf = std::count_if(arrivals.begin(), arrivals.end(),
                                       [&](double at) { return at < arrivals.front() + 26 * kCharacterMs; });
  EXPECT_GE(firstHalf, 20) << "about half the answer is on the line halfway through";
  EXPECT_LE(firstHalf, 32);
}

// With --echo the line gives the request back at once, then the unit's answer follows; with
// --pace the echo leaves as the request did, byte by byte.
TEST(SimEcho, TheRequestComesBackBeforeTheAnswer) {
  for (const bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced" : "at once");
    TempDir dir;
    const std::string link = dir.path("tty");
    std::vector<std::string> args{"--link", link, "--echo", "--address", "5", "--ai", "4,20,12.5,0,0,0,0,0"};
    if (paced) args.push_back("--pace");
    SimProcess sim(args);
    ASSERT_TRUE(sim.waitForLine(link).has_value()) << sim.errorText();
    ConsolePort port(link);
    for (const int address : {5, 6}) {
      const Bytes request = BuildReadAllRequest(address);
      port.send(request);
      // Address 5 has a unit, so 8 bytes of echo and 53 of answer are due. Address 6 has none, but
      // the line still echoes the request.
      const Bytes got = port.receive(address == 5 ? 8 + 53 : 8);
      ASSERT_GE(got.size(), 8U);
      EXPECT_EQ(hex(Bytes(got.begin(), got.begin() + 8)), hex(request)) << address;
      if (address == 5) {
        // The answer starts after the 8 echoed bytes, at character 3 * 8 = 24.
        EXPECT_EQ(hex(got).substr(3 * 8, 9), "05 03 30 ");
      }
      EXPECT_TRUE(sim.waitForLine("-> " + hex(request) + "| echo").has_value());
    }
    EXPECT_TRUE(port.receive(1, std::chrono::milliseconds(100)).empty()) << "nothing for the empty address";
  }
}

// The unit hears a console at another rate as garbage and keeps silent, as on a real line; the
// console's rate is read where it set it, on the terminal side the simulator holds.
TEST(SimLineRate, AConsoleAtAnotherRateGetsNoAnswer) {
  TempDir dir;
  const std::string link = dir.path("tty");
  SimProcess sim({"--link", link, "--baud", "19200", "--address", "17"});
  ASSERT_TRUE(sim.waitForLine(link).has_value()) << sim.errorText();
  ConsolePort port(link);
  port.send(BuildReadAllRequest(17));
  EXPECT_EQ(port.receive(53).size(), 53U) << "a console that sets no rate talks at the unit's";

  ASSERT_TRUE(sim::setTerminalRate(port.fd(), 9600));
  port.send(BuildReadAllRequest(17));
  // Silence alone could also mean that the request got lost; the trace line checked next shows
  // that it arrived and was rejected for its rate.
  EXPECT_TRUE(port.receive(1, std::chrono::milliseconds(300)).empty());
  EXPECT_TRUE(sim.waitForLine("<~ 11 03 00 00 00 18 47 50 | sent at 9600 bit/s").has_value());

  // Going back to the unit's rate must be enough, so the rate is judged anew and the rejected
  // request leaves nothing behind.
  ASSERT_TRUE(sim::setTerminalRate(port.fd(), 19200));
  port.send(BuildReadAllRequest(17));
  EXPECT_EQ(port.receive(53).size(), 53U);
}

}  // namespace
}  // namespace kqt::test
