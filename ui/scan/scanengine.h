#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/portsettings.h"
#include "link/seriallink.h"
#include "link/traffic.h"
#include "protocol/bytes.h"
#include "ui/scan/scanplan.h"

namespace kqt {

// A unit that answered a probe.
struct ScanFound {
  int address = 0;
  std::string rate;
  std::string format;
  std::chrono::milliseconds responseTime{0};  // from the request handed over to the whole answer read
  // Not a unit: at this rate and format something answered for address after address, as a
  // gateway or an echoing device does. `address` is 0.
  bool suspectGateway = false;
};

// Answers at this many addresses in a row, at one rate and format, are one device answering for all.
inline constexpr int kGatewayRun = 5;
// The most one probe keeps of what arrives; the rest is dropped, and the log says how much.
inline constexpr std::size_t kProbeByteBound = 4096;

// The combination being tried and how far the scan has come.
struct ScanProgress {
  std::size_t done = 0;   // probes finished
  std::size_t total = 0;  // probes in the plan
  std::string rate;
  std::string format;
  int address = 0;
  std::chrono::milliseconds timeLeft{0};  // if no probe is answered early
};

// Looks for units on one port: at each rate and format of the plan it sends the read-all-channels
// request to every address and waits for an answer of the unit's shape (53 bytes, that address,
// function 03, 48 data bytes, CRC correct). An address gets the request's time on the line and
// the plan's answer-start wait; an answer that has begun gets its whole time on the line. With
// `factoryFirst`, address 1 is tried at every rate and format before the rest; with
// `sendModeFrame`, each rate and format begins with the mode-0 working-mode frame. Where
// addresses answer one after another, the combination is reported as one suspected gateway and
// its other addresses are skipped.
//
// Nothing here blocks or waits: the owner calls tick() often (every few milliseconds) with the
// time of a monotonic clock, and each call does what has fallen due. Every frame sent and every
// piece received goes to the log in the console's send and receive line format.
//
// The scan owns the port while it runs: it closes whatever is open, opens the port anew for each
// rate and format, and leaves it closed at the end, with the settings put back as they were.
class ScanEngine {
 public:
  enum class Outcome {
    Completed,   // every probe of the plan was made
    Stopped,     // the operator stopped it, or "找到即停" after the first answer
    OpenFailed,  // the port did not open; failure() says why
    LinkFailed,  // a write or read failed; failure() says what
  };

  using LogLine = std::function<void(const std::string& line)>;

  ScanEngine(SerialLink& link, Clock& clock, LogLine log);

  // Begins with the first rate and format; the first probe goes out on the next tick.
  void start(ScanPlan plan, std::chrono::milliseconds now);

  // Does what has fallen due by `now`: opens the port for the next combination, sends a probe,
  // reads what came, ends a probe whose answer came or whose time ran out.
  void tick(std::chrono::milliseconds now);

  // Sends nothing more: the probe in flight still gets its answer or its time, then the scan ends.
  void stop() noexcept { stopRequested_ = true; }

  // Ends the scan now, the probe in flight included, and closes the port.
  void abort();

  [[nodiscard]] bool running() const noexcept { return running_; }
  [[nodiscard]] Outcome outcome() const noexcept { return outcome_; }
  [[nodiscard]] const std::string& failure() const noexcept { return failure_; }
  [[nodiscard]] const std::vector<ScanFound>& found() const noexcept { return found_; }
  [[nodiscard]] const ScanPlan& plan() const noexcept { return plan_; }
  [[nodiscard]] ScanProgress progress(std::chrono::milliseconds now) const;

 private:
  enum class Phase { Next, ModePause, Waiting, Quiet };

  struct Step {
    int address;
    std::size_t combination;
  };

  [[nodiscard]] std::size_t addressCount() const noexcept;
  [[nodiscard]] std::size_t combinationCount() const noexcept;
  [[nodiscard]] std::size_t combination(std::size_t probe) const noexcept;
  [[nodiscard]] int addressOf(std::size_t probe) const noexcept;
  [[nodiscard]] const std::string& rateOf(std::size_t probe) const noexcept;
  [[nodiscard]] const std::string& formatOf(std::size_t probe) const noexcept;
  [[nodiscard]] std::chrono::milliseconds waitOf(std::size_t probe) const noexcept;

  void buildSteps();
  void sendProbe(std::chrono::milliseconds now);
  void readAnswer(std::chrono::milliseconds now);
  void endProbe(bool answered, std::chrono::milliseconds now);
  void markGateway(std::size_t combination);
  void advance();
  void openFor(std::size_t probe);
  void logReceived(const Bytes& data, std::size_t dropped = 0);
  void finish(Outcome outcome, std::string failure = {});

  SerialLink& link_;
  Clock& clock_;
  LogLine log_;
  ScanPlan plan_;
  PortSettings savedSettings_;
  bool running_ = false;
  bool stopRequested_ = false;
  Outcome outcome_ = Outcome::Completed;
  std::string failure_;
  std::vector<ScanFound> found_;

  Phase phase_ = Phase::Next;
  std::size_t probe_ = 0;  // the probe in flight, or the next one
  std::size_t openCombination_ = static_cast<std::size_t>(-1);
  std::chrono::milliseconds sentAt_{0};
  std::chrono::milliseconds deadline_{0};
  std::chrono::milliseconds quietUntil_{0};
  bool answerBegun_ = false;
  Bytes received_;
  std::size_t dropped_ = 0;   // bytes beyond the bound in this probe
  std::size_t searched_ = 0;  // places in received_ already looked at for an answer
  std::vector<Step> steps_;
  std::vector<bool> modeSent_;        // per combination
  std::vector<bool> gateway_;         // per combination
  std::vector<int> runEnd_;           // per combination: the last address of the run of answers
  std::vector<int> runLength_;        // per combination
  std::vector<std::size_t> answers_;  // per combination
};

// True when `data` holds, anywhere, the unit's answer to the read-all-channels request of `address`.
[[nodiscard]] bool holdsUnitAnswer(const Bytes& data, int address) noexcept;
// The same, for answers that start at `from` or later.
[[nodiscard]] bool holdsUnitAnswer(const Bytes& data, int address, std::size_t from) noexcept;

}  // namespace kqt
