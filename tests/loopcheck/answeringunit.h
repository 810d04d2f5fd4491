#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <functional>

#include "protocol/bytes.h"
#include "sim/unit.h"
#include "tests/support/fakeclock.h"

namespace kqt::test {

// The simulator's model of the unit on the fake clock, every input at 0 mA and every contact
// open to begin with: each request is answered 30 ms later unless the unit is silent.
class AnsweringUnit {
 public:
  explicit AnsweringUnit(FakeClock& clock) : unit_(config()), clock_(clock) {}

  void ask(const Bytes& request, bool silent) {
    const sim::Reply reply = unit_.handleFrame(request, sim::Seconds(clock_.now().count() / 1000.0));
    if (!silent && !reply.answer.empty()) due_.push_back({clock_.now() + std::chrono::milliseconds(30), reply.answer});
  }
  // Each answer due by now, in the order asked.
  void deliver(const std::function<void(const Bytes&)>& answer) {
    while (!due_.empty() && due_.front().at <= clock_.now()) {
      const Bytes bytes = due_.front().answer;
      due_.pop_front();
      answer(bytes);
    }
  }
  sim::Unit& unit() { return unit_; }

 private:
  static sim::UnitConfig config() {
    sim::UnitConfig c;
    c.fixedAi = std::array<float, 8>{};
    c.di = {0, 0, 0, 0};
    return c;
  }
  struct Due {
    std::chrono::milliseconds at;
    Bytes answer;
  };
  sim::Unit unit_;
  FakeClock& clock_;
  std::deque<Due> due_;
};

}  // namespace kqt::test
