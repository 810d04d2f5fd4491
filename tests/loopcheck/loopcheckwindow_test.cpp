#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/answer.h"
#include "protocol/frames.h"
#include "sim/unit.h"
#include "tests/loopcheck/answeringunit.h"
#include "tests/support/fakeclock.h"
#include "ui/loopcheck/loopcheckwindow.h"

namespace kqt::loop {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Phase = LoopCheckWindow::Phase;

// The console as the loop check sees it, answering through the simulator's model of the unit on
// the fake clock: every request is answered 30 ms later unless the unit is silent.
class FakeHost : public LoopCheckHost {
 public:
  // The unit model is built from clock_, so clock_ has to stay declared before unit_: members are
  // constructed in declaration order.
  FakeHost() : unit_(clock_) {}

  [[nodiscard]] bool portIsOpen() const override { return open; }
  [[nodiscard]] std::int32_t unitAddress() const override { return 1; }
  [[nodiscard]] std::string portName() const override { return "/dev/pts/7"; }
  [[nodiscard]] std::string portSettings() const override { return "9600 8N1"; }
  // Logs and asks, no more. The answer reaches the window later through deliver(), so a test that
  // never runs the pace sees the request in `sent` but no reading.
  void readAllChannels() override {
    sent.push_back("read");
    ask(BuildReadAllRequest(1));
  }
  // Relays are numbered from 1 here, while the results are indexed from 0: relay 2 is logged as
  // "DO2 on" and its outcome is in relays[1]. The command is logged before a refusing link throws,
  // so `sent` also shows attempts that never reached the unit.
  void commandRelay(int relay, bool on) override {
    sent.push_back("DO" + std::to_string(relay) + (on ? " on" : " off"));
    if (failing) throw std::runtime_error("端口已断开");
    ask(BuildRelayWriteRequest(1, relay, on));
  }
  // The watcher is held, not owned, and may be null. The window registers itself here, so answers
  // have somewhere to go only while a watcher is set.
  void watchTraffic(TrafficObserver* watcher) override { watcher_ = watcher; }
  // Keeps the whole sequence of calls rather than the last state, so that a test can demand
  // exactly one hold and one release: {true, false}.
  void holdOperatorSends(bool held) override { holds.push_back(held); }
  [[nodiscard]] Clock& clock() override { return clock_; }

  // The answers due by now reach the watcher: first their bytes, 4 ms later their whole frame.
  void deliver() {
    // An answer with no watcher is dropped. Otherwise the order matters: first bytes, 4 ms, then
    // the classified frame, so the window can tell when an answer began from when it was complete.
    // The clock moves inside this call, so one pass of runUntil may take more than its 10 ms.
    // Posted events are handled before the next answer.
    unit_.deliver([this](const Bytes& answer) {
      if (watcher_ == nullptr) return;
      watcher_->bytesArrived();
      clock_.advance(milliseconds(4));
      watcher_->dataReceived(answer, classifyAnswer(answer, 1));
      QCoreApplication::processEvents();
    });
  }

  sim::Unit& unit() { return unit_.unit(); }
  test::FakeClock& fakeClock() { return clock_; }

  bool open = true;
  // Looked at when a request is made, so a test sets it before the request that is to go
  // unanswered.
  bool silent = false;
  bool failing = false;  // the link refuses relay commands
  // What the window asked for, in order: "read", or a relay command such as "DO1 on". Tests
  // compare against these exact strings.
  std::vector<std::string> sent;
  std::vector<bool> holds;

 private:
  void ask(const Bytes& request) { unit_.ask(request, silent); }
  test::FakeClock clock_;
  test::AnsweringUnit unit_;
  TrafficObserver* watcher_ = nullptr;
};

// The window on the fake host with the technician played on the fake clock: each instruction is
// carried out `turnMs` after it appears.
class LoopCheckWindowTest : public ::testing::Test {
 protected:
  // Skip questions are answered from `skipReason` as it stands at the moment of asking, so a test
  // may change it between two clicks. The signal is connected before any test presses start, so
  // the first step already reaches follow().
  void SetUp() override {
    window.askSkipReason = [this](const QString& what) -> std::optional<QString> {
      asked.push_back(what.toStdString());
      return skipReason;
    };
    QObject::connect(&window, &LoopCheckWindow::stepChanged, [this] { follow(); });
    window.intervalSpin->setValue(200);
  }

  // Only the channels in `channels` are tested, each at `points`.
  void planAnalog(const std::vector<int>& channels, const QString& points) {
    // Column 3 holds the test points and column 5 the skip mark, hence Unchecked for a channel
    // under test. An empty list skips all analog channels, which is how the relay tests get past
    // that phase quickly.
    for (int ch = 0; ch < kAnalogChannels; ++ch) {
      const bool tested = std::find(channels.begin(), channels.end(), ch) != channels.end();
      window.setupTable->item(ch, 3)->setText(points);
      window.setupTable->item(ch, 5)->setCheckState(tested ? Qt::Unchecked : Qt::Checked);
    }
  }

  // Plans the technician's next move for the step just shown. There is one slot: a new analog or
  // digital step replaces a move not yet made, as a technician follows the latest prompt. Channel
  // and value are copied, since the step may have changed by the time the move is due. Relay and
  // safe-off steps need no hand.
  void follow() {
    const auto& step = window.step();
    if (step.phase == Phase::Analog) {
      const int ch = step.channel;
      const float value = static_cast<float>(step.targetMa + offsetMa);
      // With the technician idle, a move planned earlier stays in the slot; a test that wants it
      // gone resets `pending` itself.
      if (!technicianSets) return;
      pending = {host.fakeClock().now() + milliseconds(turnMs),
                 [this, ch, value] { host.unit().fixAnalogue(ch, value); }};
    } else if (step.phase == Phase::Digital) {
      const int ch = step.channel;
      const std::uint16_t value = step.close ? 1 : 0;
      pending = {host.fakeClock().now() + milliseconds(turnMs),
                 [this, ch, value] { host.unit().setDigitalInput(ch, value); }};
    }
  }

  // Runs the pace until `done` or `limit` of fake time has passed.
  void runUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(600000)) {
    // The limit ends the loop silently, so the caller has to check that the awaited state was
    // really reached. `done` is evaluated before the clock moves; if it already holds, no time
    // passes.
    const milliseconds end = host.fakeClock().now() + limit;
    while (!done() && host.fakeClock().now() < end) {
      host.fakeClock().advance(milliseconds(10));
      if (pending && pending->first <= host.fakeClock().now()) {
        // The slot is emptied before the move is made, so that a move planned while the action
        // runs would not be wiped out by the reset.
        auto action = pending->second;
        pending.reset();
        action();
      }
      // Answers go in before the tick, so a tick judges silence and stability with everything that
      // is due by now.
      host.deliver();
      // The next tick is counted from the last due time, not from now, so the extra 4 ms per
      // answer do not add up to a slower pace. The due time carries over from one runUntil call to
      // the next.
      if (host.fakeClock().now() >= nextTick) {
        nextTick += milliseconds(window.intervalSpin->value());
        window.tick();
      }
    }
  }

  // Must stay ahead of `window`: the window is then destroyed first, while the host it may still
  // send an off command through exists.
  FakeHost host;
  LoopCheckWindow window{host, nullptr};
  // The delay between prompt and move. At 0 the move still waits for the next pass of runUntil,
  // never happening inside the signal itself.
  int turnMs = 0;
  // Error of the source in mA, added to the target when the step appears; changing it later leaves
  // a planned move as it was. On 4-20 mA, 0.2 is 0.2 / 16 = 1.25 % of span.
  double offsetMa = 0;
  bool technicianSets = true;
  std::optional<QString> skipReason = QStringLiteral("变送器未接");
  std::vector<std::string> asked;
  std::optional<std::pair<milliseconds, std::function<void()>>> pending;
  milliseconds nextTick{0};
};

TEST_F(LoopCheckWindowTest, PointsTenPercentApartWithATechnicianWhoTakesTwoSeconds) {
  planAnalog({0}, QStringLiteral("0,10,20,30,40,50,60,70,80,90,100"));
  // For two seconds after each prompt the source still gives the previous current, steady and
  // plausible. Taking it would put a 10 % step, 1.6 mA, into the error, far beyond the 1e-5
  // allowed below.
  turnMs = 2000;
  host.unit().fixAnalogue(0, 4.0F);
  window.startButton->click();
  ASSERT_TRUE(window.running()) << window.promptLabel->text().toStdString();
  runUntil([this] { return window.step().phase != Phase::Analog; });
  const AnalogChannel& channel = window.check().results.analog[0];
  // Eleven points up and ten back down; 100 % is the turning point and is measured once.
  ASSERT_EQ(channel.points.size(), 21U);
  for (const AnalogPoint& point : channel.points) {
    ASSERT_TRUE(point.taken()) << point.plan.percent;
    EXPECT_NEAR(point.errorMa(), 0.0, 1e-5) << point.plan.percent << " % recorded from the current asked for";
    EXPECT_EQ(point.how, Taken::Auto);
  }
  EXPECT_EQ(channel.verdict(), Verdict::Pass);
  EXPECT_NEAR(*channel.maxHysteresisPct(), 0.0, 1e-4);
}

TEST_F(LoopCheckWindowTest, ADampedInputIsTakenOnlyOnceSettled) {
  planAnalog({3}, QStringLiteral("0,50,100"));
  host.unit().fixAnalogue(3, 4.0F);
  host.unit().setLag(3, sim::Seconds(2.0));
  window.startButton->click();
  runUntil([this] { return window.step().phase != Phase::Analog; });
  const AnalogChannel& channel = window.check().results.analog[3];
  for (const AnalogPoint& point : channel.points) {
    ASSERT_TRUE(point.taken());
    // On a 16 mA span 0.125 % is 0.02 mA, so a reading taken while the input is still creeping
    // towards its value would show here.
    EXPECT_LE(std::fabs(point.errorPct(channel.setup)), 0.25 / 2) << point.plan.percent << " " << point.plan.targetMa;
  }
  EXPECT_EQ(channel.verdict(), Verdict::Pass) << "a perfect damped channel passes";
}

TEST_F(LoopCheckWindowTest, NoCurrentIsAnOpenLoopAndNeverTakenByItself) {
  planAnalog({1}, QStringLiteral("0,50,100"));
  // With a range starting at 0 mA the missing current matches the 0 % target exactly. Neither
  // error nor stability can hold the point back, so this proves that the open-loop rule does.
  window.setupTable->item(1, 1)->setText(QStringLiteral("0"));  // 0-20 mA: 0 % is 0 mA
  technicianSets = false;                                       // no calibrator connected: the loop reads 0 mA
  window.startButton->click();
  // A condition that never holds runs the full 8 s, some 40 reads, giving the window ample chance
  // to take the point wrongly.
  runUntil([] { return false; }, milliseconds(8000));
  EXPECT_EQ(window.step().phase, Phase::Analog);
  EXPECT_EQ(window.step().point, 0);
  EXPECT_FALSE(window.check().results.analog[1].points[0].taken());
  EXPECT_THAT(window.readingLabel->text().toStdString(), HasSubstr("回路开路？"));
}

TEST_F(LoopCheckWindowTest, ASkippedChannelKeepsItsFailedPointAndFails) {
  planAnalog({2}, QStringLiteral("0,50,100"));
  offsetMa = 0.2;  // 1.25 % of span high
  window.startButton->click();
  // The point is out of tolerance yet still recorded. Skipping the rest must not turn that known
  // failure into an untested channel.
  runUntil([this] { return window.check().results.analog[2].points[0].taken(); });
  window.skipButton->click();
  EXPECT_THAT(asked, ElementsAre("AIN2"));
  const Results& r = window.check().results;
  EXPECT_EQ(window.step().phase, Phase::Digital);
  EXPECT_TRUE(r.analog[2].points[0].taken()) << "the failed point stays";
  EXPECT_EQ(r.analog[2].skipReason, std::optional<std::string>("变送器未接"));
  EXPECT_EQ(r.analog[2].verdict(), Verdict::Fail);
  EXPECT_EQ(r.unitVerdict(), Verdict::Fail);
  EXPECT_EQ(r.pointsTaken(), 1);
}

TEST_F(LoopCheckWindowTest, ASkipWithoutAReasonSkipsNothing) {
  planAnalog({2}, QStringLiteral("0,50,100"));
  // A blank reason and, further down, no reason at all are different answers to the question; both
  // have to leave the channel under test.
  skipReason = QStringLiteral("  ");
  window.startButton->click();
  window.skipButton->click();
  EXPECT_EQ(window.step().phase, Phase::Analog);
  EXPECT_FALSE(window.check().results.analog[2].skipReason);
  skipReason.reset();
  window.skipButton->click();
  EXPECT_EQ(window.step().phase, Phase::Analog);
}

TEST_F(LoopCheckWindowTest, ARedoWaitsForANewReadingAndKeepsTheReplacedOne) {
  planAnalog({0, 1}, QStringLiteral("0,50,100"));
  offsetMa = 0.2;
  // The delay is still 0 for this first step, so 4.2 mA is set at once. Raising it afterwards
  // affects the move for point 1 only.
  window.startButton->click();
  turnMs = 600000;  // the source stays at 0 % (4.2 mA) after the prompt moves on
  runUntil([this] { return window.step().point == 1; });
  // The technician notices the wrong current at 0 % and redoes it before turning the source.
  pending.reset();
  turnMs = 0;
  offsetMa = 0;
  // Has to precede the click: the redo announces its step at once, and follow() would otherwise
  // set the source again.
  technicianSets = false;
  window.repeatButton->click();
  ASSERT_EQ(window.step().point, 0);
  runUntil([] { return false; }, milliseconds(4000));
  EXPECT_FALSE(window.check().results.analog[0].points[0].taken()) << "the unchanged source is not taken again";
  EXPECT_THAT(window.readingLabel->text().toStdString(), HasSubstr("读数未变化：请调整信号源"));
  // A changed current is what releases the redo. It is set by hand here because the step was
  // announced while the technician was idle.
  host.unit().fixAnalogue(0, 4.0F);
  technicianSets = true;
  runUntil([this] { return window.check().results.analog[0].points[0].taken(); });
  const AnalogChannel& ai0 = window.check().results.analog[0];
  EXPECT_EQ(ai0.points[0].how, Taken::Repeat);
  EXPECT_NEAR(ai0.points[0].errorMa(), 0.0, 1e-6);
  ASSERT_EQ(ai0.replaced.size(), 1U);
  EXPECT_NEAR(ai0.replaced[0].errorMa(), 0.2, 1e-5);
  EXPECT_EQ(window.step().point, 1) << "on from where the check stood";

  // The last point of a channel: from the next channel's first point the redo reaches back.
  offsetMa = 0;
  runUntil([this] { return window.step().channel == 1; });
  ASSERT_EQ(window.step().point, 0);
  window.repeatButton->click();
  EXPECT_EQ(window.step().channel, 0);
  // 0, 50, 100 run up and down as five points, so the last one, back at 0 %, has index 4.
  EXPECT_EQ(window.step().point, 4);
  // The old value is set aside at the click, before a new one has been taken.
  EXPECT_EQ(ai0.replaced.size(), 2U);
  // The source is already at 4.0 mA and the planned move sets 4.0 mA again, so the reading will
  // not change. Confirming tells the window to accept it all the same.
  window.confirmButton->click();  // the source was right: no move needed
  runUntil([&ai0] { return ai0.points[4].taken(); });
  EXPECT_EQ(ai0.points[4].how, Taken::Repeat);
  EXPECT_EQ(window.step().channel, 1);
  EXPECT_EQ(window.step().point, 0);
}

TEST_F(LoopCheckWindowTest, SilencePausesTheCheckAndAnswersResumeIt) {
  planAnalog({0}, QStringLiteral("0,50,100"));
  window.startButton->click();
  runUntil([this] { return window.step().point == 1; });
  host.silent = true;
  runUntil([this] { return window.paused(); }, milliseconds(10000));
  ASSERT_TRUE(window.paused());
  EXPECT_EQ(window.readingLabel->text(), QStringLiteral("无应答"));
  EXPECT_FALSE(window.recordButton->isEnabled());
  // Clicking a disabled button does nothing in Qt, so the next call goes to the slot directly to
  // show that it refuses by itself.
  window.recordButton->click();
  window.recordByHand();
  EXPECT_FALSE(window.check().results.analog[0].points[1].taken()) << "no stale reading recorded by hand";
  host.silent = false;
  runUntil([this] { return !window.paused(); }, milliseconds(3000));
  EXPECT_FALSE(window.paused());
  runUntil([this] { return window.step().phase != Phase::Analog; });
  EXPECT_EQ(window.check().results.analog[0].verdict(), Verdict::Pass);
}

TEST_F(LoopCheckWindowTest, AStopDuringARelayStepSwitchesTheRelayOffWithItsEchoAndRead) {
  planAnalog({}, QStringLiteral("0,100"));
  window.startButton->click();
  // The step counts relays from 1, so channel 2 is DO2 and its record is relays[1].
  runUntil([this] { return window.step().phase == Phase::Relay && window.step().channel == 2; });
  // Once the on command has been echoed the relay is known to be on, which is the state a stop
  // must not leave behind.
  runUntil([this] { return window.check().results.relays[1].switchOn.echoMs.has_value(); });
  window.stopButton->click();
  EXPECT_EQ(window.step().phase, Phase::SafeOff);
  EXPECT_TRUE(window.running()) << "the port is held until the relay is off";
  runUntil([this] { return !window.running(); }, milliseconds(10000));
  const RelayCheck& relay = window.check().results.relays[1];
  EXPECT_EQ(relay.leftOn, std::optional<bool>(false));
  EXPECT_TRUE(relay.leftConfirmed);
  // The relay registers follow on from 20 for DO1, so DO2 is at 21. The unit's own register is
  // asked, not the window's record of it.
  EXPECT_EQ(host.unit().registerValue(21, sim::Seconds(0)), 0) << "DO2 off in the unit";
  // The last frames: DO2 on, then off, then the read that showed it off.
  std::vector<std::string> relayFrames;
  // Reads are interleaved at the polling pace and their number is of no interest here; the order
  // of the relay commands is.
  for (const std::string& frame : host.sent)
    if (frame != "read") relayFrames.push_back(frame);
  EXPECT_THAT(relayFrames, ElementsAre("DO1 on", "DO1 off", "DO2 on", "DO2 off"));
  EXPECT_EQ(host.sent.back(), "read");
  EXPECT_THAT(host.holds, ElementsAre(true, false));
  EXPECT_TRUE(window.check().header.ended);
}

TEST_F(LoopCheckWindowTest, ARelaySkippedAfterItsOnCommandIsSwitchedOffBeforeTheNext) {
  planAnalog({}, QStringLiteral("0,100"));
  window.startButton->click();
  // Waits for the command to be sent, not for its echo: from then on the relay may be on, so a
  // skip already owes an off command.
  runUntil([this] { return window.check().results.relays[1].switchOn.sent; });
  window.skipButton->click();
  EXPECT_EQ(asked.back(), "DO2");
  runUntil([this] { return window.step().phase == Phase::Relay && window.step().channel == 3; });
  const RelayCheck& relay = window.check().results.relays[1];
  EXPECT_TRUE(relay.skipped);
  EXPECT_EQ(relay.skipReason, std::optional<std::string>("变送器未接"));
  EXPECT_EQ(relay.leftOn, std::optional<bool>(false));
  EXPECT_TRUE(relay.leftConfirmed);
  // Unlike an analog channel with a failed point, a relay skipped halfway has no finding to keep.
  EXPECT_EQ(relay.verdict(), Verdict::NotTested);
  EXPECT_NE(std::find(host.sent.begin(), host.sent.end(), "DO2 off"), host.sent.end());
}

TEST_F(LoopCheckWindowTest, AStopWithTheUnitSilentSaysTheRelayIsNotConfirmedOff) {
  planAnalog({}, QStringLiteral("0,100"));
  window.startButton->click();
  runUntil([this] { return window.check().results.relays[0].switchOn.echoMs.has_value(); });
  // Set before the stop, so the off command itself goes unanswered. The check must still end
  // within the limit and say what it does not know.
  host.silent = true;
  window.stopButton->click();
  runUntil([this] { return !window.running(); }, milliseconds(10000));
  const RelayCheck& relay = window.check().results.relays[0];
  EXPECT_FALSE(relay.leftConfirmed);
  EXPECT_THAT(window.readingLabel->text().toStdString(), HasSubstr("DO1关断未确认"));
}

TEST_F(LoopCheckWindowTest, ALinkFailureWhileARelayLeftOnIsSwitchedOffIsTheOnlyReasonGiven) {
  planAnalog({}, QStringLiteral("0,100"));
  // DO3 stays on whatever it is told: the check runs to its end and then switches it off.
  host.unit().setRelay(3, 1);
  // Being stuck, the relay ignores the off command of its own test as well, so it is still on when
  // the check reaches its end.
  host.unit().setStuck(3, true);
  // The link starts refusing only at the safe-off step, after all relay tests have got through.
  // This relies on the step being announced before its off command is sent.
  QObject::connect(&window, &LoopCheckWindow::stepChanged, [this] {
    if (window.step().phase == Phase::SafeOff) host.failing = true;
  });
  window.startButton->click();
  runUntil([this] { return !window.running(); });
  // Compared as a whole rather than by substring, so a second reason added to the text would fail
  // the test.
  EXPECT_EQ(window.promptLabel->text().toStdString(), "回路测试结束：不合格（通信失败：端口已断开）");
  EXPECT_EQ(window.readingLabel->text().toStdString(), "DO3关断未确认");
  // Present because the host logs a command before it throws.
  EXPECT_EQ(host.sent.back(), "DO3 off");
  EXPECT_THAT(host.holds, ElementsAre(true, false));
}

// As-found files as 从CSV复测 meets them.
class AsFoundFile : public LoopCheckWindowTest {
 protected:
  // The same name is used each time and opening for writing truncates it, so each case replaces
  // the last. The file is closed on return, which puts the bytes on disk before the window reads
  // them. EXPECT is used since a fatal assertion cannot stand in a function returning a value.
  QString write(const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("asfound.csv"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  QTemporaryDir dir;
};

TEST_F(AsFoundFile, RefusedWithAReasonWhateverTheFailure) {
  // The first line, line end included, of the CSV written for empty results. Taking it from the
  // writer keeps the cases below past the header check when the columns change, so they are
  // refused for their own fault.
  const QByteArray header =
      QByteArray::fromStdString(csvText(Results()).substr(0, csvText(Results()).find("\r\n") + 2));
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"2 MiB of commas", QByteArray(2 << 20, ','), "文件过大"},
      {"a header and a million blank lines", header + QByteArray(1 << 20, '\n'), "文件过大"},
      {"not a loop check's", "time,AI0,AI1\r\n" + QByteArray(100000, '\n'), "表头不符"},
      {"empty", QByteArray(), "文件为空"},
      {"a tolerance of inf", header + ",AI,0,,4,20,inf,0;100,1,0,up,4,4,0,0,0,,,,,合格,,\r\n", "第2行"},
  };
  for (const Case& c : cases) {
    QString error;
    EXPECT_FALSE(window.loadAsFound(write(c.bytes), &error)) << c.name;
    EXPECT_THAT(error.toStdString(), HasSubstr(c.reason)) << c.name;
    // A refused file must leave no partly loaded record behind.
    EXPECT_FALSE(window.check().asFound) << c.name;
  }
  QString error;
  EXPECT_FALSE(window.loadAsFound(dir.filePath(QStringLiteral("none.csv")), &error));
  EXPECT_THAT(error.toStdString(), HasSubstr("无法读取"));
}

TEST_F(AsFoundFile, ItsOriginIsReadAndAnotherUnitClearsIt) {
  // The origin stands in comment lines ahead of the CSV header, so the reader has to take them in
  // before it looks for the columns.
  const std::string origin =
      "# 报告编号,KQT-0042-20261215-01\r\n# 测试人,李工\r\n# 日期,2026-12-15T18:00:00.000+08:00\r\n"
      "# 设备序列号,KQT-0042\r\n";
  QString error;
  ASSERT_TRUE(window.loadAsFound(write(QByteArray::fromStdString(origin + csvText(Results()))), &error))
      << error.toStdString();
  ASSERT_TRUE(window.check().asFoundOrigin);
  EXPECT_EQ(window.check().asFoundOrigin->reportNumber, "KQT-0042-20261215-01");
  EXPECT_EQ(window.check().asFoundOrigin->engineer, "李工");
  // Loading also fills in the serial number; the start below therefore counts as the same unit.
  EXPECT_EQ(window.serialEdit->text(), QStringLiteral("KQT-0042"));
  planAnalog({0}, QStringLiteral("0,100"));
  window.startButton->click();
  EXPECT_TRUE(window.check().asFound) << "the same unit keeps its as-found record";
  window.stop();
  // A stop need not end the check at once, and a new start needs the old run to be over.
  runUntil([this] { return !window.running(); });
  window.serialEdit->setText(QStringLiteral("KQT-0043"));
  window.startButton->click();
  EXPECT_FALSE(window.check().asFound) << "another unit does not inherit it";
  EXPECT_FALSE(window.check().asFoundOrigin);
}

// Stands outside the fixture because the window has to be destroyed in mid-test while the host is
// still there to be asked what it was sent.
TEST(LoopCheckWindowGone, GoingAwayWithTheConsoleSendsTheOffCommandOfARelayLeftOn) {
  FakeHost host;
  auto window = std::make_unique<LoopCheckWindow>(host, nullptr);
  for (int ch = 0; ch < kAnalogChannels; ++ch) window->setupTable->item(ch, 5)->setCheckState(Qt::Checked);
  for (int ch = 0; ch < kDigitalInputs; ++ch) host.unit().setDigitalInput(ch, 0);
  window->startButton->click();
  window->askSkipReason = [](const QString&) { return std::optional<QString>(QStringLiteral("不接")); };
  // With no technician connected to the steps, one skip per input leads to the relay phase.
  for (int ch = 0; ch < kDigitalInputs; ++ch) window->skipButton->click();
  ASSERT_EQ(window->step().phase, Phase::Relay);
  // Entering the relay phase sends nothing yet; the on command goes out with the tick.
  window->tick();  // DO1 on
  ASSERT_EQ(host.sent.back(), "DO1 on");
  // No time passes after this and no answer can be awaited, so the off command has to be sent by
  // the destructor itself.
  window.reset();
  EXPECT_EQ(host.sent.back(), "DO1 off");
  EXPECT_EQ(host.unit().registerValue(20, sim::Seconds(0)), 0);
  EXPECT_EQ(host.holds.back(), false);
}

TEST_F(LoopCheckWindowTest, TheHeaderNamesThePortAsAppliedAndTheRuleUsed) {
  planAnalog({0}, QStringLiteral("0,100"));
  window.settleSpin->setValue(1500);
  window.bandSpin->setValue(50);
  window.startButton->click();
  const ReportHeader& h = window.check().header;
  EXPECT_EQ(h.port, "/dev/pts/7");
  EXPECT_EQ(h.settings, "9600 8N1");
  EXPECT_EQ(h.rule.settleMs, 1500);
  // The field is in percent and the rule a share: 50 becomes 0.5.
  EXPECT_DOUBLE_EQ(h.rule.stabilityBandShare, 0.5);
  EXPECT_EQ(h.rule.readIntervalMs, 200);
  // The fields are of different widget types; naming the list's type converts them to the common
  // base. They are locked while running so that the header stays true to the rule in use.
  for (QWidget* field : std::initializer_list<QWidget*>{window.engineerEdit, window.serialEdit, window.intervalSpin,
                                                        window.stableReadsSpin, window.settleSpin, window.bandSpin,
                                                        window.noAnswerSpin, window.setupTable}) {
    EXPECT_FALSE(field->isEnabled()) << field->metaObject()->className();
  }
}

TEST_F(LoopCheckWindowTest, TypedNumbersNoCheckCanUseAreRefused) {
  // Infinity and NaN parse as numbers, and 1e300 is even a finite double, though far beyond the
  // range of a float. A check for "is it a number" would let them all in.
  for (const auto& [column, text] : std::vector<std::pair<int, QString>>{{4, QStringLiteral("inf")},
                                                                         {4, QStringLiteral("nan")},
                                                                         {2, QStringLiteral("1e300")},
                                                                         {1, QStringLiteral("nan")}}) {
    planAnalog({0}, QStringLiteral("0,100"));
    const QString before = window.setupTable->item(0, column)->text();
    window.setupTable->item(0, column)->setText(text);
    window.startButton->click();
    EXPECT_FALSE(window.running()) << text.toStdString();
    EXPECT_THAT(window.promptLabel->text().toStdString(), HasSubstr("AIN0")) << text.toStdString();
    // Put back so that the next case is refused for its own cell alone.
    window.setupTable->item(0, column)->setText(before);
  }
}

TEST_F(LoopCheckWindowTest, ALongReadingDoesNotWidenTheWindow) {
  window.show();
  const int width = window.width();
  // Four hundred digits without a space offer no place to wrap, so a label sized by its text would
  // push the window wider.
  window.readingLabel->setText(QString(400, QLatin1Char('8')));
  window.promptLabel->setText(QString(400, QLatin1Char('8')));
  // Layout changes are carried out through posted events; without this the width would be read
  // before they take effect.
  QCoreApplication::processEvents();
  EXPECT_EQ(window.width(), width);
  EXPECT_LE(window.minimumSizeHint().width(), width);
}

}  // namespace
}  // namespace kqt::loop
