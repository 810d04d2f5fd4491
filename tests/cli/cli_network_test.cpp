// kqt5706 reaching the simulated unit through the network on loopback: a serial device server
// (tcp://) and a Modbus TCP gateway (mbtcp://) played by a thread of this test, and the
// simulator's server over TCP and UDP and its gateway, slow or splitting its answers.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/programrun.h"
#include "tests/sim/simprocess.h"
#include "tests/support/connectfaults.h"
#include "tests/support/servedunit.h"
#include "tests/support/simulatedlinks.h"

namespace kqt::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kCli = KQT_CLI_EXECUTABLE;

// Takes one connection at a time and answers each request with the simulated unit; through a
// gateway the requests and answers are in the MBAP envelope.
class ServerThread {
 public:
  ServerThread(bool gateway, sim::UnitConfig config) : unit_(gateway, config) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~ServerThread() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  [[nodiscard]] std::string name() const {
    return std::string(unit_.gateway() ? "mbtcp" : "tcp") + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  // Waits at most 50 ms for `fd` to be readable, so the thread sees stop_ soon.
  [[nodiscard]] bool readable(int fd) const {
    pollfd probe{fd, POLLIN, 0};
    return ::poll(&probe, 1, 50) == 1;
  }

  void run() {
    while (!stop_) {
      if (!readable(listener_)) continue;
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      serve(connection);
      ::close(connection);
    }
  }

  void serve(int connection) {
    Bytes pending;
    while (!stop_) {
      if (!readable(connection)) continue;
      std::uint8_t buffer[512];
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      pending.insert(pending.end(), buffer, buffer + got);
      while (const std::size_t size = unit_.requestSize(pending)) {
        const Bytes frame(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
        const Bytes reply = unit_.answer(frame);
        if (!reply.empty()) static_cast<void>(::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL));
      }
    }
  }

  ServedUnit unit_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

sim::UnitConfig workedUnit() { return fixedUnit({4, 12.5, 20, 0, 0, 0, 0, 0}, {0, 1, 0, 1}); }

class CliOverNetwork : public ::testing::TestWithParam<bool> {};

TEST_P(CliOverNetwork, ReadGivesTheUnitsValues) {
  ServerThread server(GetParam(), workedUnit());
  const ProgramRun run = runProgram(kCli, {"read", server.name(), "--count", "1", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("\"AIN0\":4,"));
  EXPECT_THAT(run.out, HasSubstr("\"AIN1\":12.5,"));
  EXPECT_THAT(run.out, HasSubstr("\"AIN2\":20,"));
  EXPECT_THAT(run.out, HasSubstr("\"DI1\":1"));
  EXPECT_THAT(run.out, HasSubstr("\"DI2\":0"));
}

TEST_P(CliOverNetwork, RelayIsSwitchedAndConfirmed) {
  ServerThread server(GetParam(), workedUnit());
  const ProgramRun run = runProgram(kCli, {"relay", server.name(), "1", "on"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("继电器1开  已确认：DO1=1"));
}

// The scan and the bus commands open their port through the same link as read: a network name
// reaches the unit, and the scan sweeps addresses only (one rate and format, the server's).
TEST_P(CliOverNetwork, ScanFindsTheUnitAtItsAddressOnly) {
  ServerThread server(GetParam(), workedUnit());
  const ProgramRun run = runProgram(kCli, {"scan", server.name(), "--addresses", "1-2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("\"address\":1,"));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("\"address\":2,")));
  EXPECT_THAT(run.out, HasSubstr("\"event\":\"summary\""));
}

TEST_P(CliOverNetwork, BusReadsTheUnit) {
  ServerThread server(GetParam(), workedUnit());
  const ProgramRun run = runProgram(kCli, {"bus", server.name(), "1", "--count", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("\"AIN1\":12.5,"));
}

INSTANTIATE_TEST_SUITE_P(Carriers, CliOverNetwork, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "mbtcp" : "tcp"); });

// Behind a serial device server whose answers come 300 ms late (the simulator's --net-delay), with
// a unit at address 3 of 1-4.
class CliScanOverSlowLink : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"--tcp", "127.0.0.1:0", "--address", "3", "--net-delay", "300", "--pace", "--quiet"});
    const auto line = sim->waitForLine("tcp://127.0.0.1:");
    ASSERT_TRUE(line.has_value()) << sim->errorText();
    const auto at = line->find("tcp://");
    name = line->substr(at, line->find_first_of(" \r\n", at) - at);
  }

  [[nodiscard]] std::string logText() const {
    std::ifstream file(log);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  TempDir dir;
  std::string log = dir.path("scan.log");
  std::unique_ptr<SimProcess> sim;
  std::string name;
};

TEST_F(CliScanOverSlowLink, TheLinksAnswerTimeoutIsTheDefaultWaitAndFindsTheUnit) {
  const ProgramRun run = runProgram(kCli, {"scan", name, "--addresses", "1-4", "--log", log});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("\"address\":3,"));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("late-answer")));
  EXPECT_THAT(run.out, HasSubstr("\"event\":\"summary\",\"outcome\":\"completed\",\"units\":1,"));
  EXPECT_THAT(logText(),
              HasSubstr("查找设备：应答等待 1000 ms：网络连接的往返时间计入应答等待（网络应答超时 1000 ms）"));
}

TEST_F(CliScanOverSlowLink, AShortWaitGivesALateAnswerRecordForTheAddressNotAUnit) {
  const ProgramRun run = runProgram(kCli, {"scan", name, "--addresses", "1-4", "--answer-wait", "50", "--log", log});
  EXPECT_NE(run.status, 0) << "no unit found";
  EXPECT_THAT(run.out, HasSubstr("\"event\":\"late-answer\",\"address\":3,\"rate\":\"9600\",\"format\":\"8N1\"}"));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("Z\",\"address\":3,"))) << "no record of a unit found";
  EXPECT_THAT(run.out, HasSubstr("\"units\":0,"));
  const std::string text = logText();
  EXPECT_THAT(text, HasSubstr("查找设备：应答等待 50 ms 短于网络应答超时 1000 ms"));
  EXPECT_THAT(text, HasSubstr("无法判定地址 3 是否有设备"));
}

// ---- through the simulator: every kind of link, a slow one and one that splits its answers ----

const std::vector<std::string> kWorkedUnitOptions{"--ai", "4,12.5,20,0,0,0,0,0", "--di", "0,1,0,1"};

// The lines of a file; none when it is not there.
std::vector<std::string> fileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
std::size_t countWith(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

class CliThroughSimulator : public ::testing::TestWithParam<LinkRow> {
 protected:
  void startSimulator(const std::string& mode, std::vector<std::string> options) {
    options.insert(options.end(), kWorkedUnitOptions.begin(), kWorkedUnitOptions.end());
    sim = std::make_unique<NetworkSimulator>(mode, options);
    ASSERT_FALSE(sim->name().empty()) << sim->process().errorText();
  }
  // The read-all answer's receive line, as the link carries it.
  [[nodiscard]] std::string answerBytes() const {
    return std::string(GetParam().mode) == "mbtcp" ? " 00 00 00 33 01 03 30 " : " 接收：01 03 30 ";
  }

  TempDir dir;
  std::string log = dir.path("kqt.log");
  std::unique_ptr<NetworkSimulator> sim;
};

TEST_P(CliThroughSimulator, ReadGivesTheExactValuesAndARelayIsConfirmed) {
  const LinkRow& row = GetParam();
  startSimulator(row.mode, row.options);
  ASSERT_FALSE(HasFatalFailure());

  const ProgramRun read = runProgram(kCli, {"read", sim->name(), "--count", "1", "--json", "--log", log});
  ASSERT_EQ(read.status, 0) << read.err << read.out;
  const auto records = linesOf(read.out);
  ASSERT_EQ(records.size(), 1u) << read.out;
  for (const char* value : {"\"AIN0\":4,", "\"AIN1\":12.5,", "\"AIN2\":20,", "\"AIN3\":0,", "\"AIN7\":0,",
                            "\"DI0\":0,\"DI1\":1,\"DI2\":0,\"DI3\":1,\"DO1\":0,\"DO2\":0,\"DO3\":0,\"DO4\":0,"}) {
    EXPECT_THAT(records[0], HasSubstr(value));
  }
  const auto response = records[0].find("\"response_ms\":");
  ASSERT_NE(response, std::string::npos);
  // Counted from the request's end on the line behind the server: 8 bytes, 8.3 ms at 9600 bit/s.
  EXPECT_GE(std::stol(records[0].substr(response + 14)), row.delay.count() - 9) << "the answer was held back";
  EXPECT_TRUE(read.err.empty()) << read.err;

  const ProgramRun relay = runProgram(kCli, {"relay", sim->name(), "1", "on", "--log", log});
  EXPECT_EQ(relay.status, 0) << relay.err;
  EXPECT_THAT(relay.out, HasSubstr("继电器1开  已确认：DO1=1"));

  // Each answer whole in one receive line, however the network carried it: the read's, the
  // relay's echo and the read that confirms it.
  const auto lines = fileLines(log);
  EXPECT_EQ(countWith(lines, answerBytes()), 2u);
  EXPECT_EQ(countWith(lines, " 接收："), 3u) << read.out;
  EXPECT_EQ(countWith(lines, "DO1=01 "), 1u);
  EXPECT_EQ(countWith(lines, "CRC校验失败"), 0u);
  EXPECT_EQ(countWith(lines, "数据不完整"), 0u);
  EXPECT_EQ(countWith(lines, "迟到的应答"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Links, CliThroughSimulator, ::testing::ValuesIn(test::linkConditions()),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer that stops answering without closing (the simulator stopped, its connections kept by the
// system): each read is 无应答, and the link holds to the end of the run, no error.
class CliWithStoppedPeer : public CliThroughSimulator {};

TEST_P(CliWithStoppedPeer, EachReadIsNoAnswerAndTheLinkHolds) {
  startSimulator(GetParam().mode, {"--quiet"});
  ASSERT_FALSE(HasFatalFailure());
  sim->process().sendSignal(SIGSTOP);
  const ProgramRun run = runProgram(kCli, {"read", sim->name(), "--count", "2", "--every", "100", "--log", log});
  sim->process().sendSignal(SIGCONT);
  EXPECT_EQ(run.status, 1);
  const auto records = linesOf(run.out);
  ASSERT_EQ(records.size(), 2u) << run.out;
  EXPECT_THAT(records[0], HasSubstr("无应答"));
  EXPECT_THAT(records[1], HasSubstr("无应答"));
  EXPECT_TRUE(run.err.empty()) << run.err;
  const auto lines = fileLines(log);
  // The first read after the working-mode frame goes out once more when unanswered, as the unit
  // may still be switching; through a gateway no mode frame is sent.
  const std::size_t sent = std::string(GetParam().mode) == "mbtcp" ? 2 : 3;
  const auto reads = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(" 发送：") != std::string::npos && l.find("01 03 00 00 00 18") != std::string::npos;
  });
  EXPECT_EQ(static_cast<std::size_t>(reads), sent) << "every read went out";
  EXPECT_EQ(countWith(lines, " 接收："), 0u);
}

INSTANTIATE_TEST_SUITE_P(Links, CliWithStoppedPeer, ::testing::ValuesIn(test::linkKinds()),
                         [](const auto& info) { return std::string(info.param.name); });

// Datagrams to a port nobody listens at come back refused: over UDP that is a silent unit, not
// a lost link, since no connection was ever made.
TEST(CliOverUdp, APortNobodyListensAtIsASilentUnit) {
  const std::string name = "udp://127.0.0.1:" + std::to_string(closedUdpPort());
  const ProgramRun run = runProgram(kCli, {"read", name, "--count", "2", "--every", "100"});
  EXPECT_EQ(run.status, 1);
  const auto records = linesOf(run.out);
  ASSERT_EQ(records.size(), 2u) << run.out << run.err;
  EXPECT_THAT(records[0], HasSubstr("无应答"));
  EXPECT_THAT(records[1], HasSubstr("无应答"));
  EXPECT_TRUE(run.err.empty()) << run.err;
}

// An answer that comes after the next request went out is logged under its transaction id and
// not decoded, nor credited to the read that is waiting.
TEST(CliThroughGateway, LateAnswerIsLoggedAndNotDecoded) {
  // Beyond the read's wait of 1000 ms: the first answer comes while the second read waits.
  std::vector<std::string> options{"--net-delay", "1200", "--quiet"};
  options.insert(options.end(), kWorkedUnitOptions.begin(), kWorkedUnitOptions.end());
  NetworkSimulator sim("mbtcp", options);
  ASSERT_FALSE(sim.name().empty()) << sim.process().errorText();
  TempDir dir;
  const std::string log = dir.path("kqt.log");
  const ProgramRun run = runProgram(kCli, {"read", sim.name(), "--count", "2", "--every", "1", "--json", "--log", log});
  EXPECT_EQ(run.status, 1);
  const auto records = linesOf(run.out);
  ASSERT_EQ(records.size(), 2u) << run.out;
  EXPECT_THAT(records[0], HasSubstr("\"event\":\"no-answer\""));
  EXPECT_THAT(records[1], HasSubstr("\"event\":\"no-answer\"")) << "the late answer is not this read's";
  const auto lines = fileLines(log);
  const auto late = std::find(lines.begin(), lines.end(), "迟到的应答：事务号1（最近请求的事务号2），不解码");
  ASSERT_NE(late, lines.end()) << run.out;
  ASSERT_NE(late, lines.begin());
  EXPECT_THAT(*(late - 1), HasSubstr(" 接收：00 01 00 00 00 33 01 03 30 "));
  EXPECT_EQ(countWith(lines, "AI0="), 0u);
}

// The server goes away while the run reads: the run ends at once with the link's one error,
// the reads before it having given their values.
class CliLosingTheConnection : public ::testing::TestWithParam<std::string> {};

TEST_P(CliLosingTheConnection, EndsWithOneErrorAfterTheValuesRead) {
  NetworkSimulator sim(GetParam(), kWorkedUnitOptions);  // traced: its first answer tells when to go
  ASSERT_FALSE(sim.name().empty()) << sim.process().errorText();
  ProgramRun run;
  std::thread reading([&] {
    run = runProgram(kCli, {"read", sim.name(), "--every", "200", "--count", "50", "--json"}, std::chrono::seconds(20));
  });
  const bool answered = sim.process().waitForLine("-> ").has_value();
  sim.process().sendSignal(SIGTERM);
  const auto ended = sim.process().waitForExit();
  reading.join();
  ASSERT_TRUE(answered) << sim.process().errorText();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(run.status, 1);
  const auto records = linesOf(run.out);
  ASSERT_FALSE(records.empty()) << run.err;
  ASSERT_LT(records.size(), 50u) << "the run went on after the connection was gone";
  EXPECT_THAT(records[0], HasSubstr("\"AIN1\":12.5,"));
  const auto errors = linesOf(run.err);
  ASSERT_EQ(errors.size(), 1u) << run.err;
  EXPECT_THAT(errors[0], StartsWith("kqt5706: Unable to read from port. ("));
}

INSTANTIATE_TEST_SUITE_P(Links, CliLosingTheConnection, ::testing::Values("tcp", "mbtcp"),
                         [](const auto& info) { return info.param; });

// scan and bus through the simulator's gateway, whose line has some units and not others: an
// absent unit is the gateway's exception 0x0B, taken as no unit without waiting out a timeout.
class CliToolsThroughGateway : public ::testing::Test {
 protected:
  void startGateway(const std::string& addresses) {
    sim = std::make_unique<NetworkSimulator>("mbtcp", std::vector<std::string>{"--address", addresses, "--quiet"});
    ASSERT_FALSE(sim->name().empty()) << sim->process().errorText();
  }
  TempDir dir;
  std::string log = dir.path("kqt.log");
  std::unique_ptr<NetworkSimulator> sim;
};

TEST_F(CliToolsThroughGateway, ScanFindsTheOneUnitBehindIt) {
  startGateway("7");
  ASSERT_FALSE(HasFatalFailure());
  const ProgramRun run = runProgram(kCli, {"scan", sim->name(), "--addresses", "1-12", "--log", log});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto records = linesOf(run.out);
  ASSERT_EQ(records.size(), 2u) << run.out;
  EXPECT_THAT(records[0], HasSubstr("\"address\":7,\"rate\":\"9600\",\"format\":\"8N1\","));
  EXPECT_THAT(records[1],
              HasSubstr("\"event\":\"summary\",\"outcome\":\"completed\",\"units\":1,\"probes\":12,\"of\":12"));
  // One pass over the addresses, one rate and format (the server's): eleven answered by the gateway.
  const auto lines = fileLines(log);
  EXPECT_EQ(countWith(lines, " 发送："), 12u);
  EXPECT_EQ(countWith(lines, "异常码0B（网关目标设备无响应）"), 11u);
}

TEST_F(CliToolsThroughGateway, BusShowsTheAbsentUnitWithoutAnswerAndTheOthersOnline) {
  startGateway("2,3");
  ASSERT_FALSE(HasFatalFailure());
  const ProgramRun run = runProgram(kCli, {"bus", sim->name(), "2,3,4", "--count", "1", "--log", log});
  EXPECT_EQ(run.status, 1) << "not every unit answered";
  const auto records = linesOf(run.out);
  for (const char* unit : {"\"address\":2,\"state\":\"online\",", "\"address\":3,\"state\":\"online\","}) {
    EXPECT_EQ(countWith(records, unit), 1u) << unit << "\n" << run.out;
  }
  EXPECT_EQ(countWith(records,
                      "\"address\":4,\"state\":\"no-answer\",\"reads\":1,\"answers\":0,\"no_answers\":1,"
                      "\"crc_failures\":0,\"exceptions\":0,"),
            1u)
      << run.out;
  const auto lines = fileLines(log);
  EXPECT_EQ(countWith(lines, " 00 00 00 03 04 83 0B "), 1u) << "the gateway's word for unit 4";
}

class CliNetworkFault : public ::testing::TestWithParam<ConnectFaultRow> {};

TEST_P(CliNetworkFault, OpeningFailsWithItsReason) {
  std::unique_ptr<FullListener> held;
  const std::string name = GetParam().portName(held);
  const ProgramRun run = runProgram(kCli, {"read", name});
  EXPECT_EQ(run.status, 3);
  EXPECT_THAT(run.err, StartsWith(GetParam().reason + name + "\nUnable to open port. (" + name + ": "));
  EXPECT_TRUE(run.out.empty()) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Faults, CliNetworkFault, ::testing::ValuesIn(connectFaultRows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kqt::test
