/*
 * Answers the loop check's prompts in the engineer's place: a step change becomes simulator
 * control commands, which are logged and sent. Analogue values are also kept for comparison with
 * the report. Offsets, loop-backs and delay are read as steps arrive, so set them before the check
 * starts.
 */
#include "tests/loopcheck/calibrator.h"

#include <array>
#include <charconv>

#include <QTimer>

namespace kqt::test {

std::string numberText(double value) {
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
  std::array<char, 40> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

SimCalibrator::SimCalibrator(loop::LoopCheckWindow& window, std::function<void(const std::string&)> send)
    : window_(window), send_(std::move(send)) {
  connect(&window_, &loop::LoopCheckWindow::stepChanged, this, &SimCalibrator::follow);
}

void SimCalibrator::follow() {
  using Phase = loop::LoopCheckWindow::Phase;
  const auto& step = window_.step();
  const auto command = [this](const std::string& text) {
    commands.push_back(text);
    send_(text);
  };
  switch (step.phase) {
    case Phase::Analog: {
      const auto offset = offsetMa.find(step.channel);
      const double value = step.targetMa + (offset == offsetMa.end() ? 0.0 : offset->second);
      const std::string text = numberText(value);
      served.push_back({step.channel, step.targetMa, text});
      const std::string set = "ai 1 " + std::to_string(step.channel) + " " + text;
      // The calibrator is the timer's context object, so destroying it drops a pending command.
      if (turnMs > 0) {
        // The technician takes this long to dial the current; meanwhile the source stays put.
        QTimer::singleShot(turnMs, this, [command, set] { command(set); });
      } else {
        command(set);
      }
      break;
    }
    case Phase::Digital: command("di 1 " + std::to_string(step.channel) + (step.close ? " 1" : " 0")); break;
    case Phase::Relay:
      // Relay steps come repeatedly; the wiring is commanded once.
      if (!loopsWired_) {
        loopsWired_ = true;
        for (const int relay : loopbacks) command("loop 1 " + std::to_string(relay) + " on");
      }
      break;
    case Phase::Idle:
    case Phase::SafeOff:
    case Phase::Done: break;
  }
}

}  // namespace kqt::test
