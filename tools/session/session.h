#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "link/seriallink.h"
#include "link/traffic.h"
#include "link/trafficobserver.h"
#include "protocol/answer.h"
#include "protocol/bytes.h"
#include "protocol/decoder.h"
#include "protocol/numbertext.h"

namespace kqt {

// How long a request waits for the first byte of its answer. A unit on the line starts within a
// few milliseconds; one behind a slow converter or repeater within a few hundred. Over a network
// link a request waits kNetworkAnswerTimeout for its whole answer, as the window and the tools
// give an answer there.
inline constexpr std::chrono::milliseconds kAnswerStartWait{500};
// How often the wait looks at the line for that first byte: the response time's resolution.
inline constexpr std::chrono::milliseconds kAnswerLookStep{2};

// One request and what came back for it, or bytes that came with no request waiting (a late
// answer, noise): then `request` is empty.
struct Exchange {
  Bytes request;
  bool answered = false;   // some bytes came within the wait
  Bytes data;              // the piece the receive poll gathered, as logged
  Answer answer;           // what classifyAnswer made of it for the session's address
  ChannelSnapshot values;  // the decoded channels, when answer.kind is ReadAll
  // When the answer's bytes were first seen, or when the wait for them ended.
  std::chrono::system_clock::time_point at;
  // From the request's last byte on the line (the write's end plus the request's own line time)
  // to the first look that found the answer's bytes; never below zero.
  std::optional<std::chrono::milliseconds> responseTime;

  [[nodiscard]] bool hasValues() const noexcept { return answered && answer.kind == AnswerKind::ReadAll; }
};

// One read: the answer to its request, and what was waiting on the line before it was sent.
struct ReadOutcome {
  std::optional<Exchange> late;
  Exchange answer;
  // The first request after the working-mode frame found the unit still switching and went out
  // a second time; `answer` is the second one's.
  bool repeated = false;
};

// A relay write, its echo and the read that shows the relay's state afterwards.
struct RelayOutcome {
  int relay = 0;
  bool on = false;
  Exchange write;
  std::optional<ReadOutcome> confirmation;  // none when the echo did not come right
  [[nodiscard]] bool echoed() const noexcept {
    return write.answered && write.answer.kind == AnswerKind::RelayEcho && write.answer.relay == relay;
  }
  [[nodiscard]] bool confirmed() const noexcept;
};

// A session with one unit on the console's own routines: the window's open sequence (settings
// from the port field's texts, the status text, the working-mode frame once), the read-all
// request and the relay write, each answer gathered by the receive poll, logged in the window's
// lines and judged by classifyAnswer. Unlike the window, each request waits for its answer: the
// session looks at the line every kAnswerLookStep until bytes come or kAnswerStartWait has
// passed (kNetworkAnswerTimeout over a network link). Link errors pass through to the caller.
//
// Nor does it stand still for the window's 500 ms after the working-mode frame. It waits what
// the line needs (the frame's time on the line and the 3.5-character silence after it), takes
// and logs whatever came meanwhile, and sends. A unit already in Modbus mode answers that first
// request; one still switching ignores it, so a first request after the frame that goes
// unanswered within its wait is sent once more, no sooner than kModeSwitchPause after the frame.
// Only the second one's outcome counts.
class Session : private TrafficView, private TrafficObserver {
 public:
  Session(SerialLink& link, Clock& clock, MessagePump& pump);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Every operation log line, as the window's pane shows it; nothing when unset.
  void setLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }
  // How the value lines write numbers; the window takes the user's decimal point.
  void setNumberFormat(NumberFormat format) { format_ = std::move(format); }
  void setSlaveAddress(std::int32_t address) noexcept { address_ = address; }

  // The open sequence behind "打开串口". True when the port opened and the working-mode frame
  // went out; otherwise openFailure() or the status text says why.
  bool open(const std::string& portName, const std::string& baudText, const std::string& formatText);
  [[nodiscard]] const std::string& openFailure() const noexcept { return traffic_.openFailure(); }
  [[nodiscard]] const std::string& statusText() const noexcept { return statusText_; }
  [[nodiscard]] const PortSettings& settings() const { return traffic_.lineSettings(); }

  // The read-all request and its answer. Bytes already waiting are taken first, as a late
  // exchange of their own, so that no read is credited with an earlier answer.
  ReadOutcome read();
  // The relay write (the mode-0 frame first should the unit have been told another mode), its
  // echo, and, when the echo came right, a read that shows the relay's state.
  RelayOutcome switchRelay(int relay, bool on);

 private:
  class Output;

  // TrafficView
  void appendLog(const std::string& line) override;
  void setStatusText(const std::string& text) override { statusText_ = text; }
  void decode(const Bytes& data) override;
  [[nodiscard]] std::int32_t slaveAddress() const override { return address_; }
  // TrafficObserver
  void portOpened(const PortSettings&) noexcept override {}
  void frameSent(const Bytes& frame) noexcept override;
  void bytesArrived() noexcept override {}
  void dataReceived(const Bytes& data, const Answer& answer) noexcept override;

  // The traffic routines' clock, which leaves out the window's pause after a working-mode frame
  // while the session waits its own.
  class ModeClock : public Clock {
   public:
    explicit ModeClock(Clock& clock) : clock_(clock) {}
    [[nodiscard]] std::string dateTimeText() override { return clock_.dateTimeText(); }
    void sleep(std::chrono::milliseconds duration) override;
    [[nodiscard]] std::chrono::milliseconds monotonicNow() override { return clock_.monotonicNow(); }
    [[nodiscard]] std::chrono::system_clock::time_point wallNow() override { return clock_.wallNow(); }
    bool skipModePause = false;

   private:
    Clock& clock_;
  };

  // The working-mode frame when the unit is not known to be in mode 0, and the line's wait after it.
  void enterModbusMode();
  // Runs `call` (which sends the working-mode frame) with the traffic routines' pause left out.
  void withoutModePause(const std::function<void()>& call);
  void waitAfterModeFrame();
  [[nodiscard]] std::optional<Exchange> takeWaiting();
  [[nodiscard]] Exchange exchange(const Bytes& request);
  // An exchange that is repeated once should it be the first after the working-mode frame and
  // go unanswered.
  // Bytes that came between the two are handed to `late` unless it holds some already.
  [[nodiscard]] Exchange exchangeAfterMode(const Bytes& request, bool& repeated, std::optional<Exchange>& late);
  void fillAnswer(Exchange& exchange, std::chrono::milliseconds seenAt);

  SerialLink& link_;
  Clock& clock_;
  ModeClock trafficClock_;
  Traffic traffic_;
  std::function<void(const std::string&)> log_;
  NumberFormat format_;
  std::int32_t address_ = 1;
  std::string statusText_;
  std::chrono::milliseconds answerWait_ = kAnswerStartWait;  // the opened link's
  std::chrono::milliseconds sentAt_{0};
  std::optional<std::chrono::milliseconds> modeSentAt_;  // until the first request after the frame
  std::optional<Bytes> piece_;                           // what the last receive poll gathered
  Answer pieceAnswer_;
};

}  // namespace kqt
