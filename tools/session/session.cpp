#include "tools/session/session.h"

#include <algorithm>
#include <array>

#include "link/linetiming.h"
#include "link/netaddress.h"
#include "protocol/frames.h"

namespace kqt {

// The decoder's output without a panel: the value lines go to the log, the controls nowhere. No
// rocker is moved, so no relay is ever written back from a read.
class Session::Output : public ChannelOutput {
 public:
  explicit Output(Session& session) : session_(session) {}
  void appendLog(const std::string& line) override { session_.appendLog(line); }
  void setListCell(int, const std::string&) override {}
  void setGaugePosition(int gauge, double position) override {
    positions_.at(static_cast<std::size_t>(gauge - 1)) = position;
  }
  [[nodiscard]] double gaugePosition(int gauge) const override {
    return positions_.at(static_cast<std::size_t>(gauge - 1));
  }
  void setValueLabel(int, const std::string&) override {}
  void setLed(int, bool) override {}
  void setRocker(int, bool) override {}

 private:
  Session& session_;
  std::array<double, 8> positions_{};
};

bool RelayOutcome::confirmed() const noexcept {
  if (!echoed() || !confirmation || !confirmation->answer.hasValues()) return false;
  const std::uint8_t state = confirmation->answer.values.DO.at(static_cast<std::size_t>(relay - 1));
  return state == (on ? 1 : 0);
}

void Session::ModeClock::sleep(std::chrono::milliseconds duration) {
  if (skipModePause && duration == kModeSwitchPause) {
    skipModePause = false;
    return;
  }
  clock_.sleep(duration);
}

Session::Session(SerialLink& link, Clock& clock, MessagePump& pump)
    : link_(link), clock_(clock), trafficClock_(clock), traffic_(link, *this, trafficClock_, pump) {
  traffic_.setObserver(this);
}

void Session::withoutModePause(const std::function<void()>& call) {
  trafficClock_.skipModePause = true;
  try {
    call();
  } catch (...) {
    trafficClock_.skipModePause = false;
    throw;
  }
  trafficClock_.skipModePause = false;
}

bool Session::open(const std::string& portName, const std::string& baudText, const std::string& formatText) {
  modeSentAt_.reset();
  answerWait_ = isNetworkPortName(portName) ? kNetworkAnswerTimeout : kAnswerStartWait;
  withoutModePause([&] { traffic_.openPort(portName, baudText, formatText); });
  const bool opened = link_.IsOpen() && traffic_.openFailure().empty() && traffic_.WorkMode == 0;
  if (opened) waitAfterModeFrame();
  return opened;
}

void Session::enterModbusMode() {
  if (traffic_.WorkMode == 0) return;
  withoutModePause([this] { traffic_.EnterModbusMode(); });
  waitAfterModeFrame();
}

void Session::waitAfterModeFrame() {
  modeSentAt_ = sentAt_;
  // The frame leaves the line its own time after the write; the silence of 3.5 characters ends it.
  const PortSettings& settings = traffic_.lineSettings();
  const auto frame = WorkingModeFrame(0).size();
  const auto quiet = std::chrono::duration_cast<std::chrono::microseconds>(sentAt_) + frameLineTime(frame, settings) +
                     interFrameSilence(settings.BaudValue(), settings.DataControl);
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(clock_.monotonicNow());
  if (quiet > now) clock_.sleep(std::chrono::ceil<std::chrono::milliseconds>(quiet - now));
  // Whatever the unit said to the frame is logged as the window's poll would; it answers nothing.
  traffic_.receivePoll();
  piece_.reset();
}

void Session::appendLog(const std::string& line) {
  if (log_) log_(line);
}

void Session::decode(const Bytes& data) {
  Output output(*this);
  DecodeChannelStatus(data, address_, output, format_);
}

void Session::frameSent(const Bytes&) noexcept { sentAt_ = clock_.monotonicNow(); }

void Session::dataReceived(const Bytes& data, const Answer& answer) noexcept {
  piece_ = data;
  pieceAnswer_ = answer;
}

void Session::fillAnswer(Exchange& exchange, std::chrono::milliseconds seenAt) {
  exchange.answered = true;
  exchange.data = std::move(*piece_);
  exchange.answer = pieceAnswer_;
  piece_.reset();
  if (exchange.answer.kind == AnswerKind::ReadAll) exchange.values = snapshotFromFrame(exchange.data);
  if (exchange.request.empty()) return;
  // The request left the line its own line time after the write handed it to the driver.
  const auto lastByte = std::chrono::duration_cast<std::chrono::microseconds>(sentAt_) +
                        frameLineTime(exchange.request.size(), traffic_.lineSettings());
  const auto response = std::chrono::duration_cast<std::chrono::microseconds>(seenAt) - lastByte;
  const auto rounded = std::chrono::round<std::chrono::milliseconds>(response);
  exchange.responseTime = std::max(rounded, std::chrono::milliseconds{0});
}

std::optional<Exchange> Session::takeWaiting() {
  const auto now = clock_.monotonicNow();
  const auto wall = clock_.wallNow();
  traffic_.receivePoll();
  if (!piece_) return std::nullopt;
  Exchange waiting;
  waiting.at = wall;
  fillAnswer(waiting, now);
  return waiting;
}

Exchange Session::exchange(const Bytes& request) {
  Exchange result;
  result.request = request;
  piece_.reset();
  traffic_.SendFrame(request);
  const auto deadline = clock_.monotonicNow() + answerWait_;
  while (true) {
    const auto looked = clock_.monotonicNow();
    result.at = clock_.wallNow();
    traffic_.receivePoll();
    if (piece_) {
      fillAnswer(result, looked);
      return result;
    }
    if (looked >= deadline) return result;
    clock_.sleep(std::min(kAnswerLookStep, deadline - looked));
  }
}

Exchange Session::exchangeAfterMode(const Bytes& request, bool& repeated, std::optional<Exchange>& late) {
  repeated = false;
  const auto modeAt = modeSentAt_;
  modeSentAt_.reset();
  // Asked no sooner than the window would have, the unit had its time to switch.
  const auto ready = modeAt ? *modeAt + kModeSwitchPause : std::chrono::milliseconds{0};
  const bool hurried = modeAt && clock_.monotonicNow() < ready;
  Exchange result = exchange(request);
  if (result.answered || !hurried) return result;
  // A unit still switching: asked again when the window would have asked first.
  if (const auto now = clock_.monotonicNow(); ready > now) clock_.sleep(ready - now);
  repeated = true;
  if (auto waiting = takeWaiting(); waiting && !late) late = std::move(waiting);
  return exchange(request);
}

ReadOutcome Session::read() {
  ReadOutcome outcome;
  outcome.late = takeWaiting();
  outcome.answer = exchangeAfterMode(BuildReadAllRequest(address_), outcome.repeated, outcome.late);
  return outcome;
}

RelayOutcome Session::switchRelay(int relay, bool on) {
  RelayOutcome outcome;
  outcome.relay = relay;
  outcome.on = on;
  const Bytes request = BuildRelayWriteRequest(address_, relay, on);  // a relay outside 1-4 throws first
  static_cast<void>(takeWaiting());
  enterModbusMode();
  bool repeated = false;
  std::optional<Exchange> late;
  outcome.write = exchangeAfterMode(request, repeated, late);
  if (outcome.echoed()) outcome.confirmation = read();
  return outcome;
}

}  // namespace kqt
