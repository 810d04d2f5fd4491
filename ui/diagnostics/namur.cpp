/*
 * Sorts a loop current in milliamperes into bands and names each band in Chinese.
 */
#include "ui/diagnostics/namur.h"

#include <cmath>

namespace kqt::diag {

LoopBand loopBand(float milliamperes) noexcept {
  // NaN compares false with everything, so without this test it would fall through to HighFault.
  if (std::isnan(milliamperes)) return LoopBand::Invalid;
  if (milliamperes < 3.6F) return LoopBand::LowFault;
  if (milliamperes < 3.8F) return LoopBand::UnderRange;
  // The limits belong to different sides: 20.5 is still Normal, while 21.0 is already HighFault.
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

}  // namespace kqt::diag
