#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "protocol/envelope.h"
#include "protocol/frameformat.h"
#include "tests/support/fakelink.h"

namespace kqt::test {

// A Modbus TCP gateway in memory, as the console's link to it shows it: RTU frames are written,
// MBAP frames come back with the transaction id of their request. A unit of `units` answers its
// read request `unitDelay` after it; any other unit is answered by the gateway with 0x0B
// `gatewayWait` after it, or with 0x0A at once while `pathDown`.
class FakeGatewayLink : public FakeLink {
 public:
  explicit FakeGatewayLink(const FakeClock& clock) : FakeLink(nullptr, &clock), clock_(clock) {
    onWrite = [this](const Bytes& frame) { answer(frame); };
  }

  [[nodiscard]] SerialLine* serialLine() noexcept override { return nullptr; }
  [[nodiscard]] AnswerFraming Framing() const override { return AnswerFraming::Mbap; }
  [[nodiscard]] std::uint16_t LastTransaction() const override { return transaction_; }

  std::map<int, Bytes> units;  // each unit's RTU answer
  std::chrono::milliseconds unitDelay{20};
  std::chrono::milliseconds gatewayWait{100};
  bool pathDown = false;
  // Each read request's unit and when it came.
  std::vector<std::pair<int, std::chrono::milliseconds>> requests;

 private:
  void answer(const Bytes& frame) {
    if (frame.size() != kReadRequestSize || frame[1] != kReadFunction) return;
    ++transaction_;
    const std::uint8_t unit = frame[0];
    requests.emplace_back(unit, clock_.now());
    const auto present = units.find(unit);
    Bytes pdu{kReadException, 0x0B};
    std::chrono::milliseconds after = gatewayWait;
    if (pathDown) {
      pdu[1] = 0x0A;
      after = std::chrono::milliseconds(1);
    } else if (present != units.end()) {
      pdu.assign(present->second.begin() + 1, present->second.end() - 2);
      after = unitDelay;
    }
    arriveAt(clock_.now() + after, MbapEnvelope(transaction_).wrap(unit, pdu));
  }

  const FakeClock& clock_;
  std::uint16_t transaction_ = 0;
};

}  // namespace kqt::test
