#include "tools/diagnostics/diagnosticsmodel.h"

#include <algorithm>
#include <cmath>

#include "link/linetiming.h"
#include "link/netaddress.h"

namespace kqt::diag {
namespace {

// A Modbus TCP gateway's own exceptions: no path to the line, the unit behind it did not answer.
constexpr std::uint8_t kGatewayPathCode = 0x0A;
constexpr std::uint8_t kGatewayTargetCode = 0x0B;

// An hour of reads at the console's pace needs about 7200; a flood of answers stops here.
constexpr std::size_t kMaxTrendSamples = 100'000;

}  // namespace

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

void DiagnosticsModel::portOpened(const PortSettings& settings) noexcept {
  settings_ = settings;
  network_ = isNetworkPortName(settings.DeviceName);
  resetStatistics();
  pending_.reset();
  owed_.clear();
  lastOutcome_ = Outcome::None;
  noAnswerRun_ = 0;
  noAnswerSince_.reset();
  untimedRun_ = 0;
  relays_ = {};
  nextRelaySource_ = RelaySource::Operator;
  trendRestarts_ = true;
  ++revision_;
}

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
  if (!pending_ && owed_.empty()) return;
  if (!link_.IsOpen()) {
    // A closed port is not the unit's silence.
    pending_.reset();
    owed_.clear();
    ++revision_;
    return;
  }
  const Millis now = clock_.monotonicNow();
  while (!owed_.empty() && now - owed_.front().sentAt >= timeout_) {
    const Millis sentAt = owed_.front().sentAt;
    owed_.pop_front();
    countNoAnswer(sentAt);
  }
  if (pending_ && !pending_->firstByteAt && now - pending_->sentAt >= timeout_) endWithoutAnswer();
}

Millis DiagnosticsModel::responseTime(const PendingRead& read, Millis firstByte) noexcept {
  // A first byte before the request's end on the line (the clock's grain, an echo) counts as no time.
  return std::max(Millis(0), firstByte - read.onLineUntil);
}

void DiagnosticsModel::frameSent(const Bytes& frame) noexcept {
  checkTimeout();
  const Millis now = clock_.monotonicNow();
  const RequestKind kind = classifyRequest(frame);
  ++stats_.sent[static_cast<std::size_t>(kind)];
  stats_.bytesSent += static_cast<long long>(frame.size());
  // Another request ends a read's wait, unless the answer has begun to arrive: the poll that
  // takes it may come after a relay command. A new read cuts it off: until its timeout passes
  // its answer may still come, after the new read went out.
  if (pending_ && kind == RequestKind::Read && now - pending_->sentAt < timeout_) {
    owed_.push_back(*pending_);
    pending_.reset();
  } else if (pending_ && (kind == RequestKind::Read || !pending_->firstByteAt)) {
    endWithoutAnswer();
  }
  if (kind == RequestKind::Read) {
    const auto onLine = std::chrono::ceil<Millis>(frameLineTime(frame.size(), settings_));
    pending_ = PendingRead{now, now + onLine, std::nullopt};
    if (!frame.empty()) {
      if (readAddress_ && *readAddress_ != frame[0]) trendRestarts_ = true;
      readAddress_ = frame[0];
    }
  }
  if (const auto write = relayWriteOf(frame)) {
    RelayState& relay = relays_[static_cast<std::size_t>(write->relay - 1)];
    const WallTime wall = clock_.wallNow();
    relay.lastWritten = write->value;
    relay.lastWrittenBack = nextRelaySource_ == RelaySource::WriteBack;
    if (relay.lastWrittenBack) {
      // It repeats what a read reported; the operator's command stands, and so does its count.
      relay.writtenBack = write->value;
      relay.writtenBackAt = wall;
    } else {
      relay.commanded = write->value;
      relay.commandedAt = wall;
      relay.readsSinceMismatch = 0;
    }
  }
  nextRelaySource_ = RelaySource::Operator;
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
      takeSnapshot(snapshot, now, wall);
      if (!owed_.empty() && answersWaitingRead()) {
        // The owed reads go on waiting for their timeout.
        endWithAnswer(now);
        untimedRun_ = 0;
      } else if (!owed_.empty()) {
        // Answers come in order: it settles the oldest read cut off. Unless that read's answer
        // had begun before the cut, it may as well be the waiting read's: it gets no time, and
        // the bytes that announced it were not the waiting read's.
        const PendingRead owed = owed_.front();
        owed_.pop_front();
        if (owed.firstByteAt) {
          stats_.responseTimes.add(responseTime(owed, *owed.firstByteAt));
          untimedRun_ = 0;
        } else {
          ++stats_.responseTimes.untimed;
          ++untimedRun_;
          if (pending_) pending_->firstByteAt.reset();
        }
        countReadForRelays();
      } else if (pending_) {
        endWithAnswer(now);
        untimedRun_ = 0;
      }
      lastOutcome_ = Outcome::Answered;
      noAnswerRun_ = 0;
      noAnswerSince_.reset();
      ++revision_;
      if (onSnapshot) onSnapshot(wall, snapshot);
      return;
    }
    case AnswerKind::CrcFailed: ++stats_.crcFailures; break;
    case AnswerKind::TooShort:
    case AnswerKind::WrongLength: ++stats_.tooShort; break;
    case AnswerKind::Exception:
      if (network_ && answer.exceptionCode == kGatewayPathCode) {
        ++stats_.gatewayPathUnavailable;
      } else if (network_ && answer.exceptionCode == kGatewayTargetCode) {
        ++stats_.gatewayTargetFailed;
      } else {
        ++stats_.exceptions[answer.exceptionCode];
      }
      break;
    case AnswerKind::RelayEcho: {
      RelayState& relay = relays_[static_cast<std::size_t>(answer.relay - 1)];
      // The echo repeats the register, not the value: it confirms the last frame written, the
      // operator's or a write-back.
      if (relay.lastWritten) {
        confirmRelay(static_cast<std::size_t>(answer.relay - 1), static_cast<std::uint8_t>(*relay.lastWritten),
                     clock_.wallNow(), true);
        relay.echoOfWriteBack = relay.lastWrittenBack;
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
  // A rejected answer or an exception stands where the answers owed should have been.
  endAllWithoutAnswer();
  ++revision_;
}

std::string DiagnosticsModel::connectionText() const {
  if (!network_) return {};
  return link_.IsOpen() ? "已连接" : "已断开";
}

std::optional<Millis> DiagnosticsModel::valuesAge() noexcept {
  if (!lastGood_) return std::nullopt;
  return clock_.monotonicNow() - *lastGood_;
}

void DiagnosticsModel::setPortLent(bool lent) noexcept {
  if (lent_ == lent) return;
  lent_ = lent;
  pending_.reset();
  owed_.clear();
  lastOutcome_ = Outcome::None;
  trendRestarts_ = true;
  ++revision_;
}

UnitState DiagnosticsModel::unitState() const noexcept {
  if (lent_) return UnitState::PortLent;
  if (!link_.IsOpen()) return UnitState::PortClosed;
  switch (lastOutcome_) {
    case Outcome::None: return UnitState::Waiting;
    case Outcome::Answered: return untimedRun_ >= kSlowAnswerRun ? UnitState::OnlineSlow : UnitState::Online;
    case Outcome::NotAnswered: return UnitState::NoAnswer;
  }
  return UnitState::Waiting;
}

void DiagnosticsModel::endWithoutAnswer() noexcept {
  const Millis sentAt = pending_->sentAt;
  pending_.reset();
  countNoAnswer(sentAt);
}

void DiagnosticsModel::countNoAnswer(Millis sentAt) noexcept {
  ++stats_.noAnswer;
  if (noAnswerRun_++ == 0) noAnswerSince_ = clock_.wallNow() - (clock_.monotonicNow() - sentAt);
  untimedRun_ = 0;
  lastOutcome_ = Outcome::NotAnswered;
  countReadForRelays();
  ++revision_;
}

void DiagnosticsModel::endAllWithoutAnswer() noexcept {
  for (; !owed_.empty(); owed_.pop_front()) countNoAnswer(owed_.front().sentAt);
  if (pending_) endWithoutAnswer();
}

void DiagnosticsModel::endWithAnswer(Millis now) noexcept {
  stats_.responseTimes.add(responseTime(*pending_, pending_->firstByteAt.value_or(now)));
  pending_.reset();
  countReadForRelays();
}

bool DiagnosticsModel::answersWaitingRead() const noexcept {
  // An answer begun before the oldest owed read was cut off is that read's. One that begins as
  // soon after the waiting read as this unit's answers ever took is the waiting read's: after
  // a silence, a quick unit's answers are not taken for an owed read's.
  if (owed_.front().firstByteAt || !pending_ || !pending_->firstByteAt || !stats_.responseTimes.max) return false;
  return responseTime(*pending_, *pending_->firstByteAt) <= *stats_.responseTimes.max;
}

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
  TrendStart start = TrendStart::Continues;
  if (trendRestarts_) {
    start = TrendStart::AfterChange;
  } else if (!trend_.empty() && now - trend_.back().at > kTrendGap) {
    start = TrendStart::AfterGap;
  }
  trendRestarts_ = false;
  trend_.push_back({now, snapshot.AI, start});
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
  if (relay.mismatch() && !wasMismatched) relay.readsSinceMismatch = 0;
}

void DiagnosticsModel::noteSwitch(SwitchHealth& health, std::uint8_t value, WallTime wall) noexcept {
  if (health.state && *health.state != value) {
    ++health.changes;
    health.lastChange = wall;
  }
  health.state = value;
}

const char* unitStateText(UnitState state) noexcept {
  switch (state) {
    case UnitState::PortClosed: return "端口关闭";
    case UnitState::PortLent: return "工具占用串口";
    case UnitState::Waiting: return "等待应答";
    case UnitState::Online: return "在线";
    case UnitState::OnlineSlow: return "在线（应答慢于轮询）";
    case UnitState::NoAnswer: return "无应答";
  }
  return "";
}

}  // namespace kqt::diag
