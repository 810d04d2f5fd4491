#include "sim/framer.h"

#include <algorithm>
#include <string>
#include <utility>


namespace kqt::sim {
namespace {

constexpr long kBitsPerCharacter = 10;
constexpr auto kMinimumGap = std::chrono::milliseconds(5);
constexpr std::size_t kWorkingModeFrameSize = 9;

}  // namespace

Clock::duration silenceGap(long baud) noexcept {
  const auto chars = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(3.5 * kBitsPerCharacter / static_cast<double>(baud)));
  return std::max<Clock::duration>(chars, kMinimumGap);
}

Clock::duration transmissionTime(std::size_t size, long baud) noexcept {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
      static_cast<double>(size) * kBitsPerCharacter / static_cast<double>(baud)));
}

LineFramer::LineFramer(Unit& unit, Clock::duration gap, Clock::time_point start, std::size_t capacity)
    : unit_(unit), gap_(gap), start_(start), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

std::vector<Exchange> LineFramer::receive(const std::uint8_t* data, std::size_t size, Clock::time_point now) {
  std::vector<Exchange> out = idle(now);
  if (size == 0) {
    return out;
  }
  lastByte_ = now;
  if (discarding_) {
    return out;
  }
  std::size_t taken = 0;
  while (taken < size) {
    const std::size_t room = capacity_ - buffer_.size();
    if (room == 0) {
      out.push_back({std::move(buffer_), {{}, "more than " + std::to_string(capacity_) +
                                                   " bytes without a pause, dropped until the line is quiet"}});
      buffer_.clear();
      discarding_ = true;
      return out;
    }
    const std::size_t n = std::min(room, size - taken);
    buffer_.insert(buffer_.end(), data + taken, data + taken + n);
    taken += n;
    takeCompleteFrames(now, out);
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
  return lastByte_ + gap_;
}

std::size_t LineFramer::completeFrameAtStart() const {
  const std::size_t size = buffer_.size();
  if (size >= kWorkingModeFrameSize && looksLikeWorkingModeFrame(buffer_.data(), kWorkingModeFrameSize)) {
    return kWorkingModeFrameSize;
  }
  // In data-centre mode everything else is passed on whole, as the line delimits it.
  if (unit_.mode() == WorkMode::DataCentre || size < 2) {
    return 0;
  }
  std::size_t length = 0;
  if (buffer_[1] == 0x03) {
    length = 8;
  } else if (buffer_[1] == 0x10 && size >= 7) {
    length = 9 + std::size_t{buffer_[6]};
  }
  if (length == 0 || size < length || !crcMatches(buffer_.data(), length)) {
    return 0;
  }
  return length;
}

void LineFramer::takeCompleteFrames(Clock::time_point now, std::vector<Exchange>& out) {
  while (const std::size_t length = completeFrameAtStart()) {
    Bytes frame(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
    serve(std::move(frame), now, out);
  }
}

void LineFramer::serve(Bytes frame, Clock::time_point now, std::vector<Exchange>& out) {
  Reply reply = unit_.handleFrame(frame, std::chrono::duration_cast<Seconds>(now - start_));
  out.push_back({std::move(frame), std::move(reply)});
}

}  // namespace kqt::sim
