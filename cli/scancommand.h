#pragma once

#include "cli/options.h"
#include "cli/runcontrol.h"

namespace kqt::cli {

// kqt5706 scan: the device scan of 查找设备 on its own engine, driven from the event loop as the
// window drives it (a tick every few milliseconds on a monotonic clock), its results as JSON lines
// on standard output. Returns the exit status.
[[nodiscard]] int runScan(const Options& options, const LogSink& log);

}  // namespace kqt::cli
