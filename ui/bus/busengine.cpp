/*
 * Runs the polling of several units as a state machine driven by tick. start opens the port and
 * works out the waits from the line speed; from then on tick alternates between choosing and
 * asking a unit, in send, and collecting its bytes in readAnswer, which passes the result to
 * credit. received_, deadline_ and quietUntil_ carry one read across ticks. Whether by a stop, an
 * abort or a link error, a run ends in finish, which closes the port and restores its settings.
 */
#include "ui/bus/busengine.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "link/openfailure.h"
#include "protocol/answer.h"
#include "protocol/frames.h"
#include "protocol/hextext.h"
#include "ui/scan/scanplan.h"

namespace kqt {
namespace {

constexpr const char* kSendTag = " 发送：";
constexpr const char* kReceiveTag = " 接收：";
constexpr std::size_t kRequestSize = 8;

// Rounding up keeps a wait from being shorter than the time on the line.
std::chrono::milliseconds roundedUp(std::chrono::microseconds time) {
  return std::chrono::ceil<std::chrono::milliseconds>(time);
}

}  // namespace

std::optional<std::size_t> findUnitAnswer(const Bytes& data, int address) noexcept {
  // The answer may stand behind noise, an echo of the request or a late answer of another unit.
  for (std::size_t at = 0; at + kReadAllAnswerSize <= data.size(); ++at) {
    if (classifyAnswer(data.data() + at, kReadAllAnswerSize, address).kind == AnswerKind::ReadAll) return at;
  }
  return std::nullopt;
}

std::string busUnitStateText(const BusUnit& unit) {
  switch (unit.state) {
    case BusUnitState::Waiting: return "等待";
    case BusUnitState::Online: return "在线";
    case BusUnitState::Silent: return "无应答 ×" + std::to_string(unit.silentRun);
  }
  return "等待";
}

BusEngine::BusEngine(SerialLink& link, Clock& clock, LogLine log) : link_(link), clock_(clock), log_(std::move(log)) {}

bool BusEngine::start(BusPlan plan, std::chrono::milliseconds now) {
  plan_ = std::move(plan);
  // Copied before applyPortTexts overwrites the settings; finish puts this copy back.
  savedSettings_ = link_.Settings();
  units_.clear();
  for (const int address : plan_.addresses) {
    BusUnit unit;
    unit.address = address;
    units_.push_back(unit);
  }
  stopRequested_ = false;
  failure_.clear();
  phase_ = Phase::Next;
  cursor_ = 0;
  round_ = 0;
  next_.reset();
  received_.clear();
  quietUntil_ = now;
  ++version_;

  try {
    if (link_.IsOpen()) link_.ClosePort();
    applyPortTexts(link_.Settings(), plan_.portName, plan_.rate, plan_.format);
    baud_ = link_.Settings().BaudValue();
    link_.OpenPort();
  } catch (const std::exception& error) {
    running_ = true;
    finish(Outcome::OpenFailed, openFailureReason(error));
    return false;
  }
  running_ = true;
  if (!link_.IsOpen()) {
    finish(Outcome::OpenFailed, plan_.portName);
    return false;
  }
  // With ten bits to a character, 8 bytes at 9600 baud take 8.33 ms and count as 9; 53 bytes take
  // 55.2 ms and count as 56.
  requestTime_ = roundedUp(lineTime(kRequestSize, baud_, plan_.format));
  answerTime_ = roundedUp(lineTime(kReadAllAnswerSize, baud_, plan_.format));
  // Modbus RTU wants 3.5 characters of silence between frames, at least 1.75 ms at high rates.
  silence_ = std::max(std::chrono::milliseconds(2), roundedUp(lineTime(4, baud_, plan_.format)));
  // pickNext would index an empty list, so a plan without addresses ends here.
  if (units_.empty()) finish(Outcome::Stopped);
  return running_;
}

std::optional<int> BusEngine::asking() const noexcept {
  if (!running_ || phase_ != Phase::Waiting) return std::nullopt;
  return units_[current_].address;
}

bool BusEngine::due(const BusUnit& unit) const noexcept {
  // A unit last asked in round 3 and silent is due again in round 8.
  return unit.state != BusUnitState::Silent || round_ - unit.lastRound >= kSilentRounds;
}

std::size_t BusEngine::pickNext() {
  // A silent unit is due again within kSilentRounds rounds, so the search always ends.
  while (true) {
    // A round is a pass over the list, not a span of time: with one silent unit the loop runs
    // through five rounds at once, and earliestFor does the spacing.
    if (cursor_ >= units_.size()) {
      cursor_ = 0;
      ++round_;
    }
    const std::size_t index = cursor_++;
    if (due(units_[index])) return index;
  }
}

std::chrono::milliseconds BusEngine::earliestFor(const BusUnit& unit) const noexcept {
  if (!unit.lastRequestAt) return quietUntil_;
  return std::max(quietUntil_, *unit.lastRequestAt + kUnitInterval);
}

void BusEngine::tick(std::chrono::milliseconds now) {
  if (!running_) return;
  if (phase_ == Phase::Waiting) {
    readAnswer(now);
    if (phase_ == Phase::Waiting || !running_) return;
  }
  if (stopRequested_) {
    finish(Outcome::Stopped);
    return;
  }
  // The choice is kept until it is sent. Picking again on each tick spent waiting would move the
  // cursor and the round on without a request.
  if (!next_) next_ = pickNext();
  if (now < earliestFor(units_[*next_])) return;
  send(now);
}

void BusEngine::send(std::chrono::milliseconds now) {
  current_ = *next_;
  next_.reset();
  BusUnit& unit = units_[current_];
  try {
    // What came after the last read's wait belongs to no unit; it is logged and dropped.
    logReceived(link_.ReadAvailable());
    const Bytes request = BuildReadAllRequest(unit.address);
    link_.WriteBytes(request);
    log_(clock_.dateTimeText() + kSendTag + BytesToHexText(request));
  } catch (const std::exception& error) {
    finish(Outcome::LinkFailed, error.what());
    return;
  }
  ++unit.reads;
  unit.lastRequestAt = now;
  unit.lastRound = round_;
  received_.clear();
  firstByteAt_.reset();
  sentAt_ = now;
  // At 9600 baud this is 9 + 50 = 59 ms, unless a first byte sets a new deadline.
  deadline_ = now + requestTime_ + kFirstByteWait;
  phase_ = Phase::Waiting;
  ++version_;
}

void BusEngine::readAnswer(std::chrono::milliseconds now) {
  try {
    const Bytes more = link_.ReadAvailable();
    // Noise or an echo starts this second wait too, since the bytes are not looked at yet.
    if (!more.empty() && !firstByteAt_) {
      firstByteAt_ = now;
      deadline_ = now + answerTime_ + kAnswerMargin;
    }
    received_.insert(received_.end(), more.begin(), more.end());
  } catch (const std::exception& error) {
    logReceived(received_);
    finish(Outcome::LinkFailed, error.what());
    return;
  }
  const auto answerAt = findUnitAnswer(received_, units_[current_].address);
  // A whole answer ends the wait early; anything else is collected until the deadline.
  if (!answerAt && now < deadline_) return;
  logReceived(received_);
  // credit reads received_, so the buffer is cleared after it.
  credit(now, answerAt);
  received_.clear();
  quietUntil_ = now + silence_;
  phase_ = Phase::Next;
  ++version_;
}

void BusEngine::credit(std::chrono::milliseconds now, std::optional<std::size_t> answerAt) {
  BusUnit& unit = units_[current_];
  if (answerAt) {
    ++unit.answers;
    unit.state = BusUnitState::Online;
    unit.silentRun = 0;
    unit.lastAnswerAt = now;
    const auto requestEnd = sentAt_ + requestTime_;
    // The request's time is rounded up and an echo can arrive during it, so the difference can be
    // negative. Sent at 1000, with 9 ms on the line and a first byte seen at 1030, gives 21 ms.
    unit.responseTime = std::max(std::chrono::milliseconds(0), *firstByteAt_ - requestEnd);
    const Bytes frame(received_.begin() + static_cast<std::ptrdiff_t>(*answerAt),
                      received_.begin() + static_cast<std::ptrdiff_t>(*answerAt + kReadAllAnswerSize));
    unit.values = snapshotFromFrame(frame);
    if (answerSeen_) answerSeen_(unit);
    return;
  }
  // This unit's answer, whole, with a check that does not match: the unit is there, the line is not clean.
  if (received_.size() >= kReadAllAnswerSize && received_[0] == static_cast<std::uint8_t>(unit.address) &&
      received_[1] == 0x03 && classifyAnswer(received_, unit.address).kind == AnswerKind::CrcFailed) {
    // state and silentRun stay as they were, so a damaged answer does not bring a silent unit back
    // into every round.
    ++unit.crcFailures;
    return;
  }
  ++unit.noAnswers;
  ++unit.silentRun;
  unit.state = BusUnitState::Silent;
}

void BusEngine::abort() {
  if (!running_) return;
  logReceived(received_);
  received_.clear();
  finish(Outcome::Stopped);
}

void BusEngine::logReceived(const Bytes& data) {
  if (!data.empty()) log_(clock_.dateTimeText() + kReceiveTag + BytesToHexText(data));
}

void BusEngine::finish(Outcome outcome, std::string failure) {
  running_ = false;
  outcome_ = outcome;
  failure_ = std::move(failure);
  phase_ = Phase::Next;
  next_.reset();
  ++version_;
  try {
    if (link_.IsOpen()) link_.ClosePort();
  } catch (const std::exception&) {
    // Closing a port that failed can fail as well; it is closed all the same.
  }
  // Reached even when closing throws, so the link does not keep the plan's settings.
  link_.Settings() = savedSettings_;
}

}  // namespace kqt
