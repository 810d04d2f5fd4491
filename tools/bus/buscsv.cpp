/*
 * Header and rows each gain one leading column here, so change both together to keep them aligned.
 */
#include "tools/bus/buscsv.h"

#include "tools/diagnostics/csvrecorder.h"

namespace kqt {

std::string busCsvHeader() { return "address," + diag::csvHeader(); }

std::string busCsvRow(int address, std::chrono::system_clock::time_point time, const ChannelSnapshot& snapshot) {
  return diag::csvField(std::to_string(address)) + ',' + diag::csvRow(time, snapshot);
}

}  // namespace kqt
