#pragma once

#include <functional>
#include <string>

#include "cli/options.h"

namespace kqt::cli {

// Where the operation log's lines go; nothing when empty.
using LogSink = std::function<void(const std::string&)>;

// kqt5706 scan: the device scan of 查找设备 on its own engine, driven from the event loop as the
// window drives it (a tick every few milliseconds on a monotonic clock), its results as JSON lines
// on standard output. Returns the exit status.
[[nodiscard]] int runScan(const Options& options, const LogSink& log);

}  // namespace kqt::cli
