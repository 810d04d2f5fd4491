#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/loopcheck/loopcheck.h"

namespace kqt::loop {

// The certificate as rows and texts, without paper: what it says is decided here and tested; the
// painter only lays it out.
struct ReportTable {
  std::vector<std::string> headings;  // repeated on every page the table continues on; none for a form
  std::vector<int> widths;            // relative column widths
  std::vector<std::vector<std::string>> rows;
  bool keepTogether = false;  // never split across pages (the signatures)
  int rowLines = 1;           // the least height of a row in lines (room to sign)
};

struct ReportBlock {
  enum class Kind { Title, Subtitle, Section, Caption, Text, Table };
  Kind kind = Kind::Text;
  std::string text;  // every kind but Table
  ReportTable table;

  // A section heading or a channel's caption goes on the page of what follows it.
  [[nodiscard]] bool keepsWithNext() const noexcept { return kind == Kind::Section || kind == Kind::Caption; }
};

struct Report {
  std::string number;              // "报告编号", at the head of every page
  std::vector<std::string> marks;  // also at the head of every page, e.g. "参考标准已过期"
  std::vector<ReportBlock> blocks;
};

[[nodiscard]] Report reportContent(const LoopCheck& check);

// "报告编号" made unique by the unit, the day and the count of reports that day:
// "KQT-0042-20261231-01". The stem is the unit and the day ("KQT-0042-20261231"); characters that
// do not belong in a file name become '_', and a unit without serial number is "KQT5706".
[[nodiscard]] std::string reportNumberStem(const std::string& serialNumber, WallTime day);
[[nodiscard]] std::string makeReportNumber(const std::string& stem, int sequence);

// The calibration of the reference standard ran out before `at` (its due day is still valid).
[[nodiscard]] bool referenceExpired(const ReferenceStandard& reference, WallTime at);
// Of the check: judged on the day it ended, or started while it runs; false without a due date.
[[nodiscard]] bool referenceExpired(const ReportHeader& header);

// "2026-12-31" and "2026-12-31 18:00:00" in local time.
[[nodiscard]] std::string localDate(WallTime time);
[[nodiscard]] std::string localDateTime(WallTime time);
// The local day of "2026-12-31" (its first instant), nothing for another text.
[[nodiscard]] std::optional<WallTime> parseLocalDate(const std::string& text);

// What stands at the head of a page: the title and report number, "第 x 页 / 共 y 页", the marks.
struct PageHeading {
  std::string left;
  std::string right;
  std::string mark;
};
[[nodiscard]] PageHeading pageHeading(const Report& report, int page, int pages);

// One item set on a page: a block, or a table's row (row ≥ 0) or its headings (row -1).
struct PlacedItem {
  int block = 0;
  int row = -1;
  bool repeated = false;  // headings set again where a table continues

  friend bool operator==(const PlacedItem& a, const PlacedItem& b) noexcept {
    return a.block == b.block && a.row == b.row && a.repeated == b.repeated;
  }
};
using PagePlan = std::vector<PlacedItem>;

// Splits the report into pages of `pageHeight`, given each item's height (row -1: a table's
// headings, or the block itself when it is no table). A table that continues starts its page with
// its headings; a heading or caption never ends a page without what it heads; a table kept
// together moves whole to the next page. An item taller than a page gets a page of its own.
[[nodiscard]] std::vector<PagePlan> paginate(const Report& report, const std::function<double(int, int)>& height,
                                             double pageHeight);

}  // namespace kqt::loop
