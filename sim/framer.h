#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/bytes.h"
#include "sim/unit.h"

namespace kqt::sim {

using Clock = std::chrono::steady_clock;

// One frame as the line delimited it and what the unit made of it.
struct Exchange {
  Bytes request;
  Reply reply;
};

// Modbus RTU ends a frame with 3.5 characters of silence; a pseudo-terminal delivers bytes in
// scheduler-sized lumps, so the gap never drops below 5 ms.
[[nodiscard]] Clock::duration silenceGap(long baud) noexcept;

// The time `size` bytes take on the wire at `baud` with 8N1 characters (10 bits).
[[nodiscard]] Clock::duration transmissionTime(std::size_t size, long baud) noexcept;

// How long a paced unit waits after judging a request before its answer starts: 3.5 characters.
[[nodiscard]] Clock::duration turnaroundTime(long baud) noexcept;

// Cuts the incoming byte stream into frames for the unit, as a unit on a real line does.
//
// A burst ends when the line has been quiet for the silence gap, and the whole burst is then one
// frame: bytes without a silence between them belong together, so two requests written back to
// back, or a request with one stray byte after it, make one frame whose CRC fails and which gets
// no answer. Garbage is dropped with its burst, and the next request after a pause is served.
// A burst longer than the capacity is dropped, and the rest of it with it, until the line is quiet.
class LineFramer {
 public:
  static constexpr std::size_t kDefaultCapacity = 512;

  LineFramer(FrameHandler& unit, Clock::duration gap, Clock::time_point start, std::size_t capacity = kDefaultCapacity);

  // Bytes read from the line at `now`; returns the frames completed by them, in order.
  [[nodiscard]] std::vector<Exchange> receive(const std::uint8_t* data, std::size_t size, Clock::time_point now);

  // Nothing arrived up to `now`: ends the burst if its silence has run out.
  [[nodiscard]] std::vector<Exchange> idle(Clock::time_point now);

  // When the burst in hand ends if nothing more arrives; empty with no burst in hand.
  [[nodiscard]] std::optional<Clock::time_point> burstEnds() const;

  [[nodiscard]] std::size_t buffered() const noexcept { return buffer_.size(); }

 private:
  void serve(Bytes frame, Clock::time_point now, std::vector<Exchange>& out);

  FrameHandler& unit_;
  Clock::duration gap_;
  Clock::time_point start_;
  std::size_t capacity_;
  Bytes buffer_;
  Clock::time_point lastByte_{};
  bool discarding_ = false;
  std::size_t discarded_ = 0;
};

}  // namespace kqt::sim
