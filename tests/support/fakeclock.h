#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/traffic.h"
#include "tests/support/eventtrace.h"

namespace kqt::test {

// Time that moves only when the code under test sleeps or the test advances it. Nothing ever
// really waits. `duringSleep` runs at the end of each sleep, so bytes can "arrive" meanwhile.
class FakeClock : public Clock {
 public:
  explicit FakeClock(EventTrace* trace = nullptr) : trace_(trace) {}

  // "2026-12-15 10:00:00.000" plus the fake time elapsed, unless `fixedText` is set.
  std::string dateTimeText() override {
    if (fixedText) return *fixedText;
    const long long ms = 10LL * 3600000 + now_.count();
    char text[40];
    std::snprintf(text, sizeof text, "2026-12-15 %02lld:%02lld:%02lld.%03lld", ms / 3600000 % 24, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return text;
  }

  void sleep(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    if (trace_) trace_->add("sleep " + std::to_string(duration.count()));
    now_ += duration;
    if (duringSleep) duringSleep(duration);
  }

  // Both clocks follow the fake time; the wall clock starts at wallStart.
  std::chrono::milliseconds monotonicNow() override { return now_; }
  std::chrono::system_clock::time_point wallNow() override { return wallStart + now_; }

  [[nodiscard]] std::chrono::milliseconds now() const noexcept { return now_; }
  void advance(std::chrono::milliseconds duration) noexcept { now_ += duration; }

  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void(std::chrono::milliseconds)> duringSleep;
  std::optional<std::string> fixedText;
  // 2026-12-15 10:00:00 UTC.
  std::chrono::system_clock::time_point wallStart{std::chrono::seconds(1'797'328'800)};

 private:
  EventTrace* trace_;
  std::chrono::milliseconds now_{0};
};

// Counts pumps; `duringPump` stands for the messages that were waiting (a nested tick, a click).
class FakePump : public MessagePump {
 public:
  explicit FakePump(EventTrace* trace = nullptr) : trace_(trace) {}

  void processMessages() override {
    ++count;
    if (trace_) trace_->add("pump");
    if (duringPump) duringPump();
  }

  int count = 0;
  std::function<void()> duringPump;

 private:
  EventTrace* trace_;
};

}  // namespace kqt::test
