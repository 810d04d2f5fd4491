/*
 * Measures a report's blocks, has them split into pages and paints them on a paged device.
 * printReport() makes the fonts and a Layout, hands the Layout's height() to paginate(), then
 * paints the placed items from the top of each page down, moving on by the same heights. Measuring
 * and painting share fonts, column widths, padding and wrap rule; a change to one side alone would
 * make text overrun its place. A negative row stands for a table's headings throughout.
 */
#include "ui/loopcheck/reportpdf.h"

#include <QFontMetricsF>
#include <QPainter>

#include <map>
#include <numeric>

namespace kqt::loop {
namespace {

using Kind = ReportBlock::Kind;

QString q(const std::string& text) { return QString::fromStdString(text); }

struct Fonts {
  QFont body;
  QFont bold;
  QFont title;
  QFont subtitle;
  QFont section;
  QFont small;
};

// The order matters: bold is copied from the finished body font, and title and section are copied
// from bold, so they take over its weight.
Fonts makeFonts(const QFont& console) {
  Fonts f;
  f.body = console;
  f.body.setPointSizeF(8.5);
  f.body.setBold(false);
  f.bold = f.body;
  f.bold.setBold(true);
  f.title = f.bold;
  f.title.setPointSizeF(15);
  f.subtitle = f.body;
  f.subtitle.setPointSizeF(10);
  f.section = f.bold;
  f.section.setPointSizeF(10.5);
  f.small = f.body;
  f.small.setPointSizeF(7.5);
  return f;
}

// Word wrap where the text has breaks (Chinese breaks between any two characters); a long
// unbroken Latin word (a path, a serial) wraps anywhere rather than running over the cell.
int wrapFlags(const QFontMetricsF& metrics, double width, const QString& text) {
  // The huge height leaves the text free to grow downwards. Word wrap lets an unbreakable word
  // stick out, which shows as bounds wider than asked: at width 100, bounds of 130 switch to
  // wrapping anywhere, while 100.4 passes as rounding.
  const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 1e9), Qt::TextWordWrap, text);
  return bounds.width() > width + 0.5 ? Qt::TextWrapAnywhere : Qt::TextWordWrap;
}

double wrappedHeight(const QFontMetricsF& metrics, double width, const QString& text) {
  // Empty text still counts as one line, so a row of empty cells keeps a usable height.
  if (text.isEmpty()) return metrics.height();
  return metrics.boundingRect(QRectF(0, 0, width, 1e9), wrapFlags(metrics, width, text), text).height();
}

// The whole text must match; a cell that merely contains one of these words stays black.
QColor verdictColour(const QString& text) {
  if (text == QStringLiteral("合格") || text == QStringLiteral("有效")) return QColor(0, 100, 0);
  if (text == QStringLiteral("不合格") || text == QStringLiteral("参考标准已过期") || text == QStringLiteral("已替换"))
    return QColor(192, 0, 0);
  return QColor(0, 0, 0);
}

// Measures and paints single items for one report on one device. It holds references to the
// report, device and fonts, so they must outlive it, and its remembered heights hold only while
// none of them changes.
class Layout {
 public:
  Layout(const Report& report, QPaintDevice& device, const Fonts& fonts)
      : report_(report), device_(device), fonts_(fonts), width_(device.width()) {
    // A quarter of a body line, taken from the device's own metrics so that the padding scales
    // with its resolution.
    pad_ = QFontMetricsF(fonts_.body, &device_).height() * 0.25;
  }

  [[nodiscard]] double width() const noexcept { return width_; }

  [[nodiscard]] std::vector<double> columns(const ReportTable& table) const {
    const double total = std::accumulate(table.widths.begin(), table.widths.end(), 0.0);
    std::vector<double> widths;
    // Widths are shares of the full width: 1, 2 and 1 on a device 800 wide give 200, 400 and 200.
    // A total of zero is replaced by 1 to avoid dividing by it.
    for (const int w : table.widths) widths.push_back(width_ * w / (total > 0 ? total : 1));
    return widths;
  }

  [[nodiscard]] const QFont& fontOf(Kind kind) const {
    switch (kind) {
      case Kind::Title: return fonts_.title;
      case Kind::Subtitle: return fonts_.subtitle;
      case Kind::Section: return fonts_.section;
      case Kind::Caption: return fonts_.bold;
      case Kind::Text:
      case Kind::Table: break;
    }
    // Tables end up here too, but height() and paint() choose bold or body for them by row.
    return fonts_.body;
  }

  // Space above a block's text, in line heights of its font.
  [[nodiscard]] static double spaceAbove(Kind kind) noexcept {
    switch (kind) {
      case Kind::Title: return 0.2;
      case Kind::Section: return 0.8;
      case Kind::Caption: return 0.6;
      case Kind::Subtitle:
      case Kind::Text: return 0.3;
      case Kind::Table: break;
    }
    return 0;
  }

  // Heights are remembered by block and row, because painting asks again for what pagination has
  // already measured. A row of 0 or more in a table must be a valid index, as it is not checked.
  double height(int b, int row) {
    const auto key = std::make_pair(b, row);
    if (const auto it = heights_.find(key); it != heights_.end()) return it->second;
    const ReportBlock& block = report_.blocks[static_cast<std::size_t>(b)];
    double h = 0;
    if (block.kind != Kind::Table) {
      const QFontMetricsF metrics(fontOf(block.kind), &device_);
      h = metrics.height() * spaceAbove(block.kind) + wrappedHeight(metrics, width_, q(block.text)) + pad_;
    } else {
      const ReportTable& t = block.table;
      const auto& cells = row < 0 ? t.headings : t.rows[static_cast<std::size_t>(row)];
      const QFontMetricsF metrics(row < 0 ? fonts_.bold : fonts_.body, &device_);
      const auto widths = columns(t);
      // rowLines is a minimum for body rows. With a line height of 10, padding of 2.5 and rowLines
      // 2, short cells give 20 + 5 = 25; a cell whose text wraps to a height of 30 raises the row
      // to 35.
      h = metrics.height() * (row < 0 ? 1 : t.rowLines);
      for (std::size_t c = 0; c < cells.size() && c < widths.size(); ++c)
        h = std::max(h, wrappedHeight(metrics, widths[c] - 2 * pad_, q(cells[c])));
      h += 2 * pad_;
    }
    heights_[key] = h;
    return h;
  }

  // `y` is the item's top edge including the space above its text; the caller moves on by height()
  // afterwards.
  void paint(QPainter& painter, const PlacedItem& item, double y) {
    const ReportBlock& block = report_.blocks[static_cast<std::size_t>(item.block)];
    const double h = height(item.block, item.row);
    if (block.kind != Kind::Table) {
      const QFontMetricsF metrics(fontOf(block.kind), &device_);
      painter.setFont(fontOf(block.kind));
      painter.setPen(Qt::black);
      const double top = y + metrics.height() * spaceAbove(block.kind);
      const QString text = q(block.text);
      const int align = block.kind == Kind::Title || block.kind == Kind::Subtitle ? Qt::AlignHCenter : Qt::AlignLeft;
      painter.drawText(QRectF(0, top, width_, h), align | wrapFlags(metrics, width_, text), text);
      return;
    }
    const ReportTable& t = block.table;
    const bool headings = item.row < 0;
    const auto& cells = headings ? t.headings : t.rows[static_cast<std::size_t>(item.row)];
    const QFont& font = headings ? fonts_.bold : fonts_.body;
    const QFontMetricsF metrics(font, &device_);
    const auto widths = columns(t);
    double x = 0;
    painter.setFont(font);
    // Runs over the columns rather than the cells, so a row with too few cells still gets its full
    // set of boxes.
    for (std::size_t c = 0; c < widths.size(); ++c) {
      const QRectF cell(x, y, widths[c], h);
      // A form (no headings) shades its label columns, a table its headings.
      const bool shaded = headings || (t.headings.empty() && c % 2 == 0);
      if (shaded) painter.fillRect(cell, QColor(232, 232, 232));
      // A pen of width 0 is cosmetic: one device pixel wide at any resolution.
      painter.setPen(QPen(Qt::black, 0));
      painter.drawRect(cell);
      if (c < cells.size()) {
        const QString text = q(cells[c]);
        painter.setPen(verdictColour(text));
        // The inner width equals the one height() measured with, so the text wraps into the same
        // lines here.
        const QRectF inner = cell.adjusted(pad_, pad_, -pad_, -pad_);
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | wrapFlags(metrics, inner.width(), text), text);
      }
      x += widths[c];
    }
  }

 private:
  const Report& report_;
  QPaintDevice& device_;
  const Fonts& fonts_;
  double width_;
  double pad_ = 0;
  std::map<std::pair<int, int>, double> heights_;
};

}  // namespace

// Pagination needs no painter, so the pages are returned even when painting cannot begin.
// `painted` may be null.
std::vector<PagePlan> printReport(const Report& report, QPagedPaintDevice& device, const QFont& font, bool* painted) {
  const Fonts fonts = makeFonts(font);
  Layout layout(report, device, fonts);
  const QFontMetricsF small(fonts.small, &device);
  const QFontMetricsF bold(fonts.bold, &device);
  // The head of each page: its line of title and page, the marks below, a rule, then room.
  const double headHeight = small.height() * 1.2 + (report.marks.empty() ? 0 : bold.height() * 1.2) + small.height();
  // With a small line of 10 and a bold line of 12, the head takes 12 + 14.4 + 10 = 36.4 with marks
  // and 22 without, and the rest of the page is left for items.
  const double body = device.height() - headHeight;
  const auto pages = paginate(
      report, [&layout](int b, int row) { return layout.height(b, row); }, body);

  QPainter painter;
  if (!painter.begin(&device)) {
    if (painted) *painted = false;
    return pages;
  }
  const int count = static_cast<int>(pages.size());
  for (int p = 0; p < count; ++p) {
    // Beginning to paint already opens the first page, so a call before page 0 would leave a blank
    // sheet in front.
    if (p > 0) device.newPage();
    const PageHeading heading = pageHeading(report, p + 1, count);
    double y = 0;
    painter.setFont(fonts.small);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(0, y, layout.width(), small.height()), Qt::AlignLeft, q(heading.left));
    painter.drawText(QRectF(0, y, layout.width(), small.height()), Qt::AlignRight, q(heading.right));
    y += small.height() * 1.2;
    if (!heading.mark.empty()) {
      painter.setFont(fonts.bold);
      painter.setPen(QColor(192, 0, 0));
      painter.drawText(QRectF(0, y, layout.width(), bold.height()), Qt::AlignHCenter, q(heading.mark));
      y += bold.height() * 1.2;
    }
    painter.setPen(QPen(Qt::black, 0));
    painter.drawLine(QPointF(0, y), QPointF(layout.width(), y));
    // Items start at the fixed head height, not where the rule was drawn, to match the body height
    // given to paginate().
    y = headHeight;
    for (const PlacedItem& item : pages[static_cast<std::size_t>(p)]) {
      layout.paint(painter, item, y);
      y += layout.height(item.block, item.row);
    }
  }
  // Ended by hand because the destructor would drop the result that `painted` reports.
  const bool ended = painter.end();
  if (painted) *painted = ended;
  return pages;
}

}  // namespace kqt::loop
