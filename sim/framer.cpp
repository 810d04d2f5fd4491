/*
 * Gathers bytes into bursts and hands each one to the handler as a frame once the line has been
 * quiet for the gap. receive() calls idle() first, so an expired burst is closed before new bytes
 * join the buffer. The caller must also call idle() as time passes, since no later byte may come
 * to end the last frame.
 */
#include "sim/framer.h"

#include <algorithm>
#include <string>
#include <utility>

namespace kqt::sim {
namespace {

constexpr long kBitsPerCharacter = 10;
constexpr auto kMinimumGap = std::chrono::milliseconds(5);

}  // namespace

Clock::duration silenceGap(long baud) noexcept {
  const auto chars = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(3.5 * kBitsPerCharacter / static_cast<double>(baud)));
  // At 9600 baud 35 bits take about 3.6 ms, so the 5 ms floor applies; at 4800 the computed 7.3 ms
  // stands.
  return std::max<Clock::duration>(chars, kMinimumGap);
}

Clock::duration transmissionTime(std::size_t size, long baud) noexcept {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(size) * kBitsPerCharacter / static_cast<double>(baud)));
}

Clock::duration turnaroundTime(long baud) noexcept {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(3.5 * kBitsPerCharacter / static_cast<double>(baud)));
}

LineFramer::LineFramer(FrameHandler& unit, Clock::duration gap, Clock::time_point start, std::size_t capacity)
    : unit_(unit), gap_(gap), start_(start), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

std::vector<Exchange> LineFramer::receive(const std::uint8_t* data, std::size_t size, Clock::time_point now) {
  std::vector<Exchange> out = idle(now);
  if (size == 0) {
    return out;
  }
  // Updated even while discarding, so the silence is measured from the last byte of the dropped
  // burst.
  lastByte_ = now;
  if (discarding_) {
    return out;
  }
  std::size_t taken = 0;
  while (taken < size) {
    const std::size_t room = capacity_ - buffer_.size();
    // A burst that exactly fills the buffer is kept; the next byte condemns it, and the handler
    // does not see it.
    if (room == 0) {
      out.push_back(
          {std::move(buffer_),
           {{}, "more than " + std::to_string(capacity_) + " bytes without a pause, dropped until the line is quiet"}});
      buffer_.clear();
      discarding_ = true;
      return out;
    }
    const std::size_t n = std::min(room, size - taken);
    buffer_.insert(buffer_.end(), data + taken, data + taken + n);
    taken += n;
  }
  return out;
}

std::vector<Exchange> LineFramer::idle(Clock::time_point now) {
  std::vector<Exchange> out;
  if (now - lastByte_ < gap_) {
    return out;
  }
  discarding_ = false;
  if (!buffer_.empty()) {
    Bytes frame;
    frame.swap(buffer_);
    buffer_.reserve(capacity_);
    serve(std::move(frame), now, out);
  }
  return out;
}

std::optional<Clock::time_point> LineFramer::burstEnds() const {
  if (buffer_.empty() && !discarding_) {
    return std::nullopt;
  }
  // idle() ends the burst at exactly this time, so a caller that sleeps until then need not wait
  // longer.
  return lastByte_ + gap_;
}

void LineFramer::serve(Bytes frame, Clock::time_point now, std::vector<Exchange>& out) {
  Reply reply = unit_.handleFrame(frame, std::chrono::duration_cast<Seconds>(now - start_));
  out.push_back({std::move(frame), std::move(reply)});
}

}  // namespace kqt::sim
