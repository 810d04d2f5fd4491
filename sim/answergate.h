#pragma once

#include <csignal>
#include <cstdint>
#include <random>

namespace kqt::sim {

// Decides whether the unit answers a request: not while silenced (SIGUSR1 toggles that), and
// otherwise not for a random share of the requests (--drop), so a console's no-answer handling
// can be tried.
class AnswerGate {
 public:
  // `dropShare` in 0..1: the share of requests left unanswered while not silenced.
  explicit AnswerGate(double dropShare = 0.0, std::uint32_t seed = std::random_device{}());

  // True: answer this request. Asked once per request that has an answer.
  [[nodiscard]] bool pass();

  // The silence switched by SIGUSR1; safe to call from a signal handler.
  static void toggleSilence() noexcept;
  [[nodiscard]] static bool silenced() noexcept;

 private:
  double dropShare_;
  std::mt19937 random_;
};

}  // namespace kqt::sim
