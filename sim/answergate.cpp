/*
 * Lets answers through or drops them by a seeded random draw, with one silence flag shared by all
 * gates taking precedence.
 */
#include "sim/answergate.h"

namespace kqt::sim {
namespace {

volatile std::sig_atomic_t silence = 0;

}  // namespace

AnswerGate::AnswerGate(double dropShare, std::uint32_t seed) : dropShare_(dropShare), random_(seed) {}

bool AnswerGate::pass() {
  if (silenced()) return false;
  if (dropShare_ <= 0.0) return true;
  if (dropShare_ >= 1.0) return false;
  // The draw lies in [0, 1), so a share of 0.25 passes about three quarters.
  return std::uniform_real_distribution<double>(0.0, 1.0)(random_) >= dropShare_;
}

void AnswerGate::toggleSilence() noexcept { silence = silence == 0 ? 1 : 0; }

bool AnswerGate::silenced() noexcept { return silence != 0; }

}  // namespace kqt::sim
