#include "tools/bus/busengine.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "link/logtags.h"
#include "link/netaddress.h"
#include "link/openfailure.h"
#include "protocol/answer.h"
#include "protocol/frames.h"
#include "protocol/hextext.h"

namespace kqt {
namespace {

constexpr int kQuietAnswers = 4;

std::chrono::milliseconds roundedUp(std::chrono::microseconds time) {
  return std::chrono::ceil<std::chrono::milliseconds>(time);
}

bool isUnitAddress(std::uint8_t byte) noexcept { return byte >= 1 && byte <= 247; }

}  // namespace

void ResponseStats::add(std::chrono::milliseconds time) {
  if (count_ == 0 || time < min_) min_ = time;
  if (count_ == 0 || time > max_) max_ = time;
  ++count_;
  if (latest_.size() < kKept) {
    latest_.push_back(time);
  } else {
    latest_[next_] = time;
    next_ = (next_ + 1) % kKept;
  }
}

std::chrono::milliseconds ResponseStats::median() const {
  if (latest_.empty()) return std::chrono::milliseconds(0);
  std::vector<std::chrono::milliseconds> sorted = latest_;
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
  std::nth_element(sorted.begin(), middle, sorted.end());
  return *middle;
}

std::string busUnitStateText(const BusUnit& unit) {
  switch (unit.state) {
    case BusUnitState::Waiting: return "等待";
    case BusUnitState::Online: return "在线";
    case BusUnitState::Silent: return "无应答 ×" + std::to_string(unit.silentRun);
    case BusUnitState::Late: return "迟到应答";
    case BusUnitState::CrcFailed: return "CRC错误";
    case BusUnitState::Exception: return "异常应答 码" + std::to_string(unit.exceptionCode);
  }
  return "等待";
}

BusEngine::BusEngine(SerialLink& link, Clock& clock, LogLine log) : link_(link), clock_(clock), log_(std::move(log)) {}

bool BusEngine::start(BusPlan plan, std::chrono::milliseconds now) {
  plan_ = std::move(plan);
  plan_.answerStartWait = std::clamp(plan_.answerStartWait, kLowestAnswerStartWait, kHighestAnswerStartWait);
  savedSettings_ = savedLine(link_);
  units_.clear();
  indexOf_.assign(256, -1);
  for (const int address : plan_.addresses) {
    BusUnit unit;
    unit.address = address;
    if (address >= 0 && address < 256) indexOf_[static_cast<std::size_t>(address)] = static_cast<int>(units_.size());
    units_.push_back(unit);
  }
  rowChanged_.assign(units_.size(), false);
  exchanges_.assign(units_.size(), Exchange{});
  disturbed_ = false;
  changedRows_.clear();
  stopRequested_ = false;
  failure_.clear();
  phase_ = Phase::Next;
  cursor_ = 0;
  round_ = 0;
  inAbsentPass_ = false;
  absentCursor_ = 0;
  roundStartedAt_ = now;
  roundBusy_ = std::chrono::microseconds(0);
  lastRoundTime_.reset();
  lastRoundLoad_ = 0.0;
  next_.reset();
  received_.clear();
  arrivals_.clear();
  scanned_ = 0;
  logged_ = 0;
  quietUntil_ = now;
  ++version_;

  try {
    if (link_.IsOpen()) link_.ClosePort();
    baud_ = applyOpenTexts(link_, plan_.portName, plan_.rate, plan_.format).BaudValue();
    format_ = characterFormat(plan_.format);
    link_.OpenPort();
    unwrap_.follow(link_);
    wire_.clear();
    serverLink_ = isNetworkPortName(plan_.portName) && !unwrap_.mbap();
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
  requestTime_ = roundedUp(lineTime(kReadRequestSize, baud_, format_));
  answerTime_ = roundedUp(lineTime(kReadAllAnswerSize, baud_, format_));
  silence_ = interFrameSilence(baud_, format_);
  if (units_.empty()) finish(Outcome::Stopped);
  return running_;
}

std::optional<int> BusEngine::asking() const noexcept {
  if (!running_ || phase_ != Phase::Waiting) return std::nullopt;
  return units_[current_].address;
}

std::vector<std::size_t> BusEngine::takeChangedRows() {
  std::vector<std::size_t> rows;
  rows.swap(changedRows_);
  std::sort(rows.begin(), rows.end());
  for (const std::size_t row : rows) rowChanged_[row] = false;
  return rows;
}

void BusEngine::changed(std::size_t index) {
  ++version_;
  if (index < rowChanged_.size() && !rowChanged_[index]) {
    rowChanged_[index] = true;
    changedRows_.push_back(index);
  }
}

bool BusEngine::present(const BusUnit& unit) const noexcept {
  return unit.state == BusUnitState::Online || unit.state == BusUnitState::CrcFailed ||
         unit.state == BusUnitState::Exception;
}

void BusEngine::beginRound(std::chrono::milliseconds now) {
  if (now > roundStartedAt_) {
    lastRoundTime_ = now - roundStartedAt_;
    lastRoundLoad_ = std::min(1.0, static_cast<double>(roundBusy_.count()) /
                                       static_cast<double>(std::chrono::microseconds(*lastRoundTime_).count()));
  }
  roundStartedAt_ = now;
  roundBusy_ = std::chrono::microseconds(0);
  ++round_;
}

std::size_t BusEngine::pickNext(std::chrono::milliseconds now) {
  // A round asks every unit that answers, in the order of the list, then absent ones in turn
  // while the budget lasts, the first always: so each unit that answers keeps its place in the
  // round, and the absent ones are all asked in time. A unit asked within kUnitInterval waits for
  // a later round, unless nothing else is left to ask.
  int rounds = 0;
  while (true) {
    if (!inAbsentPass_) {
      while (cursor_ < units_.size()) {
        const std::size_t index = cursor_++;
        if (present(units_[index])) return index;
      }
      inAbsentPass_ = true;
      absentVisited_ = 0;
      absentTaken_ = 0;
      absentSpent_ = std::chrono::milliseconds(0);
    }
    while (absentVisited_ < units_.size() && (absentTaken_ == 0 || absentSpent_ < plan_.absentBudget)) {
      const std::size_t index = absentCursor_;
      absentCursor_ = (absentCursor_ + 1) % units_.size();
      ++absentVisited_;
      if (present(units_[index]) || (rounds < 2 && earliestFor(units_[index]) > now)) continue;
      ++absentTaken_;
      return index;
    }
    inAbsentPass_ = false;
    cursor_ = 0;
    beginRound(now);
    ++rounds;
  }
}

std::chrono::milliseconds BusEngine::earliestFor(const BusUnit& unit) const noexcept {
  if (!unit.lastRequestAt) return quietUntil_;
  return std::max(quietUntil_, *unit.lastRequestAt + kUnitInterval);
}

void BusEngine::tick(std::chrono::milliseconds now) {
  if (!running_) return;
  showDueSilences(now);
  if (phase_ == Phase::Waiting) {
    readAnswer(now);
    if (phase_ == Phase::Waiting || !running_) return;
  }
  if (phase_ == Phase::Quiet) {
    readQuiet(now);
    if (phase_ == Phase::Quiet || !running_) return;
  }
  if (stopRequested_) {
    finish(Outcome::Stopped);
    return;
  }
  if (!next_) next_ = pickNext(now);
  if (now < earliestFor(units_[*next_])) {
    // The line is watched meanwhile, so a late answer is timed and logged when it comes.
    if (take(now) && !scan(false)) logUnlogged();
    return;
  }
  const std::size_t index = *next_;
  next_.reset();
  send(now, index);
}

void BusEngine::showDueSilences(std::chrono::milliseconds now) {
  for (std::size_t index = 0; index < exchanges_.size(); ++index) {
    Exchange& exchange = exchanges_[index];
    if (!exchange.silentFrom || now < *exchange.silentFrom) continue;
    exchange.silentFrom.reset();
    if (!exchange.unanswered) continue;
    units_[index].state = BusUnitState::Silent;
    changed(index);
  }
}

void BusEngine::send(std::chrono::milliseconds now, std::size_t index) {
  current_ = index;
  BusUnit& unit = units_[current_];
  // What came after the last quiet belongs to no read; a late answer in it still counts.
  if (!take(now)) return;
  scan(false);
  logUnlogged();
  try {
    const Bytes request = BuildReadAllRequest(unit.address);
    link_.WriteBytes(request);
    log_(clock_.dateTimeText() + kSendTag + BytesToHexText(writtenBytes(link_, request)));
  } catch (const std::exception& error) {
    finish(Outcome::LinkFailed, error.what());
    return;
  }
  askedAbsent_ = !present(unit);
  // Asked again before its last read's late answer came: that read was unanswered after all.
  if (exchanges_[current_].silentFrom && exchanges_[current_].unanswered) unit.state = BusUnitState::Silent;
  exchanges_[current_] = Exchange{now, unit.state, unit.silentRun, false, false, exchanges_[current_].owed, {}};
  disturbed_ = false;
  ++unit.reads;
  unit.lastRequestAt = now;
  unit.lastRound = round_;
  received_.clear();
  arrivals_.clear();
  scanned_ = 0;
  logged_ = 0;
  ownAt_.reset();
  ownFirstByteAt_.reset();
  startPostponed_ = false;
  sentAt_ = now;
  roundBusy_ += lineTime(kReadRequestSize, baud_, format_);
  startDeadline_ = now + requestTime_ + forwardDelay() + unit.answerWait.value_or(plan_.answerStartWait);
  // A gateway answers for an absent unit itself, after its own wait on the line: that answer is
  // waited for, and ends the read as soon as it comes.
  if (unwrap_.mbap()) startDeadline_ = std::max(startDeadline_, now + kGatewayAnswerWait);
  phase_ = Phase::Waiting;
  changed(current_);
}

bool BusEngine::take(std::chrono::milliseconds now) {
  try {
    const Bytes came = link_.ReadAvailable();
    if (unwrap_.mbap()) wire_.insert(wire_.end(), came.begin(), came.end());
    const Bytes more = unwrap_.take(came);
    if (!more.empty()) {
      arrivals_.emplace_back(received_.size(), now);
      received_.insert(received_.end(), more.begin(), more.end());
      lastByteAt_ = now;
      roundBusy_ += lineTime(more.size(), baud_, format_);
    }
  } catch (const std::exception& error) {
    logUnlogged();
    finish(Outcome::LinkFailed, error.what());
    return false;
  }
  return true;
}

std::chrono::milliseconds BusEngine::arrivalOf(std::size_t at) const noexcept {
  std::chrono::milliseconds when = sentAt_;
  for (const auto& [from, time] : arrivals_) {
    if (from > at) break;
    when = time;
  }
  return when;
}

bool BusEngine::mayBeOwnStart(std::size_t at) const noexcept {
  // The answer is the address, 03 and its byte count 48, or the address and 83; the request's
  // echo has 00 as its third byte.
  const std::size_t left = received_.size() - at;
  if (left < 2 || received_[at + 1] == kReadException) return true;
  return received_[at + 1] == kReadFunction && (left < 3 || received_[at + 2] == kReadAllByteCount);
}

std::optional<std::size_t> BusEngine::scan(bool waiting) {
  const int own = waiting ? units_[current_].address : -1;
  while (scanned_ < received_.size()) {
    const std::size_t at = scanned_;
    const std::size_t left = received_.size() - at;
    const std::uint8_t address = received_[at];
    // A frame's first bytes are its address and function; a read answer's third its byte count.
    const bool mayBeRead = left < 2 || received_[at + 1] == kReadFunction;
    if (address == own) {
      if (mayBeOwnStart(at)) return at;
    } else if (isUnitAddress(address) && mayBeRead && (left < 3 || received_[at + 2] == kReadAllByteCount)) {
      // Another unit of the list talks over the read: whatever the read gets now proves nothing.
      if (waiting && indexOf_[address] >= 0) disturbed_ = true;
      if (left < kReadAllAnswerSize) return at;
      if (findReadAllAnswer(received_, address, at, at)) {
        creditLate(address, at);
        scanned_ += kReadAllAnswerSize;
        continue;
      }
    }
    ++scanned_;
  }
  return std::nullopt;
}

void BusEngine::readAnswer(std::chrono::milliseconds now) {
  if (!take(now)) return;
  const BusUnit& unit = units_[current_];
  if (!ownAt_) {
    const auto at = scan(true);
    if (at && received_[*at] == unit.address) {
      ownAt_ = at;
      ownFirstByteAt_ = arrivalOf(*at);
    } else if (at && !startPostponed_) {
      // Another unit's answer holds the line: the asked one may start once it has ended.
      startPostponed_ = true;
      startDeadline_ = std::max(startDeadline_, arrivalOf(*at) + answerTime_ + kAnswerMargin +
                                                    unit.answerWait.value_or(plan_.answerStartWait));
    }
  }
  if (ownAt_) {
    const std::size_t left = received_.size() - *ownAt_;
    // A first byte is judged again once the next ones show what it begins.
    if (!mayBeOwnStart(*ownAt_)) {
      scanned_ = *ownAt_ + 1;
      ownAt_.reset();
      ownFirstByteAt_.reset();
      readAnswer(now);
      return;
    }
    const std::size_t size =
        left >= 2 && received_[*ownAt_ + 1] == kReadException ? kExceptionSize : kReadAllAnswerSize;
    if (left < size && now < *ownFirstByteAt_ + answerTime_ + kAnswerMargin) return;
  } else if (now < startDeadline_) {
    return;
  }
  logUnlogged();
  credit(now);
  phase_ = Phase::Quiet;
  quietUntil_ = now + silence_;
  // Answers held back behind a slow one may follow one another; a line that never falls quiet
  // is not waited on longer than a few answers.
  quietCap_ = now + silence_ + kQuietAnswers * (answerTime_ + kAnswerMargin);
}

void BusEngine::readQuiet(std::chrono::milliseconds now) {
  const std::size_t before = received_.size();
  if (!take(now)) return;
  if (received_.size() > before) quietUntil_ = std::max(quietUntil_, now + silence_);
  // A slow answer that has begun is waited for until it is whole.
  if (const auto at = scan(false)) {
    quietUntil_ = std::max(quietUntil_, arrivalOf(*at) + answerTime_ + kAnswerMargin);
  }
  if (now < std::min(quietUntil_, quietCap_)) return;
  endQuiet();
}

void BusEngine::endQuiet() {
  logUnlogged();
  received_.clear();
  arrivals_.clear();
  scanned_ = 0;
  logged_ = 0;
  phase_ = Phase::Next;
}

void BusEngine::creditLate(int address, std::size_t at) {
  const int index = indexOf_[static_cast<std::size_t>(address)];
  if (index < 0) return;  // a unit the overview does not poll
  if (phase_ == Phase::Waiting && static_cast<std::size_t>(index) != current_) disturbed_ = true;
  if (exchanges_[static_cast<std::size_t>(index)].owed) {
    creditHeldBack(static_cast<std::size_t>(index), at);
    return;
  }
  BusUnit& unit = units_[static_cast<std::size_t>(index)];
  ++unit.lateAnswers;
  if (unit.lastRequestAt) {
    // While this answer was on its way the others' answers could only collide with it or queue
    // behind it: their unanswered exchanges since its request prove nothing.
    for (std::size_t other = 0; other < units_.size(); ++other) {
      if (other == static_cast<std::size_t>(index) || !exchanges_[other].unanswered || exchanges_[other].afterVoid) {
        continue;
      }
      if (exchanges_[other].sentAt <= *unit.lastRequestAt) continue;
      --units_[other].noAnswers;
      voidExchange(other);
    }
  }
  if (unit.state == BusUnitState::Silent || exchanges_[static_cast<std::size_t>(index)].silentFrom) {
    unit.state = BusUnitState::Late;
  }
  exchanges_[static_cast<std::size_t>(index)].silentFrom.reset();
  if (unit.lastRequestAt) {
    // Its next requests wait as long as this answer took, so that it falls into no neighbour's read.
    const auto late = arrivalOf(at) - (*unit.lastRequestAt + requestTime_ + forwardDelay());
    if (late > unit.answerWait.value_or(plan_.answerStartWait)) {
      unit.answerWait = std::min(kHighestAnswerStartWait, late + kAnswerMargin);
    }
  }
  changed(static_cast<std::size_t>(index));
}

void BusEngine::voidExchange(std::size_t index) {
  Exchange& exchange = exchanges_[index];
  BusUnit& unit = units_[index];
  unit.state = exchange.stateBefore;
  unit.silentRun = exchange.silentRunBefore;
  exchange.unanswered = false;
  exchange.owed = true;
  changed(index);
}

void BusEngine::creditHeldBack(std::size_t index, std::size_t at) {
  // Its answer to its last request, late only because another's held the line: its values count,
  // its time says nothing of the unit.
  exchanges_[index].owed = false;
  BusUnit& unit = units_[index];
  ++unit.answers;
  unit.silentRun = 0;
  unit.state = BusUnitState::Online;
  unit.lastAnswerAt = arrivalOf(at + kReadAllAnswerSize - 1);
  unit.responseTime.reset();
  const Bytes frame(received_.begin() + static_cast<std::ptrdiff_t>(at),
                    received_.begin() + static_cast<std::ptrdiff_t>(at + kReadAllAnswerSize));
  unit.values = snapshotFromFrame(frame);
  changed(index);
  if (answerSeen_) answerSeen_(unit);
}

void BusEngine::credit(std::chrono::milliseconds now) {
  BusUnit& unit = units_[current_];
  changed(current_);
  logged_ = received_.size();
  std::optional<Answer> answer;
  std::size_t size = 0;
  if (ownAt_) {
    size = received_[*ownAt_ + 1] == kReadException ? kExceptionSize : kReadAllAnswerSize;
    if (received_.size() - *ownAt_ >= size) answer = classifyAnswer(received_.data() + *ownAt_, size, unit.address);
  }
  const bool voided =
      disturbed_ && !exchanges_[current_].afterVoid && (!answer || answer->kind == AnswerKind::CrcFailed);
  if (!voided && answer &&
      (answer->kind == AnswerKind::ReadAll || answer->kind == AnswerKind::Exception ||
       answer->kind == AnswerKind::CrcFailed)) {
    scanned_ = *ownAt_ + size;
    const Bytes own(received_.begin() + static_cast<std::ptrdiff_t>(*ownAt_),
                    received_.begin() + static_cast<std::ptrdiff_t>(*ownAt_ + size));
    unit.gatewayCode = unwrap_.mbap() ? gatewayException(own, unit.address).value_or(0) : 0;
    if (unit.gatewayCode != 0) {
      // The gateway's word that the unit did not answer it: no answer, known at once, and no late
      // answer of the unit is to come.
      ++unit.noAnswers;
      ++unit.silentRun;
      unit.state = BusUnitState::Silent;
      unit.responseTime.reset();
      if (askedAbsent_) absentSpent_ += now - sentAt_ + silence_;
      return;
    }
    unit.silentRun = 0;
    const auto requestEnd = sentAt_ + requestTime_;
    unit.responseTime = std::max(std::chrono::milliseconds(0), *ownFirstByteAt_ - requestEnd);
    if (answer->kind == AnswerKind::ReadAll) {
      ++unit.answers;
      unit.state = BusUnitState::Online;
      unit.lastAnswerAt = now;
      unit.responses.add(*unit.responseTime);
      // Its answer came within the plan's wait again: the longer one it was given is not needed.
      if (*unit.responseTime <= forwardDelay() + plan_.answerStartWait) unit.answerWait.reset();
      const Bytes frame(received_.begin() + static_cast<std::ptrdiff_t>(*ownAt_),
                        received_.begin() + static_cast<std::ptrdiff_t>(*ownAt_ + size));
      unit.values = snapshotFromFrame(frame);
      if (answerSeen_) answerSeen_(unit);
    } else if (answer->kind == AnswerKind::Exception) {
      ++unit.exceptions;
      unit.exceptionCode = answer->exceptionCode;
      unit.state = BusUnitState::Exception;
    } else {
      // This unit's answer, whole, with a check that does not match: the unit is there, the line is not clean.
      ++unit.crcFailures;
      unit.state = BusUnitState::CrcFailed;
    }
    return;
  }
  // What began as its answer and did not end in time is judged again in the quiet that follows:
  // a slow answer that ends there is this unit's late answer.
  if (ownAt_) scanned_ = *ownAt_;
  if (askedAbsent_) absentSpent_ += now - sentAt_ + silence_;
  if (voided) {
    // Another unit's answer came over it: asked again, and its own answer, if it follows, is its answer.
    voidExchange(current_);
    return;
  }
  ++unit.noAnswers;
  ++unit.silentRun;
  exchanges_[current_].unanswered = true;
  if (serverLink_ && unit.state != BusUnitState::Silent) {
    exchanges_[current_].silentFrom = sentAt_ + requestTime_ + kNetworkAnswerTimeout;
    return;
  }
  unit.state = BusUnitState::Silent;
}

void BusEngine::abort() {
  if (!running_) return;
  logUnlogged();
  received_.clear();
  finish(Outcome::Stopped);
}

void BusEngine::logUnlogged() {
  // Through a gateway the log shows the frames as they came, MBAP header included.
  if (unwrap_.mbap()) {
    logReceived(wire_);
    wire_.clear();
    logged_ = received_.size();
    return;
  }
  if (received_.size() > logged_)
    logReceived(Bytes(received_.begin() + static_cast<std::ptrdiff_t>(logged_), received_.end()));
  logged_ = received_.size();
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
  for (std::size_t index = 0; index < units_.size(); ++index) changed(index);
  try {
    if (link_.IsOpen()) link_.ClosePort();
  } catch (const std::exception&) {
    // Closing a port that failed can fail as well; it is closed all the same.
  }
  restoreLine(link_, savedSettings_);
}

}  // namespace kqt
