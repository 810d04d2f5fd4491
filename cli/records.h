#pragma once

#include <chrono>
#include <string>

#include "cli/options.h"
#include "tools/bus/busengine.h"
#include "tools/scan/scanengine.h"
#include "tools/session/session.h"

namespace kqt::cli {

// The shortest text that reads back as the same float ("12.5", "3.5999999", "1e+30", "-0");
// "NaN", "Infinity" and "-Infinity" for the values that are no number.
[[nodiscard]] std::string floatText(float value);

// ISO 8601 in UTC with milliseconds: "2026-12-15T10:00:00.000Z".
[[nodiscard]] std::string utcTimestamp(std::chrono::system_clock::time_point at);

// A short name for what an exchange brought: "values", "no-answer", "foreign", "crc-failed",
// "exception", "too-short", "not-frame", "relay-echo"; "late" for bytes that came unasked.
[[nodiscard]] std::string eventName(const Exchange& exchange);

// One record of a read in the chosen form, without the line's end. Text records may take
// several lines.
[[nodiscard]] std::string readRecord(const Exchange& exchange, std::int32_t address, OutputForm form);
// The CSV header row, without the line's end.
[[nodiscard]] std::string csvHeader();

// The result of a relay command: text or one JSON object, without the line's end.
[[nodiscard]] std::string relayRecord(const RelayOutcome& outcome, std::int32_t address, OutputForm form);

// A unit of the bus overview as one JSON object: its state, the values of its last answer while
// it is online, and its counts.
[[nodiscard]] std::string busUnitRecord(const BusUnit& unit, std::chrono::system_clock::time_point at);

// The scan's records, one JSON object each: a unit found (or a suspected gateway), a notice of
// what the line showed that is no unit (an address whose answer came too late among them), and
// the summary at the end.
[[nodiscard]] std::string scanFoundRecord(const ScanFound& found, std::chrono::system_clock::time_point at);
[[nodiscard]] std::string scanNoticeRecord(const ScanNotice& notice, std::chrono::system_clock::time_point at);
[[nodiscard]] std::string scanSummaryRecord(const ScanEngine& engine, std::chrono::milliseconds now,
                                            std::chrono::system_clock::time_point at);

}  // namespace kqt::cli
