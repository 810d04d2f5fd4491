#include "tools/session/session.h"

#include <algorithm>
#include <array>

#include "link/writewait.h"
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

Session::Session(SerialLink& link, Clock& clock, MessagePump& pump)
    : link_(link), clock_(clock), traffic_(link, *this, clock, pump) {
  traffic_.setObserver(this);
}

bool Session::open(const std::string& portName, const std::string& baudText, const std::string& formatText) {
  traffic_.openPort(portName, baudText, formatText);
  return link_.IsOpen() && traffic_.openFailure().empty() && traffic_.WorkMode == 0;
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
  const auto deadline = clock_.monotonicNow() + kAnswerStartWait;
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

ReadOutcome Session::read() {
  ReadOutcome outcome;
  outcome.late = takeWaiting();
  outcome.answer = exchange(BuildReadAllRequest(address_));
  return outcome;
}

RelayOutcome Session::switchRelay(int relay, bool on) {
  RelayOutcome outcome;
  outcome.relay = relay;
  outcome.on = on;
  const Bytes request = BuildRelayWriteRequest(address_, relay, on);  // a relay outside 1-4 throws first
  static_cast<void>(takeWaiting());
  traffic_.EnterModbusMode();
  outcome.write = exchange(request);
  if (outcome.echoed()) outcome.confirmation = read();
  return outcome;
}

}  // namespace kqt
