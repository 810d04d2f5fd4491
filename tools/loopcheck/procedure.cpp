/*
 * Runs a loop check as a state machine: analogue points, then input contacts, then relays, and
 * last the switching off of relays that may still be on. start picks the first step; from then on
 * tick sends at most one request per beat, and the answer travels through eventFor to handle,
 * which records it in check_ and enters the next step once the current one is complete. waiting_
 * holds back a second request while an answer is due, and relayStage_ keeps a relay's command,
 * echo and read in order. A stop, a failed send or the last relay goes through finish to release.
 */
#include "tools/loopcheck/procedure.h"

#include <algorithm>
#include <exception>

namespace kqt::loop {
namespace {

using std::chrono::milliseconds;

// Relays are numbered from 1 and the array from 0, so relay 4 is relays[3]; an argument of 0 would
// wrap to a huge index.
RelayCheck& relayOf(Results& results, int relay) { return results.relays[static_cast<std::size_t>(relay - 1)]; }

// The last channel before `channel` that the check runs, or -1.
int channelBefore(const Results& results, int channel) {
  // Looks at the skip set before the start. A channel skipped during the check, with a skipReason,
  // is still returned, and repeatPoint then refuses it instead of reaching further back.
  for (int ch = channel - 1; ch >= 0; --ch) {
    if (!results.analog[static_cast<std::size_t>(ch)].setup.skipped) return ch;
  }
  return -1;
}

bool anyTaken(const AnalogChannel& channel) {
  return std::any_of(channel.points.begin(), channel.points.end(), [](const AnalogPoint& p) { return p.taken(); });
}

}  // namespace

// Takes a copy of the results and clears what an earlier run left behind. The silence timer starts
// now, so a unit that never answers is noticed noAnswerMs after the start.
void LoopCheckProcedure::start(const Results& results) {
  if (running()) return;
  check_.results = results;
  check_.header.started = sends_.clock().wallNow();
  check_.header.ended.reset();
  waiting_ = Waiting::Nothing;
  paused_ = false;
  redoing_ = false;
  safeOff_.clear();
  ending_ = Ending{};
  lastAnswer_ = now();
  nextAfterAnalog(-1);
}

// Queues the relays to switch off and enters SafeOff, or releases at once when the queue is empty
// or the port closed. A second call during SafeOff is ignored, so the first ending stands.
void LoopCheckProcedure::finish(const Ending& ending) {
  if (!running()) return;
  if (step_.phase == Phase::SafeOff) return;  // already on its way out
  ending_ = ending;
  safeOff_.clear();
  for (int n = 1; n <= kRelays; ++n) {
    const RelayCheck& relay = relayOf(check_.results, n);
    // Every relay the check commanded on, unless the unit has since shown it off.
    const bool maybeOn = relay.switchOn.sent && !(relay.leftOn == std::optional<bool>(false) && relay.leftConfirmed);
    // An off command alone does not clear a relay: sent but unconfirmed leaves both leftOn and
    // leftConfirmed false, and the relay is queued for another off. One that a read has shown off
    // stays out.
    if (maybeOn) safeOff_.push_back(n);
  }
  if (safeOff_.empty() || !sends_.portIsOpen()) {
    for (const int n : safeOff_) relayOf(check_.results, n).leftConfirmed = false;
    safeOff_.clear();
    release();
    return;
  }
  step_ = Step{};
  step_.phase = Phase::SafeOff;
  step_.channel = safeOff_.front();
  // waiting_ is left as it is: an answer still due must arrive or time out before a later beat
  // sends the first off command.
  relayStage_ = RelayStage::Command;
  capture_.reset();
  view_.stepEntered();
}

void LoopCheckProcedure::release() {
  view_.released();
  check_.header.ended = sends_.clock().wallNow();
  capture_.reset();
  paused_ = false;
  step_ = Step{};
  step_.phase = Phase::Done;
  view_.ended();
}

// Sends without waiting for tick or an answer. Each relay has its own try, so a failed command for
// one does not keep the others from getting theirs.
void LoopCheckProcedure::abandon() noexcept {
  if (!running()) return;
  for (int n = 1; n <= kRelays; ++n) {
    RelayCheck& relay = relayOf(check_.results, n);
    const bool maybeOn = relay.switchOn.sent && relay.leftOn != std::optional<bool>(false);
    if (!maybeOn || !sends_.portIsOpen()) continue;
    try {
      sends_.commandRelay(n, false);
      relay.leftOn = false;
      relay.leftConfirmed = false;
    } catch (...) {
      relay.leftConfirmed = false;  // still as last commanded
    }
  }
}

// One beat: notes a silence, holds while an answer is due, then sends one relay command or one
// read. sending_ stays set during the send, because a nested timer call would otherwise send a
// second frame inside the first.
void LoopCheckProcedure::tick() {
  if (sending_ || !running()) return;  // a command's pause let the timer in
  const milliseconds t = now();
  if (!paused_ && t - lastAnswer_ >= milliseconds(check_.header.rule.noAnswerMs)) {
    paused_ = true;
    view_.answersStopped();
  }
  // With kAnswerWait at 1000 ms, a read sent at 5000 blocks the beats up to 5999; the beat at 6000
  // gives it up and sends again.
  if (waiting_ != Waiting::Nothing && t - sentAt_ < kAnswerWait) return;
  waiting_ = Waiting::Nothing;
  sending_ = true;
  try {
    if (step_.phase == Phase::SafeOff) {
      safeOffTick();
    } else {
      // The echo wait (1500 ms) outlasts the answer wait (1000 ms), so reads may go out in
      // between; handleRead does not judge the relay by them until the stage moves on here. echoMs
      // then stays unset.
      if (step_.phase == Phase::Relay && relayStage_ == RelayStage::AwaitEcho && t - commandAt_ >= kEchoWait) {
        relayStage_ = RelayStage::AwaitRead;
      }
      if (step_.phase == Phase::Relay && relayStage_ == RelayStage::Command && !paused_) {
        RelayCheck& relay = relayOf(check_.results, step_.channel);
        RelayStep& s = step_.relayOn ? relay.switchOn : relay.switchOff;
        // The state is written before the send. If commandRelay throws, finish already finds the
        // relay sent and unconfirmed and queues it, and an echo handled during the call finds the
        // stage it needs.
        relayStage_ = RelayStage::AwaitEcho;
        commandAt_ = now();
        arrival_.reset();
        s.sent = true;
        relay.leftOn = step_.relayOn;
        relay.leftConfirmed = false;
        waiting_ = Waiting::Echo;
        sentAt_ = commandAt_;
        sends_.commandRelay(step_.channel, step_.relayOn);
      } else {
        waiting_ = Waiting::Read;
        sentAt_ = now();
        sends_.readAllChannels();
      }
    }
  } catch (const std::exception& error) {
    sending_ = false;
    // A failure while switching off is not retried: the relays still queued are marked unconfirmed
    // and the check ends. In the other phases finish can still queue off commands for later beats.
    if (step_.phase == Phase::SafeOff) {
      for (const int n : safeOff_) relayOf(check_.results, n).leftConfirmed = false;
      safeOff_.clear();
      ending_.safeOffFailure = error.what();
      release();
    } else {
      finish(Ending{false, std::string(error.what()), std::nullopt});
    }
    return;
  }
  sending_ = false;
}

// Works through safeOff_ from the front, one relay at a time: a beat sends the off command or a
// read to confirm it. handleSafeOff removes the relay on that read, or this method does when time
// runs out.
void LoopCheckProcedure::safeOffTick() {
  const milliseconds t = now();
  // A unit that answers nothing is given the command once and this long to confirm it.
  const milliseconds giveUp = paused_ ? kAnswerWait : milliseconds(check_.header.rule.noAnswerMs);
  while (!safeOff_.empty() && relayStage_ != RelayStage::Command && t - commandAt_ >= giveUp) {
    relayOf(check_.results, safeOff_.front()).leftConfirmed = false;
    safeOff_.pop_front();
    relayStage_ = RelayStage::Command;
  }
  if (safeOff_.empty()) {
    sending_ = false;
    release();
    return;
  }
  const int n = safeOff_.front();
  step_.channel = n;
  if (relayStage_ == RelayStage::Command) {
    RelayCheck& relay = relayOf(check_.results, n);
    relayStage_ = RelayStage::AwaitEcho;
    commandAt_ = t;
    arrival_.reset();
    relay.leftOn = false;
    relay.leftConfirmed = false;
    waiting_ = Waiting::Echo;
    sentAt_ = t;
    sends_.commandRelay(n, false);
    return;
  }
  if (relayStage_ == RelayStage::AwaitEcho && t - commandAt_ >= kEchoWait) relayStage_ = RelayStage::AwaitRead;
  waiting_ = Waiting::Read;
  sentAt_ = t;
  sends_.readAllChannels();
}

// Waits for the front relay's echo, then takes the next read as the final word on it. A read that
// comes earlier is dropped, as it may show the state before the command.
void LoopCheckProcedure::handleSafeOff(const Event& event) {
  if (safeOff_.empty() || relayStage_ == RelayStage::Command) return;
  const int n = safeOff_.front();
  RelayCheck& relay = relayOf(check_.results, n);
  if (event.echo) {
    if (event.relay == n) relayStage_ = RelayStage::AwaitRead;
    return;
  }
  if (relayStage_ != RelayStage::AwaitRead) return;
  // The read the console decoded while its rockers' write-backs were held: the rocker now shows
  // what the unit reports, so nothing switches the relay on again once they are given back.
  relay.leftOn = event.snapshot.DO[static_cast<std::size_t>(n - 1)] != 0;
  relay.leftConfirmed = true;
  // The relay leaves the queue whatever the read shows; if it is still on, leftOn is true and
  // confirmed. Once the queue is empty, safeOffTick releases on a later beat.
  safeOff_.pop_front();
  relayStage_ = RelayStage::Command;
  if (!safeOff_.empty()) step_.channel = safeOff_.front();
}

void LoopCheckProcedure::bytesArrived() {
  if (waiting_ == Waiting::Echo && !arrival_) arrival_ = now();
}

// A read is stamped with the moment it is turned into an event, an echo with the arrival of its
// first bytes, or with now if those came after the wait for the echo was given up.
std::optional<LoopCheckProcedure::Event> LoopCheckProcedure::eventFor(const Bytes& data, const Answer& answer) {
  if (!running() || static_cast<int>(answer.address) != check_.header.address) return std::nullopt;
  if (answer.kind == AnswerKind::ReadAll) {
    return Event{false, 0, snapshotFromFrame(data), sends_.clock().wallNow(), now()};
  }
  if (answer.kind == AnswerKind::RelayEcho) {
    return Event{true, answer.relay, {}, sends_.clock().wallNow(), arrival_.value_or(now())};
  }
  return std::nullopt;
}

void LoopCheckProcedure::handle(const Event& event) {
  if (!running()) return;
  lastAnswer_ = std::max(lastAnswer_, event.mono);
  if (paused_) {
    // Answers again: readings count anew from here.
    paused_ = false;
    if (capture_) capture_->restart();
    view_.answersReturned();
  }
  if (event.echo) {
    if (waiting_ == Waiting::Echo) waiting_ = Waiting::Nothing;
    if (step_.phase == Phase::SafeOff) {
      handleSafeOff(event);
    } else {
      handleEcho(event);
    }
  } else {
    if (waiting_ == Waiting::Read) waiting_ = Waiting::Nothing;
    if (step_.phase == Phase::SafeOff) {
      handleSafeOff(event);
    } else {
      handleRead(event);
    }
  }
}

// Ignores echoes for another relay and those that come after the echo wait ran out. With the
// command at 12000 and the first bytes at 12045, echoMs is 45 even if the poll delivers the echo
// at 12060.
void LoopCheckProcedure::handleEcho(const Event& event) {
  if (step_.phase != Phase::Relay || relayStage_ != RelayStage::AwaitEcho || event.relay != step_.channel) return;
  RelayCheck& relay = relayOf(check_.results, step_.channel);
  RelayStep& s = step_.relayOn ? relay.switchOn : relay.switchOff;
  // To the first bytes of the echo, not to the receive poll that gathered them.
  s.echoMs = (event.mono - commandAt_).count();
  relayStage_ = RelayStage::AwaitRead;
  view_.relayEchoed(step_.channel, *s.echoMs);
}

void LoopCheckProcedure::handleRead(const Event& event) {
  const ChannelSnapshot& snap = event.snapshot;
  switch (step_.phase) {
    case Phase::Analog: {
      const float reading = snap.AI[static_cast<std::size_t>(step_.channel)];
      lastReading_ = Reading{reading, event.wall, event.mono};
      const CaptureStatus status = capture_ ? capture_->feed(reading, event.mono) : CaptureStatus{};
      view_.analogRead(reading, status);
      if (status.wait == CaptureWait::Taken && status.value) recordPoint(*status.value, Taken::Auto, event.wall);
      break;
    }
    case Phase::Digital: {
      DigitalInput& input = check_.results.digital[static_cast<std::size_t>(step_.channel)];
      const int value = snap.DI[static_cast<std::size_t>(step_.channel)];
      const Contact contact = contactFromRegister(value);
      view_.digitalRead(value, contact);
      if (contact != (step_.close ? Contact::Closed : Contact::Open)) break;
      const auto took = (event.mono - stepStarted_).count();
      view_.contactTaken(value, took);
      if (step_.close) {
        input.closedAt = event.wall;
        input.closeMs = took;
        input.closedRegister = value;
        enterDigital(step_.channel, false);
      } else {
        input.openedAt = event.wall;
        input.openMs = took;
        input.openedRegister = value;
        view_.verdictChanged();
        nextAfterDigital(step_.channel);
      }
      break;
    }
    case Phase::Relay: {
      // A read from before the echo, or before the echo wait ran out, may still show the old
      // state, so it does not judge the switching.
      if (relayStage_ != RelayStage::AwaitRead) break;
      const int n = step_.channel;
      RelayCheck& relay = relayOf(check_.results, n);
      RelayStep& s = step_.relayOn ? relay.switchOn : relay.switchOff;
      s.readState = snap.DO[static_cast<std::size_t>(n - 1)] != 0;
      // Relay n is looped to the input with index n - 1, so relay 3 is checked against DO[2] and
      // DI[2].
      if (relay.loopback) s.loopState = snap.DI[static_cast<std::size_t>(n - 1)] != 0;
      s.confirmedMs = (event.mono - commandAt_).count();
      s.finished = true;
      relay.leftOn = *s.readState;
      relay.leftConfirmed = true;
      view_.relayJudged();
      view_.verdictChanged();
      if (step_.relayOn) {
        enterRelay(n, false);
      } else {
        nextAfterRelay(n);
      }
      break;
    }
    case Phase::Idle:
    case Phase::SafeOff:
    case Phase::Done: break;
  }
}

// byHand keeps how the reading was taken even when how becomes Repeat, so a redo recorded by hand
// shows both. redoing_ is cleared before the next point is entered, or that point would count as a
// repeat too.
void LoopCheckProcedure::recordPoint(float reading, Taken how, WallTime at) {
  AnalogChannel& channel = check_.results.analog[static_cast<std::size_t>(step_.channel)];
  AnalogPoint& point = channel.points[static_cast<std::size_t>(step_.point)];
  point.readingMa = reading;
  point.byHand = how == Taken::ByHand;
  point.how = redoing_ ? Taken::Repeat : how;
  point.time = at;
  redoing_ = false;
  view_.pointTaken(step_.channel, step_.point);
  view_.verdictChanged();
  // The next point not yet taken: after a redo that reached back, the ones walked back over.
  for (std::size_t i = static_cast<std::size_t>(step_.point) + 1; i < channel.points.size(); ++i) {
    // Two redos at point 3 go back to 2 and then 1, clearing both; once 1 is taken, this search
    // enters 2 and then 3.
    if (!channel.points[i].taken()) {
      enterAnalog(step_.channel, static_cast<int>(i), reading);
      return;
    }
  }
  nextAfterAnalog(step_.channel);
}

bool LoopCheckProcedure::recordByHand() {
  if (step_.phase != Phase::Analog) return false;
  // Only a reading the unit gave for this point, and recently: never the last one before a silence.
  if (!lastReading_ || paused_ || now() - lastReading_->mono > milliseconds(check_.header.rule.noAnswerMs)) {
    return false;
  }
  recordPoint(lastReading_->ma, Taken::ByHand, lastReading_->wall);
  return true;
}

bool LoopCheckProcedure::confirmSignal() {
  if (step_.phase != Phase::Analog || !capture_) return false;
  capture_->confirm();
  return true;
}

// Picks the target first: the point before in this channel, the last point of the channel before,
// or, from the first contact, the last analogue point. A taken reading is moved to replaced, and
// its slot is cleared for recordPoint to fill.
void LoopCheckProcedure::repeatPoint() {
  int channel = -1;
  int point = -1;
  if (step_.phase == Phase::Analog && step_.point > 0) {
    channel = step_.channel;
    point = step_.point - 1;
  } else if (step_.phase == Phase::Analog &&
             !anyTaken(check_.results.analog[static_cast<std::size_t>(step_.channel)])) {
    // The first point of a channel: the redo reaches back to the last point of the one before,
    // until a point of this channel is taken.
    channel = channelBefore(check_.results, step_.channel);
  } else if (step_.phase == Phase::Digital && step_.channel == 0 && step_.close) {
    channel = channelBefore(check_.results, kAnalogChannels);
  }
  if (channel < 0) return;
  AnalogChannel& ai = check_.results.analog[static_cast<std::size_t>(channel)];
  if (ai.skipReason) return;  // a channel skipped with its reason is not taken up again
  if (point < 0) point = static_cast<int>(ai.points.size()) - 1;
  AnalogPoint& old = ai.points[static_cast<std::size_t>(point)];
  std::optional<float> previous = old.readingMa;
  if (old.taken()) {
    ai.replaced.push_back(old);
    view_.pointReplaced(channel, old);
    old.readingMa.reset();
    old.time.reset();
    old.byHand = false;
    old.how = Taken::Auto;
  }
  if (!previous && point > 0) previous = ai.points[static_cast<std::size_t>(point - 1)].readingMa;
  redoing_ = true;
  view_.verdictChanged();
  enterAnalog(channel, point, previous);
}

void LoopCheckProcedure::skip(const std::string& reason) {
  if (!working() || reason.empty()) return;
  switch (step_.phase) {
    case Phase::Analog: {
      AnalogChannel& channel = check_.results.analog[static_cast<std::size_t>(step_.channel)];
      // The points taken stay, a failed one failing the channel still.
      channel.skipReason = reason;
      // Otherwise the first point of the next channel would be recorded as a repeat.
      redoing_ = false;
      view_.skipped(reason);
      nextAfterAnalog(step_.channel);
      break;
    }
    case Phase::Digital: {
      DigitalInput& input = check_.results.digital[static_cast<std::size_t>(step_.channel)];
      input.skipped = true;
      input.skipReason = reason;
      view_.skipped(reason);
      nextAfterDigital(step_.channel);
      break;
    }
    case Phase::Relay: {
      RelayCheck& relay = relayOf(check_.results, step_.channel);
      relay.skipped = true;
      relay.skipReason = reason;
      view_.skipped(reason);
      // A relay already commanded on is still switched off before the check goes on.
      if (step_.relayOn && relay.switchOn.sent) {
        enterRelay(step_.channel, false);
      } else {
        // An off command still unconfirmed here is dealt with at the end, when finish queues the
        // relay again.
        nextAfterRelay(step_.channel);
      }
      break;
    }
    case Phase::Idle:
    case Phase::SafeOff:
    case Phase::Done: break;
  }
  view_.verdictChanged();
}

// The new capture and the emptied lastReading_ tie automatic and manual recording alike to
// readings that arrive after the point is entered.
void LoopCheckProcedure::enterAnalog(int channel, int point, std::optional<float> previous) {
  const AnalogChannel& ai = check_.results.analog[static_cast<std::size_t>(channel)];
  const PlanPoint& plan = ai.points[static_cast<std::size_t>(point)].plan;
  step_ = Step{};
  step_.phase = Phase::Analog;
  step_.channel = channel;
  step_.point = point;
  step_.targetMa = plan.targetMa;
  capture_.emplace(ai.setup, plan, previous, check_.header.rule);
  lastReading_.reset();
  stepStarted_ = now();
  view_.stepEntered();
}

void LoopCheckProcedure::enterDigital(int channel, bool close) {
  step_ = Step{};
  step_.phase = Phase::Digital;
  step_.channel = channel;
  step_.close = close;
  capture_.reset();
  stepStarted_ = now();
  view_.stepEntered();
}

void LoopCheckProcedure::enterRelay(int relay, bool on) {
  step_ = Step{};
  step_.phase = Phase::Relay;
  step_.channel = relay;
  step_.relayOn = on;
  relayStage_ = RelayStage::Command;
  stepStarted_ = now();
  view_.stepEntered();
}

// Enters the first open point after the given channel, or moves on to the inputs. After a redo
// that went from channel 2 back to the end of channel 1, this returns to channel 2.
void LoopCheckProcedure::nextAfterAnalog(int channel) {
  for (int ch = channel + 1; ch < kAnalogChannels; ++ch) {
    const AnalogChannel& ai = check_.results.analog[static_cast<std::size_t>(ch)];
    if (ai.setup.skipped || ai.skipReason) continue;
    // A channel left for a redo of the one before goes on where it stood.
    for (std::size_t i = 0; i < ai.points.size(); ++i) {
      if (!ai.points[i].taken()) {
        enterAnalog(ch, static_cast<int>(i), i > 0 ? ai.points[i - 1].readingMa : std::nullopt);
        return;
      }
    }
  }
  const DigitalInput& first = check_.results.digital[0];
  if (!first.closedAt && !first.skipped) {
    enterDigital(0, true);
  } else {
    nextAfterDigital(0);
  }
}

void LoopCheckProcedure::nextAfterDigital(int channel) {
  if (channel + 1 < kDigitalInputs) {
    enterDigital(channel + 1, true);
  } else {
    enterRelay(1, true);
  }
}

void LoopCheckProcedure::nextAfterRelay(int relay) {
  if (relay < kRelays) {
    enterRelay(relay + 1, true);
  } else {
    finish(Ending{});
  }
}

}  // namespace kqt::loop
