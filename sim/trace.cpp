/*
 * Builds and prints the trace text, and works out how long a wait may last. traceLine() makes the
 * text of one frame; the call operator of Trace stamps a line with the time and prints it unless
 * the trace is quiet. earliest() merges two optional deadlines, and such a deadline goes through
 * pollTimeout() to become a ppoll timeout.
 */
#include "sim/trace.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "protocol/hextext.h"

namespace kqt::sim {
namespace {

constexpr std::size_t kTracedBytes = 64;

std::string timeStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  std::array<char, 32> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), "%H:%M:%S", &local);
  std::snprintf(text.data() + n, text.size() - n, ".%03d", static_cast<int>(millis));
  return text.data();
}

}  // namespace

std::string traceLine(const char* direction, const Bytes& frame, const std::string& note) {
  std::string line = direction;
  line += ' ';
  // A frame of 64 bytes is shown whole; one of 65 shows the first 64 and then "... (65 bytes)".
  if (frame.size() > kTracedBytes) {
    line += BytesToHexText(frame.data(), kTracedBytes) + "... (" + std::to_string(frame.size()) + " bytes) ";
  } else {
    line += BytesToHexText(frame);
  }
  if (!note.empty()) {
    line += "| " + note;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

void Trace::operator()(const std::string& line) const {
  if (quiet_) return;
  out_ << timeStamp() << ' ' << line << std::endl;
}

const timespec* pollTimeout(std::optional<Clock::time_point> deadline, Clock::time_point now, timespec& wait) {
  if (!deadline) {
    return nullptr;
  }
  // A deadline already past gives a zero wait. One further off than 60 s is cut to 60 s, so the
  // wait can end before the deadline.
  const auto left = std::clamp<Clock::duration>(*deadline - now, Clock::duration::zero(), std::chrono::seconds(60));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  wait.tv_sec = static_cast<time_t>(seconds.count());
  // The remainder under a second: 2.5 s becomes tv_sec 2 and tv_nsec 500000000.
  wait.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
  return &wait;
}

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Reads errno, so call it before another library call can change it.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace kqt::sim
