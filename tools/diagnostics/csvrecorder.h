#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "protocol/decoder.h"

namespace kqt::diag {

// Local time as ISO 8601 with milliseconds and the offset from UTC: 2026-12-15T18:00:00.250+08:00.
[[nodiscard]] std::string isoLocalTime(std::chrono::system_clock::time_point time);

// The shortest text that reads back to the same float, with '.' whatever the locale; "nan",
// "inf" and "-inf" for the values that are not numbers.
[[nodiscard]] std::string shortestFloatText(float value);

// One field of a CSV row the console writes. A text that a spreadsheet would run as a formula
// (beginning with '=', '+', '-', '@', tab or CR) gets a leading apostrophe, as does a text that
// begins with one already, so that it reads back exactly; a number (such as "-0.062", "1e-07" or
// "-inf") stays as it is. A field with a comma, quote or line break is quoted as RFC 4180 has it.
[[nodiscard]] std::string csvField(std::string_view text);
// A field as csvField wrote it, its leading apostrophe taken off (the quotes are the reader's).
[[nodiscard]] std::string csvFieldText(std::string_view field);

// "kqt5706-20261215-180000.csv" for that local time.
[[nodiscard]] std::string defaultRecordingName(std::chrono::system_clock::time_point time);

// The header row and one row per snapshot, each ending in CR LF as RFC 4180 has it.
[[nodiscard]] std::string csvHeader();
[[nodiscard]] std::string csvRow(std::chrono::system_clock::time_point time, const ChannelSnapshot& snapshot);

// Writes the decoded answers to a CSV file, one row each, handed to the system before the next
// comes, so a crash loses at most the row being written. A write that fails closes the file, cuts
// it back to its last whole row and keeps the reason; nothing is thrown.
class CsvRecorder {
 public:
  CsvRecorder() = default;
  ~CsvRecorder();
  CsvRecorder(const CsvRecorder&) = delete;
  CsvRecorder& operator=(const CsvRecorder&) = delete;

  // Creates (or empties) the file and writes the header; false with error() set when that fails.
  bool start(const std::string& path);
  // The same with a header of the caller's, for files whose rows carry more than one snapshot.
  bool start(const std::string& path, const std::string& header);
  void record(std::chrono::system_clock::time_point time, const ChannelSnapshot& snapshot);
  // One whole row of the caller's, ending in CR LF.
  void recordRow(const std::string& row);
  void stop() noexcept;

  [[nodiscard]] bool recording() const noexcept { return file_ != nullptr; }
  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  [[nodiscard]] long rows() const noexcept { return rows_; }
  // Why the last recording stopped on its own ("" when it did not): the system's text.
  [[nodiscard]] const std::string& error() const noexcept { return error_; }
  // The system's error number behind error(); 0 when there is none.
  [[nodiscard]] int errorNumber() const noexcept { return errorNumber_; }

 private:
  bool write(const std::string& text);
  void cutBackToWholeRows();
  void fail(int errorNumber);

  std::FILE* file_ = nullptr;
  std::string path_;
  long rows_ = 0;
  std::uintmax_t whole_ = 0;  // the file's size up to the end of its last whole row
  std::string error_;
  int errorNumber_ = 0;
};

// What went wrong with a recording, in Chinese, from the system's error number: "磁盘已满".
[[nodiscard]] std::string recordingFailureText(int errorNumber);

}  // namespace kqt::diag
