/*
 * Runs LoopCheckProcedure through scripted sessions on a fake clock and checks the resulting
 * timeline. The fixture is both the procedure's way out, passing reads and relay commands to the
 * simulated unit, and its view, turning each callback it records into a line of text. runUntil()
 * moves everything: it advances the clock, lets the technician act, delivers due answers and ticks
 * the procedure. Each entry of kPaths holds a script and the trace entries expected in order, not
 * at all, or exactly once. A path calls start() first, because that lays out the channels and sets
 * the procedure going.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/answer.h"
#include "protocol/frames.h"
#include "sim/unit.h"
#include "tests/loopcheck/answeringunit.h"
#include "tests/support/eventtrace.h"
#include "tests/support/fakeclock.h"
#include "tools/loopcheck/procedure.h"

namespace kqt::loop {
namespace {

using std::chrono::milliseconds;
using Phase = LoopCheckProcedure::Phase;
using Step = LoopCheckProcedure::Step;

// Three fixed decimals, so readings can be matched as exact text: the float nearest 4.02 prints as
// "4.020" and 12 as "12.000".
std::string ma(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

const char* takenName(Taken how) {
  switch (how) {
    case Taken::Auto: return "auto";
    case Taken::ByHand: return "by hand";
    case Taken::Repeat: return "repeat";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new one is added.
  return "?";
}

// The procedure on its own: the console's commands answered 30 ms later by the simulator's model
// of the unit, the technician played on the fake clock, and everything the procedure sends and
// tells written to one timeline.
class ProcedureTest : public ::testing::Test, public LoopCheckSends, public LoopCheckView {
 public:
  ProcedureTest() : unit_(clock_) {}

  // LoopCheckSends
  [[nodiscard]] bool portIsOpen() const override { return true; }
  void readAllChannels() override {
    // Throws while `failing` is set, so a refused read neither moves the wobbling source nor
    // reaches the unit.
    send("read");
    if (wobbleMa != 0) {
      // A source that will not settle: every read a little to either side of the point.
      const Step& s = procedure.step();
      // Flipped before use and initially false, so the first read sees the high side: with a 4 mA
      // point and wobbleMa 0.02 the unit gives 4.020, then 3.980, then 4.020 again.
      wobbleUp_ = !wobbleUp_;
      unit().fixAnalogue(s.channel, static_cast<float>(s.targetMa + (wobbleUp_ ? wobbleMa : -wobbleMa)));
    }
    ask(BuildReadAllRequest(1));
  }
  void commandRelay(int relay, bool on) override {
    // The attempt is traced before the request is built, so a refused command still leaves an
    // entry, with " refused" after it, and no request goes out.
    send("DO" + std::to_string(relay) + (on ? " on" : " off"));
    ask(BuildRelayWriteRequest(1, relay, on));
  }
  [[nodiscard]] Clock& clock() override { return clock_; }

  // LoopCheckView
  void stepEntered() override {
    const Step& s = procedure.step();
    trace.add("step " + stepName(s));
    // The hook runs after the step is traced and before the technician's action is chosen, so a
    // path can change `source` or `failing` in time for this very step.
    if (onStep) onStep(s);
    if (s.phase == Phase::Analog && source) {
      const int ch = s.channel;
      // A negative `source` stands for the step's own target; zero or more is used as it is, so
      // 0.0 gives a dead loop and not the target.
      const float value = *source >= 0 ? static_cast<float>(*source) : static_cast<float>(s.targetMa);
      // Left for the next pass of runUntil() instead of changing the unit inside the callback.
      // There is one slot: a later step that sets an action replaces one not yet carried out.
      pending = [this, ch, value] { unit().fixAnalogue(ch, value); };
    } else if (s.phase == Phase::Digital && setsContacts) {
      const int ch = s.channel;
      const std::uint16_t value = s.close ? 1 : 0;
      pending = [this, ch, value] { unit().setDigitalInput(ch, value); };
    }
  }
  void answersStopped() override { trace.add("pause"); }
  void answersReturned() override { trace.add("resume"); }
  void analogRead(float readingMa, const CaptureStatus& status) override {
    trace.add("AIN" + std::to_string(procedure.step().channel) + " " + ma(readingMa) + " " + captureText(status));
  }
  void digitalRead(int value, Contact) override {
    trace.add("DI" + std::to_string(procedure.step().channel) + "=" + std::to_string(value));
  }
  void relayEchoed(int relay, std::int64_t) override { trace.add("echo DO" + std::to_string(relay)); }
  void pointTaken(int channel, int point) override {
    const AnalogPoint& p =
        procedure.check().results.analog[static_cast<std::size_t>(channel)].points[static_cast<std::size_t>(point)];
    trace.add("taken AIN" + std::to_string(channel) + "." + std::to_string(point) + " " + ma(*p.readingMa) + " " +
              takenName(p.how));
  }
  void pointReplaced(int channel, const AnalogPoint& old) override {
    trace.add("replaced AIN" + std::to_string(channel) + " " + ma(*old.readingMa));
  }
  void contactTaken(int value, std::int64_t) override {
    trace.add("contact DI" + std::to_string(procedure.step().channel) + " " + std::to_string(value));
  }
  void relayJudged() override {
    const Step& s = procedure.step();
    // Relays are numbered from 1 and stored from 0, so DO1 is relays[0]; analogue channels, by
    // contrast, index their results directly.
    const RelayCheck& relay = procedure.check().results.relays[static_cast<std::size_t>(s.channel - 1)];
    // The step tells which half of the relay's record is judged: switching on and switching off
    // are kept apart.
    const RelayStep& r = s.relayOn ? relay.switchOn : relay.switchOff;
    trace.add("judged DO" + std::to_string(s.channel) + (s.relayOn ? " on " : " off ") +
              (r.passes(relay.loopback) ? "pass" : "fail"));
  }
  void skipped(const std::string& reason) override { trace.add("skip " + stepName(procedure.step()) + " " + reason); }
  void verdictChanged() override {}
  // Expecting the plain "released" entry also checks the timing: a release that comes after
  // running() has turned false leaves a different text.
  void released() override { trace.add(procedure.running() ? "released" : "released while not running"); }
  // Puts the whole ending into one entry, in a fixed order: stopped, failure, failure while
  // switching off, then the relays. An expected ending must therefore match in full, for example
  // "ended stopped DO1 off confirmed DO2 off unconfirmed".
  void ended() override {
    const LoopCheckProcedure::Ending& e = procedure.ending();
    std::string text = "ended";
    if (e.stopped) text += " stopped";
    if (e.failure) text += " failure " + *e.failure;
    if (e.safeOffFailure) text += " then " + *e.safeOffFailure;
    for (int n = 1; n <= kRelays; ++n) {
      const RelayCheck& relay = procedure.check().results.relays[static_cast<std::size_t>(n - 1)];
      // A relay with no known final command is left out, so a check stopped at DO2 says nothing of
      // the relays after it.
      if (!relay.leftOn) continue;
      text += " DO" + std::to_string(n) + (*relay.leftOn ? " on" : " off") +
              (relay.leftConfirmed ? " confirmed" : " unconfirmed");
    }
    trace.add(text);
  }

  static std::string stepName(const Step& s) {
    switch (s.phase) {
      case Phase::Analog: return "AIN" + std::to_string(s.channel) + "." + std::to_string(s.point);
      case Phase::Digital: return "DI" + std::to_string(s.channel) + (s.close ? " close" : " open");
      case Phase::Relay: return "DO" + std::to_string(s.channel) + (s.relayOn ? " on" : " off");
      case Phase::SafeOff: return "safe off DO" + std::to_string(s.channel);
      case Phase::Idle: return "idle";
      case Phase::Done: return "done";
    }
    return "?";
  }

  // Starts with only `channels` tested, each at `points` percent.
  void start(const std::vector<int>& channels, const std::vector<double>& points) {
    Results results;
    for (int ch = 0; ch < kAnalogChannels; ++ch) {
      AnalogChannel& ai = results.analog[static_cast<std::size_t>(ch)];
      ai.setup.percents = points;
      // Channels not listed are marked skipped, so an empty list takes the check straight to the
      // digital inputs.
      ai.setup.skipped = std::find(channels.begin(), channels.end(), ch) == channels.end();
      // Called once the percentages and the skip mark are set. The points run up and back down
      // with the top taken once: 0, 50 and 100 percent become 4, 12, 20, 12 and 4 mA, points 0 to
      // 4.
      ai.plan();
    }
    LoopCheck& check = procedure.record();
    check.header.address = 1;
    // Equal to the pace at which runUntil() ticks; change both together.
    check.header.rule.readIntervalMs = 200;
    procedure.start(results);
  }

  // The read pace, the answers and the technician for `limit` of fake time or until `done`.
  void runUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(120000)) {
    const milliseconds end = clock_.now() + limit;
    // `done` is looked at before each pass, so the loop returns before a step just entered has its
    // pending action carried out. Reaching the limit is no error here; it shows up later as
    // entries missing from the trace.
    while (!done() && clock_.now() < end) {
      clock_.advance(milliseconds(10));
      if (pending) {
        // Copied out and cleared before it runs, so an action that sets a new pending one does not
        // have it wiped.
        auto action = *pending;
        pending.reset();
        action();
      }
      deliver();
      if (clock_.now() >= nextTick_) {
        // Counted from the last due time and not from now, so the 4 ms added by each answer do not
        // make the pace drift: a tick due at 200 and run at 204 is followed by one at 400.
        nextTick_ += milliseconds(200);
        procedure.tick();
      }
    }
  }
  void runFor(milliseconds span) {
    runUntil([] { return false; }, span);
  }
  bool at(Phase phase, int channel) const {
    return procedure.step().phase == phase && procedure.step().channel == channel;
  }

  sim::Unit& unit() { return unit_.unit(); }
  [[nodiscard]] bool seen(const std::string& entry) const {
    return std::find(trace.events.begin(), trace.events.end(), entry) != trace.events.end();
  }

  // The technician sets the current asked for (or `source` mA), or leaves the source alone.
  std::optional<double> source = -1.0;
  // When false the inputs are left alone and the path sets the contacts itself.
  bool setsContacts = true;
  std::function<void(const Step&)> onStep;
  double wobbleMa = 0;
  // Handed over with each request as it is sent, so a change affects the requests that follow.
  bool silent = false;
  bool failing = false;  // the link refuses every command
  test::EventTrace trace;
  std::optional<std::function<void()>> pending;
  LoopCheckProcedure procedure{*this, *this};

 private:
  void send(const std::string& what) {
    // Traced before the throw, since nothing after it runs. The exception's text comes back word
    // for word in the "ended failure" entry.
    trace.add(failing ? what + " refused" : what);
    if (failing) throw std::runtime_error("端口已断开");
  }
  void ask(const Bytes& request) { unit_.ask(request, silent); }
  // The answers due by now: first their bytes, 4 ms later their whole frame.
  void deliver() {
    unit_.deliver([this](const Bytes& answer) {
      procedure.bytesArrived();
      // The gap lets the procedure see the first bytes at an earlier time than the complete frame.
      clock_.advance(milliseconds(4));
      // An answer that eventFor() makes nothing of is dropped here. The address 1 must agree with
      // the requests and with the header set in start().
      if (const auto event = procedure.eventFor(answer, classifyAnswer(answer, 1))) procedure.handle(*event);
    });
  }
  // Declared before unit_, which is constructed with a reference to it.
  test::FakeClock clock_;
  test::AnsweringUnit unit_;
  milliseconds nextTick_{0};
  bool wobbleUp_ = false;
};

// One path through the check: how it is driven, what must happen in this order (other entries
// may come between), what must not happen at all, and what must happen exactly once.
struct PathCase {
  const char* name;
  std::function<void(ProcedureTest&)> drive;
  std::vector<std::string> inOrder;
  std::vector<std::string> never;
  std::vector<std::string> once = {};
};

// Found by GoogleTest through the namespace of PathCase; without it a failure would print the
// parameter's raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// Stands the relays' check: no analogue channel, each input closed and opened by the technician.
void toRelay(ProcedureTest& t, int relay) {
  // Relays before the one asked for are run through on the way, so their entries are in the trace
  // too.
  t.start({}, {0, 100});
  t.runUntil([&t, relay] { return t.at(Phase::Relay, relay); });
}

const PathCase kPaths[] = {
    {"AChannelsPointsAreTakenUpAndDown",
     [](ProcedureTest& t) {
       // Three steady readings take a point: two are shown as 1/3 and 2/3, and the third appears
       // as the "taken" entry.
       t.start({2}, {0, 50, 100});
       t.runUntil([&t] { return t.procedure.step().phase != Phase::Analog; });
     },
     {"step AIN2.0", "read", "AIN2 4.000 等待稳定 1/3", "AIN2 4.000 等待稳定 2/3", "taken AIN2.0 4.000 auto",
      "step AIN2.1", "taken AIN2.1 12.000 auto", "step AIN2.2", "taken AIN2.2 20.000 auto", "step AIN2.3",
      "taken AIN2.3 12.000 auto", "step AIN2.4", "taken AIN2.4 4.000 auto", "step DI0 close"},
     {"pause"}},
    {"AnUnchangedSourceIsNotTakenUntilItMoves",
     [](ProcedureTest& t) {
       t.start({0}, {0, 50, 100});
       t.runUntil([&t] { return t.procedure.step().point == 1; });
       // Both resets are needed. Entering point 1 has already queued the move to 12 mA, and
       // clearing `source` only affects later steps; with both gone the unit stays at the 4 mA of
       // point 0.
       t.source.reset();
       t.pending.reset();
       t.runFor(milliseconds(5000));
       t.trace.add("source set");
       t.pending = [&t] { t.unit().fixAnalogue(0, 12.0F); };
       t.runUntil([&t] { return t.procedure.step().point == 2; });
     },
     {"step AIN0.1", "AIN0 4.000 读数未变化：请调整信号源", "source set", "taken AIN0.1 12.000 auto", "step AIN0.2"},
     {"taken AIN0.1 4.000 auto"}},
    {"AnOpenLoopIsNotTaken",
     [](ProcedureTest& t) {
       // Set before start(), so that the first step already finds 0 mA. `source` stays at 0
       // afterwards, and the 4 mA is put in by hand below.
       t.source = 0.0;
       t.start({1}, {0, 100});
       t.runFor(milliseconds(8000));
       t.trace.add("loop closed");
       t.pending = [&t] { t.unit().fixAnalogue(1, 4.0F); };
       t.runUntil([&t] { return t.procedure.step().point == 1; });
     },
     {"step AIN1.0", "AIN1 0.000 回路开路？", "loop closed", "taken AIN1.0 4.000 auto"},
     {"taken AIN1.0 0.000 auto"}},
    {"AReadingFarFromThePointIsNotTaken",
     [](ProcedureTest& t) {
       // A perfectly steady 9 mA where 4 mA is asked: the count of steady readings must not even
       // begin.
       t.source = 9.0;
       t.start({1}, {0, 100});
       t.runFor(milliseconds(8000));
     },
     {"step AIN1.0", "AIN1 9.000 读数不在给定值附近：请调整信号源"},
     {"taken AIN1.0 9.000 auto", "AIN1 9.000 等待稳定 1/3"}},
    {"AnUnsteadyReadingWaitsForSteadiness",
     [](ProcedureTest& t) {
       // Successive readings lie 0.04 mA apart, enough to start the count again each time, so 2/3
       // is never reached.
       t.wobbleMa = 0.02;
       t.start({1}, {0, 100});
       t.runFor(milliseconds(8000));
     },
     {"step AIN1.0", "AIN1 4.020 等待稳定 1/3", "AIN1 3.980 等待稳定 1/3"},
     {"taken AIN1.0 4.020 auto", "taken AIN1.0 3.980 auto", "AIN1 4.020 等待稳定 2/3"}},
    {"AContactIsTakenOnlyInTheStateAsked",
     [](ProcedureTest& t) {
       t.setsContacts = false;
       t.start({}, {0, 100});
       t.runFor(milliseconds(2000));
       // Neither the 1 asked for by a close step nor the 0 of an open step, so it is shown as read
       // but not taken.
       t.unit().setDigitalInput(0, 2);
       t.runFor(milliseconds(2000));
       t.unit().setDigitalInput(0, 1);
       t.runFor(milliseconds(1000));
       t.unit().setDigitalInput(0, 0);
       t.runUntil([&t] { return t.at(Phase::Digital, 1); });
     },
     {"step DI0 close", "DI0=0", "DI0=2", "DI0=1", "contact DI0 1", "step DI0 open", "DI0=1", "DI0=0", "contact DI0 0",
      "step DI1 close"},
     {"contact DI0 2"},
     {"contact DI0 1", "contact DI0 0"}},
    {"SkippingAChannelKeepsItsPointsAndGoesOn",
     [](ProcedureTest& t) {
       t.start({0, 1}, {0, 100});
       t.runUntil([&t] { return t.procedure.step().point == 1; });
       // The 20 mA for point 1 is still pending here; entering AIN1.0 replaces it, so the skipped
       // channel's source is never moved.
       t.procedure.skip("变送器未接");
       t.runUntil([&t] { return t.procedure.step().phase != Phase::Analog; });
     },
     {"taken AIN0.0 4.000 auto", "step AIN0.1", "skip AIN0.1 变送器未接", "step AIN1.0", "taken AIN1.2 4.000 auto",
      "step DI0 close"},
     {"taken AIN0.1 20.000 auto"}},
    {"SkippingARelayCommandedOnSwitchesItOffFirst",
     [](ProcedureTest& t) {
       toRelay(t, 1);
       // Waits until the command to switch on has gone out, because only then does a skip have a
       // relay to switch off and judge before DO2 may begin.
       t.runUntil([&t] { return t.procedure.check().results.relays[0].switchOn.sent; });
       t.procedure.skip("接触器未接");
       t.runUntil([&t] { return t.at(Phase::Relay, 2); });
     },
     {"step DO1 on", "DO1 on", "skip DO1 on 接触器未接", "step DO1 off", "DO1 off", "echo DO1", "read",
      "judged DO1 off pass", "step DO2 on"},
     {"judged DO1 on pass"}},
    {"ARedoAtAChannelsFirstPointReachesTheChannelBefore",
     [](ProcedureTest& t) {
       t.start({0, 3}, {0, 100});
       t.runUntil([&t] { return t.at(Phase::Analog, 3); });
       // Only AIN3.0 has been entered and nothing of it taken, so the point to redo is the last
       // one of channel 0, AIN0.2 at 4 mA.
       t.procedure.repeatPoint();
       // The source is back at the very value taken before: not taken until the technician says so.
       t.runFor(milliseconds(3000));
       t.trace.add("confirmed");
       // On failure this leaves only the lambda; the test body still compares the trace.
       ASSERT_TRUE(t.procedure.confirmSignal());
       t.runUntil([&t] { return t.procedure.step().phase != Phase::Analog; });
     },
     {"taken AIN0.2 4.000 auto", "step AIN3.0", "replaced AIN0 4.000", "step AIN0.2",
      "AIN0 4.000 读数未变化：请调整信号源", "confirmed", "taken AIN0.2 4.000 repeat", "step AIN3.0",
      "taken AIN3.0 4.000 auto", "step DI0 close"},
     {},
     {"taken AIN0.2 4.000 auto", "replaced AIN0 4.000"}},
    {"SilencePausesAndAnswersResume",
     [](ProcedureTest& t) {
       t.start({0}, {0, 100});
       // Silent once two steady readings of the point are in: after the pause they count anew.
       t.runUntil([&t] { return t.seen("AIN0 20.000 等待稳定 2/3"); });
       t.silent = true;
       t.runUntil([&t] { return t.procedure.paused(); }, milliseconds(10000));
       // No reading is at hand during the pause, so recording by hand has to be declined. Reads go
       // on being sent meanwhile, which is how the returning answers are noticed.
       t.trace.add(t.procedure.recordByHand() ? "recorded by hand" : "nothing to record");
       t.runFor(milliseconds(2000));
       t.silent = false;
       t.trace.add("answers");
       t.runUntil([&t] { return t.procedure.step().phase != Phase::Analog; });
     },
     {"step AIN0.1", "AIN0 20.000 等待稳定 2/3", "pause", "nothing to record", "read", "answers", "resume",
      "AIN0 20.000 等待稳定 1/3", "AIN0 20.000 等待稳定 2/3", "taken AIN0.1 20.000 auto", "step AIN0.2"},
     {"recorded by hand"}},
    {"AStopWhileARelayIsOnSwitchesItOffUnconfirmedFromASilentUnit",
     [](ProcedureTest& t) {
       toRelay(t, 2);
       t.runUntil([&t] { return t.procedure.check().results.relays[1].switchOn.echoMs.has_value(); });
       // Silenced after the echo but before the relay is read back on, and ahead of stop(), so the
       // command to switch off gets no answer.
       t.silent = true;
       t.procedure.stop();
       t.runUntil([&t] { return !t.procedure.running(); }, milliseconds(20000));
     },
     {"judged DO1 off pass", "step DO2 on", "DO2 on", "echo DO2", "step safe off DO2", "DO2 off", "released",
      "ended stopped DO1 off confirmed DO2 off unconfirmed"},
     {"judged DO2 on pass"},
     // The command is given once to a unit that answers nothing, and none to a relay known off.
     {"DO2 off", "DO1 off"}},
    {"AStopAfterTheRelayIsReadBackOnSwitchesItOffConfirmed",
     [](ProcedureTest& t) {
       toRelay(t, 3);
       // Reaching the off step means that the on state was read back and judged; the unit still
       // answers, so the final off can be confirmed.
       t.runUntil([&t] { return t.at(Phase::Relay, 3) && !t.procedure.step().relayOn; });
       t.procedure.stop();
       t.runUntil([&t] { return !t.procedure.running(); }, milliseconds(20000));
     },
     {"judged DO3 on pass", "step DO3 off", "step safe off DO3", "DO3 off", "read", "released",
      "ended stopped DO1 off confirmed DO2 off confirmed DO3 off confirmed"},
     {"judged DO3 off pass"}},
    {"ALinkFailureEndsTheCheckAndTheRelayIsLeftUnconfirmed",
     [](ProcedureTest& t) {
       // Once the first relay step is entered the link stays broken, since `|| t.failing` keeps
       // the flag through the safe-off step. That makes the second command fail as well, hence the
       // same text twice in the ending.
       t.onStep = [&t](const Step& s) { t.failing = s.phase == Phase::Relay || t.failing; };
       toRelay(t, 1);
       t.runUntil([&t] { return !t.procedure.running(); }, milliseconds(5000));
     },
     {"step DO1 on", "DO1 on refused", "step safe off DO1", "DO1 off refused", "released",
      "ended failure 端口已断开 then 端口已断开 DO1 off unconfirmed"},
     {"echo DO1"}},
};

// Being derived from ProcedureTest lets the test hand itself to the path's script.
class ProcedurePath : public ProcedureTest, public ::testing::WithParamInterface<PathCase> {};

// The first expected entry not found after the one before it, or nothing when all are in order.
std::optional<std::string> missingInOrder(const std::vector<std::string>& trace,
                                          const std::vector<std::string>& expected) {
  auto from = trace.begin();
  for (const std::string& entry : expected) {
    from = std::find(from, trace.end(), entry);
    if (from == trace.end()) return entry;
    // Steps past the match, so an entry listed twice must occur twice: "DI0=1" before and after
    // "step DI0 open" are two separate readings.
    ++from;
  }
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

TEST_P(ProcedurePath, HappensInOrder) {
  const PathCase& path = GetParam();
  path.drive(*this);
  const std::vector<std::string>& events = trace.events;
  // The missing entry is printed as the value that should have been empty, followed by the whole
  // trace.
  EXPECT_EQ(missingInOrder(events, path.inOrder), std::nullopt) << joined(events);
  for (const std::string& entry : path.never) {
    EXPECT_EQ(std::count(events.begin(), events.end(), entry), 0) << entry << "\n" << joined(events);
  }
  for (const std::string& entry : path.once) {
    EXPECT_EQ(std::count(events.begin(), events.end(), entry), 1) << entry << "\n" << joined(events);
  }
}

// The path's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Paths, ProcedurePath, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kqt::loop
