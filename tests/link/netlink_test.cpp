/*
 * Exercises the network link from its pure functions up to the receive poll that uses it: port
 * names and frame fronts first, then the link itself, failed openings, the choice of transport by
 * name, and traffic direct and through a gateway. The peers are real sockets on loopback, while
 * pauses and timeouts run on a fake clock, so a test sets elapsed time exactly by advancing it
 * before a write or poll. Tables of named cases drive the pure functions, the frame gaps and the
 * connection faults. Each fixture opens its link before the peer accepts, and bytes sent during
 * set-up are taken off the wire before a test compares what follows.
 */
#include "link/netlink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "link/anylink.h"
#include "link/framegather.h"
#include "link/txcomm.h"
#include "protocol/frames.h"
#include "protocol/hextext.h"
#include "tests/link/netpeer.h"
#include "tests/support/fakeclock.h"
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
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Unit 1's read-all answer: 24 registers, each holding its own number.
Bytes readAllAnswer() {
  // The answer is 53 bytes long: address, function 03, byte count 0x30 (48), 24 registers of two
  // bytes each and a two-byte CRC. The sizes 52, 53, 56 and 57 in the tables and tests below all
  // come from this.
  test::Registers registers{};
  for (std::uint16_t r = 0; r < 24; ++r) registers[r] = r;
  return test::readAllAnswer(1, registers);
}

// ---- port names ----------------------------------------------------------------------------

struct NameCase {
  // Becomes the last part of the test's name, so it must be unique within its table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string portName;
  bool valid;
  // Kind, host and port are compared for valid names only; the rows of invalid names leave them
  // empty.
  NetKind kind;
  std::string host;
  std::uint16_t port;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of a dump of the struct's bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NetPortName : public ::testing::TestWithParam<NameCase> {};

TEST_P(NetPortName, GivesTheAddressOrNone) {
  const NameCase& c = GetParam();
  const auto address = parseNetAddress(c.portName);
  // A wrong verdict has to end the test here, because the checks below dereference the optional.
  ASSERT_EQ(address.has_value(), c.valid);
  EXPECT_TRUE(isNetworkPortName(c.portName));
  if (!c.valid) return;
  EXPECT_EQ(address->kind, c.kind);
  EXPECT_EQ(address->host, c.host);
  EXPECT_EQ(address->port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NetPortName,
    ::testing::Values(NameCase{"tcp_ipv4", "tcp://10.0.0.5:4001", true, NetKind::Tcp, "10.0.0.5", 4001},
                      NameCase{"udp_name", "udp://dtu-7.plant:26", true, NetKind::Udp, "dtu-7.plant", 26},
                      NameCase{"scheme_any_case", "TCP://host:1", true, NetKind::Tcp, "host", 1},
                      NameCase{"ipv6_bracketed", "tcp://[::1]:4001", true, NetKind::Tcp, "::1", 4001},
                      NameCase{"mbtcp_default_port", "mbtcp://gw", true, NetKind::MbTcp, "gw", 502},
                      NameCase{"mbtcp_ipv6_default_port", "mbtcp://[fe80::1]", true, NetKind::MbTcp, "fe80::1", 502},
                      NameCase{"mbtcp_port", "mbtcp://10.1.1.1:5020", true, NetKind::MbTcp, "10.1.1.1", 5020},
                      NameCase{"tcp_without_port", "tcp://10.0.0.5", false, {}, {}, 0},
                      NameCase{"empty_port", "tcp://10.0.0.5:", false, {}, {}, 0},
                      NameCase{"port_zero", "udp://h:0", false, {}, {}, 0},
                      NameCase{"port_too_big", "tcp://h:65536", false, {}, {}, 0},
                      NameCase{"port_not_digits", "tcp://h:40a1", false, {}, {}, 0},
                      NameCase{"ipv6_without_brackets", "tcp://::1:4001", false, {}, {}, 0},
                      NameCase{"brackets_not_ipv6", "tcp://[host]:1", false, {}, {}, 0},
                      NameCase{"no_host", "tcp://:4001", false, {}, {}, 0},
                      NameCase{"path_after_port", "tcp://h/x:1", false, {}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetPortName, SerialNamesAreNoNetworkNames) {
  // The last two come close to a network name: one has a single slash after the colon, the other a
  // scheme that merely begins with tcp. Both functions must agree that neither is one.
  for (const char* name : {"COM1", "ttyUSB0", "/dev/ttyS0", "pts/3", "tcp:/x:1", "tcpx://h:1"}) {
    EXPECT_FALSE(isNetworkPortName(name)) << name;
    EXPECT_FALSE(parseNetAddress(name)) << name;
  }
}

// ---- what a frame's front says -------------------------------------------------------------

struct FrontCase {
  const char* name;
  Bytes gathered;
  FrontKind kind;
  // Length of the first frame, not of all the bytes gathered. It is compared only for a whole
  // front; the other rows carry 0.
  std::size_t size;
};
void PrintTo(const FrontCase& c, std::ostream* os) { *os << c.name; }

class GatheredFront : public ::testing::TestWithParam<FrontCase> {};

TEST_P(GatheredFront, IsJudgedByTheFramesOwnLength) {
  const FrontCase& c = GetParam();
  const Front front = judgeFront(c.gathered);
  EXPECT_EQ(front.kind, c.kind);
  if (c.kind == FrontKind::Whole) {
    EXPECT_EQ(front.size, c.size);
  }
}

// The function code and, for a read answer, the byte count give the expected length, so 52 of 53
// bytes are incomplete while trailing bytes do not disturb a whole frame. In check_fails the
// length of 8 is known and reached, but the last check byte is 0E instead of 0D, which makes the
// front unframed rather than something to wait for. An exception answer is 5 bytes: address,
// function with its high bit set, code and CRC.
INSTANTIATE_TEST_SUITE_P(
    Fronts, GatheredFront,
    ::testing::Values(FrontCase{"read_all_whole", readAllAnswer(), FrontKind::Whole, 53},
                      FrontCase{"read_all_then_echo", followedBy(readAllAnswer(), fromHex("01 10 00 15 00 01 10 0D")),
                                FrontKind::Whole, 53},
                      FrontCase{"address_only", fromHex("01"), FrontKind::Incomplete, 0},
                      FrontCase{"before_byte_count", fromHex("01 03"), FrontKind::Incomplete, 0},
                      FrontCase{"read_all_part", slice(readAllAnswer(), 0, 52), FrontKind::Incomplete, 0},
                      FrontCase{"relay_echo", fromHex("01 10 00 15 00 01 10 0D"), FrontKind::Whole, 8},
                      FrontCase{"exception", withCrc(fromHex("01 83 02")), FrontKind::Whole, 5},
                      FrontCase{"exception_part", fromHex("01 83 02 C0"), FrontKind::Incomplete, 0},
                      FrontCase{"check_fails", fromHex("01 10 00 15 00 01 10 0E 01 02"), FrontKind::Unframed, 0},
                      FrontCase{"unknown_function", fromHex("AA 55 00 05 E0 50 00 01 35"), FrontKind::Unframed, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Unit 1's read-all answer through a gateway, with transaction id `transaction`.
Bytes mbapReadAllAnswer(std::uint16_t transaction) {
  const Bytes rtu = readAllAnswer();
  // The transaction id goes high byte first, then protocol id 0, then the length of what follows
  // it: 51 bytes, which is the 53-byte RTU frame without its CRC. With the 6 bytes before the unit
  // id the whole frame is 57 bytes.
  Bytes frame{static_cast<std::uint8_t>(transaction >> 8), static_cast<std::uint8_t>(transaction), 0, 0, 0, 51};
  frame.insert(frame.end(), rtu.begin(), rtu.end() - 2);  // unit id and PDU, no CRC
  return frame;
}

class MbapFront : public ::testing::TestWithParam<FrontCase> {};

TEST_P(MbapFront, IsJudgedByTheLengthField) {
  const FrontCase& c = GetParam();
  // No CRC exists here to confirm a frame, so the protocol id and the range of the length field
  // are what separate a frame from noise.
  const Front front = judgeMbapFront(c.gathered);
  EXPECT_EQ(front.kind, c.kind);
  if (c.kind == FrontKind::Whole) {
    EXPECT_EQ(front.size, c.size);
  }
}

// A frame's size is 6 plus its length field: 6 + 3 = 9 for the gateway exception. A length of 0xFF
// gives 261, one over the longest frame of 260, and a length of 1 leaves room for the unit id but
// no function. In not_modbus_early the third byte already spoils the protocol id, so the front is
// judged before its header is complete.
INSTANTIATE_TEST_SUITE_P(
    Fronts, MbapFront,
    ::testing::Values(FrontCase{"read_all_whole", mbapReadAllAnswer(7), FrontKind::Whole, 57},
                      FrontCase{"then_the_next",
                                followedBy(mbapReadAllAnswer(7), fromHex("00 08 00 00 00 03 01 83 0B")),
                                FrontKind::Whole, 57},
                      FrontCase{"header_part", fromHex("00 07 00 00 00"), FrontKind::Incomplete, 0},
                      FrontCase{"pdu_part", slice(mbapReadAllAnswer(7), 0, 56), FrontKind::Incomplete, 0},
                      FrontCase{"gateway_exception", fromHex("00 08 00 00 00 03 01 83 0B"), FrontKind::Whole, 9},
                      FrontCase{"not_modbus", fromHex("00 07 00 01 00 03 01 83 0B"), FrontKind::Unframed, 0},
                      FrontCase{"not_modbus_early", fromHex("00 07 05"), FrontKind::Unframed, 0},
                      FrontCase{"length_over_260", fromHex("00 07 00 00 00 FF 01 03"), FrontKind::Unframed, 0},
                      FrontCase{"length_too_small", fromHex("00 07 00 00 00 01 01"), FrontKind::Unframed, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the link over loopback ------------------------------------------------------------------

class NetLinkTest : public ::testing::Test {
 protected:
  // Declared before the link, whose constructor takes it: members are built in this order and
  // destroyed in reverse, so the clock outlives the link.
  test::FakeClock clock;
  NetLink link{clock};

  void openAt(const std::string& name) {
    // Sets the name alone and leaves the rest of the settings at their defaults; a test that
    // depends on the baud rate goes through applyPortTexts instead. A failed opening throws and so
    // fails the test.
    link.Settings().DeviceName = name;
    link.OpenPort();
  }
};

TEST_F(NetLinkTest, TcpCarriesTheRtuBytesExactlyBothWays) {
  test::TcpPeer peer;
  openAt(peer.name());
  ASSERT_TRUE(link.IsOpen());
  ASSERT_TRUE(peer.accept());

  link.WriteBytes(fromHex("01 03 00 00 00 18 45 C0"));
  EXPECT_EQ(peer.receive(8), fromHex("01 03 00 00 00 18 45 C0"));

  peer.send(readAllAnswer());
  EXPECT_EQ(link.ReadAvailable(), readAllAnswer());
  // An open link with nothing to read gives an empty result, not an error; only a lost or closed
  // connection throws.
  EXPECT_THAT(link.ReadAvailable(), IsEmpty());
}

// The RTU frames written go to a gateway as their PDU in the MBAP envelope, each with the next
// transaction id; the working-mode frame, no Modbus frame, is not sent.
TEST_F(NetLinkTest, GatewayGetsModbusTcpFramesOnly) {
  test::TcpPeer peer;
  // The scheme in the name is what turns on the MBAP envelope; the peer is the same plain TCP
  // listener as in the other tests.
  openAt("mbtcp://127.0.0.1:" + std::to_string(peer.port()));
  ASSERT_TRUE(peer.accept());
  EXPECT_EQ(link.Framing(), AnswerFraming::Mbap);

  link.WriteBytes(WorkingModeFrame(0));
  link.WriteBytes(fromHex("01 03 00 00 00 18 45 C0"));
  link.WriteBytes(BuildRelayWriteRequest(5, 2, true));
  // The 8-byte read request becomes 12 bytes and the 11-byte relay write 15: each loses its 2 CRC
  // bytes and gains the 6 bytes before the unit id. The ids are 1 and 2, so the working-mode frame
  // written first used none up.
  EXPECT_EQ(peer.receive(12 + 15),
            fromHex("00 01 00 00 00 06 01 03 00 00 00 18  00 02 00 00 00 09 05 10 00 15 00 01 02 00 01"));
  EXPECT_EQ(link.LastTransaction(), 2);
  EXPECT_THAT(clock.sleeps, IsEmpty());  // a gateway keeps its own line's pauses

  // Answers transaction 1 although the last request was 2. The link hands the bytes out as they
  // came, header included; matching answers to requests is left to the receive poll.
  peer.send(mbapReadAllAnswer(1));
  EXPECT_EQ(link.ReadAvailable(), mbapReadAllAnswer(1));
}

TEST_F(NetLinkTest, UdpSendsOneFrameADatagram) {
  test::UdpPeer peer;
  openAt(peer.name());
  ASSERT_TRUE(link.IsOpen());

  link.WriteBytes(fromHex("AA 55 00 05 E0 50 00 01 35"));
  link.WriteBytes(fromHex("01 03 00 00 00 18 45 C0"));
  // Each call takes one datagram, so two frames sent in one datagram would fail the first
  // comparison.
  EXPECT_EQ(peer.receive(), fromHex("AA 55 00 05 E0 50 00 01 35"));
  EXPECT_EQ(peer.receive(), fromHex("01 03 00 00 00 18 45 C0"));

  peer.reply(slice(readAllAnswer(), 0, 20));
  peer.reply(slice(readAllAnswer(), 20, 53));
  Bytes got;
  QElapsedTimer since;
  since.start();
  // The two datagrams may come out of separate reads, so the pieces are joined until all 53 bytes
  // are there. The limit of one second is real time, because the fake clock does not move by
  // itself.
  while (got.size() < 53 && since.elapsed() < 1000) {
    const Bytes piece = link.ReadAvailable();
    got.insert(got.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(got, readAllAnswer());
}

struct GapCase {
  const char* name;
  std::string baud;
  // Fake time that passes between the two writes.
  std::chrono::milliseconds between;
  // The pauses the link asks of the clock, in whole milliseconds rounded up and less the time
  // already past: 12 ms needed and 5 ms gone leave 7. An empty list means that the second frame
  // went out at once.
  std::vector<std::chrono::milliseconds> sleeps;
};
void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class FrameGap : public NetLinkTest, public ::testing::WithParamInterface<GapCase> {};

// Two frames handed to a server at once would reach the unit as one: the second waits for the
// first's time on the line and 3.5 characters.
TEST_P(FrameGap, KeepsTheLinesSilenceBetweenFrames) {
  const GapCase& c = GetParam();
  test::TcpPeer peer;
  // The baud rate and format describe the line behind the server. TCP itself has no use for them,
  // but the length of the pause is worked out from them.
  applyPortTexts(link.Settings(), peer.name(), c.baud, "8N1");
  link.OpenPort();
  ASSERT_TRUE(peer.accept());

  link.WriteBytes(fromHex("01 03 00 00 00 18 45 C0"));
  clock.advance(c.between);
  link.WriteBytes(fromHex("01 03 00 00 00 18 45 C0"));
  EXPECT_EQ(clock.sleeps, c.sleeps);
  EXPECT_EQ(peer.receive(16).size(), 16u);
}

INSTANTIATE_TEST_SUITE_P(Gaps, FrameGap,
                         ::testing::Values(
                             // 8 characters of 10 bits and 3.5 more at 9600 bit/s: 11.98 ms.
                             GapCase{"at_once_9600", "9600", 0ms, {12ms}},
                             GapCase{"partly_past_9600", "9600", 5ms, {7ms}},
                             GapCase{"line_free_9600", "9600", 12ms, {}},
                             // At 1200 bit/s: 95.8 ms.
                             GapCase{"at_once_1200", "1200", 0ms, {96ms}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetLinkTest, KeepAliveFindsADeadPeerWithinAMinute) {
  test::TcpPeer peer;
  openAt(peer.name());
  // The options are read back from the system's own socket, so the test sees what is in force
  // rather than what was asked for.
  const int fd = static_cast<int>(link.socketDescriptor());
  ASSERT_GE(fd, 0);
  int on = 0;
  int idle = 0;
  int interval = 0;
  int probes = 0;
  socklen_t size = sizeof(int);
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size), 0);
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size), 0);
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size), 0);
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, &size), 0);
  EXPECT_NE(on, 0);
  // Without this check, zero probes would make the sum below small and let the limit of a minute
  // pass for nothing.
  EXPECT_GT(probes, 0);
  // A silent peer is given up after the idle time and then every probe unanswered: 30 s idle with
  // 3 probes 10 s apart would come to exactly 60.
  EXPECT_LE(idle + interval * probes, 60);
}

TEST_F(NetLinkTest, LostConnectionIsReportedOnceByTheNextRead) {
  test::TcpPeer peer;
  openAt(peer.name());
  ASSERT_TRUE(peer.accept());
  // What came before the loss is handed out first.
  peer.send(fromHex("01 10 00 15 00 01 10 0D"));
  peer.hangUp();

  EXPECT_EQ(link.ReadAvailable(), fromHex("01 10 00 15 00 01 10 0D"));
  // The peer has already hung up, yet the link stays open as long as it had bytes to hand out; the
  // loss is left to the next read.
  EXPECT_TRUE(link.IsOpen());
  try {
    static_cast<void>(link.ReadAvailable());
    FAIL() << "no error for the lost connection";
  } catch (const EDeviceError& error) {
    EXPECT_THAT(error.what(), StartsWith("Unable to read from port. ("));
    EXPECT_THAT(error.what(), HasSubstr("closed"));
  }
  // Reporting the loss also closes the link, so a further read gets the general error of an
  // unopened port and not the same loss again.
  EXPECT_FALSE(link.IsOpen());
  try {
    static_cast<void>(link.ReadAvailable());
    FAIL() << "a closed link read";
  } catch (const EDeviceError& error) {
    EXPECT_STREQ(error.what(), kDeviceNotOpened);
  }
}

TEST_F(NetLinkTest, LostConnectionIsReportedByTheNextWrite) {
  test::TcpPeer peer;
  openAt(peer.name());
  ASSERT_TRUE(peer.accept());
  peer.hangUp();
  // The system may take a first write after the peer's close; the loss shows by the next one.
  std::string message;
  // Each round writes and then reads, and either call may be the one that throws, which is why
  // only the words common to both messages are checked. If no round throws, the message stays
  // empty and the check fails.
  for (int attempt = 0; attempt < 3 && message.empty(); ++attempt) {
    try {
      link.WriteBytes(fromHex("01 03 00 00 00 18 45 C0"));
      static_cast<void>(link.ReadAvailable());
    } catch (const EDeviceError& error) {
      message = error.what();
    }
  }
  EXPECT_THAT(message, StartsWith("Unable to"));
  EXPECT_FALSE(link.IsOpen());
}

// A peer that sends far more than any answer never grows the queue beyond the serial link's read
// bound, and loses nothing: the rest waits, in order, for later reads.
TEST_F(NetLinkTest, FloodIsHandedOutWithinTheReadBoundInOrder) {
  test::TcpPeer peer;
  openAt(peer.name());
  ASSERT_TRUE(peer.accept());
  constexpr std::size_t kFlood = 3 * 1024 * 1024;
  QByteArray flood(static_cast<qsizetype>(kFlood), '\0');
  // The pattern repeats every 251 bytes. As 251 is prime, a lost or exchanged block of a
  // power-of-two size shifts the pattern and shows up as a break in the order.
  for (std::size_t i = 0; i < kFlood; ++i) flood[static_cast<qsizetype>(i)] = static_cast<char>(i % 251);
  peer.connection()->write(flood);

  std::size_t received = 0;
  std::size_t largest = 0;
  std::size_t largestQueue = 0;
  bool inOrder = true;
  QElapsedTimer since;
  since.start();
  // Ends after 10 s of real time even if bytes go missing, so that a loss shows as a failed count
  // and not as a test that hangs.
  while (received < kFlood && since.elapsed() < 10000) {
    // No event loop runs here, so the peer's buffered bytes move only while this call waits.
    // Writing and reading have to take turns, since the sockets' own buffers fill up long before 3
    // MiB.
    peer.connection()->waitForBytesWritten(5);
    const Bytes piece = link.ReadAvailable();
    largest = std::max(largest, piece.size());
    largestQueue = std::max(largestQueue, link.queuedBytes());
    for (const std::uint8_t b : piece) {
      // The bytes received so far give the position of this one in the flood, so the count goes up
      // only after the comparison. One mismatch keeps the flag false to the end.
      inOrder = inOrder && b == received % 251;
      ++received;
    }
  }
  EXPECT_EQ(received, kFlood);
  EXPECT_TRUE(inOrder);
  // Both bounds matter: the piece limits what one read returns, the queue what the link holds back
  // between reads.
  EXPECT_LE(largest, static_cast<std::size_t>(kReadQueueBytes));
  EXPECT_LE(largestQueue, static_cast<std::size_t>(kReadQueueBytes));
  EXPECT_GT(largest, 0u);
}

// ---- connection faults ----------------------------------------------------------------------

struct FaultCase {
  const char* name;
  // A function, not a string, because the table is built when the tests are registered: the closed
  // port or the full listener has to be set up just before the opening that meets it.
  std::function<std::string()> portName;  // sets up the fault, gives the name to open
  OpenFailure failure;
  std::string reasonStart;  // the reason's first line begins so
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ConnectFault : public ::testing::TestWithParam<FaultCase> {
 protected:
  test::FakeClock clock;
};

TEST_P(ConnectFault, FailsTheOpeningWithItsReason) {
  const FaultCase& c = GetParam();
  NetLink link(clock);
  // Shortens the wait for a peer that never answers and has to be set before the port is opened.
  link.setConnectWait(300ms);
  link.Settings().DeviceName = c.portName();
  try {
    link.OpenPort();
    FAIL() << "opened " << link.Settings().DeviceName;
  } catch (const EOpenError& error) {
    EXPECT_EQ(error.failure(), c.failure);
    // One failure has two texts: the error's own message, and the reason for the user, whose first
    // line is the sort of failure followed by the port name. Both are compared with the name as it
    // stands in the settings.
    EXPECT_THAT(error.what(), StartsWith("Unable to open port. (" + link.Settings().DeviceName + ": "));
    EXPECT_THAT(openFailureReason(error), StartsWith(c.reasonStart + link.Settings().DeviceName + "\n"));
  }
  EXPECT_FALSE(link.IsOpen());
}

// Keeps the listener alive after the no_answer case has returned its name. If it were local to
// that function, it would be gone before the connection attempt, which would then be refused
// instead of timing out.
std::unique_ptr<test::FullListener> fullListener;

// The last case never gets as far as a peer: a tcp name without a port is no valid address, so it
// falls under the general failure.
INSTANTIATE_TEST_SUITE_P(
    Faults, ConnectFault,
    ::testing::Values(FaultCase{"refused", [] { return "tcp://127.0.0.1:" + std::to_string(test::closedPort()); },
                                OpenFailure::ConnectionRefused, "连接被拒绝："},
                      // An empty label: the resolver turns the name down itself, no query leaves the machine.
                      FaultCase{"unknown_host", [] { return std::string("tcp://no-such-host..invalid:4001"); },
                                OpenFailure::HostNotFound, "找不到主机："},
                      FaultCase{"no_answer",
                                [] {
                                  fullListener = std::make_unique<test::FullListener>();
                                  return "tcp://127.0.0.1:" + std::to_string(fullListener->port());
                                },
                                OpenFailure::ConnectTimeout, "连接超时："},
                      FaultCase{"no_port_in_name", [] { return std::string("tcp://10.0.0.5"); }, OpenFailure::Other,
                                "无法打开 "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectFailure, SortsTheSocketErrors) {
  EXPECT_EQ(classifyConnectFailure(QAbstractSocket::ConnectionRefusedError), OpenFailure::ConnectionRefused);
  EXPECT_EQ(classifyConnectFailure(QAbstractSocket::HostNotFoundError), OpenFailure::HostNotFound);
  EXPECT_EQ(classifyConnectFailure(QAbstractSocket::SocketTimeoutError), OpenFailure::ConnectTimeout);
  // The table of faults above has no case for an unreachable network, so its classification and
  // its text are checked here directly.
  EXPECT_EQ(classifyConnectFailure(QAbstractSocket::NetworkError), OpenFailure::NetworkUnreachable);
  EXPECT_EQ(classifyConnectFailure(QAbstractSocket::SocketAccessError), OpenFailure::Other);
  EXPECT_EQ(openFailureText(OpenFailure::NetworkUnreachable, "tcp://10.9.9.9:1"), "网络不可达：tcp://10.9.9.9:1");
}

// ---- the link picked by name ----------------------------------------------------------------

TEST(AnyLinkTest, PicksTheTransportByTheNameAtEachOpening) {
  test::FakeClock clock;
  AnyLink link(clock);
  test::TcpPeer peer;
  applyPortTexts(link.Settings(), peer.name(), "9600", "8N1");
  link.OpenPort();
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(link.Framing(), AnswerFraming::Rtu);
  ASSERT_TRUE(peer.accept());
  link.WriteBytes(fromHex("01 03 00 00 00 18 45 C0"));
  EXPECT_EQ(peer.receive(8), fromHex("01 03 00 00 00 18 45 C0"));
  link.ClosePort();
  EXPECT_FALSE(link.IsOpen());

  // A serial name goes to the serial component, with its own reasons.
  link.Settings().DeviceName = "/dev/no-such-serial-port";
  try {
    link.OpenPort();
    FAIL() << "opened a port that is not there";
  } catch (const EOpenError& error) {
    EXPECT_EQ(error.failure(), OpenFailure::NoSuchDevice);
  }
  // The framing already follows the serial name although that opening failed: a serial line's
  // answers are divided by pauses, not by frame lengths.
  EXPECT_EQ(link.Framing(), AnswerFraming::ByPause);
}

// ---- the receive poll on a network link ------------------------------------------------------

class NetTraffic : public ::testing::Test {
 protected:
  // The order of these members matters: the traffic is built on the link, view, clock and pump
  // declared before it and is destroyed ahead of them.
  test::FakeClock clock;
  test::FakePump pump;
  test::RecordingView view;
  NetLink link{clock};
  Traffic traffic{link, view, clock, pump};
  test::TcpPeer peer;

  void SetUp() override {
    traffic.openPort(peer.name(), "9600", "8N1");
    ASSERT_TRUE(link.IsOpen()) << traffic.openFailure();
    ASSERT_TRUE(peer.accept());
    // Opening sends the 9-byte working-mode frame. It is taken off the wire here, as is the
    // request after it, so that tests start with nothing unread at the peer.
    ASSERT_EQ(peer.receive(9), WorkingModeFrame(0));
    traffic.SendFrame(BuildReadAllRequest(1));
    ASSERT_EQ(peer.receive(8), BuildReadAllRequest(1));
    // Clears the log lines only; the status written by the opening stays for the test that checks
    // it.
    view.logs.clear();
  }

  [[nodiscard]] std::vector<std::string> receiveLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : view.logs) {
      if (line.find(" 接收：") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  // One poll after `wait` on the fake clock.
  void pollAfter(std::chrono::milliseconds wait) {
    // The clock moves first, so the poll sees the bytes as arriving at the end of the wait.
    clock.advance(wait);
    traffic.receivePoll();
  }
};

TEST_F(NetTraffic, OpeningReportsAsOnASerialPort) {
  EXPECT_THAT(view.statuses, ElementsAre(peer.name() + "打开成功,BaudRate=9600,参数=8N1"));
  EXPECT_EQ(traffic.WorkMode, 0);
}

TEST_F(NetTraffic, SplitAnswerGetsOneReceiveLine) {
  const Bytes answer = readAllAnswer();
  peer.send(slice(answer, 0, 20));
  // The byte count among the first 20 bytes announces a frame of 53, so the poll keeps them and
  // logs nothing yet.
  pollAfter(200ms);
  EXPECT_THAT(view.logs, IsEmpty());
  peer.send(slice(answer, 20, answer.size()));
  pollAfter(200ms);

  ASSERT_EQ(receiveLines().size(), 1u);
  EXPECT_THAT(receiveLines()[0], HasSubstr(" 接收：01 03 30 00 00 00 01"));
  ASSERT_EQ(view.decoded.size(), 1u);
  EXPECT_EQ(view.decoded[0], answer);
}

// The time a frame waits for its rest counts from its first byte, not from the request.
TEST_F(NetTraffic, DelayedSplitAnswerIsWhole) {
  const Bytes answer = readAllAnswer();
  // These empty polls take 800 ms, so the first bytes are read at 900 ms and the rest at 1800 ms.
  // Counted from the request that is past the timeout of 1000 ms, but counted from the first byte
  // it is only 900 ms.
  for (int poll = 0; poll < 4; ++poll) pollAfter(200ms);
  peer.send(slice(answer, 0, 3));
  pollAfter(100ms);
  peer.send(slice(answer, 3, answer.size()));
  pollAfter(900ms);
  EXPECT_EQ(receiveLines().size(), 1u);
  ASSERT_EQ(view.decoded.size(), 1u);
  EXPECT_EQ(view.decoded[0], answer);
}

TEST_F(NetTraffic, MergedFramesGetALineEach) {
  const Bytes echo = fromHex("01 10 00 15 00 01 10 0D");
  peer.send(followedBy(echo, readAllAnswer()));
  pollAfter(200ms);
  ASSERT_EQ(receiveLines().size(), 2u);
  EXPECT_THAT(receiveLines()[0], HasSubstr(" 接收：01 10 00 15 00 01 10 0D"));
  EXPECT_THAT(receiveLines()[1], HasSubstr(" 接收：01 03 30"));
  // Two lines but one decoded frame: the echo of a write is logged and not passed on for decoding.
  EXPECT_EQ(view.decoded.size(), 1u);
}

// A peer flooding whole frames: one poll logs a bounded number of lines, then one line of the
// first bytes of the rest and how many more came.
TEST_F(NetTraffic, FloodOfWholeFramesIsLoggedInBoundedLines) {
  Bytes flood;
  const Bytes echo = fromHex("01 10 00 15 00 01 10 0D");
  for (int i = 0; i < 1000; ++i) flood.insert(flood.end(), echo.begin(), echo.end());
  peer.send(flood);
  pollAfter(200ms);
  const auto lines = receiveLines();
  // The last line is the single one that stands for all that was left after the bounded number of
  // frames.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kMostFramesPerPoll) + 1);
  EXPECT_THAT(lines[0], HasSubstr(" 接收：01 10 00 15 00 01 10 0D "));
  // Every byte is shown as two digits and a space, so 256 bytes take 768 characters after the tag.
  // The time stamp before the tag is left out of the count.
  EXPECT_EQ(lines.back().size() - lines.back().find(" 接收："), std::string(" 接收：").size() + 3 * 256);
  // 1000 echoes are 8000 bytes; 32 of them logged as frames take 256 and the shortened line
  // another 256, which leaves 7488.
  EXPECT_EQ(view.logs.back(), "只记录前256字节，其后的7488字节未记录，不解码");
}

TEST_F(NetTraffic, IncompleteFrameIsLoggedAfterTheAnswerTimeout) {
  const Bytes part = slice(readAllAnswer(), 0, 20);
  peer.send(part);
  // Reads the part without moving the clock, which starts its waiting time. The polls that follow
  // then stand at 999 ms and exactly 1000 ms, either side of the timeout.
  pollAfter(0ms);
  pollAfter(999ms);
  EXPECT_THAT(view.logs, IsEmpty());
  pollAfter(1ms);
  ASSERT_EQ(view.logs.size(), 2u);
  EXPECT_EQ(view.logs[0], clock.dateTimeText() + " 接收：" + BytesToHexText(part));
  EXPECT_EQ(view.logs[1], "数据不完整");
  EXPECT_THAT(view.decoded, IsEmpty());

  // The next answer starts afresh.
  peer.send(readAllAnswer());
  pollAfter(200ms);
  EXPECT_EQ(view.decoded.size(), 1u);
}

TEST_F(NetTraffic, AnswerTimeoutIsSettable) {
  // Takes effect on a port that is already open. The two bytes sent next are the start of a 5-byte
  // exception answer, so they wait until the new timeout is reached at 299 + 1 ms.
  traffic.setNetworkAnswerTimeout(300ms);
  peer.send(fromHex("01 83"));
  pollAfter(0ms);
  pollAfter(299ms);
  EXPECT_THAT(view.logs, IsEmpty());
  pollAfter(1ms);
  EXPECT_THAT(view.logs, ElementsAre(HasSubstr(" 接收：01 83 "), "数据不完整"));
}

TEST_F(NetTraffic, LostConnectionShowsDisconnectedAndErrsOnce) {
  peer.hangUp();
  EXPECT_THROW(traffic.receivePoll(), EDeviceError);
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(view.statuses.back(), peer.name() + "已断开");
  // The first poll closed the link, and a poll on a closed port does nothing, so the loss is
  // raised once even though polling goes on. Reading the closed link directly would throw.
  EXPECT_NO_THROW(traffic.receivePoll());
}

// ---- the receive poll through a gateway ------------------------------------------------------

class GatewayTraffic : public NetTraffic {
 protected:
  // Replaces the base set-up instead of extending it. No mode frame has to be taken off the wire,
  // no request has been sent, so the first one gets transaction 1, and the line logged at the
  // opening is still there.
  void SetUp() override {
    traffic.openPort("mbtcp://127.0.0.1:" + std::to_string(peer.port()), "9600", "8N1");
    ASSERT_TRUE(link.IsOpen()) << traffic.openFailure();
    ASSERT_TRUE(peer.accept());
  }

  // Sends the read request and returns its MBAP frame as the gateway got it.
  Bytes request() {
    traffic.SendFrame(BuildReadAllRequest(1));
    return peer.receive(12);
  }
};

TEST_F(GatewayTraffic, OpeningSaysOnceThatTheModeFrameIsNotSent) {
  EXPECT_EQ(traffic.WorkMode, 0);
  EXPECT_THAT(view.logs, ElementsAre("经Modbus TCP网关不发送工作模式帧"));
  // Changing the mode by hand adds no second line and no pause, since no mode frame goes to a
  // gateway.
  traffic.EnterDataCenterMode();
  traffic.EnterModbusMode();
  EXPECT_EQ(view.logs.size(), 1u);
  EXPECT_THAT(clock.sleeps, IsEmpty());
  // The first bytes on the wire are the first request's.
  EXPECT_EQ(request(), fromHex("00 01 00 00 00 06 01 03 00 00 00 18"));
}

// The log shows what the gateway got: the MBAP header under each request's own transaction id
// and the PDU, not the RTU frame the console made first.
TEST_F(GatewayTraffic, SendLinesShowTheBytesOnTheWire) {
  view.logs.clear();
  for (const Bytes& frame : {BuildReadAllRequest(1), BuildRelayWriteRequest(1, 2, true), BuildReadAllRequest(7)}) {
    traffic.SendFrame(frame);
    // The header's 7 bytes in place of the address and the check's 2.
    const Bytes wire = peer.receive(frame.size() + 4);
    ASSERT_EQ(wire.size(), frame.size() + 4);
    // The line is compared with the bytes the peer really received, so a log made from the RTU
    // frame would fail here.
    EXPECT_EQ(view.logs.back(), clock.dateTimeText() + " 发送：" + BytesToHexText(wire));
  }
  EXPECT_EQ(view.logs[0], clock.dateTimeText() + " 发送：00 01 00 00 00 06 01 03 00 00 00 18 ");
  EXPECT_THAT(view.logs[2], HasSubstr(" 发送：00 03 00 00 00 06 07 03 00 00 00 18 "));
}

// A frame no gateway can carry (a data-centre text) goes nowhere, and the log says so instead of
// showing it sent.
TEST_F(GatewayTraffic, FrameThatIsNoModbusFrameIsNotSentAndTheLogSaysSo) {
  view.logs.clear();
  traffic.SendFrame(Bytes{'a', 'b', 'c'});
  // The notice takes the place of the send line; there is not one of each.
  ASSERT_EQ(view.logs.size(), 1u);
  EXPECT_EQ(view.logs[0], clock.dateTimeText() + " 经Modbus TCP网关不发送非Modbus帧：61 62 63 ");
  // Nothing reached the gateway: the next request is the first bytes it gets, transaction 1.
  EXPECT_EQ(request(), fromHex("00 01 00 00 00 06 01 03 00 00 00 18"));
}

TEST_F(GatewayTraffic, SplitAnswerIsLoggedAsItCameAndDecodedAsTheRtuFrame) {
  ASSERT_EQ(request(), fromHex("00 01 00 00 00 06 01 03 00 00 00 18"));
  view.logs.clear();
  // Has to carry the id of the request just sent, or it would be taken for a late answer and not
  // decoded.
  const Bytes answer = mbapReadAllAnswer(1);
  // Four bytes end before the length field, so at this point not even the size of the frame is
  // known.
  peer.send(slice(answer, 0, 4));
  pollAfter(200ms);
  peer.send(slice(answer, 4, answer.size()));
  pollAfter(200ms);
  ASSERT_EQ(view.logs.size(), 1u);
  EXPECT_EQ(view.logs[0], clock.dateTimeText() + " 接收：" + BytesToHexText(answer));
  ASSERT_EQ(view.decoded.size(), 1u);
  // The decoder gets the RTU form: the header is dropped and the CRC, which never came over the
  // wire, is added again.
  EXPECT_EQ(view.decoded[0], readAllAnswer());
}

TEST_F(GatewayTraffic, LateAnswerIsLoggedAndNotDecoded) {
  ASSERT_EQ(request(), fromHex("00 01 00 00 00 06 01 03 00 00 00 18"));
  ASSERT_EQ(request(), fromHex("00 02 00 00 00 06 01 03 00 00 00 18"));
  view.logs.clear();
  // Both answers arrive together and differ only in their transaction id. The first belongs to a
  // request that a newer one has overtaken, so it gets its receive line and a note, while the
  // second is decoded.
  peer.send(followedBy(mbapReadAllAnswer(1), mbapReadAllAnswer(2)));
  pollAfter(200ms);
  ASSERT_EQ(view.logs.size(), 3u);
  EXPECT_THAT(view.logs[0], HasSubstr(" 接收：00 01 00 00 00 33 01 03 30"));
  EXPECT_EQ(view.logs[1], "迟到的应答：事务号1（最近请求的事务号2），不解码");
  EXPECT_THAT(view.logs[2], HasSubstr(" 接收：00 02 00 00 00 33 01 03 30"));
  // The two answers hold the same registers, so it is the count that shows that the late one was
  // left out.
  ASSERT_EQ(view.decoded.size(), 1u);
  EXPECT_EQ(view.decoded[0], readAllAnswer());
}

TEST_F(GatewayTraffic, GatewayExceptionIsNamed) {
  ASSERT_EQ(request().size(), 12u);
  view.logs.clear();
  peer.send(fromHex("00 01 00 00 00 03 01 83 0B"));
  pollAfter(200ms);
  ASSERT_EQ(view.logs.size(), 2u);
  // Function 83 is 03 with the high bit that marks an exception, so the log names the function
  // that was asked for. The line before this one is the receive line.
  EXPECT_THAT(view.logs[1], StartsWith("异常应答：功能03 异常码0B"));
  EXPECT_THAT(view.decoded, IsEmpty());
}

// A header announcing more than a frame can hold is not waited for: the bytes are logged as
// they came in the same poll, and the decoder judges them as it judges noise on a serial line.
TEST_F(GatewayTraffic, OverlongLengthIsNotWaitedFor) {
  ASSERT_EQ(request().size(), 12u);
  view.logs.clear();
  // The length field says 0x7FFF, or 32767 bytes, where 254 is the most a frame can have.
  const Bytes bogus = fromHex("00 01 00 00 7F FF 01 03 30 00 00");
  peer.send(bogus);
  pollAfter(200ms);
  ASSERT_EQ(view.logs.size(), 1u);
  EXPECT_EQ(view.logs[0], clock.dateTimeText() + " 接收：" + BytesToHexText(bogus));
  // Passed on exactly as received: with no valid frame there is nothing to put into the RTU
  // envelope.
  EXPECT_THAT(view.decoded, ElementsAre(bogus));
}

}  // namespace
}  // namespace kqt
