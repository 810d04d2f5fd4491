#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/linetiming.h"
#include "protocol/frameformat.h"

namespace kqt {

// What the operator asks the scan to try: every address at each rate and format, in the order
// given, one rate (and format) over all addresses before the next.
struct ScanPlan {
  std::string portName;
  std::vector<std::string> rates;    // baud texts of the console's list, "9600"
  std::vector<std::string> formats;  // character formats, "8N1"
  int firstAddress = 1;
  int lastAddress = 247;
  bool stopAtFirst = false;  // "找到即停"
  // Address 1, where units leave the factory, at every rate and format before the full sweep.
  bool factoryFirst = false;
  // "发送工作模式帧": the mode-0 working-mode frame once at each rate and format, so that a unit
  // left in data-centre mode answers.
  bool sendModeFrame = false;
  // How long an empty address is given for its answer to start, after the request is on the line.
  std::chrono::milliseconds answerStartWait{kDefaultAnswerStartWait};
  // How long a unit is given to switch after the mode frame, as the console gives it before its
  // first read.
  std::chrono::milliseconds modeFrameWait{500};
};

// The answer-start wait a scan of `portName` starts with: over a network link the link's answer
// timeout, since a slow link's round trip comes before every answer; on a serial line
// kDefaultAnswerStartWait.
[[nodiscard]] std::chrono::milliseconds defaultScanAnswerWait(const std::string& portName);

inline constexpr const char* kDefaultScanRates = "9600, 19200, 4800, 38400, 115200, 2400, 1200";
inline constexpr const char* kDefaultScanFormats = "8N1, 8E1, 8O1";
inline constexpr int kLowestScanAddress = 1;
inline constexpr int kHighestScanAddress = 247;

// "9600, 19200 4800": rates separated by commas or blanks, each one the console's open sequence
// takes as that very rate (a text it does not know would open at 9600). Nothing for an empty
// list or any text that is no such rate.
[[nodiscard]] std::optional<std::vector<std::string>> parseScanRates(const std::string& text);

// "8N1, 8E1": codes of data bits 7 or 8, parity N, E or O, stop bits 1 or 2.
[[nodiscard]] std::optional<std::vector<std::string>> parseScanFormats(const std::string& text);

inline constexpr std::size_t kProbeRequestSize = kReadRequestSize;   // the read-all-channels request
inline constexpr std::size_t kProbeAnswerSize = kReadAllAnswerSize;  // its answer: 24 registers
inline constexpr std::chrono::milliseconds kProbeGrace{100};

// The longest one probe with an answer can take: the request's own time on the line, the
// answer's, and 100 ms for the unit to turn round.
[[nodiscard]] std::chrono::milliseconds probeWait(std::uint32_t baud, const std::string& format) noexcept;

// After the working-mode frame the console reads first at its next automatic read, 500 ms on.
inline constexpr std::chrono::milliseconds kDefaultModeFrameWait{500};
// A unit already in Modbus mode takes the frame once the line has been quiet after it; a little
// more lets it settle before a probe that does not wait for a switch.
inline constexpr std::chrono::milliseconds kModeSwitchSettle{20};

// What an address without a unit costs: the request's time on the line and the answer-start wait.
[[nodiscard]] std::chrono::milliseconds emptyProbeWait(std::uint32_t baud, const std::string& format,
                                                       std::chrono::milliseconds answerStartWait) noexcept;

// How long a probe waits for the rest of an answer from its first byte on: its time on the line
// and kScanAnswerMargin.
[[nodiscard]] std::chrono::milliseconds answerRestWait(std::uint32_t baud, const std::string& format) noexcept;

// The pause after the working-mode frame: its time on the line, the silence that ends it and the
// wait for the unit's switch.
[[nodiscard]] std::chrono::milliseconds modeFramePause(std::uint32_t baud, const std::string& format,
                                                       std::chrono::milliseconds wait) noexcept;

}  // namespace kqt
