#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/bytes.h"
#include "protocol/envelope.h"
#include "sim/unit.h"

namespace kqt::test {

// The simulated unit behind a serial device server (RTU over TCP) or a Modbus TCP gateway, as the
// network tests play it; links kqt_sim_engine.
class ServedUnit {
 public:
  ServedUnit(bool gateway, sim::UnitConfig config) : gateway_(gateway), unit_(config) {}

  [[nodiscard]] bool gateway() const noexcept { return gateway_; }

  // The size of the request at the front of `pending` once it is all there, else 0: the console
  // writes its frames apart, but a peer may find several waiting at once.
  [[nodiscard]] std::size_t requestSize(const Bytes& pending) const {
    std::size_t size = 0;
    if (gateway_) {
      size = MbapEnvelope::AnnouncedSize(pending.data(), pending.size());
    } else if (pending.size() >= 2 && pending[0] == 0xAA) {
      size = 9;  // the working-mode frame
    } else if (pending.size() >= 2 && pending[1] == 0x10) {
      if (pending.size() >= 7) size = 9 + pending[6];
    } else if (pending.size() >= 2) {
      size = 8;
    }
    return size != 0 && pending.size() >= size ? size : 0;
  }

  // The unit's answer to one request, in the request's envelope; empty for none. Through a
  // gateway the unit gets the request as its RTU frame and the answer carries the request's
  // transaction id.
  [[nodiscard]] Bytes answer(const Bytes& request) {
    if (!gateway_) return unit_.handleFrame(request, sim::Seconds{0}).answer;
    if (request.size() < MbapEnvelope::kHeaderSize + 1) return {};
    const Bytes pdu(request.begin() + MbapEnvelope::kHeaderSize, request.end());
    const Bytes rtu = unit_.handleFrame(RtuEnvelope::Wrap(request[6], pdu), sim::Seconds{0}).answer;
    if (rtu.size() < RtuEnvelope::kOverhead + 1) return {};
    const auto length = static_cast<std::uint16_t>(rtu.size() - 2);  // unit id and PDU
    Bytes reply{
        request[0], request[1], 0, 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    reply.insert(reply.end(), rtu.begin(), rtu.end() - 2);
    return reply;
  }

 private:
  bool gateway_;
  sim::Unit unit_;
};

// Unit 1 with fixed currents and inputs, for reads with exact values.
inline sim::UnitConfig fixedUnit(std::array<float, sim::kAnalogueChannels> ai, std::array<std::uint16_t, 4> di) {
  sim::UnitConfig config;
  config.fixedAi = ai;
  config.di = di;
  return config;
}

}  // namespace kqt::test
