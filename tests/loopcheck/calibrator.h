#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ui/loopcheck/loopcheckwindow.h"

namespace kqt::test {

// Plays the engineer with a calibrator at the simulated unit: at each instruction of the loop
// check it sets the simulator through its control commands ("ai 1 3 12", "di 1 0 1",
// "loop 1 1 on"), as the engineer would set the current source or close a contact.
class SimCalibrator : public QObject {
 public:
  // `send` hands one control command (without its newline) to the simulator.
  SimCalibrator(loop::LoopCheckWindow& window, std::function<void(const std::string&)> send);

  // Each reading of AINn is off by this much from what is asked (a badly trimmed channel).
  std::map<int, double> offsetMa;
  // Relays whose input loop-back is wired (DOn → DI(n−1)), switched on as the relay part begins.
  std::set<int> loopbacks;
  // How long the technician takes to set each current after its prompt (0: at once).
  int turnMs = 0;

  // The value last served to each analogue point, in the order of the check.
  struct Served {
    int channel;
    double targetMa;
    std::string valueText;
  };
  std::vector<Served> served;
  std::vector<std::string> commands;

 private:
  void follow();

  loop::LoopCheckWindow& window_;
  std::function<void(const std::string&)> send_;
  bool loopsWired_ = false;
};

// The shortest text that reads back to the same double.
std::string numberText(double value);

}  // namespace kqt::test
