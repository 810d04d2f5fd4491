#pragma once

#include <string>

#include "sim/bus.h"

namespace kqt::sim {

// Carries out one control command on the units of a line and returns the line that answers it:
// "ok <command>" when applied, "error <reason>" when refused. Commands (ADDR is a unit's address
// or * for every unit):
//   ai ADDR CH VALUE     AIN CH (0-7) fixed at VALUE mA
//   di ADDR CH VALUE     DI register CH (0-3) set to VALUE (0-65535)
//   do ADDR N VALUE      relay register N (1-4) set to VALUE (0-65535)
//   stuck ADDR N         relay N echoes writes but keeps its state
//   free ADDR N          relay N switches again
//   loop ADDR N on|off   DI(N-1) follows relay N
//   silent ADDR          the unit withholds its answers
//   answer ADDR          the unit answers again
//   delay ADDR MS        the unit's answers start MS ms later than its turnaround (0 for none)
[[nodiscard]] std::string applyControl(Bus& bus, const std::string& command);

}  // namespace kqt::sim
