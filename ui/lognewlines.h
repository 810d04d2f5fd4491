#pragma once

#include <QRect>
#include <QString>

#include <cstddef>

class QFontMetrics;
class QPainter;
class QPalette;

namespace kqt {

// The small marker a log view held away from its end shows at its bottom right: how many lines
// were appended below what the operator is reading. A click on it follows the end again.
[[nodiscard]] QString newLinesText(std::size_t lines);
// Where the marker stands in a viewport of `area`, sized to its text.
[[nodiscard]] QRect newLinesRect(const QFontMetrics& metrics, const QRect& area, std::size_t lines);
void paintNewLines(QPainter& painter, const QRect& at, std::size_t lines, const QPalette& palette);

}  // namespace kqt
