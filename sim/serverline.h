#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "protocol/bytes.h"
#include "sim/answergate.h"
#include "sim/bus.h"
#include "sim/framer.h"
#include "sim/trace.h"

namespace kqt::sim {

// Who sent bytes onto the line: a connection, or one datagram's sender.
using Origin = std::uint64_t;

// What a gateway keeps of a Modbus TCP request while its RTU frame is on the line.
struct GatewayRequest {
  std::uint16_t transaction = 0;
  std::uint8_t unit = 0;
  std::uint8_t function = 0;
};

// One burst the units judged, and what came back on the line for it.
struct LineOutcome {
  Origin origin = 0;
  std::optional<GatewayRequest> gateway;
  Bytes request;
  Bytes answer;  // empty when no unit answered (or the answer was withheld)
  Clock::time_point judged;
  Clock::time_point answerStart;  // the answer's first byte goes on the line
  Clock::time_point answerEnd;    // its last byte is complete on the line
};

// The serial line behind a device server or gateway, shared by everyone connected to it.
//
// What one peer sends goes on the line as it came; with pacing each byte takes its time on the
// line at the unit's rate. The line is half duplex and carries one peer's request at a time:
// another peer's bytes wait until the request before them has been judged and its answer has
// left the line, and behind a gateway until the gateway's wait for that answer has run out. So
// two connections at once each get their own answer, as from a server that queues its peers.
// More bytes from the peer whose request is still on the line continue it, as one burst.
class ServerLine {
 public:
  ServerLine(Bus& bus, long baud, bool pace, double dropShare, Clock::duration gatewayWait, const Trace& trace,
             Clock::time_point start);

  // Bytes `origin` sent at `now`, to go on the line in turn.
  void send(Origin origin, Bytes bytes, std::optional<GatewayRequest> gateway, Clock::time_point now);

  // Moves the line on to `now`: puts due request bytes on it and judges the bursts that ended.
  [[nodiscard]] std::vector<LineOutcome> advance(Clock::time_point now);

  // When advance() has something to do next; empty when the line waits for bytes.
  [[nodiscard]] std::optional<Clock::time_point> nextEvent() const;

  // Bytes from `origin` not yet on the line.
  [[nodiscard]] std::size_t queued(Origin origin) const;

  // `origin` is gone: what it queued never goes on the line.
  void forget(Origin origin);

 private:
  struct Request {
    Origin origin = 0;
    Bytes bytes;
    std::optional<GatewayRequest> gateway;
    Clock::time_point start;  // the first byte goes on the line
    std::size_t sent = 0;     // bytes already on the line
  };

  void judge(const std::vector<Exchange>& exchanges, Clock::time_point now, std::vector<LineOutcome>& out);
  void feed(Clock::time_point now, std::vector<LineOutcome>& out);
  [[nodiscard]] Clock::time_point byteDue(std::size_t index) const;

  Bus& bus_;
  LineFramer framer_;
  long baud_;
  bool pace_;
  AnswerGate gate_;
  Clock::duration gatewayWait_;
  const Trace& trace_;
  std::deque<Request> queue_;
  std::optional<Request> current_;  // going on the line now
  // Whose burst the units hear: the request last put on the line.
  Origin owner_ = 0;
  std::optional<GatewayRequest> ownerGateway_;
  // The line carries an answer, or a gateway waits for one, until then.
  Clock::time_point busyUntil_{};
};

}  // namespace kqt::sim
