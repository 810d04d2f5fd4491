#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/linetiming.h"
#include "link/seriallink.h"
#include "link/traffic.h"
#include "protocol/bytes.h"
#include "protocol/decoder.h"
#include "tools/scan/gatewayframes.h"

namespace kqt {

// The port and the units the overview polls.
struct BusPlan {
  std::string portName;
  std::string rate;    // baud text of the console's list, "9600"
  std::string format;  // character format, "8N1"
  std::vector<int> addresses;
  // How long a unit is given for its answer to start once the request is on the line.
  std::chrono::milliseconds answerStartWait{kDefaultAnswerStartWait};
  // Line time a round may spend on units not known to answer (never asked, silent, late): at least
  // one of them a round, as many more as this covers.
  std::chrono::milliseconds absentBudget{250};
};

inline constexpr std::chrono::milliseconds kLowestAnswerStartWait{1};
inline constexpr std::chrono::milliseconds kHighestAnswerStartWait{1000};

enum class BusUnitState {
  Waiting,    // not asked yet
  Online,     // its last read was answered
  Silent,     // its last read went unanswered
  Late,       // its last read went unanswered within the wait, and its answer came after it
  CrcFailed,  // its last read was answered with its address and a check that does not match
  Exception,  // its last read was answered with an exception
};

// How long a unit took to answer, over its answered reads.
struct ResponseStats {
  static constexpr std::size_t kKept = 64;  // the median is over the latest this many

  void add(std::chrono::milliseconds time);
  [[nodiscard]] std::size_t count() const noexcept { return count_; }
  [[nodiscard]] std::chrono::milliseconds min() const noexcept { return min_; }
  [[nodiscard]] std::chrono::milliseconds max() const noexcept { return max_; }
  [[nodiscard]] std::chrono::milliseconds median() const;

 private:
  std::vector<std::chrono::milliseconds> latest_;
  std::size_t next_ = 0;
  std::size_t count_ = 0;
  std::chrono::milliseconds min_{0};
  std::chrono::milliseconds max_{0};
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
  long exceptions = 0;
  long lateAnswers = 0;  // whole answers of its own that came after its wait
  // Through a Modbus TCP gateway: the exception (0x0A or 0x0B) the gateway gave for its last read,
  // which counts as no answer; 0 when its last read was not answered so.
  std::uint8_t gatewayCode = 0;
  std::uint8_t exceptionCode = 0;                          // of the last exception answer
  std::optional<std::chrono::milliseconds> lastRequestAt;  // when its last request was handed over
  std::optional<std::chrono::milliseconds> lastAnswerAt;   // when its last good answer was whole
  // From the request's last byte on the line (the write, plus the request's line time) to the
  // answer's first byte.
  std::optional<std::chrono::milliseconds> responseTime;
  ResponseStats responses;
  std::optional<ChannelSnapshot> values;  // from the last good answer
  // Its own answer-start wait, once an answer of its came late: as late as that answer, and a
  // margin; none while the plan's serves.
  std::optional<std::chrono::milliseconds> answerWait;
  std::size_t lastRound = 0;  // the round of its last request
};

// Polls several units on one line with the read-all request, in turn, as fast as the line and
// the units allow:
//   - the next request goes out once the answer in flight is whole (that unit's address and a
//     whole frame: the 53-byte answer, or a 5-byte exception) or its wait has passed, and the line
//     has then been quiet for 3.5 characters; bytes arriving meanwhile (a slow unit's answer)
//     extend that quiet until they end;
//   - a request waits for its unit's first byte for the request's own time on the line plus the
//     plan's answer-start wait, then for the answer's time on the line plus kAnswerMargin; another
//     unit's answer on the line meanwhile postpones that wait by its own time, and an echo of the
//     request is no answer;
//   - an exchange disturbed by another unit's answer (the bytes of another unit of the list, or a
//     late answer credited to another unit, arriving during it), or one that ended unanswered
//     while a slow unit's answer was still on its way, is void for the unit asked: no 无应答, no
//     CRC error; it is asked again, and its own answer that then arrives, held behind the slow
//     one, is its answer to that request (values and a count, no response time);
//   - no unit is asked twice within kUnitInterval;
//   - units that answer are asked every round; those that do not (never asked, silent, late)
//     share the plan's absent budget: at least one of them a round, in turn, so that a sparse
//     address list does not slow the live units.
// Only read requests are sent. A whole answer of another unit of the list that arrives is that
// unit's late answer and counts for it alone; a foreign frame is logged and counts for none.
// Over a serial device server (tcp://, udp://) a read unanswered within its wait counts as 无应答
// at once, but the unit shows 无应答 only once the link's answer timeout has passed, or it is asked
// again, without its answer: a unit whose answers a slow link holds back never looks absent.
//
// Nothing here blocks: the owner calls tick() often with the time of a monotonic clock. Every
// frame sent and every piece received goes to the log in the console's send and receive lines.
// The overview opens the port with the plan's settings at start and closes it at the end, with
// the link's settings put back as they were.
class BusEngine {
 public:
  static constexpr std::chrono::milliseconds kUnitInterval{500};
  static constexpr std::chrono::milliseconds kDefaultAnswerStartWait = ::kqt::kDefaultAnswerStartWait;
  static constexpr std::chrono::milliseconds kAnswerMargin = kBusAnswerMargin;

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
  // Rows whose unit changed since the last call, each once, in the order of the list.
  [[nodiscard]] std::vector<std::size_t> takeChangedRows();
  // The last whole round: how long it took, and the share of it the line carried frames.
  [[nodiscard]] std::optional<std::chrono::milliseconds> lastRoundTime() const noexcept { return lastRoundTime_; }
  [[nodiscard]] double lastRoundLoad() const noexcept { return lastRoundLoad_; }

 private:
  enum class Phase { Next, Waiting, Quiet };

  [[nodiscard]] bool present(const BusUnit& unit) const noexcept;
  [[nodiscard]] std::size_t pickNext(std::chrono::milliseconds now);
  void beginRound(std::chrono::milliseconds now);
  [[nodiscard]] std::chrono::milliseconds earliestFor(const BusUnit& unit) const noexcept;
  void send(std::chrono::milliseconds now, std::size_t index);
  [[nodiscard]] bool take(std::chrono::milliseconds now);  // reads what came; false when the link failed
  [[nodiscard]] std::chrono::milliseconds arrivalOf(std::size_t at) const noexcept;
  // Judges received_ from scanned_ on: other units' whole answers are credited as late, noise
  // and echoes passed over; while waiting, it stops where the asked unit's answer begins.
  // Returns where a frame still coming begins, if one does.
  std::optional<std::size_t> scan(bool waiting);
  [[nodiscard]] bool mayBeOwnStart(std::size_t at) const noexcept;
  void readAnswer(std::chrono::milliseconds now);
  void readQuiet(std::chrono::milliseconds now);
  void endQuiet();
  void creditLate(int address, std::size_t at);
  void creditHeldBack(std::size_t index, std::size_t at);
  // The unit's last exchange counts for nothing: what it changed is put back, and an answer of
  // its own that comes later is its answer.
  void voidExchange(std::size_t index);
  void credit(std::chrono::milliseconds now);
  void changed(std::size_t index);
  void logReceived(const Bytes& data);
  void logUnlogged();  // the bytes of received_ not in the log yet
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
  std::vector<bool> rowChanged_;
  std::vector<std::size_t> changedRows_;

  std::uint32_t baud_ = 9600;
  TDataControl format_;                       // the plan's character format
  std::chrono::milliseconds requestTime_{0};  // the request's time on the line, rounded up
  std::chrono::milliseconds answerTime_{0};   // the answer's
  std::chrono::milliseconds silence_{0};      // 3.5 characters, rounded up

  Phase phase_ = Phase::Next;
  std::size_t cursor_ = 0;  // where the search for the next unit that answers starts
  std::size_t round_ = 0;
  bool inAbsentPass_ = false;     // the round's units that answer have been asked
  std::size_t absentCursor_ = 0;  // where the search for the next absent unit goes on, round to round
  std::size_t absentVisited_ = 0;
  std::size_t absentTaken_ = 0;
  std::chrono::milliseconds absentSpent_{0};
  bool askedAbsent_ = false;  // the unit being asked was not known to answer
  bool startPostponed_ = false;
  std::vector<int> indexOf_;         // unit index by address, -1 for none
  std::optional<std::size_t> next_;  // the unit chosen to be asked next
  std::size_t current_ = 0;          // the unit being asked while Waiting
  std::chrono::milliseconds sentAt_{0};
  std::chrono::milliseconds startDeadline_{0};  // for the first byte of the asked unit's answer
  std::chrono::milliseconds quietUntil_{0};
  std::chrono::milliseconds quietCap_{0};  // a line that never falls quiet is not waited on for ever
  std::chrono::milliseconds lastByteAt_{0};
  Bytes received_;
  GatewayUnwrap unwrap_;
  Bytes wire_;  // through a gateway: what came as it came, not yet logged
  std::vector<std::pair<std::size_t, std::chrono::milliseconds>> arrivals_;  // where each read began, when
  std::size_t logged_ = 0;                                                   // bytes of received_ already in the log
  std::size_t scanned_ = 0;           // bytes of received_ judged as another unit's frame, an echo or noise
  std::optional<std::size_t> ownAt_;  // where the asked unit's answer begins in received_
  std::optional<std::chrono::milliseconds> ownFirstByteAt_;
  // The latest exchange of each unit, so that it can be voided once it proves disturbed.
  struct Exchange {
    std::chrono::milliseconds sentAt{0};
    BusUnitState stateBefore = BusUnitState::Waiting;
    int silentRunBefore = 0;
    bool unanswered = false;  // counted as 无应答
    bool owed = false;        // void, its answer may still come
    // The one before was void and its answer never came: this one counts whatever disturbs it, so
    // that a line disturbed for good cannot keep a unit looking as it was.
    bool afterVoid = false;
    // Over a serial device server: an unanswered read shows 无应答 only once the link's answer
    // timeout has passed without its late answer, so a slow link's unit never looks absent.
    std::optional<std::chrono::milliseconds> silentFrom;
  };
  // Shows 无应答 for each unanswered read whose late answer can no longer come.
  void showDueSilences(std::chrono::milliseconds now);
  std::vector<Exchange> exchanges_;
  bool disturbed_ = false;   // another unit's answer came during the exchange in flight
  bool serverLink_ = false;  // tcp:// or udp://: answers may come long after the line's wait
  // From a request's end to the soonest its answer's first byte can come, beside the unit's own
  // wait: on a line at once; from a serial device server, which forwards what its line carried in
  // packets of its own (often the whole answer once the line falls silent), after the answer's
  // time on its line.
  [[nodiscard]] std::chrono::milliseconds forwardDelay() const noexcept {
    return serverLink_ ? answerTime_ : std::chrono::milliseconds(0);
  }
  std::chrono::milliseconds roundStartedAt_{0};
  std::chrono::microseconds roundBusy_{0};
  std::optional<std::chrono::milliseconds> lastRoundTime_;
  double lastRoundLoad_ = 0.0;
};

// "在线", "无应答 ×3", "迟到应答", "CRC错误", "异常应答 码2", "等待".
[[nodiscard]] std::string busUnitStateText(const BusUnit& unit);

}  // namespace kqt
