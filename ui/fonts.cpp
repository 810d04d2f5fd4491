/*
 * Builds fonts from ordered family lists: the named functions pass theirs to designFont, which
 * appends the shared Chinese fallbacks and sets pixel size, weight and style.
 */
#include "ui/fonts.h"

namespace kqt {
namespace {

// Installed on most Linux desktops; each has Chinese glyphs.
const QStringList& cjkFallbacks() {
  static const QStringList families{"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Source Han Sans SC",
                                    "Droid Sans Fallback"};
  return families;
}

}  // namespace

QFont designFont(const QStringList& families, int pixelSize) {
  QFont font;
  // Order is preference: appended last, the fallbacks serve only where the caller's families are
  // missing or lack a glyph.
  font.setFamilies(families + cjkFallbacks());
  font.setPixelSize(pixelSize);
  font.setWeight(QFont::Normal);
  font.setStyle(QFont::StyleNormal);
  return font;
}

QFont yaHeiFont(int pixelSize) { return designFont({"Microsoft YaHei", "微软雅黑"}, pixelSize); }

QFont arialFont(int pixelSize) { return designFont({"Arial", "Liberation Sans", "DejaVu Sans"}, pixelSize); }

QFont simSunFont(int pixelSize) {
  return designFont({"SimSun", "宋体", "NSimSun", "AR PL UMing CN", "Noto Serif CJK SC"}, pixelSize);
}

}  // namespace kqt
