/*
 * Runs the simulator as a separate process and talks to it over loopback sockets as a master
 * would, checking the bytes, their timing and the lines the program prints. Requests are mostly
 * written as RTU frames and passed through carried, which lets one test body serve plain streams,
 * datagrams and Modbus TCP. NetSim starts the process and learns its port; the fixtures keep it
 * with one connected peer. A fixture's start has to run before sim_ or peer_ is used, as both are
 * null until then.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/decoder.h"
#include "protocol/frames.h"
#include "protocol/hextext.h"
#include "protocol/modbuscrc.h"
#include "tests/sim/netpeer.h"
#include "tests/sim/simprocess.h"
#include "tests/support/hexbytes.h"

namespace kqt::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The read of all 24 registers with AIN0-2 at 4, 20 and 12.5 mA, DI 1,0,0,1 and DO1 on.
constexpr const char* kWorkedExample =
    "01 03 30 40 80 00 00 41 A0 00 00 41 48 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 "
    "00 00 00 00 00 01 00 01 00 00 00 00 00 00 58 76";
// These options put unit 1 in the state kWorkedExample shows, so the two have to change together.
const std::vector<std::string> kFixedValues{"--ai", "4,20,12.5,0,0,0,0,0", "--di", "1,0,0,1", "--do", "1,0,0,0"};

// Comparing text instead of bytes makes a failed check print readable frames. Each byte is
// followed by a space, so expected strings end in one.
std::string hex(const Bytes& bytes) { return BytesToHexText(bytes); }

struct ModeCase {
  const char* name;
  const char* option;
  NetPeer::Kind kind;
  bool gateway;  // Modbus TCP: the frames carry an MBAP header instead of address and CRC
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

const ModeCase kTcp{"tcp", "--tcp", NetPeer::Kind::Stream, false};
const ModeCase kUdp{"udp", "--udp", NetPeer::Kind::Datagram, false};
const ModeCase kMbtcp{"mbtcp", "--mbtcp", NetPeer::Kind::Stream, true};

// An RTU frame as the mode carries it: unchanged, or its address and PDU behind an MBAP header
// with `transaction`, its CRC left off.
Bytes carried(const ModeCase& mode, const Bytes& rtu, std::uint16_t transaction = 1) {
  if (!mode.gateway) return rtu;
  // Dropping the 2 CRC bytes leaves the address, which becomes the unit id, and the PDU. An 8-byte
  // read has length 6 and travels as 12 bytes; every frame ends up 4 bytes longer. The frame must
  // have at least its 2 CRC bytes.
  const auto length = static_cast<std::uint16_t>(rtu.size() - 2);
  Bytes frame{static_cast<std::uint8_t>(transaction >> 8), static_cast<std::uint8_t>(transaction), 0, 0,
              static_cast<std::uint8_t>(length >> 8),      static_cast<std::uint8_t>(length)};
  frame.insert(frame.end(), rtu.begin(), rtu.end() - 2);
  return frame;
}

Bytes withCrc(Bytes frame) {
  // The CRC is taken before anything is appended, so it covers only the bytes passed in.
  const Bytes crc = ModbusCrc16(frame);
  frame.insert(frame.end(), crc.begin(), crc.end());
  return frame;
}

// The simulator in one network mode on a free loopback port, and a peer connected to it.
class NetSim {
 public:
  NetSim(const ModeCase& mode, std::vector<std::string> extra) : mode_(mode) {
    // Port 0 lets the system pick a free port, so tests running side by side do not compete for
    // one.
    std::vector<std::string> args{mode.option, "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<SimProcess>(args);
    // The chosen port is known only from the line the program prints once it listens. Without that
    // line port_ stays 0, which the tests check for.
    const auto line = sim_->waitForLine(std::string(mode.name) + "://127.0.0.1:");
    if (line) port_ = portOf(*line);
  }

  // Each call opens a peer of its own, so a test can have several at once.
  [[nodiscard]] std::unique_ptr<NetPeer> connect() const { return std::make_unique<NetPeer>(mode_.kind, port_); }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  SimProcess& process() { return *sim_; }
  [[nodiscard]] std::string errorText() { return sim_->errorText(); }

 private:
  ModeCase mode_;
  std::unique_ptr<SimProcess> sim_;
  std::uint16_t port_ = 0;
};

class EachMode : public ::testing::TestWithParam<ModeCase> {
 protected:
  // An argument replaces the default instead of adding to it, so tests that still want the fixed
  // values copy them and append their options.
  void start(std::vector<std::string> extra = kFixedValues) {
    sim_ = std::make_unique<NetSim>(GetParam(), std::move(extra));
    ASSERT_NE(sim_->port(), 0) << sim_->errorText();
    peer_ = sim_->connect();
    ASSERT_TRUE(peer_->isOpen());
  }
  // The size is that of the RTU answer. A gateway's is 4 longer, 6 header bytes more and 2 CRC
  // bytes fewer: 53 becomes 57 and 8 becomes 12.
  Bytes ask(const Bytes& rtu, std::size_t rtuAnswerSize, std::uint16_t transaction = 1) {
    peer_->send(carried(GetParam(), rtu, transaction));
    return peer_->receive(GetParam().gateway ? rtuAnswerSize + 4 : rtuAnswerSize);
  }
  // Members are destroyed in reverse order, so the peer goes before the simulator it talks to.
  std::unique_ptr<NetSim> sim_;
  std::unique_ptr<NetPeer> peer_;
};

TEST_P(EachMode, ReadAllIsAnsweredWithTheWorkedExample) {
  start();
  EXPECT_EQ(hex(ask(BuildReadAllRequest(1), 53)), hex(carried(GetParam(), fromHex(kWorkedExample))));
  // The printed request is the RTU frame in every mode. Over Modbus TCP no CRC was sent, so 45 C0
  // was added on the way to the line.
  EXPECT_TRUE(sim_->process().waitForLine("<- 01 03 00 00 00 18 45 C0 | read registers 0-23").has_value());
}

TEST_P(EachMode, RelayWriteIsEchoedAndShowsInTheNextRead) {
  start();
  EXPECT_EQ(hex(ask(BuildRelayWriteRequest(1, 3, true), 8, 7)),
            hex(carried(GetParam(), withCrc(fromHex("01 10 00 16 00 01")), 7)));
  const Bytes answer = ask(BuildReadAllRequest(1), 53);
  ASSERT_EQ(answer.size(), carried(GetParam(), fromHex(kWorkedExample)).size());
  // The RTU answer's registers start after address, function and byte count; an MBAP answer's
  // after its 7-byte header, function and byte count.
  const std::size_t registers = GetParam().gateway ? 9 : 3;
  // Registers are 2 bytes, high byte first, so + 1 picks the low byte of register 22.
  EXPECT_EQ(answer[registers + 2 * 22 + 1], 1) << hex(answer);  // DO3
  EXPECT_EQ(answer[registers + 2 * 20 + 1], 1) << hex(answer);  // DO1, as started
}

TEST_P(EachMode, ControlCommandsStillReachTheUnits) {
  std::vector<std::string> args = kFixedValues;
  args.insert(args.end(), {"--control", "-"});
  start(args);
  ASSERT_TRUE(sim_->process().writeInput("ai 1 0 7.5\n"));
  // Standard input and the socket are read independently, so without this wait the read could
  // overtake the command and still see 4 mA.
  ASSERT_TRUE(sim_->process().waitForLine("ok ai 1 0 7.5").has_value());
  const Bytes answer = ask(BuildReadAllRequest(1), 53);
  ASSERT_EQ(answer.size(), GetParam().gateway ? 57U : 53U) << hex(answer);
  const std::size_t first = GetParam().gateway ? 9 : 3;
  // Channel 0 fills the first two registers: 7.5F is 0x40F00000.
  EXPECT_EQ(hex(Bytes(answer.begin() + first, answer.begin() + first + 4)), "40 F0 00 00 ");  // 7.5f
}

TEST_P(EachMode, NetDelayHoldsEachAnswerBack) {
  std::vector<std::string> args = kFixedValues;
  args.insert(args.end(), {"--net-delay", "150"});
  start(args);
  // The clock starts before the request leaves. Only a lower bound is checked, since a busy
  // machine can make the answer later but not earlier.
  const auto sent = Clock::now();
  EXPECT_EQ(hex(ask(BuildReadAllRequest(1), 53)), hex(carried(GetParam(), fromHex(kWorkedExample))));
  EXPECT_GE(Clock::now() - sent, milliseconds(150));
}

// The line behind the server is serial: request and answer take their time on it.
TEST_P(EachMode, PacedLineTakesTheFramesTimeOnIt) {
  std::vector<std::string> args = kFixedValues;
  // A 10-bit character takes about 2.1 ms at this rate. The bound below comes to 64 * 10 * 1000 /
  // 4800 = 133 ms, rounded down twice: by the integer division and by counting 3 characters for
  // 3.5.
  args.insert(args.end(), {"--pace", "--baud", "4800"});
  start(args);
  const auto sent = Clock::now();
  EXPECT_EQ(hex(ask(BuildReadAllRequest(1), 53)), hex(carried(GetParam(), fromHex(kWorkedExample))));
  // 8 + 53 characters of 10 bits at 4800 bit/s, and the unit's turnaround of 3.5 more.
  EXPECT_GE(Clock::now() - sent, milliseconds((8 + 53 + 3) * 10 * 1000 / 4800));
}

// Each connection (each datagram's sender) gets its own unit's answer, none the other's.
TEST_P(EachMode, TwoPeersAtOnceEachGetTheirOwnAnswer) {
  std::vector<std::string> args = kFixedValues;
  // With pacing, one exchange of 61 characters holds the line for about 32 ms, long enough for the
  // second request to arrive while the first is being served.
  args.insert(args.end(), {"--address", "1,2", "--pace", "--baud", "19200"});
  start(args);
  const auto other = sim_->connect();
  ASSERT_TRUE(other->isOpen());
  peer_->send(carried(GetParam(), BuildReadAllRequest(1), 11));
  other->send(carried(GetParam(), BuildReadAllRequest(2), 22));
  const std::size_t size = GetParam().gateway ? 57 : 53;
  const Bytes first = peer_->receive(size);
  const Bytes second = other->receive(size);
  // Unit 2 answers the same registers from its own address.
  Bytes unit2 = fromHex(kWorkedExample);
  // A new address spoils the old CRC, so the last two bytes are cut off and computed again. For
  // the gateway, carried drops them once more.
  unit2[0] = 2;
  unit2 = withCrc(Bytes(unit2.begin(), unit2.end() - 2));
  EXPECT_EQ(hex(first), hex(carried(GetParam(), fromHex(kWorkedExample), 11)));
  EXPECT_EQ(hex(second), hex(carried(GetParam(), unit2, 22)));
}

TEST_P(EachMode, SplitAnswersComeInTwoSegmentsApartOverTcp) {
  std::vector<std::string> args = kFixedValues;
  args.push_back("--split");
  start(args);
  const Bytes expected = carried(GetParam(), fromHex(kWorkedExample));
  // Sent without ask, which would give back only the bytes and not when each piece arrived.
  peer_->send(carried(GetParam(), BuildReadAllRequest(1)));
  const std::vector<Piece> pieces = peer_->receivePieces(expected.size());
  EXPECT_EQ(hex(joined(pieces)), hex(expected));
  if (GetParam().kind == NetPeer::Kind::Datagram) {
    // A datagram is one answer: it cannot come in two.
    EXPECT_EQ(pieces.size(), 1U);
    return;
  }
  ASSERT_EQ(pieces.size(), 2U);
  // Integer division puts the odd byte in the second piece: 53 splits into 26 and 27, 57 into 28
  // and 29.
  EXPECT_EQ(pieces[0].bytes.size(), expected.size() / 2);
  EXPECT_GE(pieces[1].at - pieces[0].at, milliseconds(25));
}

INSTANTIATE_TEST_SUITE_P(Modes, EachMode, ::testing::Values(kTcp, kUdp, kMbtcp),
                         [](const auto& info) { return std::string(info.param.name); });

// A suite of its own, so that these tests can share EachMode's helpers without running in the
// gateway mode.
class TransparentMode : public EachMode {};

// The working-mode frame is the unit's own, not Modbus: a transparent server carries it.
TEST_P(TransparentMode, CarriesTheWorkingModeFrame) {
  start();
  peer_->send(WorkingModeFrame(1));
  // The mode frame gets no answer, so the printed line is the sign that the unit has switched
  // before the next frame goes out.
  EXPECT_TRUE(sim_->process().waitForLine("working mode 1").has_value());
  peer_->send(BuildReadAllRequest(1));
  EXPECT_TRUE(sim_->process().waitForLine("to the data centre").has_value());
  peer_->send(WorkingModeFrame(0));
  EXPECT_TRUE(sim_->process().waitForLine("working mode 0").has_value());
  EXPECT_EQ(hex(ask(BuildReadAllRequest(1), 53)), hex(fromHex(kWorkedExample)));
}

TEST_P(TransparentMode, AnAbsentUnitLeavesTheLineSilent) {
  start();
  peer_->send(BuildReadAllRequest(9));
  // Waiting for this line shows that the request was dealt with, with no need to sit out a timeout
  // to prove silence. The request that follows has an 8-byte echo, which cannot be mistaken for
  // the answer to a read.
  EXPECT_TRUE(sim_->process().waitForLine("for address 9, ignored").has_value());
  // Had anything come back for unit 9, it would come before this answer.
  EXPECT_EQ(hex(ask(BuildRelayWriteRequest(1, 1, false), 8)), "01 10 00 14 00 01 41 CD ");
}

// The gateway mode is left out because it answers for an absent unit with an exception.
INSTANTIATE_TEST_SUITE_P(Modes, TransparentMode, ::testing::Values(kTcp, kUdp),
                         [](const auto& info) { return std::string(info.param.name); });

class Gateway : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra) {
    // Here the fixed values are always added, so tests pass only their own options.
    extra.insert(extra.end(), kFixedValues.begin(), kFixedValues.end());
    sim_ = std::make_unique<NetSim>(kMbtcp, extra);
    ASSERT_NE(sim_->port(), 0) << sim_->errorText();
    peer_ = sim_->connect();
    ASSERT_TRUE(peer_->isOpen());
  }
  std::unique_ptr<NetSim> sim_;
  std::unique_ptr<NetPeer> peer_;
};

TEST_F(Gateway, EchoesEachTransactionIdInOrder) {
  start({});
  // Two requests in one segment: each answered with its own transaction id, in turn.
  Bytes both = carried(kMbtcp, BuildRelayWriteRequest(1, 2, true), 0xBEEF);
  const Bytes read = carried(kMbtcp, BuildReadAllRequest(1), 0x0000);
  both.insert(both.end(), read.begin(), read.end());
  // 24 bytes in one send: the server has to find where the second request starts from the first
  // one's length field.
  peer_->send(both);
  const Bytes answers = peer_->receive(12 + 57);
  EXPECT_EQ(hex(Bytes(answers.begin(), answers.begin() + 12)), "BE EF 00 00 00 06 01 10 00 15 00 01 ");
  // 0x33 is 51: the unit id, the function, the byte count and 48 bytes of registers. Transaction
  // id 0 is echoed like any other.
  EXPECT_EQ(hex(Bytes(answers.begin() + 12, answers.begin() + 19)), "00 00 00 00 00 33 01 ");
  peer_->send(carried(kMbtcp, BuildReadAllRequest(1), 0xFFFF));
  EXPECT_EQ(hex(peer_->receive(2)), "FF FF ");
}

TEST_F(Gateway, AnAbsentUnitAnswersException0BAfterTheGatewaysWait) {
  start({"--gateway-wait", "120"});
  const auto sent = Clock::now();
  peer_->send(carried(kMbtcp, BuildReadAllRequest(9), 0x0102));
  // Length 3, unit 9, then function 3 with 0x80 set and the exception code 0x0B.
  EXPECT_EQ(hex(peer_->receive(9)), "01 02 00 00 00 03 09 83 0B ");
  EXPECT_GE(Clock::now() - sent, milliseconds(120));
}

TEST_F(Gateway, WithItsTableAnAbsentIdIsAnswered0BAtOnceAndAPresentOneAsBefore) {
  // A wait far beyond the answer's: the 0x0B for an id not in the table must not wait for it.
  start({"--gateway-routes", "--gateway-wait", "5000", "--pace"});
  const auto sent = Clock::now();
  peer_->send(carried(kMbtcp, BuildReadAllRequest(9), 0x0102));
  // Giving up after 2500 ms, half the gateway's wait, means that an answer received here cannot
  // have waited for it.
  EXPECT_EQ(hex(peer_->receive(9, milliseconds(2500))), "01 02 00 00 00 03 09 83 0B ");
  EXPECT_LT(Clock::now() - sent, milliseconds(2500));
  EXPECT_TRUE(sim_->process().waitForLine("no unit 9 in the gateway's table, exception 0x0B at once").has_value());
  peer_->send(carried(kMbtcp, BuildReadAllRequest(1), 0x0103));
  // Only the start of the 57 bytes is read: the header, function 3 and the byte count 0x30, which
  // is 48.
  EXPECT_EQ(hex(peer_->receive(9)), "01 03 00 00 00 33 01 03 30 ");
}

TEST_F(Gateway, ASilencedUnitAnswersException0BToo) {
  start({"--control", "-"});
  ASSERT_TRUE(sim_->process().writeInput("silent 1\n"));
  ASSERT_TRUE(sim_->process().waitForLine("ok silent 1").has_value());
  peer_->send(carried(kMbtcp, BuildRelayWriteRequest(1, 1, true), 5));
  // To the gateway a silenced unit looks like an absent one, as neither answers. 0x90 is the write
  // function 0x10 with 0x80 set.
  EXPECT_EQ(hex(peer_->receive(9)), "00 05 00 00 00 03 01 90 0B ");
}

TEST_F(Gateway, UnitExceptionsPassThrough) {
  start({});
  // Register 0x18 is 24, one past the last, so the unit itself answers with exception 02. The
  // gateway must hand that on and not put 0x0B in its place.
  peer_->send(carried(kMbtcp, fromHex("01 03 00 18 00 01 04 0D"), 3));
  EXPECT_EQ(hex(peer_->receive(9)), "00 03 00 00 00 03 01 83 02 ");
}

// A gateway taking one connection: a second master is turned away, the first goes on.
TEST_F(Gateway, ClosesConnectionsBeyondItsLimitAndServesTheFirst) {
  start({"--connections", "1"});
  const auto second = sim_->connect();
  // The connection opens before the server turns it away, so the refusal shows as a close and not
  // as a failed connect.
  ASSERT_TRUE(second->isOpen());
  EXPECT_TRUE(second->closedByPeer());
  EXPECT_TRUE(sim_->process().waitForLine("refused, 1 connections open").has_value());
  peer_->send(carried(kMbtcp, BuildReadAllRequest(1)));
  EXPECT_EQ(hex(peer_->receive(57)), hex(carried(kMbtcp, fromHex(kWorkedExample))));
}

struct MalformedCase {
  const char* name;
  const char* frame;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

// Gateway is a plain fixture; WithParamInterface adds the parameter without a second copy of its
// helpers.
class MalformedMbap : public Gateway, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedMbap, ClosesThatConnectionAlone) {
  start({});
  // Connected before the bad frame is sent, so the test shows that a connection already open
  // survives the closing of another.
  const auto bystander = sim_->connect();
  ASSERT_TRUE(bystander->isOpen());
  peer_->send(fromHex(GetParam().frame));
  // Once a header is wrong, nothing in the stream tells where the next frame begins, so the
  // connection cannot go on.
  EXPECT_TRUE(peer_->closedByPeer());
  EXPECT_TRUE(sim_->process().waitForLine("not Modbus TCP").has_value());
  bystander->send(carried(kMbtcp, BuildReadAllRequest(1)));
  EXPECT_EQ(hex(bystander->receive(57)), hex(carried(kMbtcp, fromHex(kWorkedExample))));
}

INSTANTIATE_TEST_SUITE_P(Headers, MalformedMbap,
                         ::testing::Values(MalformedCase{"protocol_1", "00 01 00 01 00 06 01 03 00 00 00 18"},
                                           MalformedCase{"length_0", "00 01 00 00 00 00 01"},
                                           MalformedCase{"length_261", "00 01 00 00 01 05 01 03"},
                                           // A gateway cannot carry the unit's working-mode frame: it is no MBAP frame.
                                           MalformedCase{"working_mode_frame", "AA 55 00 05 E0 50 01 01 36"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Listening, AnAddressInUseEndsTheProgramWithStatus2) {
  // Holds its port until the end of the test, so the second process finds it taken.
  NetSim first(kTcp, {"--quiet"});
  ASSERT_NE(first.port(), 0) << first.errorText();
  // The first listener can have any free port. The taken one alone must end the program, even
  // though another address was available.
  SimProcess second({"--mbtcp", "127.0.0.1:0", "--tcp", "127.0.0.1:" + std::to_string(first.port())});
  EXPECT_EQ(second.waitForExit(), 2);
  EXPECT_NE(second.errorText().find("cannot listen on tcp 127.0.0.1:" + std::to_string(first.port())),
            std::string::npos);
}

TEST(HostilePeer, FloodSendsGarbageAsFastAsTheSocketTakesIt) {
  NetSim sim(kTcp, {"--flood", "--quiet"});
  ASSERT_NE(sim.port(), 0) << sim.errorText();
  const auto peer = sim.connect();
  const std::size_t megabyte = 1 << 20;
  // The peer sends no request, so all of these 1,048,576 bytes come unasked. Only their number is
  // checked.
  EXPECT_EQ(peer->receive(megabyte).size(), megabyte);
}

TEST(HostilePeer, TrickleSendsOneByteASecond) {
  NetSim trickling(kTcp, {"--trickle"});
  ASSERT_NE(trickling.port(), 0) << trickling.errorText();
  const auto peer = trickling.connect();
  peer->send(BuildReadAllRequest(1));
  // Two bytes are enough: the answer starts with address 1 and function 3, and they must arrive as
  // separate pieces.
  const std::vector<Piece> pieces = peer->receivePieces(2, milliseconds(1500));
  ASSERT_EQ(pieces.size(), 2U);
  EXPECT_EQ(pieces[0].bytes, Bytes{1});
  EXPECT_EQ(pieces[1].bytes, Bytes{3});
  // The bound is a little under a second to allow for jitter in when the first piece is seen.
  EXPECT_GE(pieces[1].at - pieces[0].at, milliseconds(900));
}

// What mbpoll, a general Modbus TCP master, prints (standard error too) for `arguments`.
std::string mbpoll(const std::string& arguments) {
  std::string output;
  // The shell splits the arguments, and 2>&1 puts error messages into the same pipe. The option -1
  // makes mbpoll poll once and exit; otherwise the reading loop would not reach the end. If the
  // pipe cannot be opened, the empty result fails the callers' text checks.
  FILE* pipe = ::popen(("mbpoll -m tcp -1 " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> chunk{};
  while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe) != nullptr) output += chunk.data();
  ::pclose(pipe);
  return output;
}

class Mbpoll : public Gateway {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no simulator is started without
    // the tool.
    if (std::system("command -v mbpoll > /dev/null 2>&1") != 0) GTEST_SKIP() << "mbpoll is not installed";
    // Started here, so these tests do not call start themselves as the other Gateway tests do.
    start({});
  }
  [[nodiscard]] std::string to() const { return "-p " + std::to_string(sim_->port()) + " 127.0.0.1"; }
};

TEST_F(Mbpoll, ReadsTheAnalogueInputsAsBigEndianFloats) {
  // mbpoll counts references from 1, so -r 1 is register 0. A float takes two registers, hence the
  // steps 1, 3, 5 and 7 in its output.
  const std::string output = mbpoll("-a 1 -r 1 -c 8 -t 4:float -B " + to());
  EXPECT_THAT(output, ::testing::HasSubstr("[1]: \t4\n[3]: \t20\n[5]: \t12.5\n[7]: \t0\n")) << output;
}

TEST_F(Mbpoll, ReadsTheDigitalInputsAndRelays) {
  // Reference 17 is register 16, the first input; 21 is register 20, the first relay, which is on.
  const std::string output = mbpoll("-a 1 -r 17 -c 8 -t 4 " + to());
  EXPECT_THAT(output, ::testing::HasSubstr("[17]: \t1\n[18]: \t0\n[19]: \t0\n[20]: \t1\n[21]: \t1\n[22]: \t0\n"))
      << output;
}

TEST_F(Mbpoll, HearsTheGatewaysExceptionForAnAbsentUnit) {
  const std::string output = mbpoll("-a 5 -r 1 -c 2 -t 4 " + to());
  EXPECT_THAT(output, ::testing::HasSubstr("Target device failed to respond")) << output;
  // No wait was given at the start, so this also pins the default of 100 ms.
  EXPECT_TRUE(sim_->process().waitForLine("unit 5 gave no answer within 100 ms, exception 0x0B").has_value());
}

}  // namespace
}  // namespace kqt::test
