#include "sim/uart.h"

#include <cstdint>
#include <vector>

namespace kqt::sim {

Bytes receivedAtRate(const Bytes& sent, long senderBaud, long receiverBaud) {
  if (senderBaud <= 0 || receiverBaud <= 0 || senderBaud == receiverBaud || sent.empty()) return sent;
  // The line as the sender drives it, 10 bits a character: start 0, data LSB first, stop 1.
  std::vector<bool> bits;
  bits.reserve(sent.size() * 10);
  for (std::uint8_t byte : sent) {
    bits.push_back(false);
    for (int i = 0; i < 8; ++i) bits.push_back(((byte >> i) & 1) != 0);
    bits.push_back(true);
  }
  // Time in units of 1 / (2 * senderBaud * receiverBaud) s: a sender bit lasts 2 * receiverBaud
  // units, a receiver bit 2 * senderBaud, half a receiver bit senderBaud. All exact in integers.
  const auto senderBit = static_cast<std::int64_t>(2 * receiverBaud);
  const auto receiverBit = static_cast<std::int64_t>(2 * senderBaud);
  const auto halfReceiverBit = static_cast<std::int64_t>(senderBaud);
  const auto level = [&](std::int64_t t) {
    if (t < 0) return true;
    const auto index = static_cast<std::size_t>(t / senderBit);
    return index >= bits.size() || bits[index];
  };

  Bytes received;
  std::int64_t from = 0;  // look for the next falling edge from here on
  while (true) {
    // Falling edges lie on the sender's bit boundaries: high before, low after.
    std::size_t k = static_cast<std::size_t>((from + senderBit - 1) / senderBit);
    while (k < bits.size() && (bits[k] || !level(static_cast<std::int64_t>(k) * senderBit - 1))) ++k;
    if (k >= bits.size()) break;
    const std::int64_t edge = static_cast<std::int64_t>(k) * senderBit;
    if (level(edge + halfReceiverBit)) {
      from = edge + halfReceiverBit;  // a glitch, not a start bit
      continue;
    }
    std::uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) {
      if (level(edge + halfReceiverBit + (i + 1) * receiverBit)) byte |= static_cast<std::uint8_t>(1U << i);
    }
    received.push_back(byte);
    from = edge + halfReceiverBit + 9 * receiverBit;  // the stop bit's sample
  }
  return received;
}

}  // namespace kqt::sim
