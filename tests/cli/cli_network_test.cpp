// kqt5706 reaching the simulated unit through the network: a serial device server (tcp://) and a
// Modbus TCP gateway (mbtcp://), played on loopback by a thread of this test.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/programrun.h"
#include "tests/sim/simprocess.h"
#include "tests/support/servedunit.h"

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

TEST(CliNetworkFault, RefusedConnectionSaysWhy) {
  // A port nobody listens at: bound and closed again.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  const std::string name = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  const ProgramRun run = runProgram(kCli, {"read", name});
  EXPECT_EQ(run.status, 3);
  EXPECT_THAT(run.err, StartsWith("连接被拒绝：" + name + "\nUnable to open port. (" + name + ": "));
}

}  // namespace
}  // namespace kqt::test
