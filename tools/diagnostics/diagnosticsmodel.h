#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>

#include "link/seriallink.h"
#include "link/traffic.h"
#include "link/trafficobserver.h"
#include "protocol/decoder.h"
#include "tools/diagnostics/frameclass.h"

namespace kqt::diag {

using Millis = std::chrono::milliseconds;
using WallTime = std::chrono::system_clock::time_point;

inline constexpr Millis kDefaultAnswerTimeout{1000};
// The trend keeps the last hour.
inline constexpr Millis kTrendSpan = std::chrono::minutes(60);
// The console reads every 500 ms; answers further apart than two of its reads break the trend.
inline constexpr Millis kTrendGap{2 * 500};
// Answers in a row whose read could not be told before the unit counts as slower than the poll.
inline constexpr long kSlowAnswerRun = 3;

struct ResponseTimes {
  std::optional<Millis> last;
  std::optional<Millis> min;
  std::optional<Millis> max;
  Millis total{0};
  long count = 0;
  // Decoded answers that came while an earlier read, cut off by the next before its timeout,
  // could still be answered: which read they answer cannot be told, so they have no time.
  long untimed = 0;

  void add(Millis time) noexcept;
  [[nodiscard]] std::optional<double> meanMillis() const noexcept;
};

// Counted since the port was last opened, or since "清零".
struct LineStatistics {
  std::array<long, 4> sent{};  // indexed by RequestKind
  long decoded = 0;
  long crcFailures = 0;
  long tooShort = 0;      // this unit's answers of a length other than the read-all answer's
  long unrecognised = 0;  // pieces of 10 bytes or less that are no whole frame
  long foreign = 0;       // whole frames for another slave or function: a shared line's traffic
  long noAnswer = 0;
  std::map<std::uint8_t, long> exceptions;  // by exception code
  // On a network link a gateway's own exceptions, apart from the unit's: 0x0A, its path to the
  // line is unavailable; 0x0B, the unit behind it did not answer it.
  long gatewayPathUnavailable = 0;
  long gatewayTargetFailed = 0;
  long long bytesSent = 0;
  long long bytesReceived = 0;
  ResponseTimes responseTimes;

  [[nodiscard]] long sentOf(RequestKind kind) const noexcept { return sent[static_cast<std::size_t>(kind)]; }
};

// OnlineSlow: online, but the last answers came while earlier reads were still owed theirs.
// PortLent: a tool (the scan, the bus overview, the loop check) has the port; what it sends and
// receives does not pass the console's traffic, so nothing of it is counted.
enum class UnitState { PortClosed, PortLent, Waiting, Online, OnlineSlow, NoAnswer };

struct AnalogueHealth {
  std::optional<float> value;
  std::optional<float> min;  // over the numbers seen, not-a-number left out
  std::optional<float> max;
};

struct SwitchHealth {
  std::optional<std::uint8_t> state;
  long changes = 0;
  std::optional<WallTime> lastChange;
};

// Who a relay frame comes from: the operator (a relay button, or a rocker flipped by hand), or
// the console writing back the state a read reported, when the decoder turns a rocker.
enum class RelaySource { Operator, WriteBack };

// A relay as the operator commanded it, as the console last wrote it back, and as the unit last
// confirmed it.
struct RelayState {
  std::optional<std::uint16_t> commanded;  // the value of the operator's last relay frame
  std::optional<WallTime> commandedAt;
  std::optional<std::uint16_t> writtenBack;  // the value of the console's last write-back
  std::optional<WallTime> writtenBackAt;
  std::optional<std::uint8_t> confirmed;  // the echo's value or the read's DO byte
  std::optional<WallTime> confirmedAt;
  bool confirmedByEcho = false;
  bool echoOfWriteBack = false;              // the echo answered a write-back
  std::optional<std::uint16_t> lastWritten;  // the last relay frame's value, whoever sent it
  bool lastWrittenBack = false;              // that frame was a write-back
  int readsSinceMismatch = 0;                // reads whose wait ended since the disagreement began

  // Against the operator's command: a write-back only repeats what a read reported. On is 1 on
  // both sides, as the rocker shows it.
  [[nodiscard]] bool mismatch() const noexcept {
    return commanded && (!confirmed || (*confirmed == 1) != (*commanded == 1));
  }
  // A disagreement that two reads did not settle.
  [[nodiscard]] bool alarm() const noexcept { return mismatch() && readsSinceMismatch >= 2; }
};

// Where a trend sample stands against the one before it: on the same line, after a gap of
// more than two reads without an answer, or after the port was opened or the reads went to
// another slave address (another unit, perhaps).
enum class TrendStart : std::uint8_t { Continues, AfterGap, AfterChange };

struct TrendSample {
  Millis at;
  std::array<float, 8> ai;
  TrendStart start = TrendStart::Continues;
};

// Everything the diagnostics window shows, derived from watching the traffic. It sends nothing,
// and nothing it does is seen by the console.
//
// A read request waits for its answer from the end of its write. The wait ends with an answer
// when a decoded answer comes; it ends without one when the answer timeout passes with no byte
// arrived, when another read goes out once the timeout has passed, when a piece the decoder
// rejects (check, length) or an exception comes instead, when any other request goes out before a byte of the answer
// arrived, or when the port closes. The response time runs from the request's last byte on the line (the end of the
// write plus the request's time on the line at the rate and format of the opening, rounded up to whole ms) to the
// arrival of the answer's first byte.
//
// A read cut off by the next read before its timeout passed may still be answered: until its
// timeout passes it is owed an answer, and a decoded answer that comes meanwhile may be its or
// the newer read's. An answer that begins no later after the newer read than this unit's answers
// ever took is the newer read's. Any other settles the oldest owed read and is counted as decoded
// without a response time, unless its first byte came before that read was cut off; the newer
// read goes on waiting. An owed read whose timeout passes counts as
// not answered; a rejected piece or an exception ends the owed reads and the waiting one.
class DiagnosticsModel : public TrafficObserver {
 public:
  DiagnosticsModel(const SerialLink& link, Clock& clock);

  void portOpened(const PortSettings& settings) noexcept override;
  void frameSent(const Bytes& frame) noexcept override;
  // Who the next frame sent comes from, if it is a relay frame; a relay frame without a word
  // just before it is the operator's.
  void nextRelayFrameFrom(RelaySource source) noexcept { nextRelaySource_ = source; }
  void bytesArrived() noexcept override;
  void dataReceived(const Bytes& data, const Answer& answer) noexcept override;

  // Ends a read's wait once the answer timeout has passed without a byte; every event does this
  // first, the window's refresh does it in between.
  void checkTimeout() noexcept;

  // "清零": the line statistics and the channels' minima, maxima and change counts.
  void resetStatistics() noexcept;

  void setAnswerTimeout(Millis timeout) noexcept;

  // The console lends its port to a tool, or has it back. A read of the console's own still
  // waiting then is forgotten: the tool reads whatever answers it.
  void setPortLent(bool lent) noexcept;
  // The port of the latest opening is a network link (tcp://, udp://, mbtcp://).
  [[nodiscard]] bool onNetwork() const noexcept { return network_; }
  // The connection's state on a network link once opened: "已连接" while open, "已断开" after;
  // empty on a serial port.
  [[nodiscard]] std::string connectionText() const;
  [[nodiscard]] bool portLent() const noexcept { return lent_; }
  [[nodiscard]] Millis answerTimeout() const noexcept { return timeout_; }

  [[nodiscard]] const LineStatistics& statistics() const noexcept { return stats_; }
  [[nodiscard]] UnitState unitState() const noexcept;
  [[nodiscard]] long noAnswersInRow() const noexcept { return noAnswerRun_; }
  // When the first read of the run without an answer went out; empty while there is no such run.
  [[nodiscard]] std::optional<WallTime> noAnswerSince() const noexcept { return noAnswerSince_; }
  // Decoded answers in a row whose read could not be told.
  [[nodiscard]] long untimedAnswersInRow() const noexcept { return untimedRun_; }
  [[nodiscard]] std::optional<WallTime> lastGoodAnswer() const noexcept { return lastGoodWall_; }
  // How old the values on the main window are: the time since the last decoded answer.
  [[nodiscard]] std::optional<Millis> valuesAge() noexcept;
  [[nodiscard]] bool readPending() const noexcept { return pending_.has_value(); }

  [[nodiscard]] const std::array<AnalogueHealth, 8>& analogue() const noexcept { return analogue_; }
  [[nodiscard]] const std::array<SwitchHealth, 4>& digitalInputs() const noexcept { return inputs_; }
  [[nodiscard]] const std::array<SwitchHealth, 4>& relayOutputs() const noexcept { return outputs_; }
  [[nodiscard]] const std::array<RelayState, 4>& relays() const noexcept { return relays_; }
  [[nodiscard]] const std::deque<TrendSample>& trend() const noexcept { return trend_; }
  [[nodiscard]] Millis now() noexcept { return clock_.monotonicNow(); }
  [[nodiscard]] WallTime wallNow() noexcept { return clock_.wallNow(); }

  // Grows whenever something shown changes, so a view can skip refreshing what did not.
  [[nodiscard]] std::uint64_t revision() const noexcept { return revision_; }

  // Runs for each decoded answer once the model has taken it in (the recording writes its row).
  std::function<void(WallTime, const ChannelSnapshot&)> onSnapshot;

 private:
  struct PendingRead {
    Millis sentAt;
    Millis onLineUntil;  // its last byte on the line
    std::optional<Millis> firstByteAt;
  };
  // From the read's last byte on the line to `firstByte`.
  [[nodiscard]] static Millis responseTime(const PendingRead& read, Millis firstByte) noexcept;

  void endWithoutAnswer() noexcept;
  void countNoAnswer(Millis sentAt) noexcept;
  void endAllWithoutAnswer() noexcept;
  void endWithAnswer(Millis now) noexcept;
  [[nodiscard]] bool answersWaitingRead() const noexcept;
  void countReadForRelays() noexcept;
  void takeSnapshot(const ChannelSnapshot& snapshot, Millis now, WallTime wall) noexcept;
  void confirmRelay(std::size_t index, std::uint8_t value, WallTime wall, bool byEcho) noexcept;
  static void noteSwitch(SwitchHealth& health, std::uint8_t value, WallTime wall) noexcept;

  const SerialLink& link_;
  Clock& clock_;
  Millis timeout_ = kDefaultAnswerTimeout;
  PortSettings settings_;  // of the latest opening
  bool network_ = false;
  LineStatistics stats_;
  std::optional<PendingRead> pending_;
  std::deque<PendingRead> owed_;  // reads cut off before their timeout, oldest first
  RelaySource nextRelaySource_ = RelaySource::Operator;
  std::optional<std::uint8_t> readAddress_;  // of the last read request sent
  bool trendRestarts_ = true;
  bool lent_ = false;
  enum class Outcome { None, Answered, NotAnswered } lastOutcome_ = Outcome::None;
  long noAnswerRun_ = 0;
  std::optional<WallTime> noAnswerSince_;
  long untimedRun_ = 0;
  std::optional<Millis> lastGood_;
  std::optional<WallTime> lastGoodWall_;
  std::array<AnalogueHealth, 8> analogue_{};
  std::array<SwitchHealth, 4> inputs_{};
  std::array<SwitchHealth, 4> outputs_{};
  std::array<RelayState, 4> relays_{};
  std::deque<TrendSample> trend_;
  std::uint64_t revision_ = 0;
};

[[nodiscard]] const char* unitStateText(UnitState state) noexcept;

}  // namespace kqt::diag
