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
  return std::max(std::chrono::milliseconds(2), std::chrono::ceil<std::chrono::milliseconds>(silence));
}

std::uint32_t rateValue(const std::string& rateText) {
  PortSettings settings;
  applyPortTexts(settings, "", rateText, "8N1");
  return settings.BaudValue();
}

}  // namespace

bool holdsUnitAnswer(const Bytes& data, int address) noexcept {
  if (data.size() < kProbeAnswerSize) return false;
  // The answer may stand behind noise or an echo of the request: look at every place it fits.
  for (std::size_t at = 0; at + kProbeAnswerSize <= data.size(); ++at) {
    if (classifyAnswer(data.data() + at, kProbeAnswerSize, address).kind == AnswerKind::ReadAll) return true;
  }
  return false;
}

ScanEngine::ScanEngine(SerialLink& link, Clock& clock, LogLine log)
    : link_(link), clock_(clock), log_(std::move(log)) {}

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
  openCombination_ = static_cast<std::size_t>(-1);
  received_.clear();
  sentAt_ = deadline_ = quietUntil_ = now;
  if (plan_.rates.empty() || plan_.formats.empty() || addressCount() == 0) finish(Outcome::Completed);
}

std::size_t ScanEngine::addressCount() const noexcept {
  if (plan_.lastAddress < plan_.firstAddress) return 0;
  return static_cast<std::size_t>(plan_.lastAddress - plan_.firstAddress + 1);
}

std::size_t ScanEngine::combination(std::size_t probe) const noexcept { return probe / addressCount(); }

int ScanEngine::addressOf(std::size_t probe) const noexcept {
  return plan_.firstAddress + static_cast<int>(probe % addressCount());
}

const std::string& ScanEngine::rateOf(std::size_t probe) const noexcept {
  return plan_.rates[combination(probe) / plan_.formats.size()];
}

const std::string& ScanEngine::formatOf(std::size_t probe) const noexcept {
  return plan_.formats[combination(probe) % plan_.formats.size()];
}

std::chrono::milliseconds ScanEngine::waitOf(std::size_t probe) const noexcept {
  return probeWait(rateValue(rateOf(probe)), formatOf(probe));
}

void ScanEngine::tick(std::chrono::milliseconds now) {
  while (running_) {
    switch (phase_) {
      case Phase::Waiting:
        readAnswer(now);
        if (phase_ == Phase::Waiting) return;
        continue;
      case Phase::Quiet:
        if (now < quietUntil_ && !stopRequested_) return;
        phase_ = Phase::Next;
        continue;
      case Phase::Next: break;
    }
    const std::size_t total = addressCount() * plan_.rates.size() * plan_.formats.size();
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

void ScanEngine::openFor(std::size_t probe) {
  if (link_.IsOpen()) link_.ClosePort();
  applyPortTexts(link_.Settings(), plan_.portName, rateOf(probe), formatOf(probe));
  link_.OpenPort();
  openCombination_ = combination(probe);
}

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
    logReceived(link_.ReadAvailable());
    const Bytes request = BuildReadAllRequest(addressOf(probe_));
    link_.WriteBytes(request);
    log_(clock_.dateTimeText() + kSendTag + BytesToHexText(request));
  } catch (const std::exception& error) {
    finish(Outcome::LinkFailed, error.what());
    return;
  }
  received_.clear();
  sentAt_ = now;
  deadline_ = now + waitOf(probe_);
  phase_ = Phase::Waiting;
}

void ScanEngine::readAnswer(std::chrono::milliseconds now) {
  try {
    const Bytes more = link_.ReadAvailable();
    received_.insert(received_.end(), more.begin(), more.end());
  } catch (const std::exception& error) {
    logReceived(received_);
    finish(Outcome::LinkFailed, error.what());
    return;
  }
  const bool answered = holdsUnitAnswer(received_, addressOf(probe_));
  if (!answered && now < deadline_) return;

  logReceived(received_);
  received_.clear();
  if (answered) {
    found_.push_back({addressOf(probe_), rateOf(probe_), formatOf(probe_), now - sentAt_});
    if (plan_.stopAtFirst) stopRequested_ = true;
    quietUntil_ = now + interFrameSilence(rateValue(rateOf(probe_)), formatOf(probe_));
    phase_ = Phase::Quiet;
  } else {
    phase_ = Phase::Next;  // the line has been quiet for the whole wait
  }
  ++probe_;
}

void ScanEngine::abort() {
  if (!running_) return;
  logReceived(received_);
  received_.clear();
  finish(Outcome::Stopped);
}

void ScanEngine::logReceived(const Bytes& data) {
  if (!data.empty()) log_(clock_.dateTimeText() + kReceiveTag + BytesToHexText(data));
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
  link_.Settings() = savedSettings_;
}

ScanProgress ScanEngine::progress(std::chrono::milliseconds now) const {
  ScanProgress progress;
  const std::size_t count = addressCount();
  progress.total = count * plan_.rates.size() * plan_.formats.size();
  progress.done = std::min(probe_, progress.total);
  if (progress.total == 0) return progress;
  const std::size_t current = std::min(probe_, progress.total - 1);
  progress.rate = rateOf(current);
  progress.format = formatOf(current);
  progress.address = addressOf(current);
  if (!running_) return progress;
  std::chrono::milliseconds left{0};
  std::size_t next = probe_;
  if (phase_ == Phase::Waiting) {
    left += std::max(std::chrono::milliseconds(0), deadline_ - now);
    ++next;
  }
  // Whole combinations at a time: the wait is the same for all addresses of one.
  while (next < progress.total) {
    const std::size_t endOfCombination = std::min(progress.total, (combination(next) + 1) * count);
    left += waitOf(next) * static_cast<long>(endOfCombination - next);
    next = endOfCombination;
  }
  progress.timeLeft = left;
  return progress;
}

}  // namespace kqt
