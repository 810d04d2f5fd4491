/*
 * Checks both ends of a port loan: PortLoan on the tool's side, against a host that records its
 * calls, and PortLending on the console's side, against four plain widgets. In the PortLoan tests
 * the host and the tool's callbacks write to one event list, so a single comparison fixes what was
 * called and in which order. Time and retries are driven by hand, through a fake clock and timer
 * events sent straight to the retry timer. The loan asks who holds the port before it asks to have
 * it, and that order shows in the expected lists.
 */
#include "ui/portloan.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimerEvent>
#include <QWidget>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fakeclock.h"
#include "ui/loopcheck/loopcheckhost.h"

namespace kqt::test {
namespace {

using std::chrono::milliseconds;
using Events = std::vector<std::string>;

// A console that notes what the loan asks of it; it lends the port as `lendAnswers` say, in turn
// (yes once they run out), and refuses every loan while `holder` is set.
class RecordingHost : public ToolHost {
 public:
  explicit RecordingHost(Events& events) : events_(events) {}

  bool lendPort(const std::string& tool) override {
    events_.push_back("lend " + tool);
    if (lendAnswers.empty()) return true;
    const bool answer = lendAnswers.front();
    lendAnswers.pop_front();
    return answer;
  }
  // This is const and can still log: events_ is a reference, so constness does not reach the
  // vector behind it.
  [[nodiscard]] std::string portHolder() const override {
    events_.emplace_back("holder?");
    return holder;
  }
  void returnPort(const std::string& statusText) override { events_.push_back("return " + statusText); }
  void appendLog(const std::string&) override {}
  [[nodiscard]] PortTexts portTexts() const override { return {}; }
  void useFoundUnit(const std::string&, const std::string&, const std::string&, int) override {}
  void setPortName(const std::string&) override {}
  void setBusLineTexts(const std::string&, const std::string&) override {}
  void viewBusUnit(int) override {}

  std::deque<bool> lendAnswers;
  std::string holder;

 private:
  Events& events_;
};

// The event carries the timer's current id, read anew at each call. sendEvent returns only after
// the handler has run, so its effects can be checked on the next line.
void tick(QTimer* timer) {
  QTimerEvent event(timer->timerId());
  QCoreApplication::sendEvent(timer, &event);
}

// A tool's window with its message and buttons, and its loan of the console's port.
class PortLoanTest : public ::testing::Test {
 protected:
  PortLoanTest() {
    // The window owns the label and the buttons as their parent, so the raw pointers need no
    // delete and stay valid as long as the window does.
    message = new QLabel(&window);
    startButton = new QPushButton(&window);
    stopButton = new QPushButton(&window);
    // The callbacks go in by position: start, idle, stop, abandon. Only the last returns
    // something, the closing status that the loan hands to returnPort when it ends while still
    // holding the port.
    loan = std::make_unique<PortLoan>(
        host, kBusOverviewTool, window, message, startButton, stopButton,
        PortLoan::Borrower{[this] { events.emplace_back("start"); }, [this] { events.emplace_back("idle"); },
                           [this] { events.emplace_back("stop"); },
                           [this] {
                             events.emplace_back("abandon");
                             return std::string("总线总览结束（已停止），ttyUSB3已关闭");
                           }});
    loan->setTimeSource([this] { return clock.now(); });
  }

  // The order of these members matters: they are destroyed in reverse, so the loan goes first. A
  // loan still held at that point calls its callbacks and the host, which write to this list, so
  // list, host and widgets must outlive it.
  Events events;
  RecordingHost host{events};
  FakeClock clock;
  QWidget window;
  QLabel* message;
  QPushButton* startButton;
  QPushButton* stopButton;
  std::unique_ptr<PortLoan> loan;
};

TEST_F(PortLoanTest, AFreeConsoleLendsAtOnceInTheToolsName) {
  // A leftover text shows that a successful loan clears the message instead of leaving it
  // untouched.
  message->setText(QStringLiteral("old"));
  loan->ask();
  EXPECT_EQ(events, (Events{"holder?", "lend 总线总览", "start"}));
  EXPECT_TRUE(loan->held());
  EXPECT_FALSE(loan->waiting());
  EXPECT_TRUE(message->text().isEmpty());
  clock.advance(milliseconds(1234));
  EXPECT_EQ(loan->now(), clock.now()) << "the tool's time is the loan's";
}

TEST_F(PortLoanTest, AHeldPortIsRefusedWithTheHoldersTextAndNeverAskedFor) {
  host.holder = "回路测试进行中，端口被占用";
  loan->ask();
  // No lend follows the question: a named holder settles the matter, and the tool is told it is
  // idle instead of being left waiting.
  EXPECT_EQ(events, (Events{"holder?", "idle"}));
  EXPECT_EQ(message->text(), "回路测试进行中，端口被占用");
  EXPECT_FALSE(loan->held());
  EXPECT_FALSE(loan->waiting());
}

// The console is busy in one of its handlers: the tool waits, asking again every 100 ms, with
// its stop button offered, until the console lends.
TEST_F(PortLoanTest, ABusyConsoleIsAskedAgainEvery100MsUntilItLends) {
  // Two refusals, then the queue is empty and the host says yes: ask() uses up the first, the
  // first tick the second, and the second tick gets the loan.
  host.lendAnswers = {false, false};
  loan->ask();
  EXPECT_EQ(events, (Events{"holder?", "lend 总线总览"}));
  EXPECT_TRUE(loan->waiting());
  EXPECT_EQ(message->text(), "等待控制台空闲…");
  EXPECT_FALSE(startButton->isEnabled());
  EXPECT_TRUE(stopButton->isEnabled());
  EXPECT_EQ(loan->retryTimer()->interval(), 100);
  EXPECT_TRUE(loan->retryTimer()->isSingleShot());

  tick(loan->retryTimer());
  tick(loan->retryTimer());
  EXPECT_EQ(events,
            (Events{"holder?", "lend 总线总览", "holder?", "lend 总线总览", "holder?", "lend 总线总览", "start"}));
  EXPECT_TRUE(loan->held());
  EXPECT_FALSE(loan->waiting());
  EXPECT_TRUE(message->text().isEmpty()) << "no wait is said while the tool runs";
}

TEST_F(PortLoanTest, AHoldTakenDuringTheWaitEndsItRefused) {
  host.lendAnswers = {false};
  loan->ask();
  // The single refusal has started the wait. With a holder named, the next round stops at the
  // question and lend is not tried a second time.
  host.holder = "回路测试进行中，端口被占用";
  tick(loan->retryTimer());
  EXPECT_EQ(events, (Events{"holder?", "lend 总线总览", "holder?", "idle"}));
  EXPECT_FALSE(loan->waiting());
  EXPECT_EQ(message->text(), "回路测试进行中，端口被占用");
}

TEST_F(PortLoanTest, ACancelledWaitAsksNoMore) {
  EXPECT_FALSE(loan->cancelWait()) << "nothing to cancel";
  host.lendAnswers = {false};
  loan->ask();
  // The result says whether there was a wait to end. The tool hears idle, the timer stops and the
  // wait's message goes, so a second call finds nothing and returns false.
  EXPECT_TRUE(loan->cancelWait());
  EXPECT_EQ(events, (Events{"holder?", "lend 总线总览", "idle"}));
  EXPECT_FALSE(loan->retryTimer()->isActive());
  EXPECT_TRUE(message->text().isEmpty());
  EXPECT_FALSE(loan->cancelWait());
}

TEST_F(PortLoanTest, ThePortGoesBackOnceWithTheToolsLastStatus) {
  // Without a loan giveBack does nothing, so neither this call nor the repeat below reaches the
  // host; only the middle text is in the list.
  loan->giveBack("too early");
  loan->ask();
  loan->giveBack("总线总览结束（通信出错），ttyUSB3已关闭");
  loan->giveBack("again");
  EXPECT_EQ(events, (Events{"holder?", "lend 总线总览", "start", "return 总线总览结束（通信出错），ttyUSB3已关闭"}));
  EXPECT_FALSE(loan->held());
}

// Closing the tool's window stops the tool as its "停止" does, whether it runs or waits; the
// port goes back when the tool has stopped.
TEST_F(PortLoanTest, ClosingTheWindowStopsTheTool) {
  window.show();
  loan->ask();
  // Closing only asks the tool to stop. No return is logged, as the port stays lent until the tool
  // calls giveBack itself.
  window.close();
  EXPECT_EQ(events, (Events{"holder?", "lend 总线总览", "start", "stop"}));
  EXPECT_TRUE(loan->held()) << "the tool gives it back once stopped";
}

// lendAnswers and ask bring the loan to its state before the end; afterEnd is what the end alone
// may log.
struct EndCase {
  const char* name;
  std::deque<bool> lendAnswers;
  bool ask;
  Events afterEnd;
};

class PortLoanEnd : public PortLoanTest, public ::testing::WithParamInterface<EndCase> {};

// The tool's window goes: a loan still held is abandoned and the port goes back at once; a tool
// that waited or never asked gives nothing back.
TEST_P(PortLoanEnd, TheWindowGoingEndsTheLoan) {
  host.lendAnswers = GetParam().lendAnswers;
  if (GetParam().ask) loan->ask();
  // Drops what asking logged, so that the comparison sees only what the loan's destructor causes.
  events.clear();
  loan.reset();
  EXPECT_EQ(events, GetParam().afterEnd);
}

// No answers means an immediate yes, hence "held"; one false leaves the loan waiting for its
// retry; with ask off nothing is requested. The names become part of the test names, which gtest
// limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ends, PortLoanEnd,
    ::testing::Values(EndCase{"held", {}, true, {"abandon", "return 总线总览结束（已停止），ttyUSB3已关闭"}},
                      EndCase{"waiting", {false}, true, {}}, EndCase{"never_asked", {}, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The console's side: what is greyed while a tool has the port, and while the loop check holds it.
class PortLendingTest : public ::testing::Test {
 protected:
  QWidget settings;
  QWidget panel;
  QWidget relayButton;
  QWidget openButton;
  // A loan greys the first group, a hold the second. The widgets are declared before this member,
  // so they still exist when it is destroyed.
  PortLending lending{{&settings, &panel}, {&relayButton, &openButton}};

  [[nodiscard]] std::vector<bool> enabled() const {
    return {settings.isEnabled(), panel.isEnabled(), relayButton.isEnabled(), openButton.isEnabled()};
  }
};

TEST_F(PortLendingTest, ALoanGreysTheConsoleAndRefusesASecondUntilItComesBack) {
  EXPECT_TRUE(lending.lend(kFindDeviceTool));
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(lending.holder(), "查找设备");
  EXPECT_TRUE(lending.refusal().empty()) << "a loan ends by itself: the next tool waits for it";
  // A failed second loan must leave the first untouched: the holder stays the same, and one
  // giveBack frees the port.
  EXPECT_FALSE(lending.lend(kBusOverviewTool));
  EXPECT_EQ(lending.holder(), "查找设备");
  lending.giveBack();
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true}));
  EXPECT_TRUE(lending.holder().empty());
  EXPECT_TRUE(lending.lend(kBusOverviewTool));
  EXPECT_EQ(lending.holder(), "总线总览");
}

TEST_F(PortLendingTest, AHoldGreysTheOperatorsSendsAndRefusesEveryLoanInTheHoldersName) {
  // A hold is not a loan: it greys the other group, makes lend fail and leaves lent() false, until
  // the same call with false undoes it.
  lending.hold(kLoopCheckTool, true);
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(lending.refusal(), "回路测试进行中，端口被占用");
  EXPECT_FALSE(lending.lend(kFindDeviceTool));
  EXPECT_FALSE(lending.lent());
  lending.hold(kLoopCheckTool, false);
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true}));
  EXPECT_TRUE(lending.refusal().empty());
  EXPECT_TRUE(lending.lend(kFindDeviceTool));
}

TEST(PortTexts, TheStatusNamesTheToolThatHasThePort) {
  EXPECT_EQ(portLentText(kFindDeviceTool), "查找设备中…");
  EXPECT_EQ(portLentText(kBusOverviewTool), "总线总览中…");
  EXPECT_EQ(portHeldText(kLoopCheckTool), "回路测试进行中，端口被占用");
}

}  // namespace
}  // namespace kqt::test
