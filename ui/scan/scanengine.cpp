/*
 * Runs a device scan as a state machine that moves only when tick() is called. start() saves the
 * port settings and flattens the plan into steps_, each an address plus a combination number that
 * stands for one rate and format; probe_ is the index into that list. sendProbe() opens the port
 * for the step's combination and writes the request, readAnswer() gathers bytes until an answer is
 * recognised or the deadline passes, and endProbe() records the result and moves probe_ on. Every
 * ending goes through finish(), which closes the port and puts the saved settings back.
 */
#include "ui/scan/scanengine.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "link/openfailure.h"
#include "protocol/frames.h"
#include "protocol/hextext.h"
#include "protocol/answer.h"

namespace kqt {
namespace {

constexpr const char* kSendTag = " 发送：";
constexpr const char* kReceiveTag = " 接收：";

// Modbus RTU wants 3.5 characters of silence between frames, at least 1.75 ms at high rates.
std::chrono::milliseconds interFrameSilence(std::uint32_t baud, const std::string& format) {
  const auto silence = lineTime(4, baud, format);  // 3.5 characters, rounded up to 4
  // At 9600 8N1 four characters are 40 bits, 4167 µs, so the silence is 5 ms. At 115200 they take
  // 348 µs, which rounds up to 1 ms and is raised to the floor of 2 ms.
  return std::max(std::chrono::milliseconds(2), std::chrono::ceil<std::chrono::milliseconds>(silence));
}

// Uses the same applyPortTexts() as openFor(), so the waits are worked out for the rate the port
// is really set to. Only the baud value is read back; the empty port name and "8N1" just fill the
// other arguments.
std::uint32_t rateValue(const std::string& rateText) {
  PortSettings settings;
  applyPortTexts(settings, "", rateText, "8N1");
  return settings.BaudValue();
}

}  // namespace

bool holdsUnitAnswer(const Bytes& data, int address) noexcept { return holdsUnitAnswer(data, address, 0); }

// Tries each start at which 53 bytes still fit: 60 bytes searched from 0 give the starts 0 to 7. A
// place that classifies as anything but ReadAll just moves the search on by one byte.
bool holdsUnitAnswer(const Bytes& data, int address, std::size_t from) noexcept {
  if (data.size() < kProbeAnswerSize) return false;
  // The answer may stand behind noise or an echo of the request: look at every place it fits.
  for (std::size_t at = from; at + kProbeAnswerSize <= data.size(); ++at) {
    if (classifyAnswer(data.data() + at, kProbeAnswerSize, address).kind == AnswerKind::ReadAll) return true;
  }
  return false;
}

// Link and clock are held by reference and must outlive the engine. The log function is called
// without a check, so it must not be empty.
ScanEngine::ScanEngine(SerialLink& link, Clock& clock, LogLine log)
    : link_(link), clock_(clock), log_(std::move(log)) {}

// Call it only when no scan is running: the settings are saved here, before openFor() overwrites
// them, and a second start in mid-scan would save the scan's own settings instead.
void ScanEngine::start(ScanPlan plan, std::chrono::milliseconds now) {
  plan_ = std::move(plan);
  savedSettings_ = link_.Settings();
  running_ = true;
  stopRequested_ = false;
  outcome_ = Outcome::Completed;
  failure_.clear();
  found_.clear();
  phase_ = Phase::Next;
  probe_ = 0;
  // Matches no combination number, so the first sendProbe() opens the port anew even if the link
  // is already open.
  openCombination_ = static_cast<std::size_t>(-1);
  received_.clear();
  dropped_ = searched_ = 0;
  sentAt_ = deadline_ = quietUntil_ = now;
  buildSteps();
  if (steps_.empty()) finish(Outcome::Completed);
}

// Sizes the per-combination state and lists the probes in sending order. With addresses 1 to 3,
// two combinations and factoryFirst, the steps as {address, combination} are {1,0} {1,1} {2,0}
// {3,0} {2,1} {3,1}: address 1 is left out of the sweep so that it is not asked twice.
void ScanEngine::buildSteps() {
  steps_.clear();
  const std::size_t combinations = combinationCount();
  modeSent_.assign(combinations, false);
  gateway_.assign(combinations, false);
  runEnd_.assign(combinations, 0);
  runLength_.assign(combinations, 0);
  answers_.assign(combinations, 0);
  if (addressCount() == 0) return;
  const bool factory = plan_.factoryFirst && plan_.firstAddress <= 1 && 1 <= plan_.lastAddress;
  if (factory) {
    for (std::size_t c = 0; c < combinations; ++c) steps_.push_back({1, c});
  }
  for (std::size_t c = 0; c < combinations; ++c) {
    for (int address = plan_.firstAddress; address <= plan_.lastAddress; ++address) {
      if (!(factory && address == 1)) steps_.push_back({address, c});
    }
  }
}

std::size_t ScanEngine::combinationCount() const noexcept { return plan_.rates.size() * plan_.formats.size(); }

std::size_t ScanEngine::addressCount() const noexcept {
  if (plan_.lastAddress < plan_.firstAddress) return 0;
  return static_cast<std::size_t>(plan_.lastAddress - plan_.firstAddress + 1);
}

std::size_t ScanEngine::combination(std::size_t probe) const noexcept { return steps_[probe].combination; }

int ScanEngine::addressOf(std::size_t probe) const noexcept { return steps_[probe].address; }

// Combinations count through the formats first, then the rates. With three formats, combination 4
// is rate index 4 / 3 = 1 and format index 4 % 3 = 1. progress() repeats this arithmetic, so both
// must change together.
const std::string& ScanEngine::rateOf(std::size_t probe) const noexcept {
  return plan_.rates[combination(probe) / plan_.formats.size()];
}

const std::string& ScanEngine::formatOf(std::size_t probe) const noexcept {
  return plan_.formats[combination(probe) % plan_.formats.size()];
}

std::chrono::milliseconds ScanEngine::waitOf(std::size_t probe) const noexcept {
  return emptyProbeWait(rateValue(rateOf(probe)), formatOf(probe), plan_.answerStartWait);
}

// Loops so that one call can end a probe and send the next: an unanswered probe leaves the phase
// at Next and the following request goes out in the same tick. finish() clears running_, which
// ends the loop after a link failure.
void ScanEngine::tick(std::chrono::milliseconds now) {
  while (running_) {
    switch (phase_) {
      case Phase::Waiting:
        readAnswer(now);
        if (phase_ == Phase::Waiting) return;
        continue;
      case Phase::ModePause:
      case Phase::Quiet:
        // A stop cuts the pause short, since no further frame will be sent that would need the
        // silence.
        if (now < quietUntil_ && !stopRequested_) return;
        phase_ = Phase::Next;
        continue;
      case Phase::Next: break;
    }
    const std::size_t total = steps_.size();
    // Tested before the end of the list, so a stop requested during the last probe is reported as
    // Stopped, not Completed.
    if (stopRequested_) {
      finish(Outcome::Stopped);
    } else if (probe_ >= total) {
      finish(Outcome::Completed);
    } else {
      sendProbe(now);
    }
    return;  // an answer cannot have come within the same tick
  }
}

// Closes first so that the new settings are applied to a closed port. openCombination_ is set last
// and so names a combination only once OpenPort() has returned without throwing.
void ScanEngine::openFor(std::size_t probe) {
  if (link_.IsOpen()) link_.ClosePort();
  applyPortTexts(link_.Settings(), plan_.portName, rateOf(probe), formatOf(probe));
  link_.OpenPort();
  openCombination_ = combination(probe);
}

// Does one of two things per call: writes the mode frame and leaves probe_ where it is, or writes
// the request and starts the wait. After the mode pause tick() comes back here for the same probe,
// and by then modeSent_ lets the request through.
void ScanEngine::sendProbe(std::chrono::milliseconds now) {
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
    // What came after the last probe's time ran out belongs to no probe; it is logged and dropped.
    const Bytes late = link_.ReadAvailable();
    const std::size_t kept = std::min(late.size(), kProbeByteBound);
    logReceived(Bytes(late.begin(), late.begin() + static_cast<long>(kept)), late.size() - kept);
    const std::size_t current = combination(probe_);
    if (plan_.sendModeFrame && !modeSent_[current]) {
      // Kept per combination, so with factoryFirst the sweep does not send the frame again when it
      // returns to a combination already opened for address 1.
      modeSent_[current] = true;
      const Bytes& frame = WorkingModeFrame(0);
      link_.WriteBytes(frame);
      log_(clock_.dateTimeText() + kSendTag + BytesToHexText(frame));
      quietUntil_ = now + modeFramePause(rateValue(rateOf(probe_)), formatOf(probe_));
      phase_ = Phase::ModePause;
      return;
    }
    const Bytes request = BuildReadAllRequest(addressOf(probe_));
    link_.WriteBytes(request);
    log_(clock_.dateTimeText() + kSendTag + BytesToHexText(request));
  } catch (const std::exception& error) {
    finish(Outcome::LinkFailed, error.what());
    return;
  }
  received_.clear();
  dropped_ = searched_ = 0;
  answerBegun_ = false;
  sentAt_ = now;
  deadline_ = now + waitOf(probe_);
  phase_ = Phase::Waiting;
}

void ScanEngine::readAnswer(std::chrono::milliseconds now) {
  try {
    const Bytes more = link_.ReadAvailable();
    // Cannot wrap below zero, because received_ never grows past kProbeByteBound. Bytes beyond it
    // are still read from the link, but only counted.
    const std::size_t room = kProbeByteBound - received_.size();
    const std::size_t kept = std::min(room, more.size());
    received_.insert(received_.end(), more.begin(), more.begin() + static_cast<long>(kept));
    dropped_ += more.size() - kept;
  } catch (const std::exception& error) {
    logReceived(received_, dropped_);
    finish(Outcome::LinkFailed, error.what());
    return;
  }
  if (!answerBegun_ && !received_.empty()) {
    // Something answers: give it its whole time on the line.
    answerBegun_ = true;
    // Done once per probe, at its first bytes, and can only lengthen the wait. At 9600 8N1 with
    // the default start wait, a probe has 59 ms; bytes first seen at 55 ms move the deadline to 55
    // + 86 = 141 ms.
    deadline_ = std::max(deadline_, now + answerRestWait(rateValue(rateOf(probe_)), formatOf(probe_)));
  }
  const bool answered = holdsUnitAnswer(received_, addressOf(probe_), searched_);
  // Remembers the first start not yet tried, so a long noisy stream is not searched from the
  // beginning at every tick. After 60 bytes the starts 0 to 7 are done and the next search begins
  // at 8, where an answer may still be incomplete.
  searched_ = received_.size() >= kProbeAnswerSize ? received_.size() - kProbeAnswerSize + 1 : 0;
  // The bytes were read and searched above, so an answer that is complete by a late tick still
  // counts.
  if (!answered && now < deadline_) return;
  endProbe(answered, now);
}

void ScanEngine::endProbe(bool answered, std::chrono::milliseconds now) {
  logReceived(received_, dropped_);
  received_.clear();
  dropped_ = searched_ = 0;
  if (!answered) {
    phase_ = Phase::Next;  // the line has been quiet for the whole wait
    advance();
    return;
  }
  const std::size_t current = combination(probe_);
  const int address = addressOf(probe_);
  found_.push_back({address, rateOf(probe_), formatOf(probe_), now - sentAt_});
  // A run grows only when this address directly follows the last one that answered. An answer from
  // address 1 in the factory pass joins the sweep's run, so answers at 1, 2, 3, 4 and 5 reach
  // kGatewayRun at 5. A silent address in between starts the count again at 1.
  runLength_[current] = runEnd_[current] + 1 == address ? runLength_[current] + 1 : 1;
  runEnd_[current] = address;
  ++answers_[current];
  // The second test covers ranges shorter than kGatewayRun: if all of addresses 1 to 3 answer,
  // that is a suspected gateway too. One or two addresses are too few to tell.
  if (runLength_[current] >= kGatewayRun || (addressCount() >= 3 && answers_[current] == addressCount())) {
    markGateway(current);
  }
  if (plan_.stopAtFirst) stopRequested_ = true;
  quietUntil_ = now + interFrameSilence(rateValue(rateOf(probe_)), formatOf(probe_));
  phase_ = Phase::Quiet;
  // Must come after markGateway(), whose flag makes advance() pass over the rest of the
  // combination.
  advance();
}

void ScanEngine::markGateway(std::size_t current) {
  // These refer to strings in plan_, not in found_, so they stay valid while entries are erased
  // below.
  const std::string& rate = rateOf(probe_);
  const std::string& format = formatOf(probe_);
  found_.erase(std::remove_if(found_.begin(), found_.end(),
                              [&](const ScanFound& unit) { return unit.rate == rate && unit.format == format; }),
               found_.end());
  found_.push_back({0, rate, format, std::chrono::milliseconds(0), true});
  gateway_[current] = true;
  log_(clock_.dateTimeText() + " 查找设备：" + rate + " " + format + " 下连续 " + std::to_string(runLength_[current]) +
       " 个地址都有应答，疑似网关或回显设备，跳过其余地址");
}

// Skipped steps count as done in progress(), as that reads probe_ directly.
void ScanEngine::advance() {
  ++probe_;
  while (probe_ < steps_.size() && gateway_[combination(probe_)]) ++probe_;
}

// Logs what the probe in flight had received so far, then ends without waiting for its deadline.
void ScanEngine::abort() {
  if (!running_) return;
  logReceived(received_, dropped_);
  received_.clear();
  finish(Outcome::Stopped);
}

void ScanEngine::logReceived(const Bytes& data, std::size_t dropped) {
  if (!data.empty()) log_(clock_.dateTimeText() + kReceiveTag + BytesToHexText(data));
  if (dropped > 0) {
    log_(clock_.dateTimeText() + " 查找设备：一次探测最多收 " + std::to_string(kProbeByteBound) + " 字节，丢弃其后的 " +
         std::to_string(dropped) + " 字节");
  }
}

void ScanEngine::finish(Outcome outcome, std::string failure) {
  running_ = false;
  outcome_ = outcome;
  failure_ = std::move(failure);
  phase_ = Phase::Next;
  try {
    if (link_.IsOpen()) link_.ClosePort();
  } catch (const std::exception&) {
    // Closing a port that failed can fail as well; it is closed all the same.
  }
  // Restored after the attempt to close, whether or not that failed, so the caller gets its own
  // settings back however the scan ended.
  link_.Settings() = savedSettings_;
}

ScanProgress ScanEngine::progress(std::chrono::milliseconds now) const {
  ScanProgress progress;
  progress.total = steps_.size();
  progress.done = std::min(probe_, progress.total);
  if (progress.total == 0) return progress;
  // Once the list is used up this stays on the last step, so rate, format and address can still be
  // read after the end.
  const std::size_t current = std::min(probe_, progress.total - 1);
  progress.rate = rateOf(current);
  progress.format = formatOf(current);
  progress.address = addressOf(current);
  if (!running_) return progress;
  std::chrono::milliseconds left{0};
  std::size_t next = probe_;
  // While waiting, the probe in flight is covered by its deadline and left out of the count below.
  // During the mode pause its request is still to come, so it is counted in full.
  if (phase_ == Phase::Waiting || phase_ == Phase::ModePause) {
    left += std::max(std::chrono::milliseconds(0), (phase_ == Phase::Waiting ? deadline_ : quietUntil_) - now);
    if (phase_ == Phase::Waiting) ++next;
  }
  // The wait is the same for all addresses of one combination.
  std::vector<std::size_t> remaining(combinationCount(), 0);
  for (std::size_t probe = next; probe < progress.total; ++probe) {
    if (!gateway_[combination(probe)]) ++remaining[combination(probe)];
  }
  for (std::size_t c = 0; c < remaining.size(); ++c) {
    if (remaining[c] == 0) continue;
    const std::string& rate = plan_.rates[c / plan_.formats.size()];
    const std::string& format = plan_.formats[c % plan_.formats.size()];
    // Ten addresses left at 9600 8N1 with a 50 ms start wait give 10 × 59 = 590 ms, plus 34 ms if
    // the mode frame is still to be sent there.
    left += emptyProbeWait(rateValue(rate), format, plan_.answerStartWait) * static_cast<long>(remaining[c]);
    if (plan_.sendModeFrame && !modeSent_[c]) left += modeFramePause(rateValue(rate), format);
  }
  progress.timeLeft = left;
  return progress;
}

}  // namespace kqt
