#pragma once

#include <QFont>
#include <QRect>
#include <QStaticText>
#include <QString>

#include <array>
#include <cstddef>

class QPainter;
class QPalette;

namespace kqt {

// The small marker a log view held away from its end shows at its bottom right: how many lines
// were appended below what the operator is reading ("↓ 37 条新记录"). A click on it follows the
// end again. The count changes with every read, so its parts are shaped once per font and only
// placed side by side at each paint.
class NewLinesMarker {
 public:
  [[nodiscard]] static QString text(std::size_t lines);
  // Where the marker stands in a viewport of `area`, sized to its text.
  [[nodiscard]] QRect rect(const QFont& font, const QRect& area, std::size_t lines);
  void paint(QPainter& painter, const QRect& at, std::size_t lines, const QPalette& palette);

 private:
  void prepare(const QFont& font);
  [[nodiscard]] qreal textWidth(std::size_t lines) const;

  QFont font_;
  bool prepared_ = false;
  QStaticText arrow_;
  QStaticText words_;
  std::array<QStaticText, 10> digits_;
  qreal height_ = 0;
};

}  // namespace kqt
