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
#include "tools/scan/gatewayframes.h"
#include "tools/scan/scanplan.h"

namespace kqt {

// A unit that answered a probe.
struct ScanFound {
  int address = 0;
  std::string rate;
  std::string format;
  // From the request's last byte on the line (the write and the request's line time) to the
  // answer's first byte; an echo of the request before it is not the answer.
  std::chrono::milliseconds responseTime{0};
  // Not a unit: at this rate and format widely spaced addresses all gave the same answer, as a
  // gateway answering for every address does. `address` is 0.
  bool suspectGateway = false;
};

// What the line showed at one rate and format that is no unit.
struct ScanNotice {
  enum class Kind {
    Echo,         // the request's own bytes came back: an echoing device or an adapter without termination
    Undecodable,  // bytes came, and none of them was a unit's answer
    GatewayPath,  // a Modbus TCP gateway answered 0x0A: it has no path to the line behind it
    // Over a network link, a unit's answer came while a later address was asked: the scan cannot
    // tell whether that address has a unit (the link may have held it back, or another master
    // on the same server asked for it).
    LateAnswer
  };
  Kind kind = Kind::Echo;
  std::string rate;
  std::string format;
  std::size_t bytes = 0;  // Undecodable: how many bytes came
  int address = 0;        // LateAnswer: the address the answer carried
};

// What the window and the log say of each.
inline constexpr const char* kGatewayNote = "疑似网关：各地址应答相同";
inline constexpr const char* kEchoNote = "回显设备或未接终端的转换器";
inline constexpr const char* kUndecodableNote = "有数据但无法解析：波特率或校验位可能不符";
inline constexpr const char* kGatewayPathScanNote = "网关路径不可用：网关到其串口线路不通，这些地址按无设备计";
inline constexpr const char* kLateAnswerNote = "应答晚到，无法判定";
// What the window and the log say of a notice of `kind`.
[[nodiscard]] constexpr const char* scanNoticeNote(ScanNotice::Kind kind) noexcept {
  switch (kind) {
    case ScanNotice::Kind::Echo: return kEchoNote;
    case ScanNotice::Kind::Undecodable: return kUndecodableNote;
    case ScanNotice::Kind::GatewayPath: return kGatewayPathScanNote;
    case ScanNotice::Kind::LateAnswer: return kLateAnswerNote;
  }
  return kUndecodableNote;
}
// Over a network link the rate and format belong to the server: the addresses are swept once.
inline constexpr const char* kNetworkScanNote = "网络连接只扫地址：波特率与格式由串口服务器决定，不逐一尝试";

// Two addresses answering with the same values, inputs and relays send the scan to a few widely
// spaced addresses of the plan as controls; this many of them answering alike make a gateway.
inline constexpr int kControlProbes = 3;
inline constexpr int kControlsForGateway = 2;
// Where no controls can be probed, this many addresses, every one of the plan's, answering
// alike are one gateway all the same.
inline constexpr int kAllAlikeForGateway = 3;
// The most one probe keeps of what arrives; the rest is dropped, and the log says how much.
inline constexpr std::size_t kProbeByteBound = 4096;

// The combination being tried and how far the scan has come.
struct ScanProgress {
  std::size_t done = 0;   // probes sent and ended, tries again included
  std::size_t total = 0;  // probes in the plan, and the tries again made so far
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
// `sendModeFrame`, each rate and format begins with the mode-0 working-mode frame, and no address
// of the sweep is probed before the plan's wait after it has passed. The factory address goes
// out at once after the frame, for a unit already answering, and once more after the wait when
// unanswered, among the probes of the other rates; without factory probes the first probe after
// the wait gets that second try.
//
// Every distinct answer is a unit, however many addresses in a row answer. Only evidence makes
// something else of them: the request's own bytes coming back are an echo (a notice, and the
// answer behind the echo still counts); two addresses giving the same answer bytes send the next
// probes to a few widely spaced addresses as controls, and when those answer alike too, the
// answers alike are one suspected gateway and the other addresses at that rate and format are
// skipped. Bytes that came at a rate and format where no unit answered are a notice of their own.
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
    Completed,   // every probe of the plan was made, or skipped behind a suspected gateway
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
  void stop() noexcept {
    stopRequested_ = true;
    operatorStopped_ = running_;
  }

  // Ends the scan now, the probe in flight included, and closes the port.
  void abort();

  [[nodiscard]] bool running() const noexcept { return running_; }
  [[nodiscard]] Outcome outcome() const noexcept { return outcome_; }
  // Stopped by stop() or abort(), not by "找到即停".
  [[nodiscard]] bool stoppedByOperator() const noexcept { return outcome_ == Outcome::Stopped && operatorStopped_; }
  [[nodiscard]] const std::string& failure() const noexcept { return failure_; }
  [[nodiscard]] const std::vector<ScanFound>& found() const noexcept { return found_; }
  [[nodiscard]] const std::vector<ScanNotice>& notices() const noexcept { return notices_; }
  [[nodiscard]] const ScanPlan& plan() const noexcept { return plan_; }
  [[nodiscard]] ScanProgress progress(std::chrono::milliseconds now) const;

 private:
  // Draining: over a serial device server at a wait shorter than the link's answer timeout, the
  // scan's end is held back that long after the last request, for the answers still on their way.
  enum class Phase { Next, ModePause, Waiting, Quiet, Draining };

  struct Step {
    int address;
    std::size_t combination;
    bool control = false;  // moved forward to test answers alike
    bool factory = false;  // the first pass of address 1, before the mode frame's wait has passed
    bool again = false;    // the factory address's second try, once the wait has passed
  };

  // An answer at one rate and format: the values, inputs and relays it carried.
  struct Answered {
    int address;
    Bytes data;
    bool control;
  };

  // What one rate and format has shown so far.
  struct Combination {
    bool modeSent = false;
    bool tryAgain = false;  // the first probe after the mode frame gets a second try
    std::chrono::milliseconds modeSentAt{0};
    bool gateway = false;
    bool controlsPlaced = false;
    bool closed = false;  // its notice, if any, is given
    int controlsLeft = 0;
    Bytes alike;                    // the answer two addresses gave, that the controls are asked for
    std::size_t stepsLeft = 0;      // probes not yet ended or skipped
    std::size_t strayBytes = 0;     // bytes that were no answer and no echo
    std::vector<Answered> answers;  // in the order they came
  };

  [[nodiscard]] std::size_t addressCount() const noexcept;
  [[nodiscard]] std::size_t combinationCount() const noexcept;
  [[nodiscard]] std::size_t combination(std::size_t probe) const noexcept;
  [[nodiscard]] int addressOf(std::size_t probe) const noexcept;
  [[nodiscard]] const std::string& rateOf(std::size_t probe) const noexcept;
  [[nodiscard]] const std::string& formatOf(std::size_t probe) const noexcept;
  [[nodiscard]] const std::string& rateOfCombination(std::size_t combination) const noexcept;
  [[nodiscard]] const std::string& formatOfCombination(std::size_t combination) const noexcept;
  [[nodiscard]] std::chrono::milliseconds waitOf(std::size_t probe) const noexcept;
  // What an address without a unit waits at this combination: through a gateway at least its
  // answer wait.
  [[nodiscard]] std::chrono::milliseconds emptyWaitOf(std::size_t combination) const noexcept;

  void buildSteps();
  // Over a serial device server: what the answer wait is, against the link's own answer timeout.
  void logNetworkWait();
  void sendProbe(std::chrono::milliseconds now);
  void readAnswer(std::chrono::milliseconds now);
  void endProbe(std::optional<std::size_t> answerAt, std::chrono::milliseconds now);
  // When each byte at `offset` of received_ came.
  [[nodiscard]] std::chrono::milliseconds arrivalOf(std::size_t offset) const noexcept;
  void recordAnswer(int address, const Bytes& bytes, std::size_t at, std::chrono::milliseconds responseTime,
                    bool control);
  // The unit of the last unanswered probe answering after its wait, in what came since.
  // `atEnd`: after the last probe, whose own address is then the one looked for.
  [[nodiscard]] bool creditLateAnswer(bool atEnd = false);
  // Whether the end waits for late answers; then the scan drains until drainUntil_.
  [[nodiscard]] bool drainsAtEnd() const noexcept;
  void drain(std::chrono::milliseconds now);
  // Over a network link: the answers of other units in what came since the last probe, each a
  // LateAnswer notice. Whether any was seen.
  bool noteLateAnswers();
  void judgeAlike(std::size_t combination);
  void placeControls(std::size_t combination);
  void judgeControls(std::size_t combination);
  void markGateway(std::size_t combination, const Bytes& data);
  void noteEcho();
  void closeCombination(std::size_t combination);
  void advance();
  void openFor(std::size_t probe);
  void logReceived(const Bytes& data, std::size_t dropped = 0);
  // What came, in the RTU form the searches read; through a gateway its wire bytes are kept for
  // the log.
  [[nodiscard]] Bytes take(const Bytes& came);
  // The gateway exception this probe's address was answered with, if any.
  [[nodiscard]] std::optional<std::uint8_t> gatewayRefusal() const noexcept;
  void finish(Outcome outcome, std::string failure = {});

  SerialLink& link_;
  Clock& clock_;
  LogLine log_;
  ScanPlan plan_;
  PortSettings savedSettings_;
  bool running_ = false;
  bool stopRequested_ = false;
  bool operatorStopped_ = false;
  Outcome outcome_ = Outcome::Completed;
  std::string failure_;
  std::vector<ScanFound> found_;
  std::vector<ScanNotice> notices_;

  Phase phase_ = Phase::Next;
  std::size_t probe_ = 0;  // the probe in flight, or the next one
  std::size_t openCombination_ = static_cast<std::size_t>(-1);
  std::size_t ended_ = 0;    // probes sent and ended
  std::size_t retries_ = 0;  // second tries at once, beyond the steps
  std::chrono::milliseconds sentAt_{0};
  std::chrono::milliseconds deadline_{0};
  std::chrono::milliseconds quietUntil_{0};
  std::chrono::milliseconds drainUntil_{0};
  bool answerBegun_ = false;
  bool echoed_ = false;  // this probe's request came back
  Bytes request_;
  Bytes received_;
  // When each piece of received_ came: the offset it starts at and the time.
  std::vector<std::pair<std::size_t, std::chrono::milliseconds>> arrivals_;
  std::size_t dropped_ = 0;  // bytes beyond the bound in this probe
  // The last probe that went unanswered, whose unit may still begin its answer: the probes after
  // it look for that answer too.
  struct Missed {
    int address;
    std::size_t combination;
    std::chrono::microseconds requestEnd;
  };
  std::optional<Missed> missed_;
  Bytes carried_;  // what came between that probe and this one
  std::chrono::milliseconds carriedAt_{0};
  std::size_t searched_ = 0;  // places in received_ already looked at for an answer
  std::vector<Step> steps_;
  std::vector<Combination> combinations_;
  GatewayUnwrap unwrap_;
  bool network_ = false;  // the port is a network link
  bool gateway_ = false;  // through a Modbus TCP gateway, by the port's name
  Bytes wire_;            // through a gateway: what came as it came, not yet logged
};

}  // namespace kqt
