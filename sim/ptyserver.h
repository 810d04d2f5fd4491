#pragma once

#include <chrono>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/bytes.h"
#include "sim/answergate.h"
#include "sim/bus.h"
#include "sim/controlchannel.h"
#include "sim/framer.h"
#include "sim/options.h"
#include "sim/setuperror.h"
#include "sim/trace.h"

namespace kqt::sim {

// Serves the unit on a pseudo-terminal whose terminal side is reachable through a symbolic link.
//
// The server keeps a descriptor of the terminal side open itself, so a console that closes the
// port does not hang up the pair and can open the link again at any time.
class PtyServer {
 public:
  PtyServer(SimOptions options, std::ostream& trace);
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Opens the pair and points the link at its terminal side, replacing a stale link, and opens
  // the control channel when the options ask for one. Throws SetupError when any of it fails.
  void open();

  [[nodiscard]] const std::string& terminalPath() const noexcept { return terminalPath_; }

  // Serves until `stopFd` becomes readable.
  void serve(int stopFd);

 private:
  // An answer on its way out: byte i is complete on the line at start + (i + 1) * perByte.
  struct PendingAnswer {
    Clock::time_point start;
    Clock::duration perByte;
    Bytes bytes;
    std::size_t written = 0;
    std::string note;  // for the trace
    [[nodiscard]] Clock::time_point nextDue() const { return start + perByte * static_cast<long>(written + 1); }
    [[nodiscard]] Clock::time_point end() const { return start + perByte * static_cast<long>(bytes.size()); }
  };

  void openTerminalSide();
  void makeLink();
  void removeLink() noexcept;
  void readLine(LineFramer& framer, Clock::time_point& hangupUntil);
  void handle(const std::vector<Exchange>& exchanges, Clock::time_point now);
  void writeDueAnswers(Clock::time_point now);
  // The rate the console set on the terminal side; --baud until it can be read.
  [[nodiscard]] long consoleRate() const noexcept;

  SimOptions options_;
  Trace trace_;
  int master_ = -1;
  int terminal_ = -1;
  std::string terminalPath_;
  bool linked_ = false;
  ControlChannel control_;
  std::deque<PendingAnswer> pending_;
  Bus* bus_ = nullptr;  // the units served, while serve() runs
  AnswerGate gate_;
};

}  // namespace kqt::sim
