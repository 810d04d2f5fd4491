#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace kqt::cli {

// The program's exit statuses, the same for every command.
inline constexpr int kAnswered = 0;
inline constexpr int kNotAnswered = 1;
inline constexpr int kUsageError = 2;
inline constexpr int kPortFailed = 3;

// Ctrl+C and SIGTERM (and SIGHUP where there is one) ask the run to end at its next safe point.
void catchStopSignals();
[[nodiscard]] bool stopRequested() noexcept;

// One record a line on standard output, flushed at once so that a pipe gets it as it comes.
void writeLine(const std::string& record);

// Where the operation log's lines go; always callable (a run without --log drops them).
using LogSink = std::function<void(const std::string&)>;

// The monotonic time the tools' engines are ticked with, as the windows tick them.
[[nodiscard]] std::chrono::milliseconds steadyNow();

}  // namespace kqt::cli
