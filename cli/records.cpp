/*
 * Turns the results of reads, relay writes, bus polling and scans into records: JSON objects, CSV
 * rows or plain text. readRecord first decides whether an exchange counts as values or as an
 * event, then hands it to the builder for the chosen form; the relay, bus and scan functions build
 * theirs directly. The builders share floatText, utcTimestamp, quoted and hexOf, so a number, time
 * or byte string looks the same wherever it appears. JSON is joined by hand, so each piece carries
 * its own commas. No state is kept between calls.
 */
#include "cli/records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "protocol/hextext.h"
#include "tools/diagnostics/namur.h"

namespace kqt::cli {
namespace {

// Invalid leaves the switch and shares the last return with a value outside the enumerators, so
// the result is never empty.
std::string bandName(diag::LoopBand band) {
  switch (band) {
    case diag::LoopBand::LowFault: return "low-fault";
    case diag::LoopBand::UnderRange: return "under-range";
    case diag::LoopBand::Normal: return "normal";
    case diag::LoopBand::OverRange: return "over-range";
    case diag::LoopBand::HighFault: return "high-fault";
    case diag::LoopBand::Invalid: break;
  }
  return "invalid";
}

// JSON strings here hold only the program's own texts and hex digits; quotes and backslashes
// are escaped all the same.
std::string quoted(const std::string& text) {
  // Example: a"b becomes "a\"b", with the outer quotes included.
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string hexOf(const Bytes& data) {
  std::string text = BytesToHexText(data);
  // The check matters for an exchange without bytes: pop_back on an empty string is undefined.
  if (!text.empty()) text.pop_back();  // the trailing space of the log's hex text
  return text;
}

// A float as JSON takes it: a number, or a string for NaN and the infinities.
std::string jsonFloat(float value) {
  const std::string text = floatText(value);
  return std::isfinite(value) ? text : quoted(text);
}

// Empty when no response time was measured. That leaves an empty CSV cell, while jsonEvent tests
// for the time first and drops the member.
std::string responseText(const Exchange& exchange) {
  return exchange.responseTime ? std::to_string(exchange.responseTime->count()) : std::string();
}

// What an answer without values is, in the words the window's log uses.
std::string eventText(const Exchange& exchange) {
  if (!exchange.answered) return "无应答";
  std::string text = answerNote(exchange.answer);
  // answerNote has the first say; only when it has no words does the kind choose between the two
  // log lines.
  if (text.empty()) {
    switch (exchange.answer.kind) {
      case AnswerKind::CrcFailed:
      case AnswerKind::NotFrame: text = kCrcFailedLine; break;
      default: text = kTooShortLine; break;
    }
  }
  // An empty request marks bytes that came unasked, so the prefix goes on whatever the bytes
  // decoded to.
  if (exchange.request.empty()) text = "未请求的数据：" + text;
  return text + " " + hexOf(exchange.data);
}

// "address" is the unit that was asked and "from" the one named in the answer, so the two can
// differ. Members that don't apply are left out instead of being written as null.
std::string jsonEvent(const Exchange& exchange, std::int32_t address) {
  std::string json = "{\"time\":" + quoted(utcTimestamp(exchange.at)) + ",\"address\":" + std::to_string(address) +
                     ",\"event\":" + quoted(eventName(exchange));
  if (exchange.answered) {
    const Answer& answer = exchange.answer;
    // Without a frame that passed its check, the address and function would be read out of
    // garbage, so only the raw bytes are reported.
    if (answer.kind != AnswerKind::CrcFailed && answer.kind != AnswerKind::NotFrame) {
      json += ",\"from\":" + std::to_string(answer.address) + ",\"function\":" + std::to_string(answer.function);
    }
    if (answer.kind == AnswerKind::Exception) json += ",\"code\":" + std::to_string(answer.exceptionCode);
    if (exchange.responseTime) json += ",\"response_ms\":" + responseText(exchange);
    json += ",\"bytes\":" + quoted(hexOf(exchange.data));
  }
  return json + "}";
}

// AIN0-AIN7 with their bands, DI0-DI3 and DO1-DO4, each member after a comma.
std::string valueMembers(const ChannelSnapshot& v) {
  std::string json;
  for (std::size_t k = 0; k < v.AI.size(); ++k) {
    const std::string name = "AIN" + std::to_string(k);
    json += ",\"" + name + "\":" + jsonFloat(v.AI[k]) + ",\"" + name +
            "_band\":" + quoted(bandName(diag::loopBand(v.AI[k])));
  }
  for (std::size_t k = 0; k < v.DI.size(); ++k) json += ",\"DI" + std::to_string(k) + "\":" + std::to_string(v.DI[k]);
  // Inputs are named from 0 but outputs from 1: DO[0] is written as DO1.
  for (std::size_t k = 0; k < v.DO.size(); ++k)
    json += ",\"DO" + std::to_string(k + 1) + "\":" + std::to_string(v.DO[k]);
  return json;
}

std::string jsonValues(const Exchange& exchange, std::int32_t address) {
  return "{\"time\":" + quoted(utcTimestamp(exchange.at)) + ",\"address\":" + std::to_string(address) +
         valueMembers(exchange.values) + ",\"response_ms\":" + responseText(exchange) + "}";
}

// Waiting goes to the last return, which also covers a value outside the enumerators.
std::string busStateName(BusUnitState state) {
  switch (state) {
    case BusUnitState::Waiting: break;
    case BusUnitState::Online: return "online";
    case BusUnitState::Silent: return "no-answer";
    case BusUnitState::Late: return "late";
    case BusUnitState::CrcFailed: return "crc-failed";
    case BusUnitState::Exception: return "exception";
  }
  return "waiting";
}

// Gives the same 29 cells with or without values, in the order of csvHeader; a change to the
// columns must be made in both. The event cell is filled only when there are no values.
std::string csvRow(const Exchange& exchange, std::int32_t address) {
  const bool values = exchange.hasValues() && !exchange.request.empty();
  std::string row =
      utcTimestamp(exchange.at) + "," + std::to_string(address) + "," + (values ? "" : eventName(exchange));
  for (std::size_t k = 0; k < 8; ++k) {
    row +=
        values ? "," + floatText(exchange.values.AI[k]) + "," + bandName(diag::loopBand(exchange.values.AI[k])) : ",,";
  }
  for (std::size_t k = 0; k < 4; ++k) row += values ? "," + std::to_string(exchange.values.DI[k]) : ",";
  for (std::size_t k = 0; k < 4; ++k) row += values ? "," + std::to_string(exchange.values.DO[k]) : ",";
  return row + "," + responseText(exchange) + "," + hexOf(exchange.data);
}

std::string textValues(const Exchange& exchange, std::int32_t address) {
  const ChannelSnapshot& v = exchange.values;
  std::string text =
      utcTimestamp(exchange.at) + "  地址 " + std::to_string(address) + "  应答 " + responseText(exchange) + " ms";
  for (std::size_t k = 0; k < v.AI.size(); ++k) {
    text += "\n  AIN" + std::to_string(k) + "  " + floatText(v.AI[k]) + " mA  " +
            diag::loopBandText(diag::loopBand(v.AI[k]));
  }
  // One space here and one before each name give the same two-space indent as the AIN lines.
  text += "\n ";
  for (std::size_t k = 0; k < v.DI.size(); ++k) text += " DI" + std::to_string(k) + "=" + std::to_string(v.DI[k]);
  text += "\n ";
  for (std::size_t k = 0; k < v.DO.size(); ++k) text += " DO" + std::to_string(k + 1) + "=" + std::to_string(v.DO[k]);
  return text;
}

}  // namespace

std::string floatText(float value) {
  // to_chars would spell these "nan" and "inf"; the records use fixed names, which jsonFloat then
  // puts in quotes.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  std::array<char, 32> text{};
  // Without a precision, to_chars picks the shortest text that reads back the same and ignores the
  // locale, so the decimal point can't turn into a comma and split a CSV cell. The shortest form
  // of a float takes at most 15 characters, so 32 are enough.
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

std::string utcTimestamp(std::chrono::system_clock::time_point at) {
  // The civil date of a day count, in the proleptic Gregorian calendar: no time zone, no
  // platform call, the same on every system.
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  const long long msPerDay = 86'400'000;
  long long days = ms / msPerDay;
  long long inDay = ms % msPerDay;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For -1 ms,
  // days 0 and inDay -1 become days -1 and inDay 86,399,999, which is 1969-12-31T23:59:59.999Z.
  if (inDay < 0) {
    inDay += msPerDay;
    --days;
  }
  // Counts days from 0000-03-01. With years that start in March, the leap day comes last and
  // shifts no other month. Traced for 2026-12-15, day 20,802: z 740,270, era 5, dayOfEra 9,785,
  // yearOfEra 26, dayOfYear 289, mp 9, then day 15, month 12, year 2026.
  const long long z = days + 719'468;
  // An era is 400 years, or 146,097 days. The subtraction rounds negative z down: z -1 gives era
  // -1 and dayOfEra 146,096, never a negative day.
  const long long era = (z >= 0 ? z : z - 146'096) / 146'097;
  const long long dayOfEra = z - era * 146'097;
  // Takes out the leap days before dividing by 365. Day 1,460 is the leap day that ends year 3:
  // 1,459 / 365 gives 3, where 1,460 / 365 would give 4.
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // From March on, month lengths repeat in groups of five that total 153 days, so mp counts months
  // from March as 0.
  const long long mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March year that began before them. For 1970-01-01 mp is 10,
  // the month 1 and the March year 1969, so one is added.
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  const int hour = static_cast<int>(inDay / 3'600'000);
  const int minute = static_cast<int>(inDay / 60'000 % 60);
  const int second = static_cast<int>(inDay / 1000 % 60);
  const int milli = static_cast<int>(inDay % 1000);
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, hour, minute, second,
                milli);
  return text.data();
}

std::string eventName(const Exchange& exchange) {
  // Must come before the switch: an unasked frame may well decode as values, yet it is no answer
  // to a read.
  if (exchange.answered && exchange.request.empty()) return "late";
  if (!exchange.answered) return "no-answer";
  switch (exchange.answer.kind) {
    case AnswerKind::ReadAll: return "values";
    case AnswerKind::RelayEcho: return "relay-echo";
    case AnswerKind::Exception: return "exception";
    case AnswerKind::Foreign: return "foreign";
    case AnswerKind::CrcFailed: return "crc-failed";
    case AnswerKind::TooShort: return "too-short";
    case AnswerKind::WrongLength: return "wrong-length";
    case AnswerKind::NotFrame: break;
  }
  return "not-frame";
}

// Three leading columns, 16 for the inputs with their bands, 4 DI, 4 DO and two at the end make
// 29, matched cell by cell in csvRow.
std::string csvHeader() {
  std::string header = "time,address,event";
  for (int k = 0; k < 8; ++k) header += ",AIN" + std::to_string(k) + ",AIN" + std::to_string(k) + "_band";
  for (int k = 0; k < 4; ++k) header += ",DI" + std::to_string(k);
  for (int k = 1; k <= 4; ++k) header += ",DO" + std::to_string(k);
  return header + ",response_ms,bytes";
}

std::string readRecord(const Exchange& exchange, std::int32_t address, OutputForm form) {
  // The same test as in csvRow: values that came unasked are reported as an event, so they can't
  // pass for the result of a read.
  const bool values = exchange.hasValues() && !exchange.request.empty();
  switch (form) {
    case OutputForm::Json: return values ? jsonValues(exchange, address) : jsonEvent(exchange, address);
    case OutputForm::Csv: return csvRow(exchange, address);
    case OutputForm::Text: break;
  }
  return values ? textValues(exchange, address)
                : utcTimestamp(exchange.at) + "  地址 " + std::to_string(address) + "  " + eventText(exchange);
}

std::string relayRecord(const RelayOutcome& outcome, std::int32_t address, OutputForm form) {
  const std::string name = "DO" + std::to_string(outcome.relay);
  // The read-back may not have taken place, so the optional is tested before its answer is looked
  // at.
  const bool read = outcome.confirmation && outcome.confirmation->answer.hasValues();
  // Relays count from 1 and DO from 0, so relay 1 reads DO[0]. at() throws for a number out of
  // range. The -1 stands for no read-back.
  const int state = read ? outcome.confirmation->answer.values.DO.at(static_cast<std::size_t>(outcome.relay - 1)) : -1;
  // JSON is the only form with its own branch; Csv gets the text record, like Text.
  if (form == OutputForm::Json) {
    std::string json = "{\"time\":" + quoted(utcTimestamp(outcome.write.at)) +
                       ",\"address\":" + std::to_string(address) + ",\"relay\":" + std::to_string(outcome.relay) +
                       ",\"state\":" + quoted(outcome.on ? "on" : "off") +
                       ",\"echo\":" + (outcome.echoed() ? "true" : "false") +
                       ",\"confirmed\":" + (outcome.confirmed() ? "true" : "false");
    // Written for whatever came back, so a wrong echo can be examined beside "echo":false.
    if (outcome.write.answered) json += ",\"echo_bytes\":" + quoted(hexOf(outcome.write.data));
    if (outcome.write.responseTime) json += ",\"response_ms\":" + responseText(outcome.write);
    if (read) json += ",\"" + name + "\":" + std::to_string(state);
    return json + "}";
  }
  std::string text = utcTimestamp(outcome.write.at) + "  地址 " + std::to_string(address) + "  继电器" +
                     std::to_string(outcome.relay) + (outcome.on ? "开" : "关") + "  ";
  // The order of these tests carries the meaning: each message relies on the earlier ones being
  // ruled out. The last return is reached only with a correct echo and a read-back whose state did
  // not confirm the write.
  if (outcome.confirmed()) return text + "已确认：" + name + "=" + std::to_string(state);
  if (!outcome.write.answered) return text + "未确认：无应答";
  if (!outcome.echoed()) return text + "未确认：应答不是本次写入的回应 " + hexOf(outcome.write.data);
  if (!read) {
    // Tells a read-back that was answered without values from one that got no answer or did not
    // take place.
    return text + "未确认：回应正确，读回" +
           (outcome.confirmation && outcome.confirmation->answer.answered ? "无数据" : "无应答");
  }
  return text + "未确认：回应正确，但读回 " + name + "=" + std::to_string(state);
}

std::string busUnitRecord(const BusUnit& unit, std::chrono::system_clock::time_point at) {
  std::string json = "{\"time\":" + quoted(utcTimestamp(at)) + ",\"address\":" + std::to_string(unit.address) +
                     ",\"state\":" + quoted(busStateName(unit.state));
  if (unit.state == BusUnitState::Exception) json += ",\"code\":" + std::to_string(unit.exceptionCode);
  // Values and response time are written only while the unit is online, so old readings don't
  // appear beside a state such as no-answer. The counts below are written in any state.
  if (unit.state == BusUnitState::Online && unit.values) json += valueMembers(*unit.values);
  if (unit.state == BusUnitState::Online && unit.responseTime) {
    json += ",\"response_ms\":" + std::to_string(unit.responseTime->count());
  }
  return json + ",\"reads\":" + std::to_string(unit.reads) + ",\"answers\":" + std::to_string(unit.answers) +
         ",\"no_answers\":" + std::to_string(unit.noAnswers) + ",\"crc_failures\":" + std::to_string(unit.crcFailures) +
         ",\"exceptions\":" + std::to_string(unit.exceptions) +
         ",\"late_answers\":" + std::to_string(unit.lateAnswers) + "}";
}

std::string scanFoundRecord(const ScanFound& found, std::chrono::system_clock::time_point at) {
  std::string json = "{\"time\":" + quoted(utcTimestamp(at));
  // A suspected gateway gets an event in place of an address, and no response time; a record
  // without "event" is therefore a real unit.
  if (found.suspectGateway) {
    json += ",\"event\":\"suspected-gateway\"";
  } else {
    json += ",\"address\":" + std::to_string(found.address);
  }
  json += ",\"rate\":" + quoted(found.rate) + ",\"format\":" + quoted(found.format);
  if (!found.suspectGateway) json += ",\"response_ms\":" + std::to_string(found.responseTime.count());
  return json + "}";
}

std::string scanNoticeRecord(const ScanNotice& notice, std::chrono::system_clock::time_point at) {
  const char* event = "undecodable";
  switch (notice.kind) {
    case ScanNotice::Kind::Echo: event = "echo"; break;
    case ScanNotice::Kind::GatewayPath: event = "gateway-path-unavailable"; break;
    case ScanNotice::Kind::LateAnswer: event = "late-answer"; break;
    case ScanNotice::Kind::Undecodable: break;
  }
  std::string json = "{\"time\":" + quoted(utcTimestamp(at)) + ",\"event\":" + quoted(event);
  // The address whose answer came too late: the scan cannot tell whether a unit is there.
  if (notice.kind == ScanNotice::Kind::LateAnswer) json += ",\"address\":" + std::to_string(notice.address);
  json += ",\"rate\":" + quoted(notice.rate) + ",\"format\":" + quoted(notice.format);
  // A count of bytes here, unlike the hex text that "bytes" holds in the read records.
  if (notice.kind == ScanNotice::Kind::Undecodable) json += ",\"bytes\":" + std::to_string(notice.bytes);
  return json + "}";
}

// Takes two clocks: now is the steady time for the engine's progress, at the wall time for the
// stamp.
std::string scanSummaryRecord(const ScanEngine& engine, std::chrono::milliseconds now,
                              std::chrono::system_clock::time_point at) {
  std::string outcome = "completed";
  switch (engine.outcome()) {
    case ScanEngine::Outcome::Completed: break;
    case ScanEngine::Outcome::Stopped: outcome = "stopped"; break;
    case ScanEngine::Outcome::OpenFailed: outcome = "open-failed"; break;
    case ScanEngine::Outcome::LinkFailed: outcome = "link-failed"; break;
  }
  const auto& found = engine.found();
  // Suspected gateways don't count as units; runScan applies the same test for its exit status.
  const auto units =
      std::count_if(found.begin(), found.end(), [](const ScanFound& unit) { return !unit.suspectGateway; });
  const ScanProgress progress = engine.progress(now);
  return "{\"time\":" + quoted(utcTimestamp(at)) + ",\"event\":\"summary\",\"outcome\":" + quoted(outcome) +
         ",\"units\":" + std::to_string(units) + ",\"probes\":" + std::to_string(progress.done) +
         ",\"of\":" + std::to_string(progress.total) + "}";
}

}  // namespace kqt::cli
