#pragma once

#include "cli/options.h"
#include "cli/runcontrol.h"

namespace kqt::cli {

// kqt5706 bus: the units of 总线总览 polled in turn on its own engine, driven from the event loop
// as the window drives it, a JSON line for each read as it ends (or every unit's state every
// --every ms), the overview's recording with --csv. Returns the exit status.
[[nodiscard]] int runBus(const Options& options, const LogSink& log);

}  // namespace kqt::cli
