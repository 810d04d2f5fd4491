#include "sim/serverline.h"

#include <algorithm>
#include <utility>

namespace kqt::sim {

ServerLine::ServerLine(Bus& bus, long baud, bool pace, double dropShare, Clock::duration gatewayWait,
                       const Trace& trace, Clock::time_point start)
    : bus_(bus),
      framer_(bus, silenceGap(baud), start),
      baud_(baud),
      pace_(pace),
      gate_(dropShare),
      gatewayWait_(gatewayWait),
      trace_(trace) {}

void ServerLine::send(Origin origin, Bytes bytes, std::optional<GatewayRequest> gateway, Clock::time_point now) {
  if (bytes.empty()) return;
  // A peer's bytes that follow its own still on the line belong to the same burst; a gateway
  // sends each request as a frame of its own.
  if (!gateway && !ownerGateway_ && owner_ == origin) {
    if (current_) {
      // What is on the line already goes, so that a peer streaming without a pause holds no
      // more than what still waits for the line.
      Request& request = *current_;
      if (pace_) request.start += transmissionTime(request.sent, baud_);
      request.bytes.erase(request.bytes.begin(), request.bytes.begin() + static_cast<long>(request.sent));
      request.sent = 0;
      request.bytes.insert(request.bytes.end(), bytes.begin(), bytes.end());
      return;
    }
    if (framer_.burstEnds()) {
      current_ = Request{origin, std::move(bytes), gateway, now, 0};
      return;
    }
  }
  queue_.push_back({origin, std::move(bytes), gateway, now, 0});
}

Clock::time_point ServerLine::byteDue(std::size_t index) const {
  // Unpaced, the bytes reach the units as they came; paced, byte i is whole on the line after
  // its i + 1 characters.
  if (!pace_) return current_->start;
  return current_->start + transmissionTime(index + 1, baud_);
}

void ServerLine::feed(Clock::time_point now, std::vector<LineOutcome>& out) {
  Request& request = *current_;
  while (request.sent < request.bytes.size()) {
    const Clock::time_point due = byteDue(request.sent);
    if (due > now) return;
    const std::size_t count = pace_ ? 1 : request.bytes.size() - request.sent;
    judge(framer_.receive(request.bytes.data() + request.sent, count, due), due, out);
    request.sent += count;
  }
  current_.reset();
}

std::vector<LineOutcome> ServerLine::advance(Clock::time_point now) {
  std::vector<LineOutcome> out;
  while (true) {
    if (current_) {
      feed(now, out);
      if (current_) break;
    }
    judge(framer_.idle(now), now, out);
    if (current_ || framer_.burstEnds() || now < busyUntil_ || queue_.empty()) break;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    current_->start = now;
    owner_ = current_->origin;
    ownerGateway_ = current_->gateway;
  }
  return out;
}

void ServerLine::judge(const std::vector<Exchange>& exchanges, Clock::time_point now, std::vector<LineOutcome>& out) {
  for (const Exchange& exchange : exchanges) {
    LineOutcome outcome{owner_, ownerGateway_, exchange.request, {}, now, now, now};
    const Bytes& answer = exchange.reply.answer;
    if (!answer.empty() && !gate_.pass()) {
      const char* why = AnswerGate::silenced() ? "silenced by SIGUSR1" : "dropped (--drop)";
      trace_(traceLine("<-", exchange.request, exchange.reply.note + ", not answered: " + why));
    } else {
      trace_(traceLine("<-", exchange.request, exchange.reply.note));
      if (!answer.empty()) {
        // Every answer begins with its unit's address; a slow unit starts that much later.
        const Unit* unit = bus_.find(answer.front());
        Clock::time_point start = now + (unit != nullptr ? unit->answerDelay() : std::chrono::milliseconds(0));
        if (pace_) start += turnaroundTime(baud_);
        // One talks at a time: an answer waits for the one on the line to end.
        start = std::max(start, busyUntil_);
        outcome.answer = answer;
        outcome.answerStart = start;
        outcome.answerEnd = pace_ ? start + transmissionTime(answer.size(), baud_) : start;
      }
    }
    Clock::time_point hold = outcome.answerEnd;
    // A gateway sends nothing more while it waits for an answer; a broadcast wants none.
    const bool awaited = ownerGateway_ && ownerGateway_->unit != 0;
    if (awaited && (outcome.answer.empty() || outcome.answerStart - now > gatewayWait_)) {
      hold = std::max(hold, now + gatewayWait_);
    }
    busyUntil_ = std::max(busyUntil_, hold);
    out.push_back(std::move(outcome));
  }
}

std::optional<Clock::time_point> ServerLine::nextEvent() const {
  std::optional<Clock::time_point> next = framer_.burstEnds();
  if (current_) next = earliest(next, byteDue(current_->sent));
  // The next request waits for the line: only once it is free does its answer's end matter.
  if (!queue_.empty() && !current_ && !framer_.burstEnds()) next = earliest(next, busyUntil_);
  return next;
}

std::size_t ServerLine::queued(Origin origin) const {
  std::size_t bytes = 0;
  for (const Request& request : queue_) {
    if (request.origin == origin) bytes += request.bytes.size();
  }
  if (current_ && current_->origin == origin) bytes += current_->bytes.size() - current_->sent;
  return bytes;
}

void ServerLine::forget(Origin origin) {
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [&](const Request& r) { return r.origin == origin; }),
               queue_.end());
}

}  // namespace kqt::sim
