#pragma once

#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/bytes.h"
#include "sim/bus.h"
#include "sim/controlchannel.h"
#include "sim/options.h"
#include "sim/serverline.h"
#include "sim/trace.h"

namespace kqt::sim {

// The time between the two segments of a split answer (--split).
inline constexpr auto kSplitGap = std::chrono::milliseconds(30);

// Serves the units on a serial line behind a device server on the network: --tcp and --udp
// carry the line's RTU bytes unchanged (transparent mode), --mbtcp is a Modbus TCP gateway that
// puts each request on the line as an RTU frame and answers in Modbus TCP. Every mode asked for
// listens on its own socket; all of them share the one line.
class NetServer {
 public:
  NetServer(SimOptions options, std::ostream& trace);
  ~NetServer();
  NetServer(const NetServer&) = delete;
  NetServer& operator=(const NetServer&) = delete;

  // Binds each mode's socket and opens the control channel; throws SetupError when any fails.
  void open();

  // What listens, as "tcp://127.0.0.1:4001", in the order tcp, udp, mbtcp, with the port bound.
  [[nodiscard]] std::vector<std::string> endpoints() const;

  // Serves until `stopFd` becomes readable.
  void serve(int stopFd);

 private:
  enum class Mode { Tcp, Udp, Mbtcp };
  struct Listener {
    Mode mode;
    int fd = -1;
    std::string name;
  };
  // Bytes for a peer, not to leave before `due`; traced with `note` once written whole.
  struct Outgoing {
    Clock::time_point due;
    Bytes bytes;
    std::string note;
  };
  struct Connection {
    Origin id = 0;
    Mode mode = Mode::Tcp;
    int fd = -1;
    std::string peer;  // "tcp 127.0.0.1:40312"
    Bytes inbox;       // a Modbus TCP frame not yet whole
    std::deque<Outgoing> out;
    std::size_t written = 0;  // of out.front()
    std::size_t outBytes = 0;
    bool blocked = false;  // the socket took no more; wait until it is writable
    bool closed = false;
  };
  struct Datagram {
    sockaddr_storage address{};
    socklen_t size = 0;
    std::string peer;
  };
  struct DatagramOut {
    Clock::time_point due;
    Datagram to;
    Bytes bytes;
  };

  void listen(Mode mode, const Endpoint& endpoint);
  void accept(const Listener& listener);
  void receiveDatagrams(int fd, Clock::time_point now);
  void readConnection(Connection& connection, Clock::time_point now);
  void takeGatewayRequests(Connection& connection, Clock::time_point now);
  // A unit of this id sits on the line behind the gateway.
  [[nodiscard]] bool routed(std::uint8_t unit) const;
  void close(Connection& connection, const std::string& why);
  void deliver(const LineOutcome& outcome);
  void queue(Connection& connection, Clock::time_point due, Bytes bytes, const std::string& note);
  void writeDue(Connection& connection, Clock::time_point now);
  void flood(Connection& connection);
  void sendDueDatagrams(Clock::time_point now);
  [[nodiscard]] Connection* find(Origin origin);
  [[nodiscard]] std::optional<Clock::time_point> nextDue() const;

  SimOptions options_;
  Trace trace_;
  ControlChannel control_;
  std::vector<Listener> listeners_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::map<Origin, Datagram> datagramPeers_;  // senders of requests still on the line
  std::deque<DatagramOut> datagramsOut_;
  int udp_ = -1;
  Origin nextOrigin_ = 1;
  ServerLine* line_ = nullptr;  // while serve() runs
};

}  // namespace kqt::sim
