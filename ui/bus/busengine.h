#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/seriallink.h"
#include "link/traffic.h"
#include "protocol/bytes.h"
#include "protocol/decoder.h"

namespace kqt {

// The port and the units the overview polls.
struct BusPlan {
  std::string portName;
  std::string rate;    // baud text of the console's list, "9600"
  std::string format;  // character format, "8N1"
  std::vector<int> addresses;
};

enum class BusUnitState {
  Waiting,  // not asked yet
  Online,   // its last read was answered
  Silent,   // its last read went unanswered
};

// What the overview knows of one unit.
struct BusUnit {
  int address = 0;
  BusUnitState state = BusUnitState::Waiting;
  int silentRun = 0;  // unanswered reads in a row
  long reads = 0;
  long answers = 0;
  long noAnswers = 0;
  long crcFailures = 0;
  std::optional<std::chrono::milliseconds> lastRequestAt;  // when its last request was handed over
  std::optional<std::chrono::milliseconds> lastAnswerAt;   // when its last good answer was whole
  std::optional<std::chrono::milliseconds> responseTime;   // last request's end on the line to the first byte
  std::optional<ChannelSnapshot> values;                   // from the last good answer
  std::size_t lastRound = 0;                               // the round of its last request
};

// Polls several units on one line with the read-all request, in turn, as fast as the line and
// the units allow:
//   - the next request goes out once the answer in flight is whole (53 bytes, that unit's
//     address, function 03, 48 data bytes, check correct) or its wait has passed, and 3.5
//     characters of silence have followed;
//   - a request waits for its answer's first byte for the request's own time on the line plus
//     kFirstByteWait, then for the answer's time on the line plus kAnswerMargin;
//   - no unit is asked twice within kUnitInterval;
//   - a unit whose last read went unanswered is asked only every kSilentRounds-th round, so that
//     a dead unit does not slow the live ones, and is back every round on its first answer.
// Only read requests are sent. What arrives is credited only to the unit being asked, and only
// as its own whole answer; another unit's answer or a foreign frame is logged and counts for none.
//
// Nothing here blocks: the owner calls tick() often with the time of a monotonic clock. Every
// frame sent and every piece received goes to the log in the console's send and receive lines.
// The overview opens the port with the plan's settings at start and closes it at the end, with
// the link's settings put back as they were.
class BusEngine {
 public:
  static constexpr std::chrono::milliseconds kUnitInterval{500};
  static constexpr std::chrono::milliseconds kFirstByteWait{50};
  static constexpr std::chrono::milliseconds kAnswerMargin{20};
  static constexpr std::size_t kSilentRounds = 5;

  enum class Outcome {
    Stopped,     // the operator stopped it
    OpenFailed,  // the port did not open; failure() says why
    LinkFailed,  // a write or read failed; failure() says what
  };

  using LogLine = std::function<void(const std::string& line)>;
  // A unit's good answer, as it is credited; `unit` holds its new values.
  using AnswerSeen = std::function<void(const BusUnit& unit)>;

  BusEngine(SerialLink& link, Clock& clock, LogLine log);

  void setAnswerSeen(AnswerSeen seen) { answerSeen_ = std::move(seen); }

  // Opens the port and begins with the first address on the next tick; false with outcome()
  // OpenFailed when the port does not open.
  bool start(BusPlan plan, std::chrono::milliseconds now);

  // Does what has fallen due by `now`.
  void tick(std::chrono::milliseconds now);

  // Sends nothing more: the read in flight still gets its answer or its wait, then it ends.
  void stop() noexcept { stopRequested_ = true; }

  // Ends now, the read in flight included (it counts for nothing), and closes the port.
  void abort();

  [[nodiscard]] bool running() const noexcept { return running_; }
  [[nodiscard]] bool stopping() const noexcept { return running_ && stopRequested_; }
  [[nodiscard]] Outcome outcome() const noexcept { return outcome_; }
  [[nodiscard]] const std::string& failure() const noexcept { return failure_; }
  [[nodiscard]] const BusPlan& plan() const noexcept { return plan_; }
  [[nodiscard]] const std::vector<BusUnit>& units() const noexcept { return units_; }
  // The unit being asked, or none between reads.
  [[nodiscard]] std::optional<int> asking() const noexcept;
  // Grows with every change the table would show.
  [[nodiscard]] std::uint64_t version() const noexcept { return version_; }
  [[nodiscard]] std::size_t round() const noexcept { return round_; }

 private:
  enum class Phase { Next, Waiting, Quiet };

  [[nodiscard]] bool due(const BusUnit& unit) const noexcept;
  [[nodiscard]] std::size_t pickNext();
  [[nodiscard]] std::chrono::milliseconds earliestFor(const BusUnit& unit) const noexcept;
  void send(std::chrono::milliseconds now);
  void readAnswer(std::chrono::milliseconds now);
  void credit(std::chrono::milliseconds now, std::optional<std::size_t> answerAt);
  void logReceived(const Bytes& data);
  void finish(Outcome outcome, std::string failure = {});

  SerialLink& link_;
  Clock& clock_;
  LogLine log_;
  AnswerSeen answerSeen_;
  BusPlan plan_;
  PortSettings savedSettings_;
  std::vector<BusUnit> units_;
  bool running_ = false;
  bool stopRequested_ = false;
  Outcome outcome_ = Outcome::Stopped;
  std::string failure_;
  std::uint64_t version_ = 0;

  std::uint32_t baud_ = 9600;
  std::chrono::milliseconds requestTime_{0};  // the request's time on the line, rounded up
  std::chrono::milliseconds answerTime_{0};   // the answer's
  std::chrono::milliseconds silence_{0};      // 3.5 characters, rounded up

  Phase phase_ = Phase::Next;
  std::size_t cursor_ = 0;  // where the search for the next unit starts
  std::size_t round_ = 0;
  std::optional<std::size_t> next_;  // the unit chosen to be asked next
  std::size_t current_ = 0;          // the unit being asked while Waiting
  std::chrono::milliseconds sentAt_{0};
  std::optional<std::chrono::milliseconds> firstByteAt_;
  std::chrono::milliseconds deadline_{0};
  std::chrono::milliseconds quietUntil_{0};
  Bytes received_;
};

// Where, in `data`, the unit's whole answer to the read-all request of `address` begins.
[[nodiscard]] std::optional<std::size_t> findUnitAnswer(const Bytes& data, int address) noexcept;

// "在线", "无应答 ×3", "等待".
[[nodiscard]] std::string busUnitStateText(const BusUnit& unit);

}  // namespace kqt
