#pragma once

#include <cstdint>
#include <vector>

#include "sim/unit.h"

namespace kqt::sim {

// Every unit on one shared line. Each unit hears every frame, as on an RS-485 bus: only the unit
// addressed answers, a broadcast reaches them all, and a working-mode frame (which carries no
// address) switches the mode of every unit that hears it.
class Bus : public FrameHandler {
 public:
  // One unit for each config; addresses must be distinct.
  explicit Bus(const std::vector<UnitConfig>& configs);

  [[nodiscard]] Reply handleFrame(const Bytes& frame, Seconds elapsed) override;

  // The unit at `address`, or null when none is on the line.
  [[nodiscard]] Unit* find(std::uint8_t address) noexcept;
  [[nodiscard]] std::vector<Unit>& units() noexcept { return units_; }

 private:
  std::vector<Unit> units_;
};

}  // namespace kqt::sim
