/*
 * Turns a finished or partly finished loop check into one indented JSON document. reportJson
 * writes the header and hands the results, and the as-found run when there is one, to resultsJson,
 * which in turn uses pointJson and stepJson for single readings and relay switchings. Verdicts,
 * errors and hysteresis are computed from the records while writing, so they follow whatever the
 * records hold at that moment. The small converters at the top decide how absent and non-finite
 * values appear. Nothing here changes the check or keeps state between calls.
 */
#include "ui/loopcheck/loopcheckjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

#include "tools/diagnostics/csvrecorder.h"

namespace kqt::loop {
namespace {

// The text must be UTF-8, as fromStdString reads it that way; the Chinese verdict words and the
// operator's entries depend on it.
QString q(const std::string& text) { return QString::fromStdString(text); }

// JSON has no NaN or infinity, and Qt would write them as null, which here means "no value". They
// become strings instead, so a reader must accept a string where a number is usual.
QJsonValue number(double value) {
  if (std::isfinite(value)) return value;
  // NaN is tested first because it compares false with everything: without that test it would fall
  // through and be written as "inf".
  return std::isnan(value) ? QStringLiteral("nan") : (value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf"));
}

// Both branches are spelled as QJsonValue because the conditional operator needs one common type.
QJsonValue time(const std::optional<WallTime>& time) {
  return time ? QJsonValue(q(diag::isoLocalTime(*time))) : QJsonValue(QJsonValue::Null);
}

// An absent value stays in the object as null, so 0 ms remains distinct from "never measured". The
// cast picks the qint64 constructor exactly; where std::int64_t is long, the call would otherwise
// be ambiguous.
QJsonValue optional(const std::optional<std::int64_t>& value) {
  return value ? QJsonValue(static_cast<qint64>(*value)) : QJsonValue(QJsonValue::Null);
}

// Three outcomes survive: true, false and null. A relay read as off is false, one that was never
// read is null.
QJsonValue optional(const std::optional<bool>& value) {
  return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue optional(const std::optional<int>& value) {
  return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// An empty reason is written as "" and not as null, so a skip without a stated reason still shows.
QJsonValue optional(const std::optional<std::string>& value) {
  return value ? QJsonValue(q(*value)) : QJsonValue(QJsonValue::Null);
}

// Repeat is tested first, so a point redone by hand is written as "repeat" and its byHand flag
// does not show in the output. A point still marked Auto but with byHand set counts as "hand".
const char* howText(const AnalogPoint& point) {
  if (point.how == Taken::Repeat) return "repeat";
  if (point.how == Taken::ByHand || point.byHand) return "hand";
  return "auto";
}

// The setup supplies the span and tolerance the point is judged by: with 4–20 mA and 0.25 % the
// band is 16 × 0.25 / 100 = 0.04 mA either side of the target.
QJsonObject pointJson(const AnalogPoint& point, const AnalogSetup& setup) {
  QJsonObject o;
  o[QStringLiteral("percent")] = number(point.plan.percent);
  // Needed to tell points apart, since a percent below the top occurs once on the way up and once
  // on the way down.
  o[QStringLiteral("direction")] =
      point.plan.direction == Direction::Up ? QStringLiteral("up") : QStringLiteral("down");
  o[QStringLiteral("target_ma")] = number(point.plan.targetMa);
  if (point.taken()) {
    // The float as its shortest decimal: a double in JSON would carry the float's binary tail.
    o[QStringLiteral("reading_ma")] = q(diag::shortestFloatText(*point.readingMa));
    o[QStringLiteral("error_ma")] = number(point.errorMa());
    o[QStringLiteral("error_pct")] = number(point.errorPct(setup));
    o[QStringLiteral("taken")] = QString::fromLatin1(howText(point));
    // The result is the Chinese verdict word, not an English token like the keys, so readers have
    // to compare with verdictText's words.
    o[QStringLiteral("result")] = q(verdictText(point.passes(setup) ? Verdict::Pass : Verdict::Fail));
  } else {
    // A point not taken has no error_ma, error_pct or taken key at all, only a null reading. Its
    // result is "not tested" even where the channel as a whole is incomplete.
    o[QStringLiteral("reading_ma")] = QJsonValue::Null;
    o[QStringLiteral("result")] = q(verdictText(Verdict::NotTested));
  }
  o[QStringLiteral("time")] = time(point.time);
  return o;
}

// Whether the step passes depends on the relay's loopback setting, which the step does not hold
// itself, so the caller passes it in.
QJsonObject stepJson(const RelayStep& step, bool loopback) {
  QJsonObject o;
  o[QStringLiteral("on")] = step.on;
  o[QStringLiteral("sent")] = step.sent;
  o[QStringLiteral("echo_ms")] = optional(step.echoMs);
  o[QStringLiteral("read_do")] = optional(step.readState);
  o[QStringLiteral("loop_di")] = optional(step.loopState);
  o[QStringLiteral("confirmed_ms")] = optional(step.confirmedMs);
  o[QStringLiteral("finished")] = step.finished;
  o[QStringLiteral("passes")] = step.passes(loopback);
  return o;
}

// Serves both the current run and the as-found one, which keeps their layouts identical and
// comparable key by key.
QJsonObject resultsJson(const Results& results) {
  QJsonArray analog;
  for (int ch = 0; ch < kAnalogChannels; ++ch) {
    const AnalogChannel& channel = results.analog[static_cast<std::size_t>(ch)];
    const AnalogSetup& s = channel.setup;
    QJsonObject o;
    o[QStringLiteral("channel")] = ch;
    o[QStringLiteral("tag")] = q(s.tag);
    o[QStringLiteral("service")] = q(s.service);
    o[QStringLiteral("range")] = q(s.range);
    o[QStringLiteral("span_low_ma")] = number(s.lowMa);
    o[QStringLiteral("span_high_ma")] = number(s.highMa);
    o[QStringLiteral("tolerance_pct")] = number(s.tolerancePct);
    QJsonArray percents;
    for (const double p : s.percents) percents.append(number(p));
    o[QStringLiteral("percents")] = percents;
    // The skip planned before the start; one made while the check ran shows in skip_reason, so
    // this can be false for a channel that was skipped.
    o[QStringLiteral("skipped")] = s.skipped;
    o[QStringLiteral("skip_reason")] = optional(channel.skipReason);
    QJsonArray points;
    for (const AnalogPoint& point : channel.points) points.append(pointJson(point, s));
    o[QStringLiteral("points")] = points;
    QJsonArray replaced;
    // Replaced readings are judged by the channel's present setup, in the same form as the points
    // that count.
    for (const AnalogPoint& point : channel.replaced) replaced.append(pointJson(point, s));
    o[QStringLiteral("replaced")] = replaced;
    QJsonArray hysteresis;
    // The array is empty until some percent has been read both ways. The default five percents
    // give at most four entries, as the top is read once.
    for (const Hysteresis& h : channel.hysteresis())
      hysteresis.append(
          QJsonObject{{QStringLiteral("percent"), number(h.percent)}, {QStringLiteral("pct"), number(h.pct)}});
    o[QStringLiteral("hysteresis")] = hysteresis;
    o[QStringLiteral("verdict")] = q(verdictText(channel.verdict()));
    analog.append(o);
  }
  QJsonArray digital;
  for (int ch = 0; ch < kDigitalInputs; ++ch) {
    const DigitalInput& in = results.digital[static_cast<std::size_t>(ch)];
    QJsonObject o;
    o[QStringLiteral("channel")] = ch;
    o[QStringLiteral("skipped")] = in.skipped;
    o[QStringLiteral("skip_reason")] = optional(in.skipReason);
    o[QStringLiteral("closed_register")] = optional(in.closedRegister);
    o[QStringLiteral("opened_register")] = optional(in.openedRegister);
    o[QStringLiteral("closed_at")] = time(in.closedAt);
    o[QStringLiteral("opened_at")] = time(in.openedAt);
    o[QStringLiteral("close_ms")] = optional(in.closeMs);
    o[QStringLiteral("open_ms")] = optional(in.openMs);
    o[QStringLiteral("verdict")] = q(verdictText(in.verdict()));
    digital.append(o);
  }
  QJsonArray relays;
  // Relays are numbered from 1 as DO1–DO4, unlike the inputs, which count from 0; hence the n − 1
  // for the array.
  for (int n = 1; n <= kRelays; ++n) {
    const RelayCheck& relay = results.relays[static_cast<std::size_t>(n - 1)];
    QJsonObject o;
    o[QStringLiteral("relay")] = n;
    o[QStringLiteral("loopback")] = relay.loopback;
    o[QStringLiteral("skipped")] = relay.skipped;
    o[QStringLiteral("skip_reason")] = optional(relay.skipReason);
    o[QStringLiteral("left_on")] = optional(relay.leftOn);
    o[QStringLiteral("left_confirmed")] = relay.leftConfirmed;
    o[QStringLiteral("switch_on")] = stepJson(relay.switchOn, relay.loopback);
    o[QStringLiteral("switch_off")] = stepJson(relay.switchOff, relay.loopback);
    o[QStringLiteral("verdict")] = q(verdictText(relay.verdict()));
    relays.append(o);
  }
  QJsonObject o;
  o[QStringLiteral("analog")] = analog;
  o[QStringLiteral("digital")] = digital;
  o[QStringLiteral("relays")] = relays;
  o[QStringLiteral("points_taken")] = results.pointsTaken();
  o[QStringLiteral("failed_channels")] = results.failedChannels();
  o[QStringLiteral("failed_relays")] = results.failedRelays();
  o[QStringLiteral("verdict")] = q(verdictText(results.unitVerdict()));
  return o;
}

}  // namespace

QByteArray reportJson(const LoopCheck& check) {
  const ReportHeader& h = check.header;
  QJsonObject header;
  header[QStringLiteral("report_number")] = q(h.reportNumber);
  header[QStringLiteral("model")] = q(h.model);
  header[QStringLiteral("serial_number")] = q(h.serialNumber);
  header[QStringLiteral("address")] = h.address;
  header[QStringLiteral("port")] = q(h.port);
  header[QStringLiteral("settings")] = q(h.settings);
  header[QStringLiteral("site")] = q(h.site);
  header[QStringLiteral("procedure")] = q(h.procedure);
  header[QStringLiteral("started")] = time(h.started);
  header[QStringLiteral("ended")] = time(h.ended);
  header[QStringLiteral("engineer")] = q(h.engineer);
  header[QStringLiteral("reviewer")] = q(h.reviewer);
  header[QStringLiteral("customer")] = q(h.customer);
  header[QStringLiteral("notes")] = q(h.notes);
  header[QStringLiteral("ambient_temperature")] = q(h.ambientTemperature);
  header[QStringLiteral("humidity")] = q(h.humidity);
  const ReferenceStandard& ref = h.reference;
  header[QStringLiteral("reference")] = QJsonObject{
      {QStringLiteral("model"), q(ref.model)},
      {QStringLiteral("serial_number"), q(ref.serialNumber)},
      {QStringLiteral("certificate"), q(ref.certificate)},
      {QStringLiteral("calibration_due"), time(ref.calibrationDue)},
      {QStringLiteral("uncertainty"), q(ref.uncertainty)},
  };
  // The band share is a fraction of the tolerance, not a current: 0.25 of a 0.04 mA tolerance is
  // 0.01 mA.
  header[QStringLiteral("rule")] = QJsonObject{
      {QStringLiteral("read_interval_ms"), h.rule.readIntervalMs},
      {QStringLiteral("stable_reads"), h.rule.stableReads},
      {QStringLiteral("stability_band_share"), number(h.rule.stabilityBandShare)},
      {QStringLiteral("settle_ms"), h.rule.settleMs},
  };
  QJsonObject root;
  root[QStringLiteral("format")] = QStringLiteral("kqt5706-loop-check/1");
  root[QStringLiteral("header")] = header;
  root[QStringLiteral("results")] = resultsJson(check.results);
  // The key is present even without an earlier run. It is tested apart from the origin below, so
  // either can be null while the other is filled.
  root[QStringLiteral("as_found")] =
      check.asFound ? QJsonValue(resultsJson(*check.asFound)) : QJsonValue(QJsonValue::Null);
  if (check.asFoundOrigin) {
    const AsFoundOrigin& o = *check.asFoundOrigin;
    root[QStringLiteral("as_found_origin")] = QJsonObject{{QStringLiteral("report_number"), q(o.reportNumber)},
                                                          {QStringLiteral("engineer"), q(o.engineer)},
                                                          {QStringLiteral("date"), time(o.date)},
                                                          {QStringLiteral("serial_number"), q(o.serialNumber)}};
  } else {
    root[QStringLiteral("as_found_origin")] = QJsonValue::Null;
  }
  // The bytes are UTF-8. QJsonObject sorts its keys, so the order of the assignments above has no
  // effect on the output; only arrays keep their order.
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

}  // namespace kqt::loop
