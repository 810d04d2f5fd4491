/*
 * Turns a loop check into a list of report blocks and lays those blocks out on pages.
 * reportContent calls the header, analogue, digital and relay builders in printed order; the last
 * three also add to one shared list of deficiencies, so the numbered deficiency table has to be
 * built after them. paginate works on the finished block list and asks its caller for the heights,
 * placing block and row indices without drawing anything. The smaller functions form report
 * numbers, decide whether the reference standard has expired, and convert dates.
 */
#include "tools/loopcheck/report.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "protocol/numbertext.h"
#include "tools/diagnostics/csvrecorder.h"

namespace kqt::loop {
namespace {

using Kind = ReportBlock::Kind;
using Rows = std::vector<std::vector<std::string>>;

constexpr const char* kNone = "—";
constexpr const char* kExpired = "参考标准已过期";

std::string orNone(const std::string& text) { return text.empty() ? kNone : text; }
std::string orNone(const std::optional<WallTime>& time) { return time ? localDateTime(*time) : kNone; }
std::string orNone(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : kNone; }
std::string orNone(const std::optional<bool>& value) { return value ? (*value ? "1" : "0") : kNone; }

std::string number(double value, int decimals = 3) { return boundedNumber(value, decimals); }

// Percents and tolerances as typed: "25", "0.25", never "25.000".
std::string plain(double value) {
  std::string text = boundedNumber(value, 6);
  // Text with an exponent or no decimal point is returned untouched, as stripping zeros would turn
  // "100" into "1". Otherwise "0.250000" becomes "0.25", and "25.000000" becomes "25." and then,
  // by the last step, "25".
  if (text.find('e') != std::string::npos || text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

const char* directionText(Direction direction) { return direction == Direction::Up ? "上行" : "下行"; }

const char* howText(const AnalogPoint& point) {
  // Repeat comes first, so a redone point that was recorded by hand prints as a repeat, not as
  // manual.
  if (point.how == Taken::Repeat) return "重测";
  if (point.how == Taken::ByHand || point.byHand) return "手动";
  return "自动";
}

const char* pointResult(const AnalogPoint& point, const AnalogSetup& setup) {
  if (!point.taken()) return verdictText(Verdict::NotTested);
  return verdictText(point.passes(setup) ? Verdict::Pass : Verdict::Fail);
}

std::string pointText(const AnalogPoint& point) {
  return plain(point.plan.percent) + " % " + directionText(point.plan.direction);
}

ReportBlock block(Kind kind, std::string text) {
  ReportBlock b;
  b.kind = kind;
  b.text = std::move(text);
  return b;
}

// Empty headings mean a table without a heading row: paginate then reserves no height for one and
// repeats none on a new page.
ReportBlock table(std::vector<std::string> headings, std::vector<int> widths, Rows rows) {
  ReportBlock b;
  b.kind = Kind::Table;
  b.table.headings = std::move(headings);
  b.table.widths = std::move(widths);
  b.table.rows = std::move(rows);
  return b;
}

// Writes the decision rule as prose, with the intervals, counts and shares taken from the header's
// rule. Other statements, such as a reading on the limit passing or hysteresis being held to the
// same tolerance, are fixed text, so a change to the judging needs a change here as well.
std::string ruleInWords(const LoopCheck& check) {
  const DecisionRule& rule = check.header.rule;
  std::string tolerances;
  std::vector<double> seen;
  for (const AnalogChannel& channel : check.results.analog) {
    const double t = channel.setup.tolerancePct;
    // Each distinct tolerance is named once, in channel order and compared as exact doubles:
    // channels at 0.25, 0.5 and 0.25 give "±0.25 %、±0.5 %".
    if (std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
    seen.push_back(t);
    tolerances += (tolerances.empty() ? "±" : "、±") + plain(t) + " %";
  }
  return "各测试点的误差以量程（4–20 mA 等，见各通道）的百分数计，绝对值不大于该通道的允差（本报告为 " + tolerances +
         "量程）判为合格，允差边界上判为合格；同一设定点上行与下行读数之差（回差）也不得大于允差；任一测试点或回差"
         "不合格，该通道不合格，跳过的通道不抵消已测点的结果；任一通道、开关量或继电器不合格，整机不合格。读数每 " +
         std::to_string(rule.readIntervalMs) + " ms 读取一次；自动记录须连续 " + std::to_string(rule.stableReads) +
         " 次读数彼此相差不超过允差的 " + plain(rule.stabilityBandShare * 100) + " %，且在给出设定点后至少稳定 " +
         plain(rule.settleMs / 1000.0) +
         " s；“手动”为测试人按“记录”取的当时读数，“重测”为按“重测上一点”后重新取的读数，被替换的读数保留并标为“已替换”"
         "。"
         "误差由装置报出的读数（其最短十进制形式）计算，修约到 0.001 打印。";
}

void addHeader(Report& report, const LoopCheck& check) {
  const ReportHeader& h = check.header;
  const Results& r = check.results;
  // A channel set as skipped before the start adds nothing, while one skipped during the check
  // keeps its full count. With two channels of 10 points run and a third set as skipped, planned
  // is 20, even if one of the two is broken off.
  int planned = 0;
  for (const AnalogChannel& channel : r.analog)
    planned += channel.setup.skipped ? 0 : static_cast<int>(channel.points.size());
  report.blocks.push_back(block(Kind::Title, "KQT5706 回路测试报告"));
  if (check.asFound) report.blocks.push_back(block(Kind::Subtitle, "调整后复测（与调整前结果对照）"));
  report.blocks.push_back(table(
      {}, {2, 3, 2, 3},
      {{"报告编号", orNone(h.reportNumber), "整机结论", verdictText(r.unitVerdict())},
       {"型号", orNone(h.model), "设备序列号", orNone(h.serialNumber)},
       {"子站地址", std::to_string(h.address), "串口", orNone(h.port)},
       {"通信参数", orNone(h.settings), "现场", orNone(h.site)},
       {"测试规程", orNone(h.procedure), "测试点", std::to_string(r.pointsTaken()) + " / " + std::to_string(planned)},
       {"开始时间", orNone(h.started), "结束时间", orNone(h.ended)},
       {"测试人", orNone(h.engineer), "调整前结论",
        check.asFound ? verdictText(check.asFound->unitVerdict()) : kNone}}));

  const ReferenceStandard& ref = h.reference;
  const bool expired = referenceExpired(h);
  std::string state = ref.calibrationDue ? (expired ? kExpired : "有效") : "未填写校准有效期";
  report.blocks.push_back(block(Kind::Section, "参考标准"));
  report.blocks.push_back(table(
      {}, {2, 3, 2, 3},
      {{"型号", orNone(ref.model), "序列号", orNone(ref.serialNumber)},
       {"证书编号", orNone(ref.certificate), "校准有效期", ref.calibrationDue ? localDate(*ref.calibrationDue) : kNone},
       {"不确定度", orNone(ref.uncertainty), "状态", state}}));
  report.blocks.push_back(block(Kind::Section, "环境条件"));
  report.blocks.push_back(
      table({}, {2, 3, 2, 3}, {{"环境温度", orNone(h.ambientTemperature), "相对湿度", orNone(h.humidity)}}));
  report.blocks.push_back(block(Kind::Section, "判定规则"));
  report.blocks.push_back(block(Kind::Text, ruleInWords(check)));
  if (check.asFound) {
    report.blocks.push_back(block(Kind::Section, "调整前记录"));
    std::string origin = "调整前的结果取自其导出的 CSV 文件";
    if (check.asFoundOrigin) {
      const AsFoundOrigin& o = *check.asFoundOrigin;
      origin += "：报告编号 " + orNone(o.reportNumber) + "，测试人 " + orNone(o.engineer) + "，日期 " +
                (o.date ? localDateTime(*o.date) : kNone) + "，设备序列号 " + orNone(o.serialNumber) + "。";
    } else {
      origin += "，该文件未载明其报告编号、测试人和日期。";
    }
    report.blocks.push_back(block(Kind::Text, origin));
  }
}

// Prints a caption per channel and, unless it was set as skipped, a table of its points. Failing
// points, failing replaced readings, excess hysteresis and a skip during the check each add to
// deficiencies; a channel skipped from the outset does not.
void addAnalog(Report& report, const LoopCheck& check, std::vector<std::string>& deficiencies) {
  const Results* before = check.asFound ? &*check.asFound : nullptr;
  report.blocks.push_back(block(Kind::Section, "一、模拟量输入"));
  for (int ch = 0; ch < kAnalogChannels; ++ch) {
    const AnalogChannel& channel = check.results.analog[static_cast<std::size_t>(ch)];
    const AnalogSetup& s = channel.setup;
    const AnalogChannel* old = before ? &before->analog[static_cast<std::size_t>(ch)] : nullptr;
    const std::string name = "AIN" + std::to_string(ch);
    const auto most = channel.maxHysteresisPct();
    std::string caption = name + "　位号 " + orNone(s.tag) + "　用途 " + orNone(s.service) + "　量程 " +
                          number(s.lowMa) + "–" + number(s.highMa) + " mA";
    if (!s.range.empty()) caption += "（" + s.range + "）";
    caption += "　允差 ±" + plain(s.tolerancePct) + " %量程　最大回差 " + (most ? number(*most) + " %量程" : kNone) +
               "　结论 " + verdictText(channel.verdict());
    if (old) caption += "　调整前 " + std::string(verdictText(old->verdict()));
    report.blocks.push_back(block(Kind::Caption, caption));
    if (s.skipped) {
      report.blocks.push_back(block(Kind::Text, "本通道开始前设为跳过，未测。"));
      continue;
    }
    std::vector<std::string> headings{"序号", "方向", "设定 %", "给定 mA"};
    std::vector<int> widths{4, 4, 5, 6};
    // The two as-found columns go in at the same place in headings, widths and cells, giving 12
    // columns instead of 10. A column added to one of the three has to be added to the others.
    if (old) {
      headings.insert(headings.end(), {"调整前读数 mA", "调整前误差 %量程"});
      widths.insert(widths.end(), {7, 7});
    }
    headings.insert(headings.end(), {"读数 mA", "误差 mA", "误差 %量程", "结果", "方式", "回差 %量程"});
    widths.insert(widths.end(), {6, 6, 6, 5, 4, 6});
    const auto hysteresis = channel.hysteresis();
    Rows rows;
    bool differs = false;
    const auto row = [&](std::size_t index, const AnalogPoint& p, bool replaced) {
      std::vector<std::string> cells{std::to_string(index + 1), directionText(p.plan.direction), plain(p.plan.percent),
                                     number(p.plan.targetMa)};
      if (old) {
        // Matched by plan rather than by index, because the earlier check may have had other
        // points. Its error is worked out with the old setup, so a changed range does not alter
        // the earlier result.
        const AnalogPoint* q = asFoundPoint(*old, p.plan);
        if (q && q->taken()) {
          cells.insert(cells.end(), {number(*q->readingMa), number(q->errorPct(old->setup))});
        } else {
          cells.insert(cells.end(), {kNone, kNone});
          differs = differs || !q;
        }
      }
      if (p.taken()) {
        cells.insert(cells.end(), {number(decimalReading(*p.readingMa)), number(p.errorMa()), number(p.errorPct(s))});
      } else {
        cells.insert(cells.end(), {kNone, kNone, kNone});
      }
      cells.push_back(pointResult(p, s));
      cells.push_back(replaced ? "已替换" : p.taken() ? howText(p) : "");
      std::string h;
      // Hysteresis belongs to a set point's up and down readings together, so it is shown once, on
      // the downward row, and not on replaced readings.
      if (!replaced && p.plan.direction == Direction::Down && p.taken()) {
        for (const Hysteresis& each : hysteresis) {
          if (each.percent == p.plan.percent) h = number(each.pct);
        }
      }
      cells.push_back(h.empty() ? std::string() : h);
      rows.push_back(std::move(cells));
    };
    for (std::size_t i = 0; i < channel.points.size(); ++i) {
      const AnalogPoint& p = channel.points[i];
      // Replaced readings are printed just above the reading that took their place, under the same
      // number and in the order they were replaced.
      for (const AnalogPoint& r : channel.replaced) {
        if (r.plan.percent == p.plan.percent && r.plan.direction == p.plan.direction) {
          row(i, r, true);
          // A failed reading stays a deficiency after a redo, even when the new reading passes.
          if (r.taken() && !r.passes(s))
            deficiencies.push_back(name + " " + pointText(r) + "：被替换的读数 " + number(*r.readingMa) + " mA 误差 " +
                                   number(r.errorPct(s)) + " %量程，超出允差（读数保留在记录中）");
        }
      }
      row(i, p, false);
      if (p.taken() && !p.passes(s))
        deficiencies.push_back(name + " " + pointText(p) + "：误差 " + number(p.errorPct(s)) + " %量程，超出允差 ±" +
                               plain(s.tolerancePct) + " %");
    }
    for (const Hysteresis& each : hysteresis) {
      // The 1e-4 absorbs floating-point error at the limit: with a tolerance of 0.25, a computed
      // 0.25000001 is not listed, while 0.2502 is.
      if (each.pct > s.tolerancePct + 1e-4)
        deficiencies.push_back(name + " " + plain(each.percent) + " %：回差 " + number(each.pct) +
                               " %量程，超出允差 ±" + plain(s.tolerancePct) + " %");
    }
    report.blocks.push_back(table(headings, widths, rows));
    if (channel.skipReason) {
      report.blocks.push_back(block(
          Kind::Text, "本通道测试中跳过，原因：" + orNone(*channel.skipReason) + "。跳过前已取的点保留在上表中。"));
      deficiencies.push_back(name + " 测试中跳过：" + orNone(*channel.skipReason));
    }
    if (differs) report.blocks.push_back(block(Kind::Text, "调整前后的测试点不同：无对应调整前读数的点以“—”表示。"));
  }
}

// The order decides what is printed: a skip outranks a missing contact, and a missing close
// outranks a missing open. An empty string means nothing to report, and addDigital uses that to
// leave the input out of the deficiencies.
std::string inputReason(const DigitalInput& input) {
  if (input.skipReason) return "跳过：" + orNone(*input.skipReason);
  if (input.skipped) return "跳过";
  if (!input.closedAt) return "未读到闭合";
  if (!input.openedAt) return "未读到断开";
  return std::string();
}

// A state may have its time recorded without a register value; then the value expected for it is
// printed, 1 for closed and 0 for open. With neither, the dash appears.
std::string registerText(const std::optional<int>& value, bool seen, int expected) {
  if (value) return std::to_string(*value);
  return seen ? std::to_string(expected) : kNone;
}

void addDigital(Report& report, const LoopCheck& check, std::vector<std::string>& deficiencies) {
  const Results* before = check.asFound ? &*check.asFound : nullptr;
  report.blocks.push_back(block(Kind::Section, "二、开关量输入"));
  std::vector<std::string> headings{"通道",     "闭合时寄存器", "闭合时间", "闭合用时 ms", "断开时寄存器",
                                    "断开时间", "断开用时 ms",  "结论",     "原因"};
  std::vector<int> widths{4, 7, 11, 6, 7, 11, 6, 4, 8};
  if (before) {
    headings.push_back("调整前");
    widths.push_back(4);
  }
  Rows rows;
  for (int ch = 0; ch < kDigitalInputs; ++ch) {
    const DigitalInput& in = check.results.digital[static_cast<std::size_t>(ch)];
    const std::string reason = inputReason(in);
    std::vector<std::string> cells{"DI" + std::to_string(ch),
                                   registerText(in.closedRegister, in.closedAt.has_value(), 1),
                                   orNone(in.closedAt),
                                   orNone(in.closeMs),
                                   registerText(in.openedRegister, in.openedAt.has_value(), 0),
                                   orNone(in.openedAt),
                                   orNone(in.openMs),
                                   verdictText(in.verdict()),
                                   reason};
    if (before) cells.push_back(verdictText(before->digital[static_cast<std::size_t>(ch)].verdict()));
    rows.push_back(std::move(cells));
    if (!reason.empty()) deficiencies.push_back("DI" + std::to_string(ch) + "：" + reason);
  }
  report.blocks.push_back(table(headings, widths, rows));
}

// Names the first cause that applies. An unfinished step is judged by whether its command went
// out; a finished one that fails is tested for command, echo, read and state in that order, and
// what remains is put down to the loopback input.
std::string stepReason(const RelayStep& step, bool loopback) {
  if (!step.finished) return step.sent ? "未完成" : "未发送";
  if (step.passes(loopback)) return std::string();
  if (!step.sent) return "未发送";
  if (!step.echoMs) return "无回显";
  if (!step.readState) return "未读回";
  if (*step.readState != step.on) return "有回显但未动作";
  return "回环 DI 不符";
}

void addRelays(Report& report, const LoopCheck& check, std::vector<std::string>& deficiencies) {
  const Results* before = check.asFound ? &*check.asFound : nullptr;
  report.blocks.push_back(block(Kind::Section, "三、继电器输出"));
  std::vector<std::string> headings{"继电器",  "回环",        "动作", "回显用时 ms", "读回 DO",
                                    "回环 DI", "确认用时 ms", "结果", "原因",        "结论"};
  std::vector<int> widths{4, 5, 3, 5, 4, 4, 5, 4, 8, 4};
  if (before) {
    headings.push_back("调整前");
    widths.push_back(4);
  }
  Rows rows;
  std::vector<std::string> leftOn;
  for (int n = 1; n <= kRelays; ++n) {
    const RelayCheck& relay = check.results.relays[static_cast<std::size_t>(n - 1)];
    const std::string name = "DO" + std::to_string(n);
    const std::string loop = relay.loopback ? name + "→DI" + std::to_string(n - 1) : kNone;
    const std::string verdict = verdictText(relay.verdict());
    // The verdict covers both switchings, so the same one closes each row of the relay. Callers
    // pass 9 cells; this adds the tenth and, with an as-found record, an eleventh.
    const auto finishRow = [&](std::vector<std::string> cells) {
      cells.push_back(verdict);
      if (before) cells.push_back(verdictText(before->relays[static_cast<std::size_t>(n - 1)].verdict()));
      rows.push_back(std::move(cells));
    };
    // A relay skipped before its on command has nothing to show and gets a single row. Once the
    // command has gone out, the two normal rows are printed and the skip is added to the
    // deficiencies afterwards.
    if (relay.skipped && !relay.switchOn.sent) {
      const std::string reason = relay.skipReason ? "跳过：" + orNone(*relay.skipReason) : "跳过";
      finishRow({name, loop, kNone, kNone, kNone, kNone, kNone, verdictText(Verdict::NotTested), reason});
      deficiencies.push_back(name + "：" + reason);
    } else {
      for (const RelayStep* step : {&relay.switchOn, &relay.switchOff}) {
        const std::string reason = stepReason(*step, relay.loopback);
        const char* result = step->finished ? verdictText(step->passes(relay.loopback) ? Verdict::Pass : Verdict::Fail)
                                            : verdictText(Verdict::NotTested);
        finishRow({name, loop, step->on ? "开" : "关",
                   step->echoMs ? std::to_string(*step->echoMs) : (step->finished ? "无回显" : kNone),
                   orNone(step->readState), relay.loopback ? orNone(step->loopState) : kNone, orNone(step->confirmedMs),
                   result, reason});
        // A switching that was neither sent nor finished, as after an early stop, keeps its reason
        // in the table but is not counted as a deficiency.
        if (!reason.empty() && (step->finished || step->sent))
          deficiencies.push_back(name + (step->on ? " 开" : " 关") + "：" + reason);
      }
      if (relay.skipReason) deficiencies.push_back(name + " 测试中跳过：" + orNone(*relay.skipReason));
    }
    // leftOn holds the state last read or, while unconfirmed, the state last commanded, and the
    // text tells the two apart. A relay with leftOn unset is not listed.
    if (relay.leftOn && *relay.leftOn)
      leftOn.push_back(name + " 为开" + (relay.leftConfirmed ? "（装置已确认）" : "（仅已发出命令，未经装置确认）"));
  }
  report.blocks.push_back(table(headings, widths, rows));
  if (!leftOn.empty()) {
    std::string text = "测试结束时未处于关断状态的继电器：";
    for (std::size_t i = 0; i < leftOn.size(); ++i) text += (i ? "；" : "") + leftOn[i];
    report.blocks.push_back(block(Kind::Text, text + "。"));
    deficiencies.push_back(text);
  }
}

}  // namespace

Report reportContent(const LoopCheck& check) {
  Report report;
  report.number = check.header.reportNumber;
  const bool expired = referenceExpired(check.header);
  if (expired) report.marks.push_back(kExpired);
  addHeader(report, check);
  std::vector<std::string> deficiencies;
  // A true result implies that a due date is set, so it can be dereferenced here.
  if (expired)
    deficiencies.push_back(std::string(kExpired) + "：校准有效期 " + localDate(*check.header.reference.calibrationDue) +
                           "，早于测试日期");
  addAnalog(report, check, deficiencies);
  addDigital(report, check, deficiencies);
  addRelays(report, check, deficiencies);

  report.blocks.push_back(block(Kind::Section, "缺陷与备注"));
  if (deficiencies.empty()) {
    report.blocks.push_back(block(Kind::Text, "缺陷：无。"));
  } else {
    Rows rows;
    for (std::size_t i = 0; i < deficiencies.size(); ++i) rows.push_back({std::to_string(i + 1), deficiencies[i]});
    report.blocks.push_back(table({"序号", "缺陷"}, {1, 14}, rows));
  }
  report.blocks.push_back(block(Kind::Text, "备注：" + orNone(check.header.notes)));

  report.blocks.push_back(block(Kind::Section, "签字"));
  const ReportHeader& h = check.header;
  const auto day = h.ended ? h.ended : h.started;
  ReportBlock signatures = table({"角色", "姓名", "签字", "日期"}, {3, 5, 7, 4},
                                 {{"测试人", orNone(h.engineer), "", day ? localDate(*day) : ""},
                                  {"审核人", orNone(h.reviewer), "", ""},
                                  {"用户代表", orNone(h.customer), "", ""}});
  // Makes paginate start the table on a new page when the whole of it does not fit below what is
  // already there.
  signatures.table.keepTogether = true;
  signatures.table.rowLines = 2;
  report.blocks.push_back(signatures);
  return report;
}

// Characters other than ASCII letters, digits and hyphens become underscores byte by byte, so
// "AB/12 3" gives "AB_12_3" and a three-byte UTF-8 character gives three underscores. An empty
// serial falls back to a fixed name. The local date follows without its hyphens.
std::string reportNumberStem(const std::string& serialNumber, WallTime day) {
  std::string serial;
  for (const char c : serialNumber) {
    const bool plainChar = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    serial += plainChar ? c : '_';
  }
  if (serial.empty()) serial = "KQT5706";
  std::string date = localDate(day);
  date.erase(std::remove(date.begin(), date.end(), '-'), date.end());
  return serial + "-" + date;
}

std::string makeReportNumber(const std::string& stem, int sequence) {
  char count[16];
  std::snprintf(count, sizeof count, "%02d", sequence);
  return stem + "-" + count;
}

// The comparison is strict, so the standard still counts as valid on the due day itself and as
// expired from the day after.
bool referenceExpired(const ReferenceStandard& reference, WallTime at) {
  // The dates compare as text: "YYYY-MM-DD" in local time.
  return reference.calibrationDue && localDate(at) > localDate(*reference.calibrationDue);
}

// The end time decides when there is one, so a check that starts on the due day and ends after
// midnight counts as expired. Without either time the answer is false.
bool referenceExpired(const ReportHeader& header) {
  const auto at = header.ended ? header.ended : header.started;
  return at && referenceExpired(header.reference, *at);
}

std::string localDate(WallTime time) { return diag::isoLocalTime(time).substr(0, 10); }

// Relies on text that starts "YYYY-MM-DDThh:mm:ss": 19 characters drop anything after the seconds,
// and index 10 is the separator that becomes a space.
std::string localDateTime(WallTime time) {
  std::string text = diag::isoLocalTime(time).substr(0, 19);
  text[10] = ' ';
  return text;
}

std::optional<WallTime> parseLocalDate(const std::string& text) {
  int year = 0;
  int month = 0;
  int day = 0;
  char tail = 0;
  // Both tests are needed. The length rules out short forms, and %c catches leftovers: a one-digit
  // month and day followed by two letters is also 10 long, but the first letter makes the count 4.
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3)
    return std::nullopt;
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  // -1 lets mktime work out whether daylight saving applies on that day.
  local.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&local);
  // mktime turns an impossible day into a real one, day 31 of a 30-day month into day 1 of the
  // next, so a changed tm_mday shows that the date does not exist.
  if (seconds == static_cast<std::time_t>(-1) || local.tm_mday != day) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

PageHeading pageHeading(const Report& report, int page, int pages) {
  PageHeading heading;
  heading.left = "KQT5706 回路测试报告　报告编号 " + orNone(report.number);
  heading.right = "第 " + std::to_string(page) + " 页 / 共 " + std::to_string(pages) + " 页";
  for (const std::string& mark : report.marks) heading.mark += (heading.mark.empty() ? "" : "　") + mark;
  return heading;
}

// Fills pages from the top in block order. height(b, -1) is a block's own height or that of a
// table's headings, and height(b, r) that of row r. used is the height placed so far on the last
// page; newPage and place keep it in step with pages. The result has at least one page, even for
// an empty report.
std::vector<PagePlan> paginate(const Report& report, const std::function<double(int, int)>& height, double pageHeight) {
  const auto& blocks = report.blocks;
  const int count = static_cast<int>(blocks.size());
  const auto isTable = [&](int b) { return blocks[static_cast<std::size_t>(b)].kind == Kind::Table; };
  const auto headingsHeight = [&](int b) {
    return blocks[static_cast<std::size_t>(b)].table.headings.empty() ? 0.0 : height(b, -1);
  };
  const auto tableHeight = [&](int b) {
    double total = headingsHeight(b);
    for (std::size_t r = 0; r < blocks[static_cast<std::size_t>(b)].table.rows.size(); ++r)
      total += height(b, static_cast<int>(r));
    return total;
  };
  // What must share a page with the start of block b: a heading with what it heads, a table's
  // headings with its first row (or all of it when it is kept together).
  std::function<double(int)> lead = [&](int b) -> double {
    if (b >= count) return 0.0;
    const ReportBlock& each = blocks[static_cast<std::size_t>(b)];
    if (each.kind == Kind::Table) {
      if (each.table.keepTogether || each.table.rows.empty()) return tableHeight(b);
      return headingsHeight(b) + height(b, 0);
    }
    return height(b, -1) + (each.keepsWithNext() ? lead(b + 1) : 0.0);
  };

  std::vector<PagePlan> pages(1);
  double used = 0;
  const auto newPage = [&] {
    pages.emplace_back();
    used = 0;
  };
  const auto place = [&](PlacedItem item, double h) {
    pages.back().push_back(item);
    used += h;
  };
  for (int b = 0; b < count; ++b) {
    // With pageHeight 100 and 80 used, a caption of 10 before headings of 8 and a first row of 6
    // needs 24, so it moves although it would fit alone. used > 0 keeps a block taller than the
    // page from leaving a blank page before it.
    if (used > 0 && used + lead(b) > pageHeight) newPage();
    if (!isTable(b)) {
      place({b, -1, false}, height(b, -1));
      continue;
    }
    const ReportTable& t = blocks[static_cast<std::size_t>(b)].table;
    if (!t.headings.empty()) place({b, -1, false}, headingsHeight(b));
    for (int r = 0; r < static_cast<int>(t.rows.size()); ++r) {
      const double h = height(b, r);
      const PagePlan& page = pages.back();
      // A row too tall for the page is placed where the page holds nothing or just this table's
      // headings; another break would make no room and leave a page of headings alone. A
      // kept-together table taller than a page also breaks between rows here.
      const bool bare = page.empty() || (page.size() == 1 && page.front().block == b && page.front().row == -1);
      if (used + h > pageHeight && !bare) {
        newPage();
        if (!t.headings.empty()) place({b, -1, true}, headingsHeight(b));
      }
      place({b, r, false}, h);
    }
  }
  // A table with neither headings nor rows places nothing, so a break before it at the end can
  // leave a blank page.
  if (pages.size() > 1 && pages.back().empty()) pages.pop_back();
  return pages;
}

}  // namespace kqt::loop
