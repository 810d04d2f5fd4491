/*
 * Checks what a loop check report says, how its number is formed and how its blocks are cut into
 * pages. The content tests start from one faulty sample check, change it where needed and pass it
 * to reportContent, which yields a flat list of titles, captions, texts and tables. Small lookup
 * helpers then find a block by its kind and the start of its text, and the tests compare whole
 * table rows. The paging tests pass such a report to paginate with a made-up height function, so
 * that every page break can be worked out by hand.
 */
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "tools/loopcheck/report.h"

namespace kqt::loop {
namespace {

using Kind = ReportBlock::Kind;
using Cells = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The parse result is dereferenced unchecked, so pass only dates that parseLocalDate accepts;
// malformed ones belong in the ReferenceStandard test, which expects an empty result for them.
WallTime day(const char* date) { return *parseLocalDate(date); }

// Each reading is derived from its point's planned target, so the channel must be planned before
// this is called. With an offset of 0.1 the 50 % point, planned at 12 mA, reads 12.1 mA.
void takeAll(AnalogChannel& channel, float offsetMa) {
  for (AnalogPoint& point : channel.points) point.readingMa = static_cast<float>(point.plan.targetMa) + offsetMa;
}

// A check with something wrong in every part: AIN5 reads 0.1 mA high; AIN2's 25 % was redone
// after a bad first reading; AIN3 was skipped after a failed first point; AIN7 was set to be
// skipped; DI1 never opened, DI2 was skipped; DO3 echoes but does not switch; DO2 was left on.
LoopCheck sampleCheck() {
  // Default-constructed channels already carry their nine planned points, so the code below fills
  // in readings without calling plan().
  LoopCheck check;
  ReportHeader& h = check.header;
  h.reportNumber = "KQT-0042-20261231-01";
  h.address = 7;
  h.port = "COM3";
  h.settings = "9600 8N1";
  h.engineer = "张工";
  h.reviewer = "李工";
  h.customer = "王工";
  h.serialNumber = "KQT-0042";
  h.site = "一号泵站";
  h.procedure = "LC-01";
  // Times are fixed rather than taken from the clock, because the tests compare the printed times
  // and the report number's date exactly.
  h.started = day("2026-12-31") + std::chrono::hours(10);
  h.ended = *h.started + std::chrono::minutes(30);
  h.ambientTemperature = "23.5 °C";
  h.humidity = "45 %RH";
  // The due date lies after the start of the check, so this sample carries no expiry mark; the
  // expiry test overwrites it.
  h.reference = {"CAL-1", "C-7731", "JZ-0815", day("2027-08-14"), "±0.01 %"};
  h.notes = "出厂测试";
  Results& r = check.results;
  for (int ch = 0; ch < kAnalogChannels; ++ch) {
    auto& channel = r.analog[static_cast<std::size_t>(ch)];
    channel.setup.tag = "TT-20" + std::to_string(ch);
    // The span is 16 mA, so 0.1 mA is 0.625 % of it, beyond the 0.25 % tolerance: AIN5 fails at
    // all of its points.
    takeAll(channel, ch == 5 ? 0.1F : 0.0F);
  }
  r.analog[0].setup.service = "进水流量";
  r.analog[0].setup.range = "0–100 m³/h";
  r.analog[1].points[3].byHand = true;
  // Copy the point before it is changed: the copy keeps the plan, 25 % rising at 8 mA, and the way
  // it was first taken.
  AnalogPoint first = r.analog[2].points[1];
  first.readingMa = 8.2F;  // 1.25 % of span high
  r.analog[2].replaced.push_back(first);
  // Only the point that stays in the list becomes a repeat; its reading is still the exact 8 mA
  // from takeAll.
  r.analog[2].points[1].how = Taken::Repeat;
  // takeAll gave every point a reading, so the ones after the first are cleared again to look like
  // a channel left half way.
  for (std::size_t i = 1; i < r.analog[3].points.size(); ++i) r.analog[3].points[i].readingMa.reset();
  // 0.2 mA high is 1.25 % of span. The failure has to survive the skip, which is why this point
  // keeps its reading.
  r.analog[3].points[0].readingMa = 4.2F;
  r.analog[3].skipReason = "变送器未接线";
  // The readings from takeAll remain in the points, so the report must go by this flag and not by
  // whether readings exist.
  r.analog[7].setup.skipped = true;
  for (int ch = 0; ch < kDigitalInputs; ++ch) {
    auto& input = r.digital[static_cast<std::size_t>(ch)];
    input.closedAt = *h.started + std::chrono::minutes(20);
    input.closedRegister = 1;
    input.closeMs = 700;
    // Leaves the opening time, register and duration of DI1 unset, which the report has to show as
    // dashes and as an unfinished input.
    if (ch == 1) continue;
    input.openedAt = *input.closedAt + std::chrono::seconds(2);
    input.openedRegister = 0;
    input.openMs = 650;
  }
  // A fresh object drops the readings the loop has just given DI2, so that nothing but the skip
  // and its reason is left.
  r.digital[2] = DigitalInput{};
  r.digital[2].skipped = true;
  r.digital[2].skipReason = "现场无此触点";
  for (int n = 1; n <= kRelays; ++n) {
    auto& relay = r.relays[static_cast<std::size_t>(n - 1)];
    relay.loopback = n == 1;
    // The values are positional and follow the step's field order: 35 is the echo time, the fourth
    // value the DO read back, the fifth the looped-back DI and 420 the confirmation time. DO3
    // reads back false after being switched on; relays without a loopback have no DI value, and
    // the report prints a dash.
    relay.switchOn = {true, true, 35, n != 3, n == 1 ? std::optional<bool>(true) : std::nullopt, 420, true};
    relay.switchOff = {false, true, 36, false, n == 1 ? std::optional<bool>(false) : std::nullopt, 410, true};
    relay.leftOn = false;
    relay.leftConfirmed = true;
  }
  // Relays are numbered from 1 but stored from 0, so index 1 is DO2. A step made by stepTo and
  // left alone counts as not sent.
  r.relays[1].switchOff = RelayCheck::stepTo(false);
  r.relays[1].leftOn = true;
  return check;
}

// The index of the first block of `kind` whose text begins with `prefix`.
int find(const Report& report, Kind kind, const std::string& prefix) {
  for (std::size_t b = 0; b < report.blocks.size(); ++b) {
    const ReportBlock& block = report.blocks[b];
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    if (block.kind == kind && block.text.rfind(prefix, 0) == 0) return static_cast<int>(b);
  }
  // A missing block fails the test without stopping it; the -1 tells tableAfter that there is
  // nothing to look behind.
  ADD_FAILURE() << "no block begins with " << prefix;
  return -1;
}

// The table that follows the block beginning with `prefix`.
const ReportTable& tableAfter(const Report& report, Kind kind, const std::string& prefix) {
  // Static, so that the reference returned when no table is found stays valid after the call. In
  // the other case the reference points into the report, which must outlive it.
  static const ReportTable none;
  const int at = find(report, kind, prefix);
  // Blocks of other kinds between the match and the table are passed over, so an explanatory text
  // may stand in between. When nothing was found, the test on `at` keeps the loop from running at
  // all.
  for (std::size_t b = static_cast<std::size_t>(at + 1); at >= 0 && b < report.blocks.size(); ++b) {
    if (report.blocks[b].kind == Kind::Table) return report.blocks[b].table;
  }
  return none;
}

// Joins block texts and table rows for substring searches. Cells end with a bar and rows with a
// line break, so a match cannot run from one cell into the next; table headings are not included.
std::string allText(const Report& report) {
  std::string text;
  for (const ReportBlock& block : report.blocks) {
    text += block.text + "\n";
    for (const auto& row : block.table.rows) {
      for (const std::string& cell : row) text += cell + "|";
      text += "\n";
    }
  }
  return text;
}

TEST(ReportContent, TheHeaderNamesTheUnitThePortTheStandardAndTheConditions) {
  const Report report = reportContent(sampleCheck());
  EXPECT_EQ(report.number, "KQT-0042-20261231-01");
  EXPECT_TRUE(report.marks.empty()) << "the standard is valid until 2027-08-14";
  const ReportTable& head = tableAfter(report, Kind::Title, "KQT5706 回路测试报告");
  // An assertion and not an expectation, because the rows are indexed right after it.
  ASSERT_EQ(head.rows.size(), 7U);
  EXPECT_THAT(head.rows[0], ElementsAre("报告编号", "KQT-0042-20261231-01", "整机结论", "不合格"));
  EXPECT_THAT(head.rows[1], ElementsAre("型号", "KQT5706", "设备序列号", "KQT-0042"));
  EXPECT_THAT(head.rows[2], ElementsAre("子站地址", "7", "串口", "COM3"));
  EXPECT_THAT(head.rows[3], ElementsAre("通信参数", "9600 8N1", "现场", "一号泵站"));
  EXPECT_THAT(head.rows[4], ElementsAre("测试规程", "LC-01", "测试点", std::to_string(6 * 9 + 9 + 1) + " / 63"))
      << "AIN7 set to be skipped is not planned; AIN3 has one point of nine";
  EXPECT_THAT(head.rows[5], ElementsAre("开始时间", "2026-12-31 10:00:00", "结束时间", "2026-12-31 10:30:00"));
  EXPECT_THAT(tableAfter(report, Kind::Section, "参考标准").rows,
              ElementsAre(ElementsAre("型号", "CAL-1", "序列号", "C-7731"),
                          ElementsAre("证书编号", "JZ-0815", "校准有效期", "2027-08-14"),
                          ElementsAre("不确定度", "±0.01 %", "状态", "有效")));
  EXPECT_THAT(tableAfter(report, Kind::Section, "环境条件").rows,
              ElementsAre(ElementsAre("环境温度", "23.5 °C", "相对湿度", "45 %RH")));
  // The rule text is the block directly behind its section heading. Its numbers in terms of the 16
  // mA span: the tolerance is 0.04 mA, and a quarter of it, the most that three readings in a row
  // may differ, is 0.01 mA.
  const std::string& rule = report.blocks[static_cast<std::size_t>(find(report, Kind::Section, "判定规则") + 1)].text;
  EXPECT_THAT(rule, HasSubstr("±0.25 %量程"));
  EXPECT_THAT(rule, HasSubstr("每 500 ms 读取一次"));
  EXPECT_THAT(rule, HasSubstr("连续 3 次读数彼此相差不超过允差的 25 %"));
  EXPECT_THAT(rule, HasSubstr("至少稳定 2 s"));
}

TEST(ReportContent, EveryPointWithHowItWasTakenTheReplacedReadingAndTheHysteresis) {
  const Report report = reportContent(sampleCheck());
  const int caption = find(report, Kind::Caption, "AIN0");
  // The whole caption is compared, including the full-width spaces between its fields; ordinary
  // spaces there would fail the test.
  EXPECT_EQ(report.blocks[static_cast<std::size_t>(caption)].text,
            "AIN0　位号 TT-200　用途 进水流量　量程 4.000–20.000 mA（0–100 m³/h）　允差 ±0.25 %量程　最大回差 0.000 "
            "%量程　结论 合格");
  const ReportTable& ain0 = tableAfter(report, Kind::Caption, "AIN0");
  EXPECT_THAT(ain0.headings, ElementsAre("序号", "方向", "设定 %", "给定 mA", "读数 mA", "误差 mA", "误差 %量程",
                                         "结果", "方式", "回差 %量程"));
  ASSERT_EQ(ain0.rows.size(), 9U);
  // Hysteresis needs the rising and the falling reading of the same percentage, so the cell is
  // blank on the way up and filled on the way down, as in row 9, which pairs with row 1.
  EXPECT_THAT(ain0.rows[0], ElementsAre("1", "上行", "0", "4.000", "4.000", "0.000", "0.000", "合格", "自动", ""));
  EXPECT_THAT(ain0.rows[8], ElementsAre("9", "下行", "0", "4.000", "4.000", "0.000", "0.000", "合格", "自动", "0.000"));

  const ReportTable& ain5 = tableAfter(report, Kind::Caption, "AIN5");
  // 12.1 against 12 mA is 0.1 mA; divided by the 16 mA span that gives 0.625 %.
  EXPECT_THAT(ain5.rows[2], ElementsAre("3", "上行", "50", "12.000", "12.100", "0.100", "0.625", "不合格", "自动", ""));
  // Cell 8 is the column telling how the point was taken; the sample marked the fourth point of
  // AIN1 as taken by hand.
  EXPECT_THAT(tableAfter(report, Kind::Caption, "AIN1").rows[3][8], "手动");

  // The redone point: the replaced reading stays, marked, before the one that replaced it.
  const ReportTable& ain2 = tableAfter(report, Kind::Caption, "AIN2");
  // Nine points and the one replaced reading, which shares number 2 with its successor and so does
  // not shift the numbering.
  ASSERT_EQ(ain2.rows.size(), 10U);
  EXPECT_THAT(ain2.rows[1], ElementsAre("2", "上行", "25", "8.000", "8.200", "0.200", "1.250", "不合格", "已替换", ""));
  EXPECT_THAT(ain2.rows[2], ElementsAre("2", "上行", "25", "8.000", "8.000", "0.000", "0.000", "合格", "重测", ""));
  // The replaced reading was out of tolerance, yet the channel passes: only the reading that
  // stands is judged here, while the old one still shows up among the deficiencies.
  EXPECT_THAT(report.blocks[static_cast<std::size_t>(find(report, Kind::Caption, "AIN2"))].text,
              HasSubstr("结论 合格"));

  // Skipped after a failed point: the point stays and so does the failure.
  const ReportTable& ain3 = tableAfter(report, Kind::Caption, "AIN3");
  EXPECT_THAT(ain3.rows[0], ElementsAre("1", "上行", "0", "4.000", "4.200", "0.200", "1.250", "不合格", "自动", ""));
  EXPECT_THAT(ain3.rows[1], ElementsAre("2", "上行", "25", "8.000", "—", "—", "—", "未测", "", ""));
  // Two blocks on from the caption: the table comes first, then the text on the skip.
  EXPECT_EQ(report.blocks[static_cast<std::size_t>(find(report, Kind::Caption, "AIN3") + 2)].text,
            "本通道测试中跳过，原因：变送器未接线。跳过前已取的点保留在上表中。");
  // One block on: a channel skipped from the start has no table between its caption and this text.
  EXPECT_EQ(report.blocks[static_cast<std::size_t>(find(report, Kind::Caption, "AIN7") + 1)].text,
            "本通道开始前设为跳过，未测。");
}

TEST(ReportContent, InputsAndRelaysWithTheirReadingsTimesAndTheReasonOfEveryFailure) {
  const Report report = reportContent(sampleCheck());
  const ReportTable& inputs = tableAfter(report, Kind::Section, "二、开关量输入");
  EXPECT_THAT(inputs.headings, ElementsAre("通道", "闭合时寄存器", "闭合时间", "闭合用时 ms", "断开时寄存器",
                                           "断开时间", "断开用时 ms", "结论", "原因"));
  EXPECT_THAT(inputs.rows[0],
              ElementsAre("DI0", "1", "2026-12-31 10:20:00", "700", "0", "2026-12-31 10:20:02", "650", "合格", ""));
  EXPECT_THAT(inputs.rows[1],
              ElementsAre("DI1", "1", "2026-12-31 10:20:00", "700", "—", "—", "—", "未完成", "未读到断开"));
  // A skip gives its reason in the same last column that explains failures, with a prefix to tell
  // them apart.
  EXPECT_THAT(inputs.rows[2][8], "跳过：现场无此触点");

  const ReportTable& relays = tableAfter(report, Kind::Section, "三、继电器输出");
  EXPECT_THAT(relays.headings, ElementsAre("继电器", "回环", "动作", "回显用时 ms", "读回 DO", "回环 DI", "确认用时 ms",
                                           "结果", "原因", "结论"));
  // Each relay takes two rows, on and then off, so relay n starts at row 2(n - 1): DO2's off step
  // is row 3 and DO3's on step is row 4.
  ASSERT_EQ(relays.rows.size(), 8U);
  EXPECT_THAT(relays.rows[0], ElementsAre("DO1", "DO1→DI0", "开", "35", "1", "1", "420", "合格", "", "合格"));
  // The result cell judges the single step and the last cell the relay as a whole; one step that
  // was not sent leaves the relay unfinished.
  EXPECT_THAT(relays.rows[3], ElementsAre("DO2", "—", "关", "—", "—", "—", "—", "未测", "未发送", "未完成"));
  // The echo came after 35 ms, but the DO reads back 0. An echo alone therefore does not let the
  // step pass.
  EXPECT_THAT(relays.rows[4],
              ElementsAre("DO3", "—", "开", "35", "0", "—", "420", "不合格", "有回显但未动作", "不合格"));
  const std::string text = allText(report);
  EXPECT_THAT(text, HasSubstr("测试结束时未处于关断状态的继电器：DO2 为开（装置已确认）。"));

  // The deficiencies list every failure in one place, then the remarks.
  const ReportTable& deficiencies = tableAfter(report, Kind::Section, "缺陷与备注");
  std::vector<std::string> listed;
  for (const auto& row : deficiencies.rows) listed.push_back(row[1]);
  // A superset match, since the list holds more than is named here: AIN5, for one, fails at every
  // point and only its 50 % entry is checked.
  EXPECT_THAT(listed,
              ::testing::IsSupersetOf(
                  {std::string("AIN2 25 % 上行：被替换的读数 8.200 mA 误差 1.250 %量程，超出允差（读数保留在记录中）"),
                   std::string("AIN3 0 % 上行：误差 1.250 %量程，超出允差 ±0.25 %"),
                   std::string("AIN3 测试中跳过：变送器未接线"),
                   std::string("AIN5 50 % 上行：误差 0.625 %量程，超出允差 ±0.25 %"), std::string("DI1：未读到断开"),
                   std::string("DO3 开：有回显但未动作"),
                   std::string("测试结束时未处于关断状态的继电器：DO2 为开（装置已确认）")}));
  EXPECT_THAT(text, HasSubstr("备注：出厂测试"));
  // Only the tester's date is filled in; the others are left blank for signing by hand.
  EXPECT_THAT(tableAfter(report, Kind::Section, "签字").rows,
              ElementsAre(ElementsAre("测试人", "张工", "", "2026-12-31"), ElementsAre("审核人", "李工", "", ""),
                          ElementsAre("用户代表", "王工", "", "")));
}

TEST(ReportContent, AsFoundReadingsArePairedByPercentAndTheirRecordIsNamed) {
  LoopCheck check = sampleCheck();
  Results before;
  before.analog[5].setup.percents = {0, 10, 50, 90, 100};
  // Rebuilds the points from the new percentages. It must come before takeAll, which reads the
  // planned targets.
  before.analog[5].plan();
  takeAll(before.analog[5], 0.05F);
  check.asFound = before;
  // The origin has a date without a time of day, so the report prints midnight for it.
  check.asFoundOrigin = AsFoundOrigin{"KQT-0042-20261230-03", "赵工", day("2026-12-30"), "KQT-0042"};
  const Report report = reportContent(check);
  const ReportTable& ain5 = tableAfter(report, Kind::Caption, "AIN5");
  EXPECT_THAT(ain5.headings, ElementsAre("序号", "方向", "设定 %", "给定 mA", "调整前读数 mA", "调整前误差 %量程",
                                         "读数 mA", "误差 mA", "误差 %量程", "结果", "方式", "回差 %量程"));
  // Pairing by position would put the 10 % reading here, as it is also the second point. Pairing
  // by percentage leaves the as-found cells as dashes.
  EXPECT_THAT(ain5.rows[1],
              ElementsAre("2", "上行", "25", "8.000", "—", "—", "8.100", "0.100", "0.625", "不合格", "自动", ""))
      << "no as-found point at 25 %, none taken from 10 %";
  // 50 % is in both plans: the as-found 12.05 mA is 0.05 mA off, about 0.312 % of span, next to
  // 0.625 % now.
  EXPECT_THAT(ain5.rows[2], ElementsAre("3", "上行", "50", "12.000", "12.050", "0.312", "12.100", "0.100", "0.625",
                                        "不合格", "自动", ""));
  const std::string text = allText(report);
  EXPECT_THAT(text, HasSubstr("调整前后的测试点不同"));
  EXPECT_THAT(text,
              HasSubstr("报告编号 KQT-0042-20261230-03，测试人 赵工，日期 2026-12-30 00:00:00，设备序列号 KQT-0042"));
  EXPECT_THAT(text, HasSubstr("调整后复测"));
}

TEST(ReferenceStandard, ExpiresTheDayAfterItsDueDate) {
  struct Case {
    const char* due;
    const char* at;
    bool expired;
  };
  // The last two cases cross a year boundary, where comparing only month and day would give the
  // wrong answer.
  for (const Case& c : {Case{"2026-12-31", "2026-12-31", false}, Case{"2026-12-30", "2026-12-31", true},
                        Case{"2027-01-01", "2026-12-31", false}, Case{"2025-12-31", "2026-12-31", true}}) {
    ReferenceStandard reference;
    reference.calibrationDue = day(c.due);
    // The moment tested is 23:00, so a standard due that very day must still be valid late in the
    // evening, and one due the day before must not.
    EXPECT_EQ(referenceExpired(reference, day(c.at) + std::chrono::hours(23)), c.expired) << c.due << " at " << c.at;
  }
  EXPECT_FALSE(referenceExpired(ReferenceStandard{}, day("2030-01-01"))) << "no due date given";
  // A month 13, a 30 February and a month without its leading zero are refused rather than
  // adjusted to some nearby date.
  EXPECT_FALSE(parseLocalDate("2026-13-01"));
  EXPECT_FALSE(parseLocalDate("2026-02-30"));
  EXPECT_FALSE(parseLocalDate("2026-1-1"));
}

// Every item a unit high: pages of `lines` units.
std::vector<PagePlan> paginateByLines(const Report& report, double lines) {
  // The function is asked for a height by block and row. With every height 1, the number of items
  // on a page is also the height used, which the page tests rely on.
  return paginate(
      report, [](int, int) { return 1.0; }, lines);
}

TEST(ReportPages, AnExpiredStandardIsMarkedOnEveryPage) {
  LoopCheck check = sampleCheck();
  // One day before the check starts, the nearest date that counts as expired.
  check.header.reference.calibrationDue = day("2026-12-30");
  const Report report = reportContent(check);
  ASSERT_THAT(report.marks, ElementsAre("参考标准已过期"));
  EXPECT_THAT(tableAfter(report, Kind::Section, "参考标准").rows[2],
              ElementsAre("不确定度", "±0.01 %", "状态", "参考标准已过期"));
  const auto pages = paginateByLines(report, 30);
  // Several pages are needed for the loop to show that the mark is not confined to the first one.
  ASSERT_GE(pages.size(), 4U);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    // Page numbers start at 1 while the index starts at 0.
    const PageHeading heading = pageHeading(report, static_cast<int>(p + 1), static_cast<int>(pages.size()));
    EXPECT_EQ(heading.mark, "参考标准已过期") << "page " << p + 1;
    EXPECT_EQ(heading.left, "KQT5706 回路测试报告　报告编号 KQT-0042-20261231-01");
    EXPECT_EQ(heading.right, "第 " + std::to_string(p + 1) + " 页 / 共 " + std::to_string(pages.size()) + " 页");
  }
  EXPECT_EQ(pageHeading(reportContent(sampleCheck()), 1, 1).mark, "");
}

// Over the whole certificate, at page sizes that cut its tables in different places: every page
// that continues a table starts with its headings, no heading or caption ends a page, the
// signatures stand together, and every item is set exactly once.
TEST(ReportPages, ContinuedTablesRepeatTheirHeadingsAndNoCaptionIsLeftAlone) {
  const Report report = reportContent(sampleCheck());
  for (const double lines : {12.0, 17.0, 25.0, 40.0, 61.0}) {
    const auto pages = paginateByLines(report, lines);
    std::size_t items = 0;
    std::vector<int> seen;
    for (std::size_t p = 0; p < pages.size(); ++p) {
      const PagePlan& page = pages[p];
      ASSERT_FALSE(page.empty());
      EXPECT_LE(static_cast<double>(page.size()), lines) << "page " << p + 1 << " of " << lines;
      const PlacedItem& first = page.front();
      const ReportBlock& firstBlock = report.blocks[static_cast<std::size_t>(first.block)];
      // Tables without headings have nothing to repeat and may go on at the top of a page as they
      // are.
      if (firstBlock.kind == Kind::Table && !firstBlock.table.headings.empty()) {
        // Row -1 stands for a table's headings, as opposed to its data rows from 0.
        EXPECT_EQ(first.row, -1) << "page " << p + 1 << " of " << lines << " continues a table headless";
      }
      const ReportBlock& last = report.blocks[static_cast<std::size_t>(page.back().block)];
      EXPECT_FALSE(last.keepsWithNext()) << "page " << p + 1 << " ends with " << last.text;
      EXPECT_FALSE(last.kind == Kind::Table && page.back().row == -1) << "headings alone at a page's foot";
      for (const PlacedItem& item : page) {
        // Repeated headings are extra items, so they are left out of the count that must match the
        // report.
        if (!item.repeated) ++items;
        if (item.repeated) {
          EXPECT_EQ(&item, &page.front()) << "repeated headings only at a page's top";
        }
      }
    }
    std::size_t expected = 0;
    for (const ReportBlock& block : report.blocks) {
      // A table counts one item per row and one more for its headings, if it has any; another
      // block counts one. Headings with nine rows make ten.
      expected += block.kind == Kind::Table ? block.table.rows.size() + (block.table.headings.empty() ? 0 : 1) : 1;
    }
    EXPECT_EQ(items, expected) << lines;
    const int signatures = find(report, Kind::Section, "签字") + 1;
    int pagesWithSignatures = 0;
    for (const PagePlan& page : pages) {
      // Adds 1 for a page holding any row of the signature table, so a table cut in two would
      // count 2.
      pagesWithSignatures += std::any_of(page.begin(), page.end(),
                                         [signatures](const PlacedItem& item) { return item.block == signatures; });
    }
    EXPECT_EQ(pagesWithSignatures, 1) << lines;
  }
}

// A small report whose pagination can be told item by item.
TEST(ReportPages, WhereEachRowGoes) {
  Report report;
  // The blocks are, by index: 0 title, 1 caption C, 2 table with seven rows, 3 caption D, 4 text
  // E.
  report.blocks.push_back({Kind::Title, "T", {}});
  report.blocks.push_back({Kind::Caption, "C", {}});
  ReportBlock table{Kind::Table, "", {}};
  table.table.headings = {"h"};
  for (int r = 0; r < 7; ++r) table.table.rows.push_back({std::to_string(r)});
  report.blocks.push_back(table);
  report.blocks.push_back({Kind::Caption, "D", {}});
  report.blocks.push_back({Kind::Text, "E", {}});  // three lines high
  const auto pages = paginate(
      report, [](int block, int) { return block == 4 ? 3.0 : 1.0; }, 5);
  ASSERT_EQ(pages.size(), 4U);
  // Title, caption, headings and two rows fill the five units exactly.
  EXPECT_THAT(pages[0], ElementsAre(PlacedItem{0, -1, false}, PlacedItem{1, -1, false}, PlacedItem{2, -1, false},
                                    PlacedItem{2, 0, false}, PlacedItem{2, 1, false}));
  // The repeated headings take one unit of each further page, leaving room for four rows.
  EXPECT_THAT(pages[1], ElementsAre(PlacedItem{2, -1, true}, PlacedItem{2, 2, false}, PlacedItem{2, 3, false},
                                    PlacedItem{2, 4, false}, PlacedItem{2, 5, false}));
  // Two units are used here. D alone would fit, but D and E need 1 + 3 more, which makes 6 of 5.
  EXPECT_THAT(pages[2], ElementsAre(PlacedItem{2, -1, true}, PlacedItem{2, 6, false}))
      << "caption D does not fit with its text: both go on";
  EXPECT_THAT(pages[3], ElementsAre(PlacedItem{3, -1, false}, PlacedItem{4, -1, false}));

  // The caption with the table's headings and first row do not fit after the title: all go on.
  const auto tight = paginate(
      report, [](int block, int) { return block == 0 ? 3.0 : 1.0; }, 5);
  EXPECT_THAT(tight[0], ElementsAre(PlacedItem{0, -1, false}));
  EXPECT_EQ(tight[1].front(), (PlacedItem{1, -1, false}));

  // An item taller than a page gets one of its own rather than none.
  const auto tall = paginate(
      report, [](int block, int row) { return block == 2 && row == 3 ? 9.0 : 1.0; }, 5);
  bool alone = false;
  // Two items, the headings and then row 3, although the row's 9 units exceed the page height of
  // 5.
  for (const PagePlan& page : tall) alone = alone || (page.size() == 2 && page[1] == PlacedItem{2, 3, false});
  EXPECT_TRUE(alone) << "the tall row stands under its headings on a page of its own";
}

TEST(ReportNumber, UnitDayAndSequence) {
  struct Case {
    const char* serial;
    int sequence;
    const char* number;
  };
  // The sequence is padded to two digits, and an empty serial gives way to the model name.
  // Characters unfit for a file name become underscores byte by byte: the Chinese character is
  // three bytes in UTF-8 and yields three of them.
  for (const Case& c : {Case{"KQT-0042", 1, "KQT-0042-20261231-01"}, Case{"KQT-0042", 12, "KQT-0042-20261231-12"},
                        Case{"", 3, "KQT5706-20261231-03"}, Case{"A/B 7", 1, "A_B_7-20261231-01"},
                        Case{"站1", 1, "___1-20261231-01"}}) {
    EXPECT_EQ(makeReportNumber(reportNumberStem(c.serial, day("2026-12-31") + std::chrono::hours(12)), c.sequence),
              c.number)
        << c.serial;
  }
}

}  // namespace
}  // namespace kqt::loop
