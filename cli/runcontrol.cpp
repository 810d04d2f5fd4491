/*
 * Turns stop signals into a flag the run polls through stopRequested, and supplies flushed line
 * output and steady milliseconds.
 */
#include "cli/runcontrol.h"

#include <csignal>
#include <iostream>

namespace kqt::cli {
namespace {

// A handler may portably write this type; requestStop does nothing more, since stream output or
// allocation there would be undefined.
volatile std::sig_atomic_t stopFlag = 0;

void requestStop(int) { stopFlag = 1; }

}  // namespace

void catchStopSignals() {
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
#if defined(SIGHUP)
  std::signal(SIGHUP, requestStop);
#endif
}

bool stopRequested() noexcept { return stopFlag != 0; }

void writeLine(const std::string& record) { std::cout << record << '\n' << std::flush; }

std::chrono::milliseconds steadyNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace kqt::cli
