#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kqt::cli {

enum class Command { None, Read, Relay, Scan, Bus };
enum class OutputForm { Text, Json, Csv };

// What the command line asks for. The port, rate and format are the texts the window's fields
// take; the rate and format are checked against what the window knows before the port is touched.
struct Options {
  Command command = Command::None;
  bool help = false;
  bool version = false;
  std::string port;
  std::int32_t address = 1;
  std::string baud = "9600";
  std::string format = "8N1";
  std::optional<std::chrono::milliseconds> every;  // reads this far apart, from one start to the next
  std::optional<long> count;                       // reads in all; none: one, or with --every until stopped
  OutputForm form = OutputForm::Text;
  std::string logPath;  // empty: no log file
  int relay = 0;        // relay: 1-4
  bool on = false;      // relay: on or off
  // scan: the first and last address of the sweep, and the rates and formats tried in turn
  int firstAddress = 1;
  int lastAddress = 247;
  std::vector<std::string> rates;
  std::vector<std::string> formats;
  // scan: how long a unit may take to start its answer (the window's 应答等待); none: its default
  std::optional<std::chrono::milliseconds> answerWait;
  // bus: the units polled in turn, and the overview's recording
  std::vector<int> addresses;
  std::string csvPath;  // empty: no recording
};

// The options, or why the command line is wrong (a usage error).
struct Parsed {
  std::optional<Options> options;
  std::string error;
};

// Parses the arguments after the program's name.
[[nodiscard]] Parsed parseArguments(const std::vector<std::string>& args);

// The usage text for --help: the program's, or that of one command.
[[nodiscard]] std::string usageText(Command command);

// Reads without --every and with --count above 1 follow each other this far apart, as the
// window's automatic reading does.
inline constexpr std::chrono::milliseconds kDefaultEvery{500};

}  // namespace kqt::cli
