// The whole console, offscreen, reaching a simulated unit through the network on loopback: a serial
// device server (tcp://) and a Modbus TCP gateway (mbtcp://) played by this test, and the
// simulator's server over TCP and UDP and its gateway, slow or splitting its answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/anylink.h"
#include "link/qtclock.h"
#include "protocol/envelope.h"
#include "protocol/hextext.h"
#include "tests/sim/simprocess.h"
#include "tests/support/connectfaults.h"
#include "tests/support/servedunit.h"
#include "tests/support/simulatedlinks.h"
#include "ui/application.h"
#include "ui/diagnostics/diagnostics.h"
#include "ui/rtutest.h"

namespace kqt {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

enum class Carrier { Rtu, Mbap };

// One unit behind a server: the simulator's unit answers what the link sends. `split` sends each
// answer in two segments 30 ms apart, as a slow or busy network delivers it; `delay` holds each
// answer back first, as a slow link does.
class NetUnit : public QObject {
 public:
  NetUnit(Carrier carrier, sim::UnitConfig config) : unit_(carrier == Carrier::Mbap, config) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      connection_ = server_.nextPendingConnection();
      connect(connection_, &QTcpSocket::readyRead, this, [this] { serve(); });
    });
  }

  [[nodiscard]] std::string name() const {
    return std::string(unit_.gateway() ? "mbtcp" : "tcp") + "://127.0.0.1:" + std::to_string(server_.serverPort());
  }
  void hangUp() {
    if (connection_ != nullptr) connection_->disconnectFromHost();
  }

  bool split = false;
  int delay = 0;  // ms

 private:
  // The frames that have come, one at a time: the console writes them apart, but this peer shares
  // the console's thread and may find several waiting at once.
  void serve() {
    const QByteArray data = connection_->readAll();
    pending_.insert(pending_.end(), data.begin(), data.end());
    while (const std::size_t size = unit_.requestSize(pending_)) {
      const Bytes frame(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(size));
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(size));
      send(unit_.answer(frame));
    }
  }

  void send(const Bytes& bytes) {
    if (bytes.empty()) return;
    if (delay > 0) {
      QTimer::singleShot(delay, connection_, [this, bytes] { sendNow(bytes); });
      return;
    }
    sendNow(bytes);
  }

  void sendNow(const Bytes& bytes) {
    const QByteArray all(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    if (!split) {
      connection_->write(all);
      return;
    }
    connection_->write(all.left(all.size() / 2));
    connection_->flush();
    const QByteArray rest = all.mid(all.size() / 2);
    QTimer::singleShot(30, connection_, [socket = connection_, rest] { socket->write(rest); });
  }

  test::ServedUnit unit_;
  QTcpServer server_;
  QTcpSocket* connection_ = nullptr;
  Bytes pending_;
};

sim::UnitConfig workedUnit() { return test::fixedUnit({4, 20, 12.5, 0, 0, 0, 0, 0}, {1, 0, 0, 1}); }
// The same unit as the simulator's options give it.
const std::vector<std::string> kWorkedUnitOptions{"--ai", "4,20,12.5,0,0,0,0,0", "--di", "1,0,0,1"};
// Its read-all answer in the log, relays off.
const std::vector<std::string> kWorkedValueLines{
    "AI0=4.000", "AI1=20.000", "AI2=12.500", "AI3=0.000", "AI4=0.000", "AI5=0.000", "AI6=0.000", "AI7=0.000",
    "DI0=01 ",   "DI1=00 ",    "DI2=00 ",    "DI3=01 ",   "DO1=00 ",   "DO2=00 ",   "DO3=00 ",   "DO4=00 "};

// The window over a network link, its error boxes caught.
class NetworkConsole : public ::testing::Test {
 protected:
  NetworkConsole() {
    window = std::make_unique<TfrmRTUTest>(link, clock, pump);
    TApplication::instance()->setErrorPresenter(
        [this](const QString& message) { errors.push_back(message.toStdString()); });
  }
  ~NetworkConsole() override {
    window.reset();
    TApplication::instance()->setErrorPresenter({});
  }

  void openPort(const std::string& name) {
    window->Edit1->setText(QString::fromStdString(name));
    window->Button1->click();
  }

  [[nodiscard]] std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    for (const QString& line : window->Memo1->toPlainText().split(QLatin1Char('\n'))) {
      if (!line.isEmpty()) lines.push_back(line.toStdString());
    }
    return lines;
  }
  [[nodiscard]] std::size_t countContaining(const std::string& text) const {
    const auto lines = logLines();
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }
  [[nodiscard]] std::string statusText() const { return window->StatusBar1->panelText(1).toStdString(); }

  // The answer's receive line, as the carrier puts it on the wire.
  [[nodiscard]] static std::string answerStart(Carrier carrier) {
    // Through a gateway after the transaction id, which counts the requests.
    return carrier == Carrier::Rtu ? " 接收：01 03 30 " : " 00 00 00 33 01 03 30 ";
  }

  // The sixteen value lines after the last receive line of a read-all answer; a relay written
  // back from among them is left out.
  [[nodiscard]] std::vector<std::string> lastValueLines() const {
    const auto lines = logLines();
    const auto received = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) {
      return l.find(" 接收：") != std::string::npos && l.size() > 100;
    });
    std::vector<std::string> values;
    for (auto line = received.base(); received != lines.rend() && line != lines.end() && values.size() < 16; ++line) {
      if (line->find(" 发送：") == std::string::npos) values.push_back(*line);
    }
    return values;
  }

  SystemClock clock;
  QtMessagePump pump;
  AnyLink link{clock};
  std::unique_ptr<TfrmRTUTest> window;
  std::vector<std::string> errors;
};

class ConsoleOverNetwork : public NetworkConsole, public ::testing::WithParamInterface<Carrier> {};

TEST_P(ConsoleOverNetwork, ReadShowsTheUnitsValues) {
  NetUnit unit(GetParam(), workedUnit());
  openPort(unit.name());
  EXPECT_EQ(statusText(), unit.name() + "打开成功,BaudRate=9600,参数=8N1");
  window->BitBtn1->click();
  ASSERT_TRUE(waitFor([this] { return countContaining("DO4=") == 1; })) << window->Memo1->toPlainText().toStdString();

  const auto lines = logLines();
  const auto received = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(" 接收：") != std::string::npos && l.size() > 100;
  });
  ASSERT_NE(received, lines.end());
  EXPECT_THAT(*received, HasSubstr(answerStart(GetParam())));
  ASSERT_GE(lines.end() - received, 17);
  EXPECT_EQ(std::vector<std::string>(received + 1, received + 17), kWorkedValueLines);
  EXPECT_EQ(window->ListView1->item(3, 1)->text(), "12.500");
  EXPECT_EQ(window->iAngularGauge2->Position(), 20.0);
  EXPECT_TRUE(errors.empty());
}

TEST_P(ConsoleOverNetwork, SplitAnswerIsOneReceiveLine) {
  NetUnit unit(GetParam(), workedUnit());
  unit.split = true;
  openPort(unit.name());
  for (int read = 1; read <= 3; ++read) {
    window->BitBtn1->click();
    ASSERT_TRUE(waitFor([&] { return countContaining("DO4=") == static_cast<std::size_t>(read); }));
  }
  EXPECT_EQ(countContaining(answerStart(GetParam())), 3u);
  EXPECT_EQ(countContaining("CRC校验失败"), 0u);
  EXPECT_EQ(countContaining("数据不完整"), 0u);
}

// An answer held 400 ms and split is whole some 430 ms after its request: after a poll and
// before the next automatic read, whose request would come before the next poll. It is taken as
// its last segment comes, so each answer follows its own request in the log, once.
TEST_P(ConsoleOverNetwork, DelayedSplitAnswersAreEachTheirOwnReads) {
  NetUnit unit(GetParam(), workedUnit());
  unit.split = true;
  unit.delay = 400;
  openPort(unit.name());
  window->CheckBox3->setChecked(true);
  ASSERT_TRUE(waitFor([this] { return countContaining("DO4=") >= 4; }));
  window->CheckBox3->setChecked(false);

  std::vector<char> order;  // 'S' a read request, 'A' its answer
  for (const std::string& line : logLines()) {
    if (line.find(" 发送：") != std::string::npos && line.find("01 03 00 00 00 18") != std::string::npos) {
      order.push_back('S');
    } else if (line.find(answerStart(GetParam())) != std::string::npos) {
      order.push_back('A');
    }
  }
  ASSERT_GE(order.size(), 8u);
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(order[i], i % 2 == 0 ? 'S' : 'A') << "line " << i << " of " << std::string(order.begin(), order.end());
  }
  EXPECT_EQ(countContaining("数据不完整"), 0u);
  EXPECT_EQ(countContaining("迟到的应答"), 0u);
  EXPECT_TRUE(errors.empty());
}

TEST_P(ConsoleOverNetwork, RelaySwitchedIsConfirmedByTheNextRead) {
  NetUnit unit(GetParam(), workedUnit());
  openPort(unit.name());
  window->Button3->click();  // relay 1 on
  window->BitBtn1->click();
  ASSERT_TRUE(waitFor([this] { return countContaining("DO1=01 ") == 1; }));
  EXPECT_TRUE(window->iSwitchRocker1->Active());
}

TEST_P(ConsoleOverNetwork, LostConnectionShowsDisconnectedAndOneError) {
  NetUnit unit(GetParam(), workedUnit());
  openPort(unit.name());
  ASSERT_TRUE(link.IsOpen());
  unit.hangUp();
  ASSERT_TRUE(waitFor([this] { return !errors.empty(); }));
  QTest::qWait(600);  // further ticks would bring further errors
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("Unable to read from port."));
  EXPECT_EQ(statusText(), unit.name() + "已断开");
  EXPECT_FALSE(link.IsOpen());

  // "打开串口" connects again.
  NetUnit again(GetParam(), workedUnit());
  openPort(again.name());
  EXPECT_EQ(statusText(), again.name() + "打开成功,BaudRate=9600,参数=8N1");
}

INSTANTIATE_TEST_SUITE_P(Carriers, ConsoleOverNetwork, ::testing::Values(Carrier::Rtu, Carrier::Mbap),
                         [](const auto& info) { return std::string(info.param == Carrier::Rtu ? "tcp" : "mbtcp"); });

// ---- through the simulator: every kind of link, a slow one and one that splits its answers ----

class ConsoleThroughSimulator : public NetworkConsole, public ::testing::WithParamInterface<test::LinkRow> {
 protected:
  void startSimulator(const std::string& mode, std::vector<std::string> options) {
    options.insert(options.end(), kWorkedUnitOptions.begin(), kWorkedUnitOptions.end());
    sim = std::make_unique<test::NetworkSimulator>(mode, options);
    ASSERT_FALSE(sim->name().empty()) << sim->process().errorText();
  }
  [[nodiscard]] Carrier carrier() const {
    return std::string(GetParam().mode) == "mbtcp" ? Carrier::Mbap : Carrier::Rtu;
  }
  // Receive lines holding `bytes`.
  [[nodiscard]] std::size_t receivedWith(const std::string& bytes) const {
    const auto lines = logLines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(" 接收：") != std::string::npos && l.find(bytes) != std::string::npos;
    }));
  }
  // Reads once by the button and waits for the answer's value lines.
  void readOnce() {
    const std::size_t before = countContaining("DO4=");
    window->BitBtn1->click();
    ASSERT_TRUE(waitFor([&] { return countContaining("DO4=") == before + 1; }))
        << window->Memo1->toPlainText().toStdString();
  }

  std::unique_ptr<test::NetworkSimulator> sim;
};

TEST_P(ConsoleThroughSimulator, ReadGivesTheExactValuesAndARelayIsConfirmed) {
  const test::LinkRow& row = GetParam();
  startSimulator(row.mode, row.options);
  ASSERT_FALSE(HasFatalFailure());
  openPort(sim->name());
  ASSERT_EQ(statusText(), sim->name() + "打开成功,BaudRate=9600,参数=8N1");

  QElapsedTimer took;
  took.start();
  readOnce();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GE(took.elapsed(), row.delay.count()) << "the answer was held back";
  EXPECT_EQ(lastValueLines(), kWorkedValueLines);
  EXPECT_EQ(window->ListView1->item(3, 1)->text(), "12.500");

  // Relay 1 on: its echo first, then a read that shows it switched.
  window->Button3->click();
  ASSERT_TRUE(waitFor([this] { return receivedWith("01 10 00 14 00 01") == 1; }))
      << window->Memo1->toPlainText().toStdString();
  readOnce();
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::string> switched = kWorkedValueLines;
  switched[12] = "DO1=01 ";
  EXPECT_EQ(lastValueLines(), switched);
  EXPECT_TRUE(window->iSwitchRocker1->Active());
  // The rocker turned by the read writes its state back, as on a serial line, and is echoed.
  const auto lines = logLines();
  const auto do1 = std::find(lines.begin(), lines.end(), "DO1=01 ");
  ASSERT_NE(do1, lines.end());
  ASSERT_NE(do1 + 1, lines.end());
  EXPECT_THAT(*(do1 + 1), ::testing::AllOf(HasSubstr(" 发送："), HasSubstr("01 10 00 14 00 01 02 00 01")));
  ASSERT_TRUE(waitFor([this] { return receivedWith("01 10 00 14 00 01") == 2; }))
      << window->Memo1->toPlainText().toStdString();

  // Each answer whole in one receive line, however the network carried it.
  EXPECT_EQ(receivedWith(answerStart(carrier()).substr(std::string(" 接收：").size())), 2u);
  EXPECT_EQ(countContaining(" 接收："), 4u) << window->Memo1->toPlainText().toStdString();
  EXPECT_EQ(countContaining("CRC校验失败"), 0u);
  EXPECT_EQ(countContaining("数据不完整"), 0u);
  EXPECT_EQ(countContaining("迟到的应答"), 0u);
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Links, ConsoleThroughSimulator, ::testing::ValuesIn(test::linkConditions()),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer that stops answering without closing (the simulator stopped, its connections kept by the
// system): the unit shows 无应答, the link stays open, and the answers come back on the same
// connection once the peer goes on.
class ConsoleWithStoppedPeer : public ConsoleThroughSimulator {};

TEST_P(ConsoleWithStoppedPeer, ShowsNoAnswerAndKeepsTheConnection) {
  startSimulator(GetParam().mode, {"--quiet"});
  ASSERT_FALSE(HasFatalFailure());
  openPort(sim->name());
  readOnce();
  ASSERT_FALSE(HasFatalFailure());
  const std::string opened = statusText();

  sim->process().sendSignal(SIGSTOP);
  window->CheckBox3->setChecked(true);
  const diag::DiagnosticsModel& model = window->diagnostics().model();
  const bool silent = waitFor([&] { return model.noAnswersInRow() >= 2; });
  const std::string unitState = window->StatusBar1->panelText(0).toStdString();
  const std::size_t answersWhileStopped = countContaining("DO4=");
  sim->process().sendSignal(SIGCONT);
  ASSERT_TRUE(silent) << window->Memo1->toPlainText().toStdString();
  EXPECT_THAT(unitState, StartsWith("无应答 ×"));
  EXPECT_EQ(answersWhileStopped, 1u);
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(statusText(), opened);
  EXPECT_TRUE(errors.empty());

  ASSERT_TRUE(waitFor([&] { return window->StatusBar1->panelText(0) == QStringLiteral("在线"); }))
      << window->Memo1->toPlainText().toStdString();
  window->CheckBox3->setChecked(false);
  EXPECT_GT(countContaining("DO4="), answersWhileStopped);
  EXPECT_EQ(countContaining("已断开"), 0u);
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Links, ConsoleWithStoppedPeer, ::testing::ValuesIn(test::linkKinds()),
                         [](const auto& info) { return std::string(info.param.name); });

// Datagrams to a port nobody listens at come back refused: over UDP that is a silent unit, not
// a lost link, since no connection was ever made.
TEST_F(NetworkConsole, UdpPortNobodyListensAtIsASilentUnit) {
  const std::string name = "udp://127.0.0.1:" + std::to_string(test::closedUdpPort());
  openPort(name);
  ASSERT_EQ(statusText(), name + "打开成功,BaudRate=9600,参数=8N1");
  window->CheckBox3->setChecked(true);
  const diag::DiagnosticsModel& model = window->diagnostics().model();
  const bool silent = waitFor([&] { return model.noAnswersInRow() >= 2; });
  window->CheckBox3->setChecked(false);
  ASSERT_TRUE(silent) << window->Memo1->toPlainText().toStdString();
  EXPECT_THAT(window->StatusBar1->panelText(0).toStdString(), StartsWith("无应答 ×"));
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(statusText(), name + "打开成功,BaudRate=9600,参数=8N1");
  EXPECT_EQ(countContaining(" 接收："), 0u);
  EXPECT_TRUE(errors.empty());
}

// An answer that comes after the next request went out is logged under its transaction id and
// not decoded: the read it belonged to is over, and the values shown are the next answer's.
TEST(ConsoleThroughGateway, LateAnswerIsLoggedAndNotDecoded) {
  test::NetworkSimulator sim("mbtcp", [] {
    std::vector<std::string> options{"--net-delay", "600", "--quiet"};
    options.insert(options.end(), kWorkedUnitOptions.begin(), kWorkedUnitOptions.end());
    return options;
  }());
  ASSERT_FALSE(sim.name().empty()) << sim.process().errorText();
  SystemClock clock;
  QtMessagePump pump;
  AnyLink link{clock};
  TfrmRTUTest window(link, clock, pump);
  window.Edit1->setText(QString::fromStdString(sim.name()));
  window.Button1->click();
  ASSERT_TRUE(link.IsOpen());
  window.BitBtn1->click();
  window.BitBtn1->click();  // well before the first answer, held back 600 ms
  const auto lines = [&] {
    std::vector<std::string> all;
    for (const QString& line : window.Memo1->toPlainText().split(QLatin1Char('\n'))) all.push_back(line.toStdString());
    return all;
  };
  const auto has = [](const std::string& line, const std::string& text) {
    return line.find(text) != std::string::npos;
  };
  const auto valueLines = [&] {
    const auto all = lines();
    return std::count_if(all.begin(), all.end(), [&](const std::string& l) { return has(l, "DO4="); });
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return valueLines() == 1; }, 5000)) << window.Memo1->toPlainText().toStdString();

  std::vector<std::string> seen;  // the traffic, in order, without the time stamps
  for (const std::string& line : lines()) {
    for (const char* text : {" 发送：", " 接收：00 01 00 00 00 33 01 03 30 ", " 接收：00 02 00 00 00 33 01 03 30 ",
                             "迟到的应答：", "AI0=", "DO4="}) {
      if (has(line, text)) seen.push_back(has(line, "迟到的应答：") ? line : text);
    }
  }
  // The transaction ids the gateway gave back are the two requests', in their order.
  EXPECT_THAT(seen, ::testing::ElementsAre(" 发送：", " 发送：", " 接收：00 01 00 00 00 33 01 03 30 ",
                                           "迟到的应答：事务号1（最近请求的事务号2），不解码",
                                           " 接收：00 02 00 00 00 33 01 03 30 ", "AI0=", "DO4="));
  EXPECT_TRUE(link.IsOpen());
}

class ConsoleNetworkFault : public ::testing::TestWithParam<test::ConnectFaultRow> {};

TEST_P(ConsoleNetworkFault, FailsTheOpeningWithItsReason) {
  std::unique_ptr<test::FullListener> held;
  const std::string name = GetParam().portName(held);
  SystemClock clock;
  QtMessagePump pump;
  AnyLink link{clock};
  TfrmRTUTest window(link, clock, pump);
  std::vector<std::string> errors;
  TApplication::instance()->setErrorPresenter(
      [&errors](const QString& message) { errors.push_back(message.toStdString()); });
  window.Edit1->setText(QString::fromStdString(name));
  window.Button1->click();
  TApplication::instance()->setErrorPresenter({});
  EXPECT_EQ(window.StatusBar1->panelText(1).toStdString(), name + "打开失败");
  EXPECT_THAT(window.openFailureReason().toStdString(), StartsWith(GetParam().reason + name + "\n"));
  EXPECT_FALSE(link.IsOpen());
  EXPECT_TRUE(window.Memo1->toPlainText().isEmpty());
  EXPECT_TRUE(errors.empty()) << "a failed opening shows its status text only";
}

INSTANTIATE_TEST_SUITE_P(Faults, ConsoleNetworkFault, ::testing::ValuesIn(test::connectFaultRows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kqt
