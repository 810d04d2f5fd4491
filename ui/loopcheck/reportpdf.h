#pragma once

#include <QFont>
#include <QPagedPaintDevice>

#include <vector>

#include "tools/loopcheck/report.h"

namespace kqt::loop {

// Lays the certificate out on the device's pages with paginate() and paints it: the heading of
// every page (title, report number, "第 x 页 / 共 y 页", the marks), then its items, tables ruled
// with their headings shaded. `font` is the console's, for its Chinese glyphs; its size is set
// here. Returns the pages as laid out; false in `painted` when the device could not be painted.
std::vector<PagePlan> printReport(const Report& report, QPagedPaintDevice& device, const QFont& font,
                                  bool* painted = nullptr);

}  // namespace kqt::loop
