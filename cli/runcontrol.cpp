#include "cli/runcontrol.h"

#include <csignal>
#include <iostream>

namespace kqt::cli {
namespace {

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

}  // namespace kqt::cli
