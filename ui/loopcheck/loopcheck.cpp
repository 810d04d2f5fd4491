/*
 * Plans the test points of analog channels, decides when a reading is steady enough to record,
 * judges analog inputs, digital inputs and relays, and turns the results into a CSV file or an
 * HTML report. A channel's setup is expanded by plan() into points that hold readings later, so
 * planning has to come before any reading. Verdicts are not stored: they are worked out from the
 * readings and the setup each time they are asked for, from a single point up to the whole unit.
 * csvText and parseCsv are a pair, and the report can set a second set of results beside the
 * current one for comparison.
 */
#include "ui/loopcheck/loopcheck.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "ui/diagnostics/csvrecorder.h"

namespace kqt::loop {
namespace {

// Errors are compared with the tolerance (both in % of span) with this much room: a float reading
// such as 19.9 mA is 19.8999996 mA, which must not fail a ±0.5 % band on its edge.
constexpr double kEdgeRoom = 1e-4;

// Without a precision, to_chars writes the shortest text that reads back as the same double,
// whatever the locale, so a span or tolerance survives the way through the CSV unchanged. The
// buffer has room for the longest such text.
std::string numberText(double value) {
  std::array<char, 40> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

// The whole text must be the number: "4.0 " and "4mA" give nothing, because the end pointer has to
// reach the end of the text. from_chars also accepts "inf" and "nan", so a caller that needs a
// finite value has to check for that itself.
std::optional<double> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// As strict as parseNumber: "1.5" stops at the point and gives nothing, and so does a value beyond
// 64 bits, for which from_chars reports an error. An empty field therefore reads back as "no
// value", matching optionalText.
std::optional<std::int64_t> parseInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Quotes are added only where a comma, quote or line break would otherwise be taken for structure.
// A quote inside is doubled, so a"b becomes "a""b", which csvRecords turns back into a"b.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// The records of an RFC 4180 text, quotes and line breaks inside quotes included.
std::vector<std::vector<std::string>> csvRecords(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  // Tells an unfinished last record from the nothing after a final line break. "a,b\r\n" gives one
  // record, while "a," at the end of the text gives a record of two fields, the second empty,
  // because the comma set this flag. An empty line in the middle gives a record with one empty
  // field.
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A doubled quote has to be tested before a single one, or the first of the pair would end
      // the quoted part. Commas and line breaks met while `quoted` is set fall through to the last
      // branch and stay in the field.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
      any = true;
    } else if (c == '\r' || c == '\n') {
      // "\r\n" counts as one line break; without the skip, the '\n' would add an empty record
      // after each line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      record.push_back(field);
      records.push_back(record);
      record.clear();
      field.clear();
      any = false;
    } else {
      field += c;
      any = true;
    }
  }
  if (any || !field.empty()) {
    record.push_back(field);
    records.push_back(record);
  }
  return records;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is made to begin in March, so that the leap day is its last day and shifts no month.
  // January and February thus belong to the year before: 1970-01-01 is counted in 1969.
  y -= m <= 2 ? 1 : 0;
  // An era is 400 years, or 146097 days. Division truncates towards zero, so negative years are
  // shifted by 399 to round down: year -1 gives era -1, not 0, and `yoe` stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 and February month 11; adding -3 to an unsigned wraps round to the right
  // value. April gives (153 * 1 + 2) / 5 = 31, the days before it. For 1970-01-01 the era is 4,
  // yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "2026-12-15T18:00:00.250+08:00" (or a date alone, taken as midnight UTC) as written by this
// console; nothing for another text.
std::optional<WallTime> parseIsoTime(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0, oh = 0, om = 0;
  char sign = '+';
  const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &y, &mo, &d, &h, &mi, &sec, &ms,
                                 &sign, &oh, &om);
  // sscanf returns how many fields it converted: 3 for a date alone, 10 for a full time with
  // milliseconds and offset. A count in between means the text broke off or has another form, and
  // it is refused rather than filled up with zeros.
  if (fields != 3 && fields != 10) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  // The offset is what local time is ahead of UTC, so it is subtracted below: 18:00 at +08:00
  // becomes 10:00 UTC. For a date alone the hour, minute and offset keep their zeros.
  const std::int64_t offset = (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  const std::int64_t seconds =
      daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + sec - offset;
  return WallTime{std::chrono::seconds(seconds) + std::chrono::milliseconds(ms)};
}

std::string timeText(const std::optional<WallTime>& time) { return time ? diag::isoLocalTime(*time) : std::string(); }

std::string optionalText(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : std::string();
}

std::string optionalBit(const std::optional<bool>& value) {
  return value ? std::string(*value ? "1" : "0") : std::string();
}

// The inverse of optionalBit. An empty field, or any text other than the two digits, stays unknown
// instead of counting as off.
std::optional<bool> parseBit(const std::string& text) {
  if (text == "1") return true;
  if (text == "0") return false;
  return std::nullopt;
}

// Each character is replaced on its own in one pass, so the '&' of an inserted "&lt;" is not
// escaped again. Line breaks become <br>, which keeps notes of several lines readable in the
// report.
std::string html(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\n': escaped += "<br>"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// "2026-12-15 18:00:00" in local time.
std::string reportTime(const std::optional<WallTime>& time) {
  if (!time) return std::string();
  // The first 19 characters hold the date and time down to the second, which cuts off milliseconds
  // and offset. Position 10 is the 'T' between date and time.
  std::string text = diag::isoLocalTime(*time).substr(0, 19);
  text[10] = ' ';
  return text;
}

// Rounds for display. Values that are read back later go through numberText instead, which drops
// no digits.
std::string fixed(double value, int decimals) {
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  return text.data();
}

const char* directionText(Direction direction) { return direction == Direction::Up ? "上行" : "下行"; }

std::string verdictCell(Verdict verdict) {
  const char* colour = verdict == Verdict::Pass ? "#006400" : verdict == Verdict::Fail ? "#c00000" : "#555555";
  return std::string("<td><b><font color=\"") + colour + "\">" + verdictText(verdict) + "</font></b></td>";
}

// The order of these names must match the Column enum below, and their number kCsvColumns.
// parseCsv compares the header as a whole text, so renaming or moving a column makes earlier files
// unreadable unless that older header is accepted there too, as is done for the 21-column form.
const char* kCsvHeader =
    "time,part,channel,tag,span_low_ma,span_high_ma,tolerance_pct,points,step,percent,direction,target,reading,"
    "error_ma,error_pct,hand,echo_ms,loopback,loop_di,elapsed_ms,result,how,note\r\n";
constexpr std::size_t kCsvColumns = 23;
// Files written before "how" and "note" were added end at "result".
constexpr std::size_t kOldCsvColumns = 21;

enum Column : std::size_t {
  kTime,
  kPart,
  kChannel,
  kTag,
  kLow,
  kHigh,
  kTolerance,
  kPoints,
  kStep,
  kPercent,
  kDirection,
  kTarget,
  kReading,
  kErrorMa,
  kErrorPct,
  kHand,
  kEchoMs,
  kLoopback,
  kLoopDi,
  kElapsedMs,
  kResult,
  kHow,   // auto, hand, repeat, or replaced for a reading a redo replaced
  kNote,  // the reason a part was skipped during the check
};

const char* howText(Taken how) {
  switch (how) {
    case Taken::Auto: return "auto";
    case Taken::ByHand: return "hand";
    case Taken::Repeat: return "repeat";
  }
  return "";
}

using Row = std::array<std::string, kCsvColumns>;

// Every row writes all its columns, the unused ones as empty fields, because parseCsv refuses a
// row whose field count differs from the header's.
std::string rowText(const Row& row) {
  std::string text;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) text += ',';
    text += csvField(row[i]);
  }
  return text + "\r\n";
}

const char* stepResult(bool taken, bool passes) {
  if (!taken) return verdictText(Verdict::NotTested);
  return verdictText(passes ? Verdict::Pass : Verdict::Fail);
}

}  // namespace

const char* verdictText(Verdict verdict) noexcept {
  switch (verdict) {
    case Verdict::Pass: return "合格";
    case Verdict::Fail: return "不合格";
    case Verdict::Incomplete: return "未完成";
    case Verdict::NotTested: return "未测";
  }
  return "";
}

// Rising through the percents, then falling back without repeating the highest. 0, 25, 50, 75, 100
// gives five points up and four down (75, 50, 25, 0), nine in all. Both directions copy the same
// percent values, so that other code may pair points by comparing percents for equality.
std::vector<PlanPoint> testPoints(const AnalogSetup& setup) {
  std::vector<PlanPoint> points;
  for (const double percent : setup.percents) points.push_back({percent, Direction::Up, setup.currentAt(percent)});
  // The test compares i before lowering it. With five percents the first pass uses index 3,
  // skipping the top, and the last uses index 0. With an empty list 0 > 1 is false and nothing is
  // read.
  for (std::size_t i = setup.percents.size(); i-- > 1;) {
    const double percent = setup.percents[i - 1];
    points.push_back({percent, Direction::Down, setup.currentAt(percent)});
  }
  return points;
}

// Accepts both separators: a semicolon anywhere in the text makes it the separator, otherwise the
// comma is. One wrong item refuses the whole list, including an empty one as in "0,,100".
std::optional<std::vector<double>> parsePercents(const std::string& text) {
  std::vector<double> percents;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, text.find(';') != std::string::npos ? ';' : ',')) {
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    const auto value = parseNumber(item);
    if (!value || !std::isfinite(*value) || *value < 0 || *value > 100) return std::nullopt;
    // Strictly rising, so no percent occurs twice. A duplicate would make the pairing of up and
    // down points by percent ambiguous.
    if (!percents.empty() && *value <= percents.back()) return std::nullopt;
    percents.push_back(*value);
  }
  if (percents.size() < 2) return std::nullopt;
  return percents;
}

std::string percentsText(const std::vector<double>& percents) {
  std::string text;
  for (const double percent : percents) {
    if (!text.empty()) text += ',';
    text += numberText(percent);
  }
  return text;
}

// Gives 0 for a point without a reading, which looks like a perfect one. Callers therefore have to
// ask taken() first, as passes() does.
double AnalogPoint::errorMa() const noexcept {
  return readingMa ? static_cast<double>(*readingMa) - plan.targetMa : 0.0;
}

// Relative to the span, not to the target: with a span of 16 mA, a reading of 12.08 mA at a target
// of 12 mA is off by 0.08 / 16 * 100 = 0.5 %.
double AnalogPoint::errorPct(const AnalogSetup& setup) const noexcept { return errorMa() / setup.spanMa() * 100.0; }

bool AnalogPoint::passes(const AnalogSetup& setup) const noexcept {
  return taken() && std::fabs(errorPct(setup)) <= setup.tolerancePct + kEdgeRoom;
}

// Rebuilds the points from the current setup and drops what was recorded before: readings,
// replaced readings and the reason for a skip. It has to run after a change of span or percents,
// since the targets are computed here, and before readings are filled in.
void AnalogChannel::plan() {
  points.clear();
  replaced.clear();
  skipReason.reset();
  for (const PlanPoint& point : testPoints(setup)) points.push_back({point, std::nullopt, false, std::nullopt});
}

// Pairs each taken falling point with the taken rising point at the same percent. With a span of
// 16 mA, 12.02 mA going up and 12.06 mA going down give 0.04 / 16 * 100 = 0.25 %. A percent with
// one of the two readings absent gives no entry, nor does the highest, which is measured once.
std::vector<Hysteresis> AnalogChannel::hysteresis() const {
  std::vector<Hysteresis> result;
  for (const AnalogPoint& down : points) {
    if (down.plan.direction != Direction::Down || !down.taken()) continue;
    for (const AnalogPoint& up : points) {
      if (up.plan.direction != Direction::Up || !up.taken() || up.plan.percent != down.plan.percent) continue;
      const double diff = static_cast<double>(*down.readingMa) - static_cast<double>(*up.readingMa);
      result.push_back({down.plan.percent, std::fabs(diff) / setup.spanMa() * 100.0});
    }
  }
  return result;
}

// Nothing, rather than 0, while no pair is complete, so that the report can show a dash instead of
// a hysteresis nobody measured.
std::optional<double> AnalogChannel::maxHysteresisPct() const {
  std::optional<double> most;
  for (const Hysteresis& h : hysteresis()) {
    if (!most || h.pct > *most) most = h.pct;
  }
  return most;
}

// The order decides. A failing point fails the channel at once, even when other points are untaken
// or the channel was skipped midway. A skipped channel comes next as not tested, and only then
// does completeness count. A channel without points is incomplete, not passed.
Verdict AnalogChannel::verdict() const {
  bool complete = !points.empty();
  for (const AnalogPoint& point : points) {
    if (!point.taken()) {
      complete = false;
    } else if (!point.passes(setup)) {
      return Verdict::Fail;
    }
  }
  // Points can all pass and the channel still fail here: at a tolerance of 0.5 %, readings of -0.4
  // % going up and +0.4 % going down are each within it, yet lie 0.8 % apart.
  if (const auto most = maxHysteresisPct(); most && *most > setup.tolerancePct + kEdgeRoom) return Verdict::Fail;
  if (skippedAny()) return Verdict::NotTested;
  return complete ? Verdict::Pass : Verdict::Incomplete;
}

std::string captureText(const CaptureStatus& status) {
  switch (status.wait) {
    case CaptureWait::Taken: return "已记录";
    case CaptureWait::Unchanged: return "读数未变化：请调整信号源";
    case CaptureWait::OpenLoop: return "回路开路？";
    case CaptureWait::OffTarget: return "读数不在给定值附近：请调整信号源";
    case CaptureWait::Settling: break;
  }
  // Reached for Settling alone; the other states have returned. The streak can outgrow the number
  // of reads wanted while the settling time is still running, so it is capped to show 3/3 rather
  // than 7/3.
  std::string text =
      "等待稳定 " + std::to_string(std::min(status.streak, status.reads)) + "/" + std::to_string(status.reads);
  // Once there are enough reads, time is what is left to wait for, so the seconds passed and
  // wanted are added. Before that they would distract from the count.
  if (status.streak >= status.reads && status.steadyFor < status.settle) {
    text += "（" + fixed(static_cast<double>(status.steadyFor.count()) / 1000.0, 1) + "/" +
            fixed(static_cast<double>(status.settle.count()) / 1000.0, 1) + " s）";
  }
  return text;
}

// 40 % of the distance to the nearest other test point, at most 10 % of span. Being less than half
// the distance, the windows of two neighbours do not overlap, so a source left at one point is not
// taken for the next. Points 25 % apart with a span of 16 mA give 10 %, or 1.6 mA; points 10 %
// apart give 4 %, or 0.64 mA.
double captureWindowMa(const AnalogSetup& setup, double percent) noexcept {
  double nearest = 100.0;
  for (const double other : setup.percents) {
    if (other != percent) nearest = std::min(nearest, std::fabs(other - percent));
  }
  return setup.spanMa() * std::min(0.4 * nearest, 10.0) / 100.0;
}

// Allows 2.5 % of span beyond either end: for 4 to 20 mA that is 3.6 to 20.4 mA. A current within
// 0.05 mA of zero counts as none even when the range includes zero, so a real 0 mA point needs the
// confirmation that feed() honours. The finite test is needed because NaN compares false with both
// limits.
bool implausibleReading(const AnalogSetup& setup, double readingMa) noexcept {
  constexpr double kNoCurrentMa = 0.05;
  const double margin = setup.spanMa() * 0.025;
  return !std::isfinite(readingMa) || readingMa < setup.lowMa - margin || readingMa > setup.highMa + margin ||
         std::fabs(readingMa) < kNoCurrentMa;
}

// The stability band is a share of the tolerance, so a tighter tolerance also demands a quieter
// signal. At least one read is required and the settling time cannot be negative, whatever the
// rule says. Without a previous reading there is nothing to move away from, so `left_` starts out
// true.
PointCapture::PointCapture(const AnalogSetup& setup, const PlanPoint& point, std::optional<float> previousMa,
                           const DecisionRule& rule)
    : setup_(setup),
      targetMa_(point.targetMa),
      previousMa_(previousMa),
      bandMa_(setup.toleranceMa() * rule.stabilityBandShare),
      captureMa_(captureWindowMa(setup, point.percent)),
      reads_(std::max(1, rule.stableReads)),
      settle_(std::max(0, rule.settleMs)),
      left_(!previousMa) {
  status_.reads = reads_;
  status_.settle = settle_;
  status_.wait = left_ ? CaptureWait::Settling : CaptureWait::Unchanged;
}

// Called once for each reading, with times that do not run backwards. The status is rebuilt on
// each call, so `value` is set only in the call that meets all conditions, and the returned
// reference shows the next call's state after that call.
const CaptureStatus& PointCapture::feed(float readingMa, std::chrono::milliseconds at) {
  const double reading = readingMa;
  status_.value.reset();
  status_.streak = 0;
  status_.steadyFor = std::chrono::milliseconds(0);
  // The signal must move from the previous point's reading by more than the tolerance before
  // anything is recorded; otherwise the old, still steady value would be taken for the new point
  // at once. The flag stays set afterwards, even if the signal comes back.
  if (!left_ && previousMa_ && std::fabs(reading - static_cast<double>(*previousMa_)) > setup_.toleranceMa()) {
    left_ = true;
  }
  // Each refusal also empties the history, so steadiness has to be shown anew from the next
  // acceptable reading; readings from before an interruption do not count.
  const auto startOver = [this](CaptureWait why) -> const CaptureStatus& {
    history_.clear();
    status_.wait = why;
    return status_;
  };
  // The finite test comes first because NaN compares false with every limit below and would slip
  // through them. `confirmed_` lifts the next two checks, for an unchanged and for an implausible
  // reading, but neither this one nor the distance from the target.
  if (!std::isfinite(reading)) return startOver(CaptureWait::OpenLoop);
  if (!left_ && !confirmed_) return startOver(CaptureWait::Unchanged);
  if (!confirmed_ && implausibleReading(setup_, reading)) return startOver(CaptureWait::OpenLoop);
  if (std::fabs(reading - targetMa_) > captureMa_ + kEdgeRoom * setup_.spanMa() / 100.0) {
    return startOver(CaptureWait::OffTarget);
  }
  history_.push_back({readingMa, at});
  // The run of readings, newest first, that lie within the band of the latest.
  std::size_t first = history_.size();
  // Walks back from the newest reading, which matches itself, so the history keeps at least one
  // entry. Comparing with the latest reading makes a slow drift shorten the run: with a band of
  // 0.02 mA, 12.000, 12.015 and 12.030 leave a streak of 2, as the first is 0.030 away. Older
  // readings are dropped for good.
  while (first > 0 && std::fabs(static_cast<double>(history_[first - 1].ma) - reading) <= bandMa_ + kEdgeRoom * 1e-2) {
    --first;
  }
  history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(first));
  status_.streak = static_cast<int>(history_.size());
  // Measured from the oldest reading of the run to the newest, so one reading alone has been
  // steady for 0 ms. Three reads one second apart span 2 s; a settling time of 3 s would need a
  // fourth.
  status_.steadyFor = at - history_.front().at;
  if (status_.streak >= reads_ && status_.steadyFor >= settle_) {
    status_.wait = CaptureWait::Taken;
    // The value recorded is the latest reading itself, not an average of the run.
    status_.value = readingMa;
  } else {
    status_.wait = CaptureWait::Settling;
  }
  return status_;
}

// An empty text means the setup can be used; otherwise it is the message for the operator.
// parseCsv relies on this before it plans a channel, so the limits also hold for setups read from
// a file.
std::string setupProblem(const AnalogSetup& setup) {
  // A current loop's range lies within ±100 mA; a tolerance beyond 100 % of span judges nothing.
  constexpr double kLimitMa = 100.0;
  const auto finite = [](double value) { return std::isfinite(value); };
  // The finite tests stand first since NaN would pass each comparison after them. The minimum span
  // of 0.1 mA also keeps errorPct from dividing by zero or by next to nothing.
  if (!finite(setup.lowMa) || !finite(setup.highMa) || setup.lowMa < -kLimitMa || setup.highMa > kLimitMa ||
      setup.highMa <= setup.lowMa || setup.spanMa() < 0.1) {
    return "量程不对（-100 到 100 mA 之间，上限大于下限至少 0.1 mA）";
  }
  if (!finite(setup.tolerancePct) || setup.tolerancePct <= 0 || setup.tolerancePct > 100) {
    return "允差不对（大于 0，不超过 100 %量程）";
  }
  if (setup.percents.size() < 2 || setup.percents.size() > 21) return "测试点不对（2 到 21 点）";
  for (std::size_t i = 0; i < setup.percents.size(); ++i) {
    const double percent = setup.percents[i];
    // The same rule as in parsePercents, checked again because a setup need not have come from
    // text. The index test guards the look at the percent before.
    if (!finite(percent) || percent < 0 || percent > 100 || (i > 0 && percent <= setup.percents[i - 1])) {
      return "测试点不对（0 到 100 之间递增）";
    }
  }
  return std::string();
}

Contact contactFromRegister(int value) noexcept {
  if (value == 1) return Contact::Closed;
  if (value == 0) return Contact::Open;
  return Contact::Neither;
}

// There is no failing result here: an input that does not respond remains incomplete. Both changes
// must have been seen, and a skip outweighs a change already recorded.
Verdict DigitalInput::verdict() const noexcept {
  if (skipped) return Verdict::NotTested;
  return closedAt && openedAt ? Verdict::Pass : Verdict::Incomplete;
}

// An echo alone is not enough: the state read back must match what was commanded, and with
// loopback the wired input as well. A state that was never read is an empty optional, which equals
// neither true nor false and so fails the step.
bool RelayStep::passes(bool loopback) const noexcept {
  return sent && echoMs && readState == on && (!loopback || loopState == on);
}

Verdict RelayCheck::verdict() const noexcept {
  // A switching that failed before the relay was skipped still fails it.
  for (const RelayStep* step : {&switchOn, &switchOff}) {
    // Only a finished switching can fail; one not yet begun, or still waiting for its echo, leaves
    // the relay incomplete.
    if (step->finished && !step->passes(loopback)) return Verdict::Fail;
  }
  if (skipped) return Verdict::NotTested;
  return switchOn.finished && switchOff.finished ? Verdict::Pass : Verdict::Incomplete;
}

// Picks out the case where the command was answered but the state read back is the opposite. A
// state that was not read proves nothing and does not count.
bool RelayCheck::echoedWithoutSwitching() const noexcept {
  for (const RelayStep* step : {&switchOn, &switchOff}) {
    if (step->echoMs && step->readState && *step->readState != step->on) return true;
  }
  return false;
}

// Plans all channels at once, so the points exist before the first reading. A channel without rows
// in a CSV file keeps this untaken plan.
Results::Results() {
  for (AnalogChannel& channel : analog) channel.plan();
}

// The worst verdict wins: any failure fails the unit, then anything unfinished leaves it
// incomplete. Skipped parts do not stand in the way of a pass, but if everything was skipped there
// is no pass to be found and the unit is incomplete, not passed.
Verdict Results::unitVerdict() const {
  std::vector<Verdict> verdicts;
  for (const AnalogChannel& channel : analog) verdicts.push_back(channel.verdict());
  for (const DigitalInput& input : digital) verdicts.push_back(input.verdict());
  for (const RelayCheck& relay : relays) verdicts.push_back(relay.verdict());
  if (std::find(verdicts.begin(), verdicts.end(), Verdict::Fail) != verdicts.end()) return Verdict::Fail;
  if (std::find(verdicts.begin(), verdicts.end(), Verdict::Incomplete) != verdicts.end()) return Verdict::Incomplete;
  if (std::find(verdicts.begin(), verdicts.end(), Verdict::Pass) == verdicts.end()) return Verdict::Incomplete;
  return Verdict::Pass;
}

int Results::pointsTaken() const {
  int count = 0;
  for (const AnalogChannel& channel : analog) {
    for (const AnalogPoint& point : channel.points) count += point.taken() ? 1 : 0;
  }
  return count;
}

int Results::failedChannels() const {
  int count = 0;
  for (const AnalogChannel& channel : analog) count += channel.verdict() == Verdict::Fail ? 1 : 0;
  for (const DigitalInput& input : digital) count += input.verdict() == Verdict::Fail ? 1 : 0;
  return count;
}

int Results::failedRelays() const {
  int count = 0;
  for (const RelayCheck& relay : relays) count += relay.verdict() == Verdict::Fail ? 1 : 0;
  return count;
}

// Matches by direction and percent, not by position, because the earlier run may have had other
// test points: its third point can be 50 % where today's is 20 %. Null when it had no such point.
// The pointer leads into `asFound` and lasts no longer than its points.
const AnalogPoint* asFoundPoint(const AnalogChannel& asFound, const PlanPoint& point) noexcept {
  for (const AnalogPoint& old : asFound.points) {
    if (old.plan.direction == point.direction && old.plan.percent == point.percent) return &old;
  }
  return nullptr;
}

bool pointsDiffer(const AnalogChannel& asFound, const AnalogChannel& asLeft) {
  return asFound.setup.percents != asLeft.setup.percents;
}

// Reads the leading lines that begin with '#', each a key and a value separated by a comma: "#
// 设备序列号,A1" gives the serial number A1. Unknown keys and lines without a comma are passed over.
// `headerAt`, which may be null, receives the offset of the first line without '#', where parseCsv
// begins.
AsFoundOrigin parseCsvOrigin(const std::string& text, std::size_t* headerAt) {
  AsFoundOrigin origin;
  std::size_t at = 0;
  while (at < text.size() && text[at] == '#') {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Without a final line break `end` is the text's size, and staying there ends the loop; adding
    // one would step past the text.
    at = end < text.size() ? end + 1 : end;
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    std::string key = line.substr(1, comma - 1);
    while (!key.empty() && key.front() == ' ') key.erase(key.begin());
    // The value is read as CSV so that quotes around it are removed and text after a further comma
    // is left out.
    const auto records = csvRecords(line.substr(comma + 1));
    const std::string value = records.empty() || records[0].empty() ? std::string() : records[0][0];
    if (key == "报告编号") {
      origin.reportNumber = value;
    } else if (key == "测试人" || key == "工程师") {
      origin.engineer = value;
    } else if (key == "设备序列号") {
      origin.serialNumber = value;
    } else if (key == "日期" || key == "开始时间") {
      origin.date = parseIsoTime(value);
    }
  }
  if (headerAt) *headerAt = at;
  return origin;
}

std::string csvText(const Results& results) {
  std::string text = kCsvHeader;
  for (int ch = 0; ch < kAnalogChannels; ++ch) {
    const AnalogChannel& channel = results.analog[static_cast<std::size_t>(ch)];
    const AnalogSetup& setup = channel.setup;
    Row base{};
    base[kPart] = "AI";
    base[kChannel] = std::to_string(ch);
    base[kTag] = setup.tag;
    base[kLow] = numberText(setup.lowMa);
    base[kHigh] = numberText(setup.highMa);
    base[kTolerance] = numberText(setup.tolerancePct);
    base[kPoints] = percentsText(setup.percents);
    // The list shares one CSV field; with semicolons it needs no quotes, and parsePercents reads
    // it back by them.
    std::replace(base[kPoints].begin(), base[kPoints].end(), ',', ';');
    // A channel left out in the setup writes one row without a note. A skip during the check,
    // further down, writes its row after the point rows and carries the reason as its note, and
    // parseCsv tells the two apart by that note.
    if (setup.skipped) {
      Row row = base;
      row[kStep] = "skip";
      row[kResult] = verdictText(Verdict::NotTested);
      text += rowText(row);
      continue;
    }
    // `how` overrides the point's own origin, which is how replaced readings are marked. An
    // untaken point still gets its row, with an empty reading, and that emptiness is what parseCsv
    // goes by.
    const auto pointRow = [&](const AnalogPoint& point, std::size_t index, const char* how) {
      Row row = base;
      row[kTime] = timeText(point.time);
      row[kStep] = std::to_string(index + 1);
      row[kPercent] = numberText(point.plan.percent);
      row[kDirection] = point.plan.direction == Direction::Up ? "up" : "down";
      row[kTarget] = numberText(point.plan.targetMa);
      if (point.taken()) {
        // The reading is a float, so it gets a float's shortest text. Widened to double and passed
        // to numberText, 19.9 would be written out as 19.8999996 and more digits.
        row[kReading] = diag::shortestFloatText(*point.readingMa);
        row[kErrorMa] = numberText(point.errorMa());
        row[kErrorPct] = numberText(point.errorPct(setup));
        row[kHand] = point.byHand ? "1" : "0";
        row[kHow] = how ? how : howText(point.how);
      }
      row[kResult] = stepResult(point.taken(), point.passes(setup));
      text += rowText(row);
    };
    for (std::size_t i = 0; i < channel.points.size(); ++i) pointRow(channel.points[i], i, nullptr);
    // Replaced readings follow the current ones and take the step number of the planned point with
    // the same direction and percent, since that number is how parseCsv finds the point again.
    for (const AnalogPoint& old : channel.replaced) {
      for (std::size_t i = 0; i < channel.points.size(); ++i) {
        const PlanPoint& plan = channel.points[i].plan;
        if (plan.direction == old.plan.direction && plan.percent == old.plan.percent) pointRow(old, i, "replaced");
      }
    }
    if (channel.skipReason) {
      Row row = base;
      row[kStep] = "skip";
      row[kResult] = verdictText(channel.verdict());
      row[kNote] = *channel.skipReason;
      text += rowText(row);
    }
  }
  for (int ch = 0; ch < kDigitalInputs; ++ch) {
    const DigitalInput& input = results.digital[static_cast<std::size_t>(ch)];
    Row base{};
    base[kPart] = "DI";
    base[kChannel] = std::to_string(ch);
    if (input.skipped) {
      base[kStep] = "skip";
      base[kResult] = verdictText(Verdict::NotTested);
      if (input.skipReason) base[kNote] = *input.skipReason;
      text += rowText(base);
      continue;
    }
    for (const bool close : {true, false}) {
      Row row = base;
      const auto& at = close ? input.closedAt : input.openedAt;
      const auto& value = close ? input.closedRegister : input.openedRegister;
      row[kTime] = timeText(at);
      row[kStep] = close ? "close" : "open";
      row[kTarget] = close ? "1" : "0";
      // Something has to stand here once the change was seen, because parseCsv treats an empty
      // reading as not done. Without a register value the expected 1 or 0 is written.
      if (at) row[kReading] = value ? std::to_string(*value) : row[kTarget];
      row[kElapsedMs] = optionalText(close ? input.closeMs : input.openMs);
      // A change that was seen counts as passed, so the result is either passed or not tested.
      row[kResult] = stepResult(at.has_value(), true);
      text += rowText(row);
    }
  }
  // Relays are numbered from 1 in the file and the report, but stored from index 0.
  for (int n = 1; n <= kRelays; ++n) {
    const RelayCheck& relay = results.relays[static_cast<std::size_t>(n - 1)];
    Row base{};
    base[kPart] = "DO";
    base[kChannel] = std::to_string(n);
    base[kLoopback] = relay.loopback ? "1" : "0";
    if (relay.skipped) {
      base[kStep] = "skip";
      base[kResult] = verdictText(Verdict::NotTested);
      if (relay.skipReason) base[kNote] = *relay.skipReason;
      text += rowText(base);
      continue;
    }
    for (const RelayStep* step : {&relay.switchOn, &relay.switchOff}) {
      Row row = base;
      row[kStep] = step->on ? "on" : "off";
      row[kTarget] = step->on ? "1" : "0";
      row[kReading] = optionalBit(step->readState);
      row[kEchoMs] = optionalText(step->echoMs);
      row[kLoopDi] = optionalBit(step->loopState);
      row[kElapsedMs] = optionalText(step->confirmedMs);
      row[kResult] = stepResult(step->finished, step->passes(relay.loopback));
      text += rowText(row);
    }
  }
  return text;
}

// All or nothing: the first bad row ends the reading with its message in `error`, if that is not
// null, and no partial results are returned.
std::optional<Results> parseCsv(const std::string& text, std::string* error) {
  const auto fail = [error](const std::string& why) -> std::optional<Results> {
    if (error) *error = why;
    return std::nullopt;
  };
  std::size_t headerAt = 0;
  (void)parseCsvOrigin(text, &headerAt);
  const auto records = csvRecords(text.substr(headerAt));
  if (records.empty()) return fail("文件为空");
  std::size_t columns = 0;
  {
    std::string first;
    for (std::size_t i = 0; i < records[0].size(); ++i) first += (i ? "," : "") + records[0][i];
    // The constant ends in "\r\n", which the parsed record no longer has, so two characters are
    // cut off before comparing.
    const std::string header(kCsvHeader, std::strlen(kCsvHeader) - 2);
    if (first == header) {
      columns = kCsvColumns;
    } else if (first == header.substr(0, header.find(",how,note"))) {
      columns = kOldCsvColumns;
    } else {
      return fail("不是回路测试的CSV文件（表头不符）");
    }
  }
  Results results;
  std::array<bool, kAnalogChannels> seen{};
  for (std::size_t line = 1; line < records.size(); ++line) {
    auto record = records[line];
    if (record.size() == 1 && record[0].empty()) continue;
    // Counts records from the header, which is 1. Leading '#' lines are not included, and a line
    // break inside quotes does not add to the count.
    const std::string where = "第" + std::to_string(line + 1) + "行";
    if (record.size() != columns) return fail(where + "列数不对");
    // Rows of the 21-column form get empty `how` and `note` fields, so the code below can read
    // both forms alike. This has to come after the column check and before the references taken
    // below, which growing the record could leave dangling.
    record.resize(kCsvColumns);
    const auto channel = parseInteger(record[kChannel]);
    const std::string& part = record[kPart];
    const std::string& step = record[kStep];
    if (part == "AI") {
      if (!channel || *channel < 0 || *channel >= kAnalogChannels) return fail(where + "通道号不对");
      AnalogChannel& ai = results.analog[static_cast<std::size_t>(*channel)];
      // The setup columns repeat in each row of a channel, but only the first row's are used.
      // Planning again at a later row would wipe the readings already filled in.
      if (!seen[static_cast<std::size_t>(*channel)]) {
        seen[static_cast<std::size_t>(*channel)] = true;
        const auto low = parseNumber(record[kLow]);
        const auto high = parseNumber(record[kHigh]);
        const auto tolerance = parseNumber(record[kTolerance]);
        const auto percents = parsePercents(record[kPoints]);
        if (!low || !high || !tolerance || !percents || *high <= *low) return fail(where + "量程或测试点不对");
        ai.setup.tag = record[kTag];
        ai.setup.lowMa = *low;
        ai.setup.highMa = *high;
        ai.setup.tolerancePct = *tolerance;
        ai.setup.percents = *percents;
        if (const std::string problem = setupProblem(ai.setup); !problem.empty()) return fail(where + problem);
        ai.plan();
      }
      if (step == "skip") {
        if (record[kNote].empty()) {
          ai.setup.skipped = true;
        } else {
          ai.skipReason = record[kNote];
        }
        continue;
      }
      const auto index = parseInteger(step);
      if (!index || *index < 1 || static_cast<std::size_t>(*index) > ai.points.size())
        return fail(where + "测试点序号不对");
      // Begins from the planned point: percent, direction and target come from the setup, not from
      // the row, and the errors and the result written there are not read but worked out anew.
      AnalogPoint point = ai.points[static_cast<std::size_t>(*index - 1)];
      if (!record[kReading].empty()) {
        const auto reading = parseNumber(record[kReading]);
        // parseNumber lets "inf" and "nan" through, so they are stopped here; the limit on size
        // keeps the conversion to float within its range.
        if (!reading || !std::isfinite(*reading) || std::fabs(*reading) > 1e6) return fail(where + "读数不对");
        point.readingMa = static_cast<float>(*reading);
        point.byHand = record[kHand] == "1";
        // A repeat is known by the `how` column alone, while by hand or automatic follows from the
        // `hand` column, which files without `how` have too.
        point.how = record[kHow] == "repeat" ? Taken::Repeat : point.byHand ? Taken::ByHand : Taken::Auto;
      }
      if (record[kHow] == "replaced") {
        ai.replaced.push_back(point);
      } else {
        ai.points[static_cast<std::size_t>(*index - 1)] = point;
      }
    } else if (part == "DI") {
      if (!channel || *channel < 0 || *channel >= kDigitalInputs) return fail(where + "通道号不对");
      DigitalInput& input = results.digital[static_cast<std::size_t>(*channel)];
      // Times of the earlier run are not needed again; the time of the change marks it done.
      const std::optional<WallTime> done =
          record[kReading].empty() ? std::nullopt : std::optional<WallTime>(WallTime{});
      if (step == "skip") {
        input.skipped = true;
        if (!record[kNote].empty()) input.skipReason = record[kNote];
      } else if (step == "close") {
        input.closedAt = done;
        input.closeMs = parseInteger(record[kElapsedMs]);
      } else if (step == "open") {
        input.openedAt = done;
        input.openMs = parseInteger(record[kElapsedMs]);
      } else {
        return fail(where + "步骤不对");
      }
    } else if (part == "DO") {
      if (!channel || *channel < 1 || *channel > kRelays) return fail(where + "继电器号不对");
      RelayCheck& relay = results.relays[static_cast<std::size_t>(*channel - 1)];
      relay.loopback = record[kLoopback] == "1";
      if (step == "skip") {
        relay.skipped = true;
        if (!record[kNote].empty()) relay.skipReason = record[kNote];
        continue;
      }
      if (step != "on" && step != "off") return fail(where + "步骤不对");
      RelayStep& s = step == "on" ? relay.switchOn : relay.switchOff;
      s.readState = parseBit(record[kReading]);
      s.echoMs = parseInteger(record[kEchoMs]);
      s.loopState = parseBit(record[kLoopDi]);
      s.confirmedMs = parseInteger(record[kElapsedMs]);
      // Taken from the result, because a failed switching may have neither echo nor state to show
      // that it took place. Whether it passed is still judged by passes(). That the command was
      // sent has no column of its own, so a finished step counts as sent.
      s.finished = record[kResult] != verdictText(Verdict::NotTested);
      s.sent = s.finished;
    } else {
      return fail(where + "部分名不对");
    }
  }
  return results;
}

std::string milliampText(double value) { return fixed(value, 3); }

// Builds the page in one string, top to bottom. Text typed by the operator goes through html();
// numbers and fixed wording go in directly. `before` is null when there is no earlier run, and
// each table adds its comparison columns to heading and rows under that same condition, so their
// cell counts stay equal.
std::string reportHtml(const LoopCheck& check) {
  const Results& r = check.results;
  const Results* before = check.asFound ? &*check.asFound : nullptr;
  const ReportHeader& h = check.header;
  std::string out;
  out += "<html><head><meta charset=\"utf-8\"></head><body>";
  out += "<h2 align=\"center\">KQT5706 回路测试报告</h2>";
  if (before) out += "<p align=\"center\">调整后复测（与调整前结果对照）</p>";
  out += "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">";
  out += "<tr><td>子站地址</td><td>" + std::to_string(h.address) + "</td><td>串口</td><td>" + html(h.port) +
         "</td><td>通信参数</td><td>" + html(h.settings) + "</td></tr>";
  out += "<tr><td>日期时间</td><td>" + reportTime(h.started) + "</td><td>工程师</td><td>" + html(h.engineer) +
         "</td><td>设备序列号</td><td>" + html(h.serialNumber) + "</td></tr>";
  out += "<tr><td>备注</td><td colspan=\"5\">" + html(h.notes) + "</td></tr>";
  out += "<tr><td>整机结论</td>" + verdictCell(r.unitVerdict()) + "<td>测试点</td><td>" +
         std::to_string(r.pointsTaken()) + "</td><td>调整前结论</td><td>" +
         (before ? verdictText(before->unitVerdict()) : "—") + "</td></tr>";
  out += "</table>";

  out += "<h3>一、模拟量输入</h3>";
  for (int ch = 0; ch < kAnalogChannels; ++ch) {
    const AnalogChannel& channel = r.analog[static_cast<std::size_t>(ch)];
    const AnalogSetup& s = channel.setup;
    const auto most = channel.maxHysteresisPct();
    out += "<p><b>AIN" + std::to_string(ch) + "</b> 位号 " + html(s.tag.empty() ? "—" : s.tag) + "　量程 " +
           fixed(s.lowMa, 3) + "–" + fixed(s.highMa, 3) + " mA　允差 ±" + numberText(s.tolerancePct) + " %量程　回差 " +
           (most && !s.skipped ? fixed(*most, 3) + " %" : std::string("—")) + "　结论 <b>" +
           verdictText(channel.verdict()) + "</b>";
    if (before) {
      const AnalogChannel& old = before->analog[static_cast<std::size_t>(ch)];
      out += "　调整前 " + std::string(verdictText(old.verdict()));
      if (pointsDiffer(old, channel)) out += "（调整前测试点 " + percentsText(old.setup.percents) + " %，与本次不同）";
    }
    out += "</p>";
    // A channel left out in the setup has its heading line and no table; one skipped during the
    // check still shows its points.
    if (s.skipped) continue;
    out +=
        "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" width=\"100%\"><tr><th>序号</th><th>方向</th>"
        "<th>设定 %</th><th>给定 mA</th>";
    if (before) out += "<th>调整前读数 mA</th><th>调整前误差 %</th><th>调整前结果</th>";
    out += "<th>读数 mA</th><th>误差 mA</th><th>误差 %量程</th><th>结果</th><th>记录</th></tr>";
    for (std::size_t i = 0; i < channel.points.size(); ++i) {
      const AnalogPoint& p = channel.points[i];
      out += "<tr><td>" + std::to_string(i + 1) + "</td><td>" + directionText(p.plan.direction) + "</td><td>" +
             numberText(p.plan.percent) + "</td><td>" + milliampText(p.plan.targetMa) + "</td>";
      if (before) {
        const AnalogChannel& old = before->analog[static_cast<std::size_t>(ch)];
        // The earlier reading is judged by the earlier setup, with that run's span and tolerance,
        // so its result stays the same when the setup has been changed since.
        const AnalogPoint* q = asFoundPoint(old, p.plan);
        if (q && q->taken()) {
          out += "<td>" + milliampText(*q->readingMa) + "</td><td>" + fixed(q->errorPct(old.setup), 3) + "</td><td>" +
                 stepResult(true, q->passes(old.setup)) + "</td>";
        } else {
          out += "<td>—</td><td>—</td><td>—</td>";
        }
      }
      if (p.taken()) {
        out += "<td>" + milliampText(*p.readingMa) + "</td><td>" + fixed(p.errorMa(), 3) + "</td><td>" +
               fixed(p.errorPct(s), 3) + "</td>" + verdictCell(p.passes(s) ? Verdict::Pass : Verdict::Fail) + "<td>" +
               (p.byHand ? "手动" : "自动") + "</td></tr>";
      } else {
        out += "<td>—</td><td>—</td><td>—</td>" + verdictCell(Verdict::NotTested) + "<td></td></tr>";
      }
    }
    out += "</table>";
  }

  out +=
      "<h3>二、开关量输入</h3><table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" width=\"100%\"><tr>"
      "<th>通道</th><th>闭合时间</th><th>闭合用时 ms</th><th>断开时间</th><th>断开用时 ms</th><th>结论</th>";
  if (before) out += "<th>调整前</th>";
  out += "</tr>";
  for (int ch = 0; ch < kDigitalInputs; ++ch) {
    const DigitalInput& in = r.digital[static_cast<std::size_t>(ch)];
    out += "<tr><td>DI" + std::to_string(ch) + "</td><td>" + (in.closedAt ? reportTime(in.closedAt) : "未测") +
           "</td><td>" + optionalText(in.closeMs) + "</td><td>" + (in.openedAt ? reportTime(in.openedAt) : "未测") +
           "</td><td>" + optionalText(in.openMs) + "</td>" + verdictCell(in.verdict());
    if (before)
      out += std::string("<td>") + verdictText(before->digital[static_cast<std::size_t>(ch)].verdict()) + "</td>";
    out += "</tr>";
  }
  out += "</table>";

  out +=
      "<h3>三、继电器输出</h3><table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" width=\"100%\"><tr>"
      "<th>继电器</th><th>回环</th><th>动作</th><th>回显 ms</th><th>读回 DO</th><th>回环 DI</th>"
      "<th>确认用时 ms</th><th>结果</th><th>结论</th>";
  if (before) out += "<th>调整前</th>";
  out += "</tr>";
  for (int n = 1; n <= kRelays; ++n) {
    const RelayCheck& relay = r.relays[static_cast<std::size_t>(n - 1)];
    std::string note;
    if (relay.echoedWithoutSwitching()) note = "（有回显但未动作）";
    for (const RelayStep* step : {&relay.switchOn, &relay.switchOff}) {
      out += "<tr>";
      // The two switchings share one relay cell and one verdict cell, which the first row opens
      // with a rowspan of 2. The second row must leave them out, or its cells would shift to the
      // right.
      if (step->on) {
        // With loopback, relay n is paired with the input one number lower, so DO1 is shown with
        // DI0.
        out += "<td rowspan=\"2\">DO" + std::to_string(n) + "</td><td rowspan=\"2\">" +
               (relay.loopback ? "DO" + std::to_string(n) + "→DI" + std::to_string(n - 1) : std::string("—")) + "</td>";
      }
      // The echo cell has three cases: the time in milliseconds, "无回显" for a finished step without
      // one, and a dash for a step not finished. A skipped relay shows both steps as not tested,
      // although its verdict can still be a failure from a switching finished before the skip.
      out += std::string("<td>") + (step->on ? "开" : "关") + "</td><td>" +
             (step->echoMs ? std::to_string(*step->echoMs) : std::string(step->finished ? "无回显" : "—")) +
             "</td><td>" + optionalBit(step->readState) + "</td><td>" +
             (relay.loopback ? optionalBit(step->loopState) : "—") + "</td><td>" + optionalText(step->confirmedMs) +
             "</td><td>" + (relay.skipped ? "未测" : stepResult(step->finished, step->passes(relay.loopback))) +
             "</td>";
      if (step->on) {
        out += "<td rowspan=\"2\"><b>" + std::string(verdictText(relay.verdict())) + "</b>" + note + "</td>";
        if (before)
          out += std::string("<td rowspan=\"2\">") +
                 verdictText(before->relays[static_cast<std::size_t>(n - 1)].verdict()) + "</td>";
      }
      out += "</tr>";
    }
  }
  out += "</table>";

  out +=
      "<p>&nbsp;</p><table width=\"100%\" cellpadding=\"6\"><tr><td>测试人签字：____________________</td>"
      "<td>日期：______________</td></tr><tr><td>审核人签字：____________________</td>"
      "<td>日期：______________</td></tr><tr><td>用户代表签字：____________________</td>"
      "<td>日期：______________</td></tr></table>";
  out += "</body></html>";
  return out;
}

}  // namespace kqt::loop
