/*
 * Turns the events of a serial line into statistics, a unit state and the health of channels and
 * relays. A read that is sent opens pending_, the first byte stamps it, and an answer, a
 * rejection, a timeout or the next read closes it. A decoded answer also feeds the channel values,
 * the relay confirmations, the trend and onSnapshot. There is no timer here: a timeout is noticed
 * when checkTimeout runs, either at the next event or when called from outside. Changes raise
 * revision_, so a view can tell whether it has to redraw.
 */
#include "ui/diagnostics/diagnosticsmodel.h"

#include <algorithm>
#include <cmath>

namespace kqt::diag {
namespace {

// An hour of reads at the console's pace needs about 7200; a flood of answers stops here.
constexpr std::size_t kMaxTrendSamples = 100'000;

}  // namespace

// The first time sets both min and max. Times of 40 and 60 ms give a total of 100 and a count of
// 2, hence a mean of 50.
void ResponseTimes::add(Millis time) noexcept {
  last = time;
  min = min ? std::min(*min, time) : time;
  max = max ? std::max(*max, time) : time;
  total += time;
  ++count;
}

std::optional<double> ResponseTimes::meanMillis() const noexcept {
  if (count == 0) return std::nullopt;
  return static_cast<double>(total.count()) / static_cast<double>(count);
}

DiagnosticsModel::DiagnosticsModel(const SerialLink& link, Clock& clock) : link_(link), clock_(clock) {}

// A new opening also forgets the relay commands and the last outcome, so the unit is waiting
// again. The last good values and the trend stay.
void DiagnosticsModel::portOpened() noexcept {
  resetStatistics();
  pending_.reset();
  lastOutcome_ = Outcome::None;
  noAnswerRun_ = 0;
  relays_ = {};
  ++revision_;
}

// Only counters and extremes go. The current switch states stay, so the next reading that differs
// still counts as a change, and a read under way goes on waiting.
void DiagnosticsModel::resetStatistics() noexcept {
  stats_ = {};
  for (AnalogueHealth& channel : analogue_) channel.min = channel.max = std::nullopt;
  for (auto* group : {&inputs_, &outputs_}) {
    for (SwitchHealth& health : *group) {
      health.changes = 0;
      health.lastChange.reset();
    }
  }
  ++revision_;
}

void DiagnosticsModel::setAnswerTimeout(Millis timeout) noexcept {
  timeout_ = timeout;
  ++revision_;
}

void DiagnosticsModel::checkTimeout() noexcept {
  if (!pending_) return;
  if (!link_.IsOpen()) {
    // A closed port is not the unit's silence.
    pending_.reset();
    ++revision_;
    return;
  }
  // Once the first byte is in, the read can no longer time out here; the decoded data or the next
  // read ends it.
  if (!pending_->firstByteAt && clock_.monotonicNow() - pending_->sentAt >= timeout_) endWithoutAnswer();
}

void DiagnosticsModel::frameSent(const Bytes& frame) noexcept {
  checkTimeout();
  const Millis now = clock_.monotonicNow();
  const RequestKind kind = classifyRequest(frame);
  ++stats_.sent[static_cast<std::size_t>(kind)];
  stats_.bytesSent += static_cast<long long>(frame.size());
  // Another request ends a read's wait, unless the answer has begun to arrive: the poll that
  // takes it may come after a relay command. A new read always ends it: answers would merge.
  if (pending_ && (kind == RequestKind::Read || !pending_->firstByteAt)) endWithoutAnswer();
  if (kind == RequestKind::Read) pending_ = PendingRead{now, std::nullopt};
  if (const auto write = relayWriteOf(frame)) {
    // Relays are numbered from 1, the array from 0.
    RelayState& relay = relays_[static_cast<std::size_t>(write->relay - 1)];
    relay.commanded = write->value;
    relay.commandedAt = clock_.wallNow();
    // A new command gets its own count of reads before a mismatch weighs against it.
    relay.readsSinceMismatch = 0;
  }
  ++revision_;
}

void DiagnosticsModel::bytesArrived() noexcept {
  checkTimeout();
  if (pending_ && !pending_->firstByteAt) {
    pending_->firstByteAt = clock_.monotonicNow();
    ++revision_;
  }
}

void DiagnosticsModel::dataReceived(const Bytes& data, const Answer& answer) noexcept {
  checkTimeout();
  const Millis now = clock_.monotonicNow();
  stats_.bytesReceived += static_cast<long long>(data.size());
  switch (answer.kind) {
    case AnswerKind::ReadAll: {
      ++stats_.decoded;
      const WallTime wall = clock_.wallNow();
      const ChannelSnapshot snapshot = snapshotFromFrame(data);
      // The relay states go in before endWithAnswer counts the read: a mismatch first seen in this
      // read starts at 0 and then counts 1.
      takeSnapshot(snapshot, now, wall);
      if (pending_) endWithAnswer(now);
      lastOutcome_ = Outcome::Answered;
      noAnswerRun_ = 0;
      ++revision_;
      // Called last, so that the handler finds the model already up to date.
      if (onSnapshot) onSnapshot(wall, snapshot);
      return;
    }
    case AnswerKind::CrcFailed: ++stats_.crcFailures; break;
    case AnswerKind::TooShort: ++stats_.tooShort; break;
    case AnswerKind::Exception: ++stats_.exceptions[answer.exceptionCode]; break;
    case AnswerKind::RelayEcho: {
      const RelayState& relay = relays_[static_cast<std::size_t>(answer.relay - 1)];
      // The echo repeats the register, not the value: it confirms what was commanded.
      if (relay.commanded) {
        confirmRelay(static_cast<std::size_t>(answer.relay - 1), static_cast<std::uint8_t>(*relay.commanded),
                     clock_.wallNow(), true);
      }
      ++revision_;
      return;
    }
    case AnswerKind::Foreign:
      // Another slave's answer on a shared line: the read still waits for its own, and the
      // first byte that arrived was not the unit's.
      ++stats_.foreign;
      if (pending_) pending_->firstByteAt.reset();
      ++revision_;
      return;
    case AnswerKind::NotFrame:
      ++stats_.unrecognised;
      ++revision_;
      return;
  }
  // A rejected answer or an exception stands where the read's answer should have been.
  if (pending_) endWithoutAnswer();
  ++revision_;
}

std::optional<Millis> DiagnosticsModel::valuesAge() noexcept {
  if (!lastGood_) return std::nullopt;
  return clock_.monotonicNow() - *lastGood_;
}

// A closed port overrides the last outcome, which would otherwise go on showing an old answer.
UnitState DiagnosticsModel::unitState() const noexcept {
  if (!link_.IsOpen()) return UnitState::PortClosed;
  switch (lastOutcome_) {
    case Outcome::None: return UnitState::Waiting;
    case Outcome::Answered: return UnitState::Online;
    case Outcome::NotAnswered: return UnitState::NoAnswer;
  }
  return UnitState::Waiting;
}

void DiagnosticsModel::endWithoutAnswer() noexcept {
  pending_.reset();
  ++stats_.noAnswer;
  ++noAnswerRun_;
  lastOutcome_ = Outcome::NotAnswered;
  countReadForRelays();
  ++revision_;
}

// Needs a pending read. Sent at 1000 with the first byte at 1040 gives 40 ms; without a noted
// first byte, the time of decoding stands in.
void DiagnosticsModel::endWithAnswer(Millis now) noexcept {
  stats_.responseTimes.add(pending_->firstByteAt.value_or(now) - pending_->sentAt);
  pending_.reset();
  countReadForRelays();
}

// Runs for answered and unanswered reads alike, so a mismatch also ages while the unit is silent.
void DiagnosticsModel::countReadForRelays() noexcept {
  for (RelayState& relay : relays_) {
    if (relay.mismatch()) ++relay.readsSinceMismatch;
  }
}

void DiagnosticsModel::takeSnapshot(const ChannelSnapshot& snapshot, Millis now, WallTime wall) noexcept {
  lastGood_ = now;
  lastGoodWall_ = wall;
  for (std::size_t k = 0; k < analogue_.size(); ++k) {
    AnalogueHealth& channel = analogue_[k];
    const float value = snapshot.AI[k];
    channel.value = value;
    // NaN is kept as the current value but must not reach min or max: comparisons with it are
    // false, so a NaN stored first would stay there.
    if (!std::isnan(value)) {
      channel.min = channel.min ? std::min(*channel.min, value) : value;
      channel.max = channel.max ? std::max(*channel.max, value) : value;
    }
  }
  for (std::size_t k = 0; k < 4; ++k) {
    noteSwitch(inputs_[k], snapshot.DI[k], wall);
    noteSwitch(outputs_[k], snapshot.DO[k], wall);
    confirmRelay(k, snapshot.DO[k], wall, false);
  }
  trend_.push_back({now, snapshot.AI});
  // Samples are appended in time order, so the oldest is at the front, and trimming there enforces
  // both the span and the size limit.
  while (!trend_.empty() && (now - trend_.front().at > kTrendSpan || trend_.size() > kMaxTrendSamples)) {
    trend_.pop_front();
  }
}

void DiagnosticsModel::confirmRelay(std::size_t index, std::uint8_t value, WallTime wall, bool byEcho) noexcept {
  RelayState& relay = relays_[index];
  const bool wasMismatched = relay.mismatch();
  relay.confirmed = value;
  relay.confirmedAt = wall;
  relay.confirmedByEcho = byEcho;
  // Restarts the count only when the mismatch begins; restarting it at each confirmation would
  // keep a lasting mismatch from ever adding up.
  if (relay.mismatch() && !wasMismatched) relay.readsSinceMismatch = 0;
}

void DiagnosticsModel::noteSwitch(SwitchHealth& health, std::uint8_t value, WallTime wall) noexcept {
  // The first reading only sets the state. Readings of 0, 1, 1, 0 make two changes.
  if (health.state && *health.state != value) {
    ++health.changes;
    health.lastChange = wall;
  }
  health.state = value;
}

const char* unitStateText(UnitState state) noexcept {
  switch (state) {
    case UnitState::PortClosed: return "端口关闭";
    case UnitState::Waiting: return "等待应答";
    case UnitState::Online: return "在线";
    case UnitState::NoAnswer: return "无应答";
  }
  return "";
}

}  // namespace kqt::diag
