#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kqt::test {

// What a program run gave: its exit status (128 + the signal when one ended it; none when it
// was still running at the bound and was killed) and everything it wrote.
struct ProgramRun {
  std::optional<int> status;
  std::string out;
  std::string err;
};

// Runs `program` with `args`, its standard input empty, until it ends or `bound` passes; with
// `interruptAfter`, sends it SIGINT (Ctrl+C) once that long has passed.
[[nodiscard]] ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                                    std::chrono::milliseconds bound = std::chrono::milliseconds(10000),
                                    std::optional<std::chrono::milliseconds> interruptAfter = std::nullopt);

// The lines of `text`, without their ends; a last line without an end counts too.
[[nodiscard]] std::vector<std::string> linesOf(const std::string& text);

}  // namespace kqt::test
