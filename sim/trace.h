#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

#include "protocol/bytes.h"
#include "sim/framer.h"

namespace kqt::sim {

// The line text for one frame: "<- 01 03 ... | note" or "-> ...", long frames shortened.
[[nodiscard]] std::string traceLine(const char* direction, const Bytes& frame, const std::string& note);

// The trace on standard output: each line stamped with the local time to the millisecond, none
// at all with --quiet.
class Trace {
 public:
  Trace(std::ostream& out, bool quiet) : out_(out), quiet_(quiet) {}
  void operator()(const std::string& line) const;
  // Lines printed even with --quiet: whoever sends control commands waits for their answers.
  [[nodiscard]] std::ostream& always() const { return out_; }

 private:
  std::ostream& out_;
  bool quiet_;
};

// The wait until `deadline` for ppoll; null (no limit) without one. A paced answer wants its
// bytes at sub-millisecond times, so the wait is not rounded to milliseconds.
[[nodiscard]] const timespec* pollTimeout(std::optional<Clock::time_point> deadline, Clock::time_point now,
                                          timespec& wait);

[[nodiscard]] std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                                        std::optional<Clock::time_point> b);

// `what` and the system's reason for the last failure.
[[nodiscard]] std::string systemError(const std::string& what);

}  // namespace kqt::sim
