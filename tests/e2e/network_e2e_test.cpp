// The whole console, offscreen, reaching a simulated unit through the network: a serial device
// server (tcp://) and a Modbus TCP gateway (mbtcp://) played on loopback by this test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/anylink.h"
#include "link/qtclock.h"
#include "protocol/envelope.h"
#include "protocol/hextext.h"
#include "tests/support/servedunit.h"
#include "ui/application.h"
#include "ui/rtutest.h"

namespace kqt {
namespace {

using ::testing::ElementsAre;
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

class ConsoleOverNetwork : public ::testing::TestWithParam<Carrier> {
 protected:
  ConsoleOverNetwork() {
    window = std::make_unique<TfrmRTUTest>(link, clock, pump);
    TApplication::instance()->setErrorPresenter(
        [this](const QString& message) { errors.push_back(message.toStdString()); });
  }
  ~ConsoleOverNetwork() override {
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

  SystemClock clock;
  QtMessagePump pump;
  AnyLink link{clock};
  std::unique_ptr<TfrmRTUTest> window;
  std::vector<std::string> errors;
};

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
  EXPECT_THAT(
      std::vector<std::string>(received + 1, received + 17),
      ElementsAre("AI0=4.000", "AI1=20.000", "AI2=12.500", "AI3=0.000", "AI4=0.000", "AI5=0.000", "AI6=0.000",
                  "AI7=0.000", "DI0=01 ", "DI1=00 ", "DI2=00 ", "DI3=01 ", "DO1=00 ", "DO2=00 ", "DO3=00 ", "DO4=00 "));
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

TEST(ConsoleNetworkFault, RefusedConnectionFailsTheOpeningWithItsReason) {
  SystemClock clock;
  QtMessagePump pump;
  AnyLink link{clock};
  TfrmRTUTest window(link, clock, pump);
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const std::string name = "tcp://127.0.0.1:" + std::to_string(probe.serverPort());
  probe.close();
  window.Edit1->setText(QString::fromStdString(name));
  window.Button1->click();
  EXPECT_EQ(window.StatusBar1->panelText(1).toStdString(), name + "打开失败");
  EXPECT_THAT(window.openFailureReason().toStdString(), StartsWith("连接被拒绝：" + name + "\n"));
  EXPECT_FALSE(link.IsOpen());
}

}  // namespace
}  // namespace kqt
