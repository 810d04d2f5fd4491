/*
 * Sorts a loop current into its band and words both, keeping the printed number in the same band
 * as the current.
 */
#include "tools/diagnostics/namur.h"

#include <charconv>
#include <cmath>

namespace kqt::diag {

LoopBand loopBand(float milliamperes) noexcept {
  // Not-a-number fails each comparison below and would end up as HighFault.
  if (std::isnan(milliamperes)) return LoopBand::Invalid;
  if (milliamperes < 3.6F) return LoopBand::LowFault;
  if (milliamperes < 3.8F) return LoopBand::UnderRange;
  if (milliamperes <= 20.5F) return LoopBand::Normal;
  if (milliamperes < 21.0F) return LoopBand::OverRange;
  return LoopBand::HighFault;
}

const char* loopBandText(LoopBand band) noexcept {
  switch (band) {
    case LoopBand::LowFault: return "断线/低故障";
    case LoopBand::UnderRange: return "欠量程";
    case LoopBand::Normal: return "正常";
    case LoopBand::OverRange: return "超量程";
    case LoopBand::HighFault: return "高故障";
    case LoopBand::Invalid: return "无效";
  }
  return "无效";
}

std::string loopCurrentText(float milliamperes, const NumberFormat& format) {
  const LoopBand band = loopBand(milliamperes);
  // Nine decimals give back any float between the band limits; the loop ends there at the latest.
  for (int decimals = 3;; ++decimals) {
    // The rounded text is read back and sorted again: 3.5996 gives 3.600, which is UnderRange and
    // not LowFault, so a fourth decimal is tried and settles it.
    const std::string plain = formatFixed(milliamperes, decimals, 0);
    float shown = 0;
    const auto read = std::from_chars(plain.data(), plain.data() + plain.size(), shown);
    if (decimals >= 9 || read.ec != std::errc() || loopBand(shown) == band) {
      return formatFixed(milliamperes, decimals, 0, format);
    }
  }
}

}  // namespace kqt::diag
