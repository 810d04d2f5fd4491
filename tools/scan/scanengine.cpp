/*
 * Searches a serial line or network link for units by asking one address after another under each
 * rate and format. start() turns the plan into steps_, and the caller then drives the scan through
 * tick(), passing in the time. A probe goes from sendProbe() to readAnswer() to endProbe(), and
 * advance() moves probe_ to the next step. What is known of a rate and format together lies in
 * combinations_, which also serves to spot a gateway that answers for every address. Normal ends,
 * stops and failures all go through finish(), which closes the port and restores the saved line
 * settings.
 */
#include "tools/scan/scanengine.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "link/logtags.h"
#include "link/netaddress.h"
#include "link/openfailure.h"
#include "protocol/frames.h"
#include "protocol/hextext.h"
#include "protocol/answer.h"

namespace kqt {
namespace {

// Runs the rate's text through the port settings' own parser and reads the baud value back; the
// empty name and the 8N1 are mere fillers.
std::uint32_t rateValue(const std::string& rateText) {
  PortSettings settings;
  applyPortTexts(settings, "", rateText, "8N1");
  return settings.BaudValue();
}

std::string joined(const std::vector<int>& addresses) {
  std::string text;
  for (int address : addresses) text += (text.empty() ? "" : "、") + std::to_string(address);
  return text;
}

}  // namespace

ScanEngine::ScanEngine(SerialLink& link, Clock& clock, LogLine log)
    : link_(link), clock_(clock), log_(std::move(log)) {}

void ScanEngine::start(ScanPlan plan, std::chrono::milliseconds now) {
  plan_ = std::move(plan);
  // Taken before the first probe changes the line, because finish() puts these settings back
  // however the scan ends.
  savedSettings_ = savedLine(link_);
  running_ = true;
  stopRequested_ = operatorStopped_ = false;
  outcome_ = Outcome::Completed;
  failure_.clear();
  found_.clear();
  notices_.clear();
  phase_ = Phase::Next;
  probe_ = ended_ = retries_ = 0;
  // No combination has this index, so the first sendProbe() opens the port for its own rate and
  // format, closing it first if it was already open.
  openCombination_ = static_cast<std::size_t>(-1);
  received_.clear();
  arrivals_.clear();
  dropped_ = searched_ = 0;
  sentAt_ = deadline_ = quietUntil_ = now;
  wire_.clear();
  unwrap_.clear();
  carried_.clear();
  missed_.reset();
  const std::optional<NetAddress> address = parseNetAddress(plan_.portName);
  network_ = address.has_value();
  gateway_ = address && address->kind == NetKind::MbTcp;
  if (address) {
    // Over a network address just the first rate and format stay, so the sweep passes over the
    // addresses once.
    if (plan_.rates.size() > 1) plan_.rates.resize(1);
    if (plan_.formats.size() > 1) plan_.formats.resize(1);
    std::string note = kNetworkScanNote;
    if (address->kind == NetKind::MbTcp && plan_.sendModeFrame) {
      // A gateway carries Modbus frames only: nothing to wait for after a frame it drops.
      plan_.sendModeFrame = false;
      note += "；经Modbus TCP网关不发送工作模式帧";
    }
    log_(clock_.dateTimeText() + " 查找设备：" + note);
    if (!gateway_) logNetworkWait();
  }
  buildSteps();
  if (steps_.empty()) finish(Outcome::Completed);
}

// Lays out the order of the probes: address 1 under every combination first if the plan wants it,
// then the addresses combination by combination. With addresses 1 to 3 and two combinations this
// gives 1 and 1, then 2 and 3 under the first, then 2 and 3 under the second. An empty range
// leaves no steps, and start() then finishes at once.
void ScanEngine::buildSteps() {
  steps_.clear();
  const std::size_t combinations = combinationCount();
  combinations_.assign(combinations, Combination{});
  if (addressCount() == 0) return;
  const bool factory = plan_.factoryFirst && plan_.firstAddress <= 1 && 1 <= plan_.lastAddress;
  if (factory) {
    for (std::size_t c = 0; c < combinations; ++c) steps_.push_back({1, c, false, true});
  }
  for (std::size_t c = 0; c < combinations; ++c) {
    for (int address = plan_.firstAddress; address <= plan_.lastAddress; ++address) {
      if (!(factory && address == 1)) steps_.push_back({address, c});
    }
    // Counts the factory probe too: with addresses 1 to 3 it is one factory step and two sweep
    // steps, or three sweep steps without it. advance() counts this down to know when a
    // combination is done.
    combinations_[c].stepsLeft = addressCount();
  }
}

std::size_t ScanEngine::combinationCount() const noexcept { return plan_.rates.size() * plan_.formats.size(); }

std::size_t ScanEngine::addressCount() const noexcept {
  if (plan_.lastAddress < plan_.firstAddress) return 0;
  return static_cast<std::size_t>(plan_.lastAddress - plan_.firstAddress + 1);
}

std::size_t ScanEngine::combination(std::size_t probe) const noexcept { return steps_[probe].combination; }

int ScanEngine::addressOf(std::size_t probe) const noexcept { return steps_[probe].address; }

// Combinations run through all formats of one rate before the next rate. With two formats,
// combination 3 is rate 3 / 2 = 1 and format 3 % 2 = 1, both counted from 0.
const std::string& ScanEngine::rateOfCombination(std::size_t combination) const noexcept {
  return plan_.rates[combination / plan_.formats.size()];
}

const std::string& ScanEngine::formatOfCombination(std::size_t combination) const noexcept {
  return plan_.formats[combination % plan_.formats.size()];
}

const std::string& ScanEngine::rateOf(std::size_t probe) const noexcept {
  return rateOfCombination(combination(probe));
}

const std::string& ScanEngine::formatOf(std::size_t probe) const noexcept {
  return formatOfCombination(combination(probe));
}

std::chrono::milliseconds ScanEngine::waitOf(std::size_t probe) const noexcept {
  return emptyWaitOf(combination(probe));
}

std::chrono::milliseconds ScanEngine::emptyWaitOf(std::size_t combination) const noexcept {
  const auto wait = emptyProbeWait(rateValue(rateOfCombination(combination)), formatOfCombination(combination),
                                   plan_.answerStartWait);
  // Behind a gateway the wait is at least kGatewayAnswerWait, so that its own word about an absent
  // unit can still arrive within the probe.
  return gateway_ ? std::max(wait, kGatewayAnswerWait) : wait;
}

void ScanEngine::logNetworkWait() {
  const std::string wait = "应答等待 " + std::to_string(plan_.answerStartWait.count()) + " ms";
  const std::string timeout = "网络应答超时 " + std::to_string(kNetworkAnswerTimeout.count()) + " ms";
  // A slow link's round trip is part of every answer's wait: a shorter wait misses units.
  log_(clock_.dateTimeText() + " 查找设备：" +
       (plan_.answerStartWait >= kNetworkAnswerTimeout
            ? wait + "：网络连接的往返时间计入应答等待（" + timeout + "）"
            : wait + " 短于" + timeout + "：往返较慢的链路上应答会晚到，设备可能被漏掉"));
}

// Goes on through phases that are already over, but sends at most one request or mode frame per
// call. A stop request cuts a pause short, while a probe under way still runs to its answer or
// deadline, so the stop takes effect between probes.
void ScanEngine::tick(std::chrono::milliseconds now) {
  while (running_) {
    switch (phase_) {
      case Phase::Waiting:
        readAnswer(now);
        if (phase_ == Phase::Waiting) return;
        continue;
      case Phase::ModePause:
      case Phase::Quiet:
        if (now < quietUntil_ && !stopRequested_) return;
        phase_ = Phase::Next;
        continue;
      case Phase::Draining: drain(now); return;
      case Phase::Next: break;
    }
    const std::size_t total = steps_.size();
    if (stopRequested_) {
      finish(Outcome::Stopped);
    } else if (probe_ >= total && drainsAtEnd()) {
      // Reckoned from the last request, not from now: the time already spent waiting for its
      // answer counts towards the longer network wait.
      drainUntil_ = sentAt_ + emptyProbeWait(rateValue(rateOf(total - 1)), formatOf(total - 1), kNetworkAnswerTimeout);
      phase_ = Phase::Draining;
      drain(now);
    } else if (probe_ >= total) {
      finish(Outcome::Completed);
    } else {
      sendProbe(now);
    }
    return;  // an answer cannot have come within the same tick
  }
}

void ScanEngine::openFor(std::size_t probe) {
  if (link_.IsOpen()) link_.ClosePort();
  applyOpenTexts(link_, plan_.portName, rateOf(probe), formatOf(probe));
  link_.OpenPort();
  // Has to follow the opening, since the framing is read from the open link; it also drops a
  // half-received MBAP frame of the previous connection.
  unwrap_.follow(link_);
  wire_.clear();
  openCombination_ = combination(probe);
}

void ScanEngine::sendProbe(std::chrono::milliseconds now) {
  // The port stays open from one address to the next and is opened anew when the combination
  // changes or the link has closed in the meantime.
  if (openCombination_ != combination(probe_) || !link_.IsOpen()) {
    try {
      openFor(probe_);
    } catch (const std::exception& error) {
      finish(Outcome::OpenFailed, openFailureReason(error));
      return;
    }
    if (!link_.IsOpen()) {
      finish(Outcome::OpenFailed, plan_.portName);
      return;
    }
  }
  try {
    // What came after the last probe's time ran out is logged; it may begin a late answer.
    const Bytes late = take(link_.ReadAvailable());
    const std::size_t kept = std::min(late.size(), kProbeByteBound);
    logReceived(Bytes(late.begin(), late.begin() + static_cast<long>(kept)), late.size() - kept);
    // Over a network link they may be the answer of any unit asked before.
    if (((missed_ && missed_->combination == combination(probe_)) || network_) && kept > 0) {
      // carriedAt_ is the time of the first carried piece. Reading again after a mode pause adds
      // to carried_ without moving it.
      if (carried_.empty()) carriedAt_ = now;
      const std::size_t room = kProbeByteBound - std::min(kProbeByteBound, carried_.size());
      carried_.insert(carried_.end(), late.begin(), late.begin() + static_cast<long>(std::min(room, kept)));
    }
    Combination& current = combinations_[combination(probe_)];
    const std::uint32_t baud = rateValue(rateOf(probe_));
    // Goes out once per combination, before its first probe. The call returns without moving
    // probe_, so the same step is sent after the pause, and tryAgain grants that probe a second
    // request if it goes unanswered.
    if (plan_.sendModeFrame && !current.modeSent) {
      current.modeSent = true;
      current.tryAgain = true;
      current.modeSentAt = now;
      const Bytes& frame = WorkingModeFrame(0);
      link_.WriteBytes(frame);
      log_(clock_.dateTimeText() + kSendTag + BytesToHexText(frame));
      // A factory probe follows after the short settling time, as the other rates' factory probes
      // can use the rest of the wait; a sweep probe sits out the full wait.
      const auto wait = steps_[probe_].factory ? kModeSwitchSettle : plan_.modeFrameWait;
      quietUntil_ = now + modeFramePause(baud, formatOf(probe_), wait);
      phase_ = Phase::ModePause;
      return;
    }
    // A unit that was in data-centre mode is given the whole wait before the sweep asks it.
    const auto ready = current.modeSentAt + modeFramePause(baud, formatOf(probe_), plan_.modeFrameWait);
    if (plan_.sendModeFrame && !steps_[probe_].factory && now < ready) {
      quietUntil_ = ready;
      phase_ = Phase::ModePause;
      return;
    }
    request_ = BuildReadAllRequest(addressOf(probe_));
    link_.WriteBytes(request_);
    log_(clock_.dateTimeText() + kSendTag + BytesToHexText(writtenBytes(link_, request_)));
  } catch (const std::exception& error) {
    finish(Outcome::LinkFailed, error.what());
    return;
  }
  received_.clear();
  arrivals_.clear();
  dropped_ = searched_ = 0;
  answerBegun_ = echoed_ = false;
  sentAt_ = now;
  deadline_ = now + waitOf(probe_);
  phase_ = Phase::Waiting;
}

// Adds what came to received_, tells an echo from an answer, and ends the probe on a found answer,
// a gateway refusal or the deadline. Bytes beyond kProbeByteBound are counted in dropped_ but not
// kept, so a line that never falls silent cannot make the buffer grow without end.
void ScanEngine::readAnswer(std::chrono::milliseconds now) {
  try {
    const Bytes more = take(link_.ReadAvailable());
    // Cannot wrap around: received_ grows only in this method, and by no more than this room.
    const std::size_t room = kProbeByteBound - received_.size();
    const std::size_t kept = std::min(room, more.size());
    // Each entry pairs the offset of a piece's first byte with the time it was read, which lets
    // arrivalOf() date an answer that begins in a later piece.
    if (kept > 0) arrivals_.emplace_back(received_.size(), now);
    received_.insert(received_.end(), more.begin(), more.begin() + static_cast<long>(kept));
    dropped_ += more.size() - kept;
  } catch (const std::exception& error) {
    logReceived(received_, dropped_);
    finish(Outcome::LinkFailed, error.what());
    return;
  }
  // The request coming back is no answer: an echo gives the unit behind it no more time.
  const std::size_t echoFit = std::min(received_.size(), request_.size());
  // Compares as much as both sides have. With nothing received this is true as well, which is why
  // stillPartOfEcho asks for received bytes separately.
  const bool likeEcho = std::equal(received_.begin(), received_.begin() + static_cast<long>(echoFit), request_.begin());
  if (likeEcho && received_.size() >= request_.size()) echoed_ = true;
  const bool partOfEcho = likeEcho && !echoed_;
  // Offset from which bytes count as an answer. If the request is 8 bytes, a full echo gives 8, so
  // a ninth byte begins the answer; 5 bytes that match so far give 5, so nothing has begun; bytes
  // that differ give 0.
  const std::size_t answerFrom = echoed_ ? request_.size() : partOfEcho ? received_.size() : 0;
  // An answer starts with the request's address and function too: bytes that could still be an
  // echo are an answer once the echo would have been whole, at the latest when the wait ends.
  const bool stillPartOfEcho = partOfEcho && !received_.empty() && now >= deadline_;
  if (!answerBegun_ && (received_.size() > answerFrom || stillPartOfEcho)) {
    // Something answers: give it its whole time on the line.
    answerBegun_ = true;
    // Bytes that were held to be an echo until the deadline get their time from when the first of
    // them arrived, not from now. Since answerBegun_ is set, the deadline is extended once per
    // probe at most.
    const std::chrono::milliseconds from = stillPartOfEcho ? arrivals_.front().second : now;
    deadline_ = std::max(deadline_, from + answerRestWait(rateValue(rateOf(probe_)), formatOf(probe_)));
  }
  const std::optional<std::size_t> answerAt = findReadAllAnswer(received_, addressOf(probe_), searched_);
  // Starts with a full answer's length behind them have been tried; the tail may still be the
  // beginning of one. For an answer of 53 bytes and 60 received, starts 0 to 7 are done and the
  // next search begins at 8.
  searched_ = received_.size() >= kProbeAnswerSize ? received_.size() - kProbeAnswerSize + 1 : 0;
  // A gateway's word that the unit is absent ends the probe at once.
  if (!answerAt && now < deadline_ && !gatewayRefusal()) return;
  endProbe(answerAt, now);
}

// Closes the books on one probe: logs the bytes, looks for late answers of other units, then
// either records the answer or notes the miss. advance() comes last, because it judges the
// controls and closes the combination from what was recorded here.
void ScanEngine::endProbe(std::optional<std::size_t> answerAt, std::chrono::milliseconds now) {
  logReceived(received_, dropped_);
  ++ended_;
  const std::size_t current = combination(probe_);
  Combination& state = combinations_[current];
  const bool firstTry = state.tryAgain;
  state.tryAgain = false;
  if (echoed_) noteEcho();
  // Runs before noteLateAnswers(), so that a unit credited here is already in found_ and gets no
  // notice as well. Both need the old missed_ and carried_, which are replaced or cleared further
  // down.
  const bool lateAnswer = creditLateAnswer();
  const bool otherLate = noteLateAnswers();
  carried_.clear();
  const std::uint32_t baud = rateValue(rateOf(probe_));
  // sentAt_ is when the request was handed over; adding its time on the line gives the moment a
  // unit could have begun to answer. Response times are measured from here.
  const auto requestEnd =
      std::chrono::microseconds(sentAt_) + lineTime(request_.size(), baud, characterFormat(formatOf(probe_)));
  if (!answerAt) {
    const std::size_t echo = echoed_ ? request_.size() : 0;
    // A whole frame that is no answer to the probe says what it is; anything else is noise.
    const Answer judged =
        classifyAnswer(Bytes(received_.begin() + static_cast<long>(echo), received_.end()), addressOf(probe_));
    const std::string note = answerNote(judged);
    if (!note.empty() && !lateAnswer && !otherLate) log_(clock_.dateTimeText() + " 查找设备：" + note);
    // Dropped bytes count as stray as well, the echo does not. Bytes explained by a note or by a
    // late answer stay out, so closeCombination() reports only what could not be read.
    if (note.empty() && !lateAnswer && !otherLate) state.strayBytes += received_.size() + dropped_ - echo;
    // Replaces any earlier miss: creditLateAnswer() can credit only the unit missed last.
    missed_ = Missed{addressOf(probe_), current, requestEnd};
    if (const std::optional<std::uint8_t> refused = gatewayRefusal()) {
      // The gateway has answered for the unit: no late answer of it is to come.
      missed_.reset();
      const bool noted = std::any_of(notices_.begin(), notices_.end(), [](const ScanNotice& notice) {
        return notice.kind == ScanNotice::Kind::GatewayPath;
      });
      if (*refused == kGatewayPathUnavailable && !noted) {
        notices_.push_back({ScanNotice::Kind::GatewayPath, rateOf(probe_), formatOf(probe_), 0});
        log_(clock_.dateTimeText() + " 查找设备：" + kGatewayPathScanNote);
      }
    }
    received_.clear();
    dropped_ = searched_ = 0;
    phase_ = Phase::Next;  // the line has been quiet for the whole wait
    if (firstTry && !stopRequested_) {
      // A unit still switching after the mode frame gets a second request once the wait is over:
      // the factory address after the other rates' factory probes, any other at once.
      if (!steps_[probe_].factory) {
        ++retries_;
        return;
      }
      // Second tries line up behind the factory probes in the order of their misses. With two
      // combinations whose first probes both fail, the steps become factory 0, factory 1, again 0,
      // again 1, then the sweep. The inserted step raises stepsLeft, as advance() will count it
      // down.
      std::size_t at = probe_ + 1;
      while (at < steps_.size() && (steps_[at].factory || steps_[at].again)) ++at;
      steps_.insert(steps_.begin() + static_cast<long>(at), Step{1, current, false, false, true});
      ++state.stepsLeft;
    }
    advance();
    return;
  }
  const auto responseTime = std::chrono::round<std::chrono::milliseconds>(arrivalOf(*answerAt) - requestEnd);
  recordAnswer(addressOf(probe_), received_, *answerAt, responseTime, steps_[probe_].control);
  received_.clear();
  dropped_ = searched_ = 0;
  // The stop takes the same road as a requested one on the next tick; operatorStopped_ is left
  // alone here, which tells the two apart.
  if (plan_.stopAtFirst) stopRequested_ = true;
  quietUntil_ = now + interFrameSilence(baud, characterFormat(formatOf(probe_)));
  // A gateway keeps its line's gap itself: the next request may go at once.
  phase_ = unwrap_.mbap() ? Phase::Next : Phase::Quiet;
  advance();
}

// Dates the byte at an offset by the last piece that starts at or before it. With pieces at
// offsets 0 (100 ms) and 20 (140 ms), byte 19 gives 100 ms and byte 25 gives 140 ms. Without any
// piece it falls back to sentAt_.
std::chrono::milliseconds ScanEngine::arrivalOf(std::size_t offset) const noexcept {
  // A byte came with the piece that holds it.
  std::chrono::milliseconds at = arrivals_.empty() ? sentAt_ : arrivals_.front().second;
  for (const auto& [start, time] : arrivals_) {
    if (start <= offset) at = time;
  }
  return at;
}

void ScanEngine::recordAnswer(int address, const Bytes& bytes, std::size_t at, std::chrono::milliseconds responseTime,
                              bool control) {
  const std::size_t current = combination(probe_);
  // Has to be in found_ before judgeAlike(), which may take it out again in favour of a single
  // gateway entry. A time below zero, possible because the request's end is calculated, is listed
  // as 0.
  found_.push_back({address, rateOf(probe_), formatOf(probe_), std::max(std::chrono::milliseconds(0), responseTime)});
  // Values, inputs and relays: the 48 data bytes between the header and the CRC.
  const auto data = bytes.begin() + static_cast<long>(at) + 3;
  // The address is kept apart from the data, so answers of different addresses can compare equal.
  combinations_[current].answers.push_back({address, Bytes(data, data + kReadAllByteCount), control});
  judgeAlike(current);
}

// Holds the end back for a network link that is no Modbus TCP gateway, if a probe has ended and
// the plan's wait was shorter than the network timeout.
bool ScanEngine::drainsAtEnd() const noexcept {
  return network_ && !gateway_ && ended_ > 0 && plan_.answerStartWait < kNetworkAnswerTimeout;
}

// Gathers late bytes in carried_ until drainUntil_ and judges them once, at the end. A stop during
// this time finishes without judging them.
void ScanEngine::drain(std::chrono::milliseconds now) {
  if (stopRequested_) {
    finish(Outcome::Stopped);
    return;
  }
  try {
    const Bytes more = take(link_.ReadAvailable());
    const std::size_t kept = std::min(more.size(), kProbeByteBound - std::min(kProbeByteBound, carried_.size()));
    logReceived(Bytes(more.begin(), more.begin() + static_cast<long>(kept)), more.size() - kept);
    if (kept > 0 && carried_.empty()) carriedAt_ = now;
    carried_.insert(carried_.end(), more.begin(), more.begin() + static_cast<long>(kept));
  } catch (const std::exception& error) {
    finish(Outcome::LinkFailed, error.what());
    return;
  }
  // The helpers below read the combination and address through probe_, which stands past the last
  // step by now; it is set back for them and then restored. With received_ and arrivals_ empty,
  // they look at carried_ alone.
  if (now < drainUntil_) return;
  // What came after the last probe is judged as a next probe would judge it.
  probe_ = steps_.size() - 1;
  received_.clear();
  arrivals_.clear();
  static_cast<void>(creditLateAnswer(true));
  static_cast<void>(noteLateAnswers());
  carried_.clear();
  probe_ = steps_.size();
  finish(Outcome::Completed);
}

// Looks for the answer of the unit missed last, if it was asked under the same combination. When
// the current probe asks that same address again, the answer belongs to the current probe; at the
// end no such probe is left, so atEnd lifts this bar.
bool ScanEngine::creditLateAnswer(bool atEnd) {
  if (!missed_ || missed_->combination != combination(probe_) || (missed_->address == addressOf(probe_) && !atEnd)) {
    return false;
  }
  const Missed missed = *missed_;
  // Searched as one run of bytes, because a late answer may begin before the current request was
  // sent and end after it.
  Bytes since = carried_;
  since.insert(since.end(), received_.begin(), received_.end());
  const std::optional<std::size_t> at = findReadAllAnswer(since, missed.address);
  if (!at) return false;
  missed_.reset();
  // Turns the joint offset back into one of received_: with 10 carried bytes, an answer at 14 is
  // at 4 there. An answer that starts among the carried bytes takes the time of their first piece.
  const std::chrono::milliseconds firstByteAt = *at < carried_.size() ? carriedAt_ : arrivalOf(*at - carried_.size());
  const auto late = std::chrono::round<std::chrono::milliseconds>(firstByteAt - missed.requestEnd);
  log_(clock_.dateTimeText() + " 查找设备：地址 " + std::to_string(missed.address) + " 的应答在请求发完 " +
       std::to_string(late.count()) + " ms 后才开始，晚于应答等待，仍记为找到；请加大应答等待");
  recordAnswer(missed.address, since, *at, late, false);
  return true;
}

// Finds whole answers of addresses other than the one asked, even outside the plan's range. It
// returns true for units already listed too, so that endProbe() does not count their bytes as
// stray.
bool ScanEngine::noteLateAnswers() {
  if (!network_) return false;
  Bytes since = carried_;
  since.insert(since.end(), received_.begin(), received_.end());
  const std::size_t current = combination(probe_);
  const int asked = addressOf(probe_);
  bool seen = false;
  for (std::size_t at = 0; at + kProbeAnswerSize <= since.size(); ++at) {
    const int address = since[at];
    if (address < kLowestScanAddress || address > kHighestScanAddress || address == asked ||
        findReadAllAnswer(since, address, at, at) != at) {
      continue;
    }
    seen = true;
    // Together with the loop's own step this jumps past the whole answer, so its data bytes are
    // not tried as the start of another.
    at += kProbeAnswerSize - 1;
    const bool known =
        std::any_of(found_.begin(), found_.end(),
                    [&](const ScanFound& unit) {
                      return unit.address == address && unit.rate == rateOf(probe_) && unit.format == formatOf(probe_);
                    }) ||
        std::any_of(notices_.begin(), notices_.end(), [&](const ScanNotice& notice) {
          return notice.kind == ScanNotice::Kind::LateAnswer && notice.address == address;
        });
    if (known) continue;
    notices_.push_back(
        {ScanNotice::Kind::LateAnswer, rateOfCombination(current), formatOfCombination(current), 0, address});
    log_(clock_.dateTimeText() + " 查找设备：地址 " + std::to_string(address) + " 的应答在询问地址 " +
         std::to_string(asked) + " 时才到，晚于应答等待：无法判定地址 " + std::to_string(address) +
         " 是否有设备（也可能是同一服务器上其他主站的应答）；请加大应答等待");
  }
  return seen;
}

// Suspects a gateway when two addresses under one combination answer with the same data, and has
// control addresses asked next to decide it. Controls are placed once per combination; their
// answers are left to judgeControls().
void ScanEngine::judgeAlike(std::size_t current) {
  Combination& state = combinations_[current];
  const Answered& last = state.answers.back();
  if (last.control || state.gateway) return;
  const auto alike = std::count_if(state.answers.begin(), state.answers.end(),
                                   [&](const Answered& answer) { return answer.data == last.data; });
  if (alike >= 2 && !state.controlsPlaced) {
    state.controlsPlaced = true;
    state.alike = last.data;
    placeControls(current);
  }
  // Too few addresses for controls: every one of them answering alike is the only evidence.
  if (state.controlsLeft == 0 && addressCount() >= static_cast<std::size_t>(kAllAlikeForGateway) &&
      static_cast<std::size_t>(alike) == addressCount()) {
    markGateway(current, last.data);
  }
}

// Moves a few remaining addresses of this combination to the front of the queue. With too few
// candidates it changes nothing, controlsLeft stays 0 and judgeAlike() falls back on all addresses
// answering alike.
void ScanEngine::placeControls(std::size_t current) {
  std::vector<std::size_t> candidates;
  for (std::size_t probe = probe_ + 1; probe < steps_.size(); ++probe) {
    if (combination(probe) == current) candidates.push_back(probe);
  }
  if (candidates.size() < static_cast<std::size_t>(kControlsForGateway)) return;
  // The far end of the plan and two places between: no numbered bus holds all three.
  std::vector<std::size_t> picks;
  const std::size_t last = candidates.size() - 1;
  // With 9 candidates last is 8, giving indexes 8, 5 and 2. In short lists two shares can fall on
  // the same index, which is taken once.
  for (std::size_t share : {last, last * 2 / 3, last / 3}) {
    if (std::find(picks.begin(), picks.end(), candidates[share]) == picks.end()) picks.push_back(candidates[share]);
  }
  // Steps up to and including probe_ keep their places, since probe_ is an index into this list;
  // the picks come next and the rest follow in their old order.
  std::vector<Step> reordered(steps_.begin(), steps_.begin() + static_cast<long>(probe_ + 1));
  for (std::size_t pick : picks) {
    reordered.push_back(steps_[pick]);
    reordered.back().control = true;
  }
  for (std::size_t probe = probe_ + 1; probe < steps_.size(); ++probe) {
    if (std::find(picks.begin(), picks.end(), probe) == picks.end()) reordered.push_back(steps_[probe]);
  }
  steps_ = std::move(reordered);
  combinations_[current].controlsLeft = static_cast<int>(picks.size());
}

// Called when the last control probe has ended. Enough controls with the suspected data make it a
// gateway; otherwise the units already in found_ simply stay there.
void ScanEngine::judgeControls(std::size_t current) {
  Combination& state = combinations_[current];
  std::vector<int> alike;
  std::vector<int> controls;
  for (const Answered& answer : state.answers) {
    if (answer.data == state.alike && !answer.control) alike.push_back(answer.address);
    if (answer.data == state.alike && answer.control) controls.push_back(answer.address);
  }
  if (controls.size() >= static_cast<std::size_t>(kControlsForGateway)) {
    markGateway(current, state.alike);
    return;
  }
  log_(clock_.dateTimeText() + " 查找设备：" + rateOfCombination(current) + " " + formatOfCombination(current) +
       " 下地址 " + joined(alike) + " 的应答相同，相距较远的对照地址没有同样应答，按各自的设备列出");
}

// Replaces the alike units of this combination with one entry of address 0, leaving units with
// different data listed. `data` may refer into this combination's own state, so neither answers
// nor alike may be changed while it is in use.
void ScanEngine::markGateway(std::size_t current, const Bytes& data) {
  Combination& state = combinations_[current];
  const std::string& rate = rateOfCombination(current);
  const std::string& format = formatOfCombination(current);
  std::vector<int> alike;
  for (const Answered& answer : state.answers) {
    if (answer.data == data) alike.push_back(answer.address);
  }
  found_.erase(std::remove_if(found_.begin(), found_.end(),
                              [&](const ScanFound& unit) {
                                return unit.rate == rate && unit.format == format &&
                                       std::find(alike.begin(), alike.end(), unit.address) != alike.end();
                              }),
               found_.end());
  found_.push_back({0, rate, format, std::chrono::milliseconds(0), true});
  // Closed here so that closeCombination() adds no notice, while the gateway flag makes advance()
  // skip the remaining steps.
  state.gateway = state.closed = true;
  state.stepsLeft = 0;
  log_(clock_.dateTimeText() + " 查找设备：" + rate + " " + format + " 下地址 " + joined(alike) + " 的应答完全相同，" +
       kGatewayNote + "，跳过其余地址");
}

void ScanEngine::noteEcho() {
  // One notice serves the whole scan, whatever the number of rates or addresses that echo.
  const bool noted = std::any_of(notices_.begin(), notices_.end(),
                                 [](const ScanNotice& notice) { return notice.kind == ScanNotice::Kind::Echo; });
  if (noted) return;
  notices_.push_back({ScanNotice::Kind::Echo, rateOf(probe_), formatOf(probe_), request_.size()});
  log_(clock_.dateTimeText() + " 查找设备：请求原样返回，" + kEchoNote + "；回显之后的应答照常查找");
}

// Takes effect once per combination, so advance() and finish() may both call it. A notice follows
// only where stray bytes came and no unit answered.
void ScanEngine::closeCombination(std::size_t current) {
  Combination& state = combinations_[current];
  if (state.closed) return;
  state.closed = true;
  if (!state.answers.empty() || state.strayBytes == 0) return;
  const std::string& rate = rateOfCombination(current);
  const std::string& format = formatOfCombination(current);
  notices_.push_back({ScanNotice::Kind::Undecodable, rate, format, state.strayBytes});
  log_(clock_.dateTimeText() + " 查找设备：" + rate + " " + format + " 下收到 " + std::to_string(state.strayBytes) +
       " 字节，" + kUndecodableNote);
}

// Counts the finished step, then moves on. The controls are judged before the combination is
// closed, so that a gateway verdict comes first. The test for zero matters because markGateway()
// may already have set stepsLeft to 0 during this same probe.
void ScanEngine::advance() {
  const Step& step = steps_[probe_];
  Combination& state = combinations_[step.combination];
  if (state.stepsLeft > 0) --state.stepsLeft;
  if (step.control && state.controlsLeft > 0 && --state.controlsLeft == 0) judgeControls(step.combination);
  if (state.stepsLeft == 0) closeCombination(step.combination);
  ++probe_;
  while (probe_ < steps_.size() && combinations_[combination(probe_)].gateway) ++probe_;
}

// Ends the scan at once instead of at the next tick: bytes of the probe under way are logged, but
// not searched for an answer.
void ScanEngine::abort() {
  if (!running_) return;
  operatorStopped_ = true;
  logReceived(received_, dropped_);
  received_.clear();
  finish(Outcome::Stopped);
}

Bytes ScanEngine::take(const Bytes& came) {
  if (unwrap_.mbap()) {
    // wire_ keeps the raw bytes for the log, up to twice the probe bound; the unwrapping below
    // still gets everything that came.
    const std::size_t kept = std::min(came.size(), 2 * kProbeByteBound - std::min(wire_.size(), 2 * kProbeByteBound));
    wire_.insert(wire_.end(), came.begin(), came.begin() + static_cast<long>(kept));
  }
  return unwrap_.take(came);
}

std::optional<std::uint8_t> ScanEngine::gatewayRefusal() const noexcept {
  if (!unwrap_.mbap() || received_.size() < kExceptionSize) return std::nullopt;
  // Looks at the last bytes received, so a refusal is recognised even when other bytes came before
  // it in the same probe.
  return gatewayException(Bytes(received_.end() - static_cast<long>(kExceptionSize), received_.end()),
                          addressOf(probe_));
}

void ScanEngine::logReceived(const Bytes& data, std::size_t dropped) {
  // Through a gateway the log shows the frames as they came, MBAP header included.
  const Bytes& shown = unwrap_.mbap() ? wire_ : data;
  if (!shown.empty()) log_(clock_.dateTimeText() + kReceiveTag + BytesToHexText(shown));
  // Cleared after each log line, so raw bytes appear in the log once.
  wire_.clear();
  if (dropped > 0) {
    log_(clock_.dateTimeText() + " 查找设备：一次探测最多收 " + std::to_string(kProbeByteBound) + " 字节，丢弃其后的 " +
         std::to_string(dropped) + " 字节");
  }
}

// The single way out of a scan. Notices for unfinished combinations are made while the plan and
// counts still stand; then the port is closed before its saved settings are put back, which
// happens even if closing throws.
void ScanEngine::finish(Outcome outcome, std::string failure) {
  running_ = false;
  outcome_ = outcome;
  failure_ = std::move(failure);
  phase_ = Phase::Next;
  // A scan that ends early says what it saw of the rates and formats it had begun.
  for (std::size_t c = 0; c < combinations_.size(); ++c) {
    // stepsLeft starts at addressCount(), so a lower value means a probe has ended there; modeSent
    // covers a combination that got no further than its mode frame.
    if (combinations_[c].modeSent || combinations_[c].stepsLeft < addressCount()) closeCombination(c);
  }
  try {
    if (link_.IsOpen()) link_.ClosePort();
  } catch (const std::exception&) {
    // Closing a port that failed can fail as well; it is closed all the same.
  }
  restoreLine(link_, savedSettings_);
}

ScanProgress ScanEngine::progress(std::chrono::milliseconds now) const {
  ScanProgress progress;
  // The total can grow during the scan, through repeated requests in retries_ and through second
  // tries inserted into steps_.
  progress.total = steps_.size() + retries_;
  progress.done = ended_;
  if (steps_.empty()) return progress;
  // probe_ stands one past the end once all steps are done; the last step is shown then.
  const std::size_t current = std::min(probe_, steps_.size() - 1);
  progress.rate = rateOf(current);
  progress.format = formatOf(current);
  progress.address = addressOf(current);
  if (!running_) return progress;
  std::chrono::milliseconds left{0};
  std::size_t next = probe_;
  if (phase_ == Phase::Draining) left += std::max(std::chrono::milliseconds(0), drainUntil_ - now);
  if (phase_ == Phase::Waiting || phase_ == Phase::ModePause) {
    left += std::max(std::chrono::milliseconds(0), (phase_ == Phase::Waiting ? deadline_ : quietUntil_) - now);
    // The probe under way is covered by its deadline. In a mode pause the step is still to be
    // sent, so it stays among the remaining ones.
    if (phase_ == Phase::Waiting) ++next;
  }
  // The wait is the same for all addresses of one combination.
  std::vector<std::size_t> remaining(combinationCount(), 0);
  for (std::size_t probe = next; probe < steps_.size(); ++probe) {
    if (!combinations_[combination(probe)].gateway) ++remaining[combination(probe)];
  }
  for (std::size_t c = 0; c < remaining.size(); ++c) {
    if (remaining[c] == 0) continue;
    const std::uint32_t baud = rateValue(rateOfCombination(c));
    const std::string& format = formatOfCombination(c);
    // With 50 ms left of the current wait and 10 more probes of 200 ms each, this comes to 50 + 10
    // × 200 = 2050 ms.
    left += emptyWaitOf(c) * static_cast<long>(remaining[c]);
    if (plan_.sendModeFrame && !combinations_[c].modeSent) {
      // The factory probe goes out soon after the frame; the wait passes among other probes.
      const bool factory = plan_.factoryFirst && plan_.firstAddress <= 1;
      left += modeFramePause(baud, format, factory ? kModeSwitchSettle : plan_.modeFrameWait);
    }
  }
  // Over a serial device server a wait shorter than the link's holds the end back for late answers.
  if (drainsAtEnd() || (network_ && !gateway_ && ended_ == 0 && plan_.answerStartWait < kNetworkAnswerTimeout)) {
    if (phase_ != Phase::Draining) left += kNetworkAnswerTimeout - plan_.answerStartWait;
  }
  progress.timeLeft = left;
  return progress;
}

}  // namespace kqt
