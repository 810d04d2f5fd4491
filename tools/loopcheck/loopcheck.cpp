/*
 * Judges a loop check of analogue inputs, digital inputs and relays, decides when a current has
 * settled enough to be recorded, and carries the results to CSV and back. A channel's setup gives
 * its list of points, PointCapture watches successive readings for one of them, and verdicts are
 * worked out afresh from the stored readings at each call. plan() has to run after a setup
 * changes, because the points hold targets computed from it. Writer and reader of the CSV share
 * the column enum and the header text, so these must change together.
 */
#include "tools/loopcheck/loopcheck.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "protocol/numbertext.h"
#include "tools/diagnostics/csvrecorder.h"

namespace kqt::loop {
namespace {

// Errors are compared with the tolerance (both in % of span) with this much room: a float reading
// such as 19.9 mA is 19.8999996 mA, which must not fail a ±0.5 % band on its edge.
constexpr double kEdgeRoom = 1e-4;

// to_chars gives the shortest text that reads back as the same double, with a point whatever the
// locale, so numbers survive a trip through the CSV unchanged. No double needs the 40 characters.
std::string numberText(double value) {
  std::array<char, 40> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

// Errors on a grid of 1e-9 (mA or % of span): far finer than any unit resolves, coarse enough that
// two errors that are equal in decimals are the same double and print alike.
double onErrorGrid(double value) {
  // From 1e15 on, neighbouring doubles lie further apart than the grid, so rounding could gain
  // nothing. Below that, 12.1 - 12, which comes out as 0.0999999999999996, becomes 0.1.
  if (!std::isfinite(value) || std::fabs(value) >= 1e15) return value;
  return std::round(value * 1e9) / 1e9;
}

std::optional<double> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "12 mA" is refused, as is a leading space. "inf" and "nan"
  // do parse, which is why callers test for a finite value themselves.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// A number beyond 64 bits gives nothing, just as an empty field does.
std::optional<std::int64_t> parseInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// The records of an RFC 4180 text, quotes and line breaks inside quotes included.
std::vector<std::vector<std::string>> csvRecords(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  // Set once the current record has any content, even only an opening quote or a comma, so that a
  // last record without a line break is still delivered while a text ending in a line break adds
  // no extra one.
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one: "a""b" is read as a"b. This test must come
      // before the one for a closing quote.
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
      record.push_back(diag::csvFieldText(field));
      field.clear();
      any = true;
    } else if (c == '\r' || c == '\n') {
      // CR LF counts as one break; a CR or an LF alone ends a record too.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      record.push_back(diag::csvFieldText(field));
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
    record.push_back(diag::csvFieldText(field));
    records.push_back(record);
  }
  return records;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February are counted with the year before, which puts the leap day at the end of
  // the counted year and keeps it out of the month lengths.
  y -= m <= 2 ? 1 : 0;
  // Division truncates towards zero, so negative years are shifted first; the year of the era then
  // stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 here. 1 January 1970 becomes month 10 of 1969: day 306 of the year, day
  // 135080 of era 4, and 4 * 146097 + 135080 - 719468 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "2026-12-15T18:00:00.250+08:00" (or a date alone, taken as midnight UTC) as written by this
// console; nothing for another text.
std::optional<WallTime> parseIsoTime(const std::string& text) {
  // The zeros and the plus sign remain where nothing is converted, which makes a bare date
  // midnight UTC.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0, oh = 0, om = 0;
  char sign = '+';
  const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &y, &mo, &d, &h, &mi, &sec, &ms,
                                 &sign, &oh, &om);
  // Three conversions are a bare date, ten a full stamp with its offset; a count between them is a
  // stamp that breaks off part-way.
  if (fields != 3 && fields != 10) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  // The offset is subtracted from local time: 18:00 at +08:00 is 10:00 UTC.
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

// Reads back what optionalBit writes; an empty field stays "not known" and does not turn into
// false.
std::optional<bool> parseBit(const std::string& text) {
  if (text == "1") return true;
  if (text == "0") return false;
  return std::nullopt;
}

// The names stand in the order of the Column enum. parseCsv compares this text with the file's
// first record, and cuts it at ",how,note" to recognise the 21-column form, so those two columns
// must stay last.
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

std::string rowText(const Row& row) {
  std::string text;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) text += ',';
    text += diag::csvField(row[i]);
  }
  return text + "\r\n";
}

// A step not taken reads as not tested whatever `passes` says. For relays parseCsv relies on that
// text to tell whether a switching was finished.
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

// Upwards through all the percents, then down again from the last but one, so the top point is
// measured once: 0, 25, 50, 75, 100 gives nine points.
std::vector<PlanPoint> testPoints(const AnalogSetup& setup) {
  std::vector<PlanPoint> points;
  for (const double percent : setup.percents) points.push_back({percent, Direction::Up, setup.currentAt(percent)});
  // The test compares before it decrements: with five percents i runs from 4 to 1 in the body,
  // taking indices 3 down to 0. With one percent or none the body does not run.
  for (std::size_t i = setup.percents.size(); i-- > 1;) {
    const double percent = setup.percents[i - 1];
    points.push_back({percent, Direction::Down, setup.currentAt(percent)});
  }
  return points;
}

// Gives nothing unless the text holds at least two numbers from 0 to 100 in strictly rising order;
// a duplicate or an empty item between separators refuses the whole list.
std::optional<std::vector<double>> parsePercents(const std::string& text) {
  std::vector<double> percents;
  std::string item;
  std::istringstream in(text);
  // One semicolon anywhere makes it the separator. The CSV uses semicolons, text from percentsText
  // commas.
  while (std::getline(in, item, text.find(';') != std::string::npos ? ';' : ',')) {
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    const auto value = parseNumber(item);
    if (!value || !std::isfinite(*value) || *value < 0 || *value > 100) return std::nullopt;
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

// Takes the float for the decimal it prints as: 19.9F widened directly would be 19.8999996, but
// its shortest text is "19.9", which is read back as the double 19.9. Errors then come out as a
// person would work them out from the displayed reading.
double decimalReading(float readingMa) noexcept {
  std::array<char, 32> text{};
  const auto written = std::to_chars(text.data(), text.data() + text.size(), readingMa);
  // from_chars leaves its target alone when it fails, so the plainly widened value is the
  // fallback.
  double value = static_cast<double>(readingMa);
  std::from_chars(text.data(), written.ptr, value);
  return value;
}

// A point without a reading gives 0 as well, so taken() has to be asked before a zero is
// understood as no error.
double AnalogPoint::errorMa() const noexcept {
  return readingMa ? onErrorGrid(decimalReading(*readingMa) - plan.targetMa) : 0.0;
}

// On a 4 to 20 mA range an error of 0.08 mA is 0.08 / 16 * 100 = 0.5 %. The division needs a span
// above zero, which setupProblem demands.
double AnalogPoint::errorPct(const AnalogSetup& setup) const noexcept {
  return onErrorGrid(errorMa() / setup.spanMa() * 100.0);
}

bool AnalogPoint::passes(const AnalogSetup& setup) const noexcept {
  // With a tolerance of 0.5 an error of up to 0.5001 % passes, in either direction.
  return taken() && std::fabs(errorPct(setup)) <= setup.tolerancePct + kEdgeRoom;
}

// Builds the points anew from the setup and drops every reading, replaced reading and skip reason,
// so it must come before readings are stored, never after.
void AnalogChannel::plan() {
  points.clear();
  replaced.clear();
  skipReason.reset();
  for (const PlanPoint& point : testPoints(setup)) points.push_back({point, std::nullopt, false, std::nullopt});
}

// Pairs each downward reading with the upward one at the same percent and gives their distance in
// % of span: 11.98 mA up and 12.04 mA down on a 16 mA span is 0.375 %. The top point has no
// downward partner and so never appears.
std::vector<Hysteresis> AnalogChannel::hysteresis() const {
  std::vector<Hysteresis> result;
  for (const AnalogPoint& down : points) {
    if (down.plan.direction != Direction::Down || !down.taken()) continue;
    for (const AnalogPoint& up : points) {
      // Comparing doubles for equality works because both points copy their percent from the same
      // entry of the setup.
      if (up.plan.direction != Direction::Up || !up.taken() || up.plan.percent != down.plan.percent) continue;
      const double diff = onErrorGrid(decimalReading(*down.readingMa) - decimalReading(*up.readingMa));
      result.push_back({down.plan.percent, onErrorGrid(std::fabs(diff) / setup.spanMa() * 100.0)});
    }
  }
  return result;
}

// Empty, not zero, while no percent has been read in both directions; verdict() then has no
// hysteresis to judge.
std::optional<double> AnalogChannel::maxHysteresisPct() const {
  std::optional<double> most;
  for (const Hysteresis& h : hysteresis()) {
    if (!most || h.pct > *most) most = h.pct;
  }
  return most;
}

// The order of the tests sets the rank: a failed point, then too much hysteresis, then a skip,
// then missing points. A failure already measured therefore still counts when the rest of the
// channel was skipped or is not done.
Verdict AnalogChannel::verdict() const {
  bool complete = !points.empty();
  for (const AnalogPoint& point : points) {
    if (!point.taken()) {
      complete = false;
    } else if (!point.passes(setup)) {
      return Verdict::Fail;
    }
  }
  // Points that pass singly can fail here: with a tolerance of 0.5 %, errors of +0.4 % up and -0.4
  // % down lie 0.8 % apart.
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
  // The streak goes on growing while the settle time runs, so it is capped for display: 3/3 and
  // not 7/3.
  std::string text =
      "等待稳定 " + std::to_string(std::min(status.streak, status.reads)) + "/" + std::to_string(status.reads);
  // The seconds are shown only once there are enough readings and time alone is still lacking.
  if (status.streak >= status.reads && status.steadyFor < status.settle) {
    text += "（" + boundedNumber(static_cast<double>(status.steadyFor.count()) / 1000.0, 1) + "/" +
            boundedNumber(static_cast<double>(status.settle.count()) / 1000.0, 1) + " s）";
  }
  return text;
}

// How far from its target, in mA, a reading may lie and still be taken for this point: 40 % of the
// distance to the nearest other point, at most 10 % of span. Two neighbours' windows thus cannot
// overlap. Points 25 % apart on a 16 mA span get 1.6 mA; points 10 % apart get 4 %, or 0.64 mA.
double captureWindowMa(const AnalogSetup& setup, double percent) noexcept {
  double nearest = 100.0;
  for (const double other : setup.percents) {
    if (other != percent) nearest = std::min(nearest, std::fabs(other - percent));
  }
  return setup.spanMa() * std::min(0.4 * nearest, 10.0) / 100.0;
}

// The margin is 2.5 % of span, so a 4 to 20 mA range accepts 3.6 to 20.4 mA. The separate test for
// almost no current matters for ranges such as 0 to 20 mA, where zero lies within those limits.
bool implausibleReading(const AnalogSetup& setup, double readingMa) noexcept {
  constexpr double kNoCurrentMa = 0.05;
  const double margin = setup.spanMa() * 0.025;
  return !std::isfinite(readingMa) || readingMa < setup.lowMa - margin || readingMa > setup.highMa + margin ||
         std::fabs(readingMa) < kNoCurrentMa;
}

// Without a previous reading there is nothing to move away from and the wait begins as Settling;
// with one it begins as Unchanged. The rule's numbers are bounded to at least one reading and no
// negative settle time, so a reading must always have been fed before one is taken.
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

// Takes the readings in order of time and judges each in turn: not finite, not yet moved,
// implausible, off target, then steady or not. The status returned is the object's own, so the
// next call overwrites it, and `value` is filled only by a call that ends in Taken.
const CaptureStatus& PointCapture::feed(float readingMa, std::chrono::milliseconds at) {
  const double reading = readingMa;
  status_.value.reset();
  status_.streak = 0;
  status_.steadyFor = std::chrono::milliseconds(0);
  // Keeps the current still standing from the previous reading from being recorded for this point.
  // Once the signal has moved by more than the tolerance the flag stays set, even if a later
  // reading comes back near the old one.
  if (!left_ && previousMa_ && std::fabs(reading - static_cast<double>(*previousMa_)) > setup_.toleranceMa()) {
    left_ = true;
  }
  // A rejected reading empties the history, so a run of steady readings never reaches across it.
  const auto startOver = [this](CaptureWait why) -> const CaptureStatus& {
    history_.clear();
    status_.wait = why;
    return status_;
  };
  if (!std::isfinite(reading)) return startOver(CaptureWait::OpenLoop);
  // confirmed_ waives this test and the plausibility test below, but neither the one for a finite
  // number nor the capture window.
  if (!left_ && !confirmed_) return startOver(CaptureWait::Unchanged);
  if (!confirmed_ && implausibleReading(setup_, reading)) return startOver(CaptureWait::OpenLoop);
  // The window is there to tell points apart, not to judge them: a reading inside it but outside
  // the tolerance is still recorded, and then fails in passes(). The added room is kEdgeRoom
  // turned from % of span into mA.
  if (std::fabs(reading - targetMa_) > captureMa_ + kEdgeRoom * setup_.spanMa() / 100.0) {
    return startOver(CaptureWait::OffTarget);
  }
  history_.push_back({readingMa, at});
  // The run of readings, newest first, that lie within the band of the latest.
  std::size_t first = history_.size();
  // Each reading is compared with the latest, not with its neighbour, so a slow drift does not
  // pass for steady. With a band of 0.025 mA and readings 12.00, 12.01, 12.03, the first lies 0.03
  // away and the run is two long.
  while (first > 0 && std::fabs(static_cast<double>(history_[first - 1].ma) - reading) <= bandMa_ + kEdgeRoom * 1e-2) {
    --first;
  }
  // What lies before the run goes, so the front of the history is where the steady time starts.
  // The reading just added matches itself and remains, which keeps front() valid.
  history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(first));
  status_.streak = static_cast<int>(history_.size());
  status_.steadyFor = at - history_.front().at;
  // Both conditions are needed: quick reads alone could fill the count before the signal has had
  // time to settle, and a long time with few reads shows too little.
  if (status_.streak >= reads_ && status_.steadyFor >= settle_) {
    status_.wait = CaptureWait::Taken;
    // The latest reading is recorded as it came, not a mean of the run.
    status_.value = readingMa;
  } else {
    status_.wait = CaptureWait::Settling;
  }
  return status_;
}

// An empty text means the setup can be used. parseCsv puts file values through the same test
// before it plans points from them.
std::string setupProblem(const AnalogSetup& setup) {
  // A current loop's range lies within ±100 mA; a tolerance beyond 100 % of span judges nothing.
  constexpr double kLimitMa = 100.0;
  const auto finite = [](double value) { return std::isfinite(value); };
  // Finiteness is tested first because not-a-number would slip through the comparisons that
  // follow.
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
    if (!finite(percent) || percent < 0 || percent > 100 || (i > 0 && percent <= setup.percents[i - 1])) {
      return "测试点不对（0 到 100 之间递增）";
    }
  }
  return std::string();
}

// Only 1 and 0 count as contact states; another nonzero value is Neither, not closed.
Contact contactFromRegister(int value) noexcept {
  if (value == 1) return Contact::Closed;
  if (value == 0) return Contact::Open;
  return Contact::Neither;
}

// Passes once both changes, closing and opening, have been seen, in either order. There is no
// failing result: a change that did not come leaves the input incomplete.
Verdict DigitalInput::verdict() const noexcept {
  if (skipped) return Verdict::NotTested;
  return closedAt && openedAt ? Verdict::Pass : Verdict::Incomplete;
}

// An echo alone is not enough: the state read back must agree too, and with a loopback so must the
// input it is wired to. A state that was never read is an empty optional, which equals neither
// true nor false and so fails.
bool RelayStep::passes(bool loopback) const noexcept {
  return sent && echoMs && readState == on && (!loopback || loopState == on);
}

Verdict RelayCheck::verdict() const noexcept {
  // A switching that failed before the relay was skipped still fails it.
  for (const RelayStep* step : {&switchOn, &switchOff}) {
    if (step->finished && !step->passes(loopback)) return Verdict::Fail;
  }
  if (skipped) return Verdict::NotTested;
  return switchOn.finished && switchOff.finished ? Verdict::Pass : Verdict::Incomplete;
}

// Finds a relay that acknowledged the command while its state, as read, did not follow. A step
// lacking either the echo or the read does not count.
bool RelayCheck::echoedWithoutSwitching() const noexcept {
  for (const RelayStep* step : {&switchOn, &switchOff}) {
    if (step->echoMs && step->readState && *step->readState != step->on) return true;
  }
  return false;
}

// Plans every channel from its initial setup, so points exist before any setup is edited or
// loaded.
Results::Results() {
  for (AnalogChannel& channel : analog) channel.plan();
}

// One failure fails the unit, and otherwise one unfinished part leaves it incomplete. Skipped
// parts do not stand in the way of a pass.
Verdict Results::unitVerdict() const {
  std::vector<Verdict> verdicts;
  for (const AnalogChannel& channel : analog) verdicts.push_back(channel.verdict());
  for (const DigitalInput& input : digital) verdicts.push_back(input.verdict());
  for (const RelayCheck& relay : relays) verdicts.push_back(relay.verdict());
  if (std::find(verdicts.begin(), verdicts.end(), Verdict::Fail) != verdicts.end()) return Verdict::Fail;
  if (std::find(verdicts.begin(), verdicts.end(), Verdict::Incomplete) != verdicts.end()) return Verdict::Incomplete;
  // With everything skipped nothing was shown to work, so the result is incomplete and not a pass.
  if (std::find(verdicts.begin(), verdicts.end(), Verdict::Pass) == verdicts.end()) return Verdict::Incomplete;
  return Verdict::Pass;
}

// Counts the current readings only; those a redo moved to `replaced` are left out.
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

// Matches on direction and exact percent, so the two checks may hold their points at different
// indices. Null when the earlier check had no such point; otherwise the pointer leads into
// asFound.points and lasts only as long as that vector is unchanged.
const AnalogPoint* asFoundPoint(const AnalogChannel& asFound, const PlanPoint& point) noexcept {
  for (const AnalogPoint& old : asFound.points) {
    if (old.plan.direction == point.direction && old.plan.percent == point.percent) return &old;
  }
  return nullptr;
}

// Looks at the percents alone; a different range or tolerance does not count as different points.
bool pointsDiffer(const AnalogChannel& asFound, const AnalogChannel& asLeft) {
  return asFound.setup.percents != asLeft.setup.percents;
}

// Reads the "# name,value" lines ahead of the table. Unknown names and lines without a comma are
// passed over, a repeated name takes its last value, and text without such lines gives an empty
// origin. headerAt, which may be null, receives the position where the table begins.
AsFoundOrigin parseCsvOrigin(const std::string& text, std::size_t* headerAt) {
  AsFoundOrigin origin;
  std::size_t at = 0;
  while (at < text.size() && text[at] == '#') {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Steps over the line break; a last line without one ends at the end of the text, which also
    // ends the loop.
    at = end < text.size() ? end + 1 : end;
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    std::string key = line.substr(1, comma - 1);
    while (!key.empty() && key.front() == ' ') key.erase(key.begin());
    // The value goes through the CSV reader, so a quoted name with a comma in it comes back whole.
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
    // Semicolons keep the list apart from the commas between columns; parsePercents accepts
    // either.
    std::replace(base[kPoints].begin(), base[kPoints].end(), ',', ';');
    // A channel left out in its setup gets one row with an empty note, while one skipped during
    // the check keeps its reading rows and adds a skip row with the reason. parseCsv tells the two
    // apart by the note.
    if (setup.skipped) {
      Row row = base;
      row[kStep] = "skip";
      row[kResult] = verdictText(Verdict::NotTested);
      text += rowText(row);
      continue;
    }
    const auto pointRow = [&](const AnalogPoint& point, std::size_t index, const char* how) {
      Row row = base;
      row[kTime] = timeText(point.time);
      row[kStep] = std::to_string(index + 1);
      row[kPercent] = numberText(point.plan.percent);
      row[kDirection] = point.plan.direction == Direction::Up ? "up" : "down";
      row[kTarget] = numberText(point.plan.targetMa);
      if (point.taken()) {
        row[kReading] = diag::shortestFloatText(*point.readingMa);
        row[kErrorMa] = numberText(point.errorMa());
        row[kErrorPct] = numberText(point.errorPct(setup));
        row[kHand] = point.byHand ? "1" : "0";
        // "replaced" takes the place of how the reading was made; whether it was typed by hand
        // remains in its own column.
        row[kHow] = how ? how : howText(point.how);
      }
      // For the reader of the table only: parseCsv ignores this column for inputs and judges the
      // readings again.
      row[kResult] = stepResult(point.taken(), point.passes(setup));
      text += rowText(row);
    };
    for (std::size_t i = 0; i < channel.points.size(); ++i) pointRow(channel.points[i], i, nullptr);
    // An old reading is written under the step number of the current point with the same direction
    // and percent, so that parseCsv can find its target again. One that matches no current point
    // is not written.
    for (const AnalogPoint& old : channel.replaced) {
      for (std::size_t i = 0; i < channel.points.size(); ++i) {
        const PlanPoint& plan = channel.points[i].plan;
        if (plan.direction == old.plan.direction && plan.percent == old.plan.percent) pointRow(old, i, "replaced");
      }
    }
    if (channel.skipReason) {
      Row row = base;
      row[kStep] = "skip";
      // The verdict, not a fixed "not tested": a channel that failed before it was skipped says so
      // here.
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
    // Both rows are written even if the change never came; the empty reading then tells parseCsv
    // that it is not done.
    for (const bool close : {true, false}) {
      Row row = base;
      const auto& at = close ? input.closedAt : input.openedAt;
      const auto& value = close ? input.closedRegister : input.openedRegister;
      row[kTime] = timeText(at);
      row[kStep] = close ? "close" : "open";
      row[kTarget] = close ? "1" : "0";
      // Without a recorded register value the target stands in, since a change that was seen must
      // not leave the reading empty.
      if (at) row[kReading] = value ? std::to_string(*value) : row[kTarget];
      row[kElapsedMs] = optionalText(close ? input.closeMs : input.openMs);
      row[kResult] = stepResult(at.has_value(), true);
      text += rowText(row);
    }
  }
  // Relays are numbered from 1, unlike the inputs, which start at 0; parseCsv checks its ranges
  // accordingly.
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

// Puts four origin lines before the table. parseCsvOrigin reads them back, and parseCsv uses it to
// step past them, so files with and without them load alike.
std::string csvText(const LoopCheck& check) {
  const ReportHeader& h = check.header;
  const auto line = [](const char* name, const std::string& value) {
    return std::string("# ") + name + "," + diag::csvField(value) + "\r\n";
  };
  return line(kOriginNumber, h.reportNumber) + line(kOriginEngineer, h.engineer) +
         line(kOriginDate, h.started ? diag::isoLocalTime(*h.started) : std::string()) +
         line(kOriginSerial, h.serialNumber) + csvText(check.results);
}

// Stops at the first problem and returns nothing rather than half a result, with the reason in
// `error` if that is not null. On success `error` is left as it was.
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
    // The header is compared after parsing, so quoted names or other line breaks do not matter.
    // The minus 2 below drops the constant's own CR LF.
    for (std::size_t i = 0; i < records[0].size(); ++i) first += (i ? "," : "") + records[0][i];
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
    const std::string where = "第" + std::to_string(line + 1) + "行";
    if (record.size() != columns) return fail(where + "列数不对");
    // Records of the 21-column form get empty "how" and "note" fields, so each column index below
    // is in range.
    record.resize(kCsvColumns);
    const auto channel = parseInteger(record[kChannel]);
    const std::string& part = record[kPart];
    const std::string& step = record[kStep];
    if (part == "AI") {
      if (!channel || *channel < 0 || *channel >= kAnalogChannels) return fail(where + "通道号不对");
      AnalogChannel& ai = results.analog[static_cast<std::size_t>(*channel)];
      // The setup is repeated in every row, but only the channel's first row is used: planning
      // again at a later row would wipe the readings already loaded. A channel without rows keeps
      // its initial plan.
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
      // Starts from the planned point, so percent, direction and target come from the setup and
      // not from their columns. An empty reading puts the point back as it was.
      AnalogPoint point = ai.points[static_cast<std::size_t>(*index - 1)];
      if (!record[kReading].empty()) {
        const auto reading = parseNumber(record[kReading]);
        // Excludes "inf" and "nan", which parse as numbers, and bounds the value before it is
        // narrowed to float.
        if (!reading || !std::isfinite(*reading) || std::fabs(*reading) > 1e6) return fail(where + "读数不对");
        point.readingMa = static_cast<float>(*reading);
        point.byHand = record[kHand] == "1";
        // "repeat" outranks the hand column. Where "how" is empty or says "replaced", that column
        // alone decides between ByHand and Auto.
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
      // Has to come before the next line, which would take any other word for "off".
      if (step != "on" && step != "off") return fail(where + "步骤不对");
      RelayStep& s = step == "on" ? relay.switchOn : relay.switchOff;
      s.readState = parseBit(record[kReading]);
      s.echoMs = parseInteger(record[kEchoMs]);
      s.loopState = parseBit(record[kLoopDi]);
      s.confirmedMs = parseInteger(record[kElapsedMs]);
      // The result text says only whether the switching was finished; pass or fail follows again
      // from the states and the echo. `sent` has no column of its own, yet passes() requires it,
      // so a finished step is taken as sent.
      s.finished = record[kResult] != verdictText(Verdict::NotTested);
      s.sent = s.finished;
    } else {
      return fail(where + "部分名不对");
    }
  }
  return results;
}

std::string milliampText(double value) { return boundedNumber(value, 3); }

}  // namespace kqt::loop
