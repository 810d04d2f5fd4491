#pragma once

#include <string>

namespace kqt {

// What the console's command line asks for before any window: everything else on it is left to
// Qt's own options (-platform, -style, ...), which the application object takes.
enum class InfoRequest { None, Help, Version };

// The first of -h, --help and --version among the arguments after the program's name.
[[nodiscard]] InfoRequest findInfoRequest(int argc, const char* const* argv) noexcept;

// The usage text for --help, naming the program as it was started.
[[nodiscard]] std::string consoleUsageText(const std::string& program);

}  // namespace kqt
