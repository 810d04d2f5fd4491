/*
 * Formats channel snapshots as CSV text and appends them to a file, flushing after each row. The
 * free functions only build text: a row's time and values pass through csvField, which guards and
 * quotes them. CsvRecorder owns the open file, and a null file_ means nothing is being recorded,
 * so rows that come then are dropped. Header and rows share one write path; when it fails, the
 * reason is kept, the file closed and its tail cut back to whole_, the bytes known to be written
 * in full.
 */
#include "tools/diagnostics/csvrecorder.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace kqt::diag {
namespace {

std::tm localTm(std::time_t seconds) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  return local;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian), for the offset of a local time.
long long daysFromCivil(long long year, unsigned month, unsigned day) {
  // Years are counted from March, so a leap day falls at the end of its year and shifts no later
  // month. For 2026-12-15: era 5, yoe 26, doy 289, doe 9785, and 730485 + 9785 - 719468 gives day
  // 20802.
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// millis runs from 0 to 999, before 1970 too; offsetSeconds is positive east of UTC.
struct LocalParts {
  std::tm tm;
  int millis;
  long offsetSeconds;
};

LocalParts localParts(std::chrono::system_clock::time_point time) {
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  // duration_cast rounds towards zero, so an instant before 1970 needs a step back: -250 ms gives
  // 0 s, which becomes -1 s and 750 ms.
  if (seconds > sinceEpoch) seconds -= std::chrono::seconds(1);
  const int millis = static_cast<int>((sinceEpoch - seconds).count());
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  const std::tm local = localTm(t);
  // The local fields read as if they were UTC, less the real instant, is the offset.
  const long long asUtc = daysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                        static_cast<unsigned>(local.tm_mday)) *
                              86400 +
                          local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
  return {local, millis, static_cast<long>(asUtc - static_cast<long long>(t))};
}

// The numbers the console writes: decimal, with an optional exponent, and the non-finite words.
bool isNumber(std::string_view text) {
  if (text == "nan" || text == "inf" || text == "-inf") return true;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // One digit on either side of the point is enough: ".5" and "5." pass, "-" and "." do not.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == exponent) return false;
  }
  // Anything left over makes it text, so "-1+2" is not a number and csvField guards it.
  return i == text.size();
}

bool startsFormula(std::string_view text) {
  // Numbers are let through first, since a negative one begins with '-' as a formula may.
  if (text.empty() || isNumber(text)) return false;
  const char first = text.front();
  return first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r' ||
         first == '\'';
}

}  // namespace

std::string csvField(std::string_view text) {
  std::string field;
  // The apostrophe goes in before the quoting, so it ends up inside the quotes.
  if (startsFormula(text)) field += '\'';
  field += text;
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string csvFieldText(std::string_view field) {
  // Taken off only where csvField would have put it: "'=A1" gives "=A1", while "'abc" stays whole.
  if (field.size() >= 2 && field.front() == '\'' && startsFormula(field.substr(1))) field.remove_prefix(1);
  return std::string(field);
}

std::string isoLocalTime(std::chrono::system_clock::time_point time) {
  const LocalParts parts = localParts(time);
  // The sign is printed on its own, so the division works on the magnitude: -12600 s gives
  // "-03:30".
  const long offset = parts.offsetSeconds < 0 ? -parts.offsetSeconds : parts.offsetSeconds;
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", parts.tm.tm_year + 1900,
                parts.tm.tm_mon + 1, parts.tm.tm_mday, parts.tm.tm_hour, parts.tm.tm_min, parts.tm.tm_sec, parts.millis,
                parts.offsetSeconds < 0 ? '-' : '+', offset / 3600, offset / 60 % 60);
  return text.data();
}

std::string shortestFloatText(float value) {
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  // to_chars writes no terminating null; result.ptr marks the end.
  return std::string(text.data(), result.ptr);
}

std::string defaultRecordingName(std::chrono::system_clock::time_point time) {
  const LocalParts parts = localParts(time);
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "kqt5706-%04d%02d%02d-%02d%02d%02d.csv", parts.tm.tm_year + 1900,
                parts.tm.tm_mon + 1, parts.tm.tm_mday, parts.tm.tm_hour, parts.tm.tm_min, parts.tm.tm_sec);
  return text.data();
}

// The columns must keep the order in which csvRow writes AI, DI and DO.
std::string csvHeader() { return "time,AI0,AI1,AI2,AI3,AI4,AI5,AI6,AI7,DI0,DI1,DI2,DI3,DO1,DO2,DO3,DO4\r\n"; }

std::string csvRow(std::chrono::system_clock::time_point time, const ChannelSnapshot& snapshot) {
  std::string row = csvField(isoLocalTime(time));
  for (const float value : snapshot.AI) row += ',' + csvField(shortestFloatText(value));
  for (const std::uint8_t value : snapshot.DI) row += ',' + csvField(std::to_string(value));
  for (const std::uint8_t value : snapshot.DO) row += ',' + csvField(std::to_string(value));
  row += "\r\n";
  return row;
}

CsvRecorder::~CsvRecorder() { stop(); }

bool CsvRecorder::start(const std::string& path) { return start(path, csvHeader()); }

bool CsvRecorder::start(const std::string& path, const std::string& header) {
  // Must come before the fields are cleared, or a failure to close the previous file would show as
  // the new recording's.
  stop();
  error_.clear();
  errorNumber_ = 0;
  rows_ = 0;
  whole_ = 0;
  path_ = path;
  errno = 0;
  // Binary mode keeps the rows' CR LF as written; text mode on Windows would add another CR.
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    fail(errno);
    return false;
  }
  return write(header);
}

void CsvRecorder::record(std::chrono::system_clock::time_point time, const ChannelSnapshot& snapshot) {
  recordRow(csvRow(time, snapshot));
}

void CsvRecorder::recordRow(const std::string& row) {
  if (file_ == nullptr) return;
  if (write(row)) ++rows_;
}

void CsvRecorder::stop() noexcept {
  if (file_ == nullptr) return;
  std::FILE* file = file_;
  file_ = nullptr;
  // An earlier error is kept, as it is the one that came first.
  if (std::fclose(file) != 0 && error_.empty()) fail(errno);
}

bool CsvRecorder::write(const std::string& text) {
  errno = 0;
  // The flush is part of success: without it a full disk could go unnoticed until a later row.
  const bool written = std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
  if (written) {
    whole_ += text.size();
    return true;
  }
  // Comes before fclose, which may change errno.
  fail(errno);
  std::FILE* file = file_;
  file_ = nullptr;
  // Closed before the cut, since closing may still push buffered bytes into the file.
  std::fclose(file);
  cutBackToWholeRows();
  return false;
}

void CsvRecorder::fail(int errorNumber) {
  // A failure that left errno at 0 is reported as EIO, so errorNumber() is nonzero after any
  // failure.
  errorNumber_ = errorNumber != 0 ? errorNumber : EIO;
  error_ = std::strerror(errorNumber_);
}

std::string recordingFailureText(int errorNumber) {
  switch (errorNumber) {
    case ENOSPC: return "磁盘已满";
#if defined(EDQUOT)
    case EDQUOT: return "超出磁盘配额";
#endif
    case EFBIG: return "文件超过系统允许的大小";
    case ENOENT: return "文件夹不存在";
    case EACCES:
    case EPERM: return "没有写入权限";
    case EROFS: return "文件系统只读";
    case EISDIR: return "这是一个文件夹";
    case ENAMETOOLONG: return "文件名过长";
    case EIO: return "写入时设备出错";
    default: return "写入失败";
  }
}

void CsvRecorder::cutBackToWholeRows() {
  // What the failed write left of its row goes, so the file ends with a whole row. A device
  // (a full disk's stand-in, a pipe) has no size to cut back to.
  std::error_code failure;
  if (!std::filesystem::is_regular_file(path_, failure)) return;
  const std::uintmax_t size = std::filesystem::file_size(path_, failure);
  // A file no longer than whole_ is left alone, as resize_file would pad it with zeros. With
  // whole_ 300 and size 340, the last 40 bytes go.
  if (failure || size <= whole_) return;
  std::filesystem::resize_file(path_, whole_, failure);
  if (failure) error_ += "; " + failure.message();
}

}  // namespace kqt::diag
