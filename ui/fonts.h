#pragma once

#include <QFont>
#include <QStringList>

namespace kqt {

// The design's fonts, each with fallbacks that carry Chinese glyphs at the same pixel height
// where the designed family is not installed.
[[nodiscard]] QFont yaHeiFont(int pixelSize = 13);   // "微软雅黑": the window's font
[[nodiscard]] QFont arialFont(int pixelSize = 14);   // the serial settings group
[[nodiscard]] QFont simSunFont(int pixelSize = 14);  // "宋体": the open button

[[nodiscard]] QFont designFont(const QStringList& families, int pixelSize);

}  // namespace kqt
