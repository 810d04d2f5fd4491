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
// few milliseconds; one behind a slow converter or repeater within a few hundred.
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
// from the port field's texts, the status text, the working-mode frame once and its pause), the
// read-all request and the relay write, each answer gathered by the receive poll, logged in the
// window's lines and judged by classifyAnswer. Unlike the window, each request waits for its
// answer: the session looks at the line every kAnswerLookStep until bytes come or
// kAnswerStartWait has passed. Link errors pass through to the caller.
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

  [[nodiscard]] std::optional<Exchange> takeWaiting();
  [[nodiscard]] Exchange exchange(const Bytes& request);
  void fillAnswer(Exchange& exchange, std::chrono::milliseconds seenAt);

  SerialLink& link_;
  Clock& clock_;
  Traffic traffic_;
  std::function<void(const std::string&)> log_;
  NumberFormat format_;
  std::int32_t address_ = 1;
  std::string statusText_;
  std::chrono::milliseconds sentAt_{0};
  std::optional<Bytes> piece_;  // what the last receive poll gathered
  Answer pieceAnswer_;
};

}  // namespace kqt
