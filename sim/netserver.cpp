/*
 * Runs a single poll loop that carries bytes between network peers and one simulated serial line.
 * Requests from connections and datagrams go to the line under an origin number; the outcomes come
 * back with that number, are matched to their peer and wait in a queue until their due time. A
 * pass handles control input and sockets first, then advances the line, writes what is due and
 * last removes closed connections. open() has to come before serve(), and the helpers that use the
 * line work only while serve() runs.
 */
#include "sim/netserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>
#include <utility>

#include "sim/mbap.h"
#include "sim/setuperror.h"

namespace kqt::sim {
namespace {

// A peer's bytes not yet on the line; past this its socket is not read until the line catches up.
constexpr std::size_t kMaxQueuedPerPeer = 4096;
// Answers waiting for a slow reader; past this further answers to it are not kept.
constexpr std::size_t kMaxOutgoingPerPeer = 65536;
// Datagram senders whose requests are on the line; more datagrams meanwhile are dropped.
constexpr std::size_t kMaxDatagramPeers = 256;
constexpr auto kTrickleGap = std::chrono::seconds(1);
constexpr std::size_t kFloodChunk = 16384;

// The names follow the declaration order of Mode, so Udp is 1 and gives "udp"; change both
// together. The parameter is an int because Mode is private to NetServer.
const char* modeName(int mode) {
  static constexpr std::array<const char*, 3> names{"tcp", "udp", "mbtcp"};
  return names[static_cast<std::size_t>(mode)];
}

// The numeric flags keep getnameinfo() from asking a name server, which would hold up the loop.
// IPv6 hosts get brackets so that the port stays distinct, as in "[::1]:4001".
std::string numericName(const sockaddr* address, socklen_t size) {
  std::array<char, NI_MAXHOST> host{};
  std::array<char, NI_MAXSERV> port{};
  if (::getnameinfo(address, size, host.data(), host.size(), port.data(), port.size(),
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  const std::string text = host.data();
  return (address->sa_family == AF_INET6 ? "[" + text + "]" : text) + ":" + port.data();
}

// The loops here call accept, recv and send until EAGAIN, so a blocking socket would stall every
// peer. The flags are read first so that the others already set survive.
bool makeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

const Bytes& floodBytes() {
  // Built once, on first use, and shared by the flooded connections. The fixed seed gives the same
  // bytes on each run.
  static const Bytes garbage = [] {
    Bytes bytes(kFloodChunk);
    std::mt19937 random(5706);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
  }();
  return garbage;
}

}  // namespace

// The trace and the control channel are built from options_, not from the moved parameter, so
// options_ must stay declared before them.
NetServer::NetServer(SimOptions options, std::ostream& trace)
    : options_(std::move(options)), trace_(trace, options_.quiet), control_(options_.control) {}

NetServer::~NetServer() {
  for (auto& connection : connections_) {
    if (connection->fd >= 0) ::close(connection->fd);
  }
  for (const Listener& listener : listeners_) ::close(listener.fd);
}

// The order here fixes the order of listeners_ and so of endpoints(). The control channel comes
// last: a socket that cannot be bound throws before it is opened.
void NetServer::open() {
  if (options_.tcp) listen(Mode::Tcp, *options_.tcp);
  if (options_.udp) listen(Mode::Udp, *options_.udp);
  if (options_.mbtcp) listen(Mode::Mbtcp, *options_.mbtcp);
  control_.open();
}

void NetServer::listen(Mode mode, const Endpoint& endpoint) {
  const std::string asked =
      std::string(modeName(static_cast<int>(mode))) + " " + endpoint.host + ":" + std::to_string(endpoint.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = mode == Mode::Udp ? SOCK_DGRAM : SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int failed = ::getaddrinfo(endpoint.host.c_str(), std::to_string(endpoint.port).c_str(), &hints, &found);
      failed != 0) {
    throw SetupError("cannot listen on " + asked + ": " + ::gai_strerror(failed));
  }
  // Only the first address the host names is bound: nothing more than asked for.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  const int fd = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (fd < 0) throw SetupError(systemError("cannot listen on " + asked));
  // Recorded before bind() so that the destructor closes the descriptor if a step below throws.
  listeners_.push_back({mode, fd, {}});
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || (mode != Mode::Udp && ::listen(fd, 8) != 0) ||
      !makeNonBlocking(fd)) {
    throw SetupError(systemError("cannot listen on " + asked));
  }
  // Asks the socket for its address because port 0 lets the system choose one; the name must show
  // the real port.
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
  listeners_.back().name =
      std::string(modeName(static_cast<int>(mode))) + "://" + numericName(reinterpret_cast<sockaddr*>(&bound), size);
  // Answers are sent from this same socket, so a sender sees them come from the port it wrote to.
  if (mode == Mode::Udp) udp_ = fd;
}

std::vector<std::string> NetServer::endpoints() const {
  std::vector<std::string> names;
  for (const Listener& listener : listeners_) names.push_back(listener.name);
  return names;
}

void NetServer::serve(int stopFd) {
  Bus bus(unitConfigs(options_));
  ServerLine line(bus, options_.baud, options_.pace, options_.drop, std::chrono::milliseconds(options_.gatewayWaitMs),
                  trace_, Clock::now());
  // The line is local to this call, so both the throw below and the normal end set the pointer
  // back to null.
  line_ = &line;
  while (true) {
    Clock::time_point now = Clock::now();
    // Sleeps no longer than until the line's next event or the first queued answer, whichever is
    // earlier.
    const std::optional<Clock::time_point> deadline = earliest(line.nextEvent(), nextDue());

    // Layout of the list: 0 is the stop pipe, 1 the control channel, listeners start at 2 and
    // connections follow. poll skips a descriptor of -1, so a missing control channel needs no
    // special case.
    std::vector<pollfd> fds{{stopFd, POLLIN, 0}, {control_.fd(), POLLIN, 0}};
    for (const Listener& listener : listeners_) fds.push_back({listener.fd, POLLIN, 0});
    const std::size_t firstConnection = fds.size();
    for (const auto& connection : connections_) {
      short events = 0;
      // A peer far ahead of the line is not read until the line has caught up.
      if (line.queued(connection->id) < kMaxQueuedPerPeer) events |= POLLIN;
      // Writability is asked for only when there is a use for it; an idle socket is nearly always
      // writable and would keep waking the loop.
      if (connection->blocked || options_.flood) events |= POLLOUT;
      fds.push_back({connection->fd, events, 0});
    }
    timespec wait{};
    // After EINTR the pass simply goes on: revents were set to 0 above, so no socket looks ready,
    // and due work is still done.
    if (::ppoll(fds.data(), fds.size(), pollTimeout(deadline, now, wait), nullptr) < 0 && errno != EINTR) {
      line_ = nullptr;
      throw SetupError(systemError("poll failed"));
    }
    // Leaves at once; answers still queued are not written.
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) control_.read(bus, trace_);
    now = Clock::now();
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      if (fds[2 + i].revents == 0) continue;
      if (listeners_[i].mode == Mode::Udp) {
        receiveDatagrams(listeners_[i].fd, now);
      } else {
        accept(listeners_[i]);
      }
    }
    for (std::size_t i = firstConnection; i < fds.size(); ++i) {
      // accept() may have added connections above, but only at the end, and removal waits until
      // the pass is over, so the index still fits the poll list.
      Connection& connection = *connections_[i - firstConnection];
      if (fds[i].revents & POLLOUT) {
        connection.blocked = false;
        if (options_.flood) flood(connection);
      }
      // flood() may just have closed this connection; readConnection() tests for that before it
      // uses the descriptor.
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) readConnection(connection, now);
    }
    now = Clock::now();
    // Outcomes are queued before the writes below, so an answer already due leaves in this same
    // pass.
    for (const LineOutcome& outcome : line.advance(now)) deliver(outcome);
    for (auto& connection : connections_) writeDue(*connection, now);
    sendDueDatagrams(now);
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [](const auto& connection) { return connection->closed; }),
                       connections_.end());
  }
  line_ = nullptr;
}

void NetServer::accept(const Listener& listener) {
  while (true) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int fd = ::accept(listener.fd, reinterpret_cast<sockaddr*>(&address), &size);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: none left; any other failure is the peer's and ends only its attempt
    }
    const std::string peer = std::string(modeName(static_cast<int>(listener.mode))) + " " +
                             numericName(reinterpret_cast<sockaddr*>(&address), size);
    // A gateway that takes no more connections accepts and closes at once, as small ones do.
    if (connections_.size() >= static_cast<std::size_t>(options_.maxConnections) || !makeNonBlocking(fd)) {
      trace_(peer + ": refused, " + std::to_string(connections_.size()) + " connections open");
      ::close(fd);
      continue;
    }
    // Each answer leaves at once, and a split answer as the two segments asked for.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_unique<Connection>();
    // Connections and datagrams draw from one counter, so deliver() can tell from the number alone
    // whose outcome it holds.
    connection->id = nextOrigin_++;
    connection->mode = listener.mode;
    connection->fd = fd;
    connection->peer = peer;
    trace_(peer + ": connected" + (options_.flood ? ", flooding it with garbage" : ""));
    connections_.push_back(std::move(connection));
  }
}

void NetServer::readConnection(Connection& connection, Clock::time_point now) {
  std::array<std::uint8_t, 4096> chunk{};
  // Checked before each chunk, not within it, so the limit can be overshot by up to one chunk. The
  // closed flag is tested again because takeGatewayRequests() may close the connection.
  while (!connection.closed && line_->queued(connection.id) < kMaxQueuedPerPeer) {
    const ssize_t n = ::recv(connection.fd, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // Zero means the peer ended its sending side. The connection is then closed in both
    // directions, so answers still outstanding are not sent.
    if (n <= 0) {
      close(connection, n == 0 ? "closed by the peer" : systemError("lost"));
      return;
    }
    const Bytes bytes(chunk.begin(), chunk.begin() + n);
    if (connection.mode == Mode::Mbtcp) {
      // TCP keeps no frame borders: a request may come in pieces, or several in one chunk, so
      // bytes gather here until a frame is whole.
      connection.inbox.insert(connection.inbox.end(), bytes.begin(), bytes.end());
      takeGatewayRequests(connection, now);
    } else {
      trace_(traceLine("<=", bytes, "from " + connection.peer));
      line_->send(connection.id, bytes, std::nullopt, now);
    }
  }
}

// Walks the inbox with an offset and erases once at the end. With 17 bytes held and a first frame
// of length field 6, 12 bytes are taken, the other 5 are too short for a header, and they stay for
// the next read.
void NetServer::takeGatewayRequests(Connection& connection, Clock::time_point now) {
  std::size_t taken = 0;
  while (true) {
    const MbapRequest request = takeMbapRequest(connection.inbox.data() + taken, connection.inbox.size() - taken);
    if (request.state == MbapRequest::State::Malformed) {
      // Without a valid header there is no telling where the next frame starts, so the connection
      // is given up.
      trace_(traceLine("<=", Bytes(connection.inbox.begin() + static_cast<long>(taken), connection.inbox.end()),
                       "from " + connection.peer + ", not Modbus TCP: " + request.why));
      close(connection, "closed: not Modbus TCP");
      return;
    }
    if (request.state == MbapRequest::State::Incomplete) break;
    const auto begin = connection.inbox.begin() + static_cast<long>(taken);
    trace_(traceLine("<=", Bytes(begin, begin + static_cast<long>(request.size)),
                     "from " + connection.peer + ", transaction " + std::to_string(request.transaction)));
    taken += request.size;
    // Unit 0 is the broadcast and goes to the line whatever the table holds. The PDU has at least
    // a function code here, because takeMbapRequest() rejects a length below 2.
    if (options_.gatewayRoutes && request.unit != 0 && !routed(request.unit)) {
      // No unit of that id behind this gateway: its table says so without asking the line.
      const Bytes failed{static_cast<std::uint8_t>(request.pdu.front() | 0x80), kGatewayTargetFailed};
      queue(connection, now + std::chrono::milliseconds(options_.netDelayMs),
            mbapFrame(request.transaction, request.unit, failed),
            "no unit " + std::to_string(request.unit) + " in the gateway's table, exception 0x0B at once");
      continue;
    }
    line_->send(connection.id, rtuFromMbap(request.unit, request.pdu),
                GatewayRequest{request.transaction, request.unit, request.pdu.front()}, now);
  }
  connection.inbox.erase(connection.inbox.begin(), connection.inbox.begin() + static_cast<long>(taken));
}

bool NetServer::routed(std::uint8_t unit) const {
  return std::find(options_.addresses.begin(), options_.addresses.end(), unit) != options_.addresses.end();
}

// May be called twice; the second call does nothing. The object itself stays until the end of the
// pass, since callers still hold references to it, and the descriptor of -1 keeps the destructor
// from closing it again.
void NetServer::close(Connection& connection, const std::string& why) {
  if (connection.closed) return;
  trace_(connection.peer + ": " + why);
  ::close(connection.fd);
  connection.fd = -1;
  connection.closed = true;
  line_->forget(connection.id);
}

void NetServer::receiveDatagrams(int fd, Clock::time_point now) {
  // UDP's 16-bit length field keeps a datagram below this size, so none is cut.
  std::vector<std::uint8_t> datagram(65536);
  while (true) {
    Datagram from;
    from.size = sizeof from.address;
    const ssize_t n =
        ::recvfrom(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from.address), &from.size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    from.peer = "udp " + numericName(reinterpret_cast<sockaddr*>(&from.address), from.size);
    const Bytes bytes(datagram.begin(), datagram.begin() + n);
    // The datagram is read even when it is dropped; left in the socket, it would make the next
    // poll return at once.
    if (datagramPeers_.size() >= kMaxDatagramPeers) {
      trace_(traceLine(
          "<=", bytes,
          "from " + from.peer + ", dropped: the line is " + std::to_string(kMaxDatagramPeers) + " requests behind"));
      continue;
    }
    trace_(traceLine("<=", bytes, "from " + from.peer));
    // Each datagram is a request of its own, answered to whoever sent it.
    const Origin origin = nextOrigin_++;
    datagramPeers_.emplace(origin, from);
    line_->send(origin, bytes, std::nullopt, now);
  }
}

NetServer::Connection* NetServer::find(Origin origin) {
  for (auto& connection : connections_) {
    if (connection->id == origin && !connection->closed) return connection.get();
  }
  return nullptr;
}

void NetServer::deliver(const LineOutcome& outcome) {
  const auto netDelay = std::chrono::milliseconds(options_.netDelayMs);
  // The entry goes even when the unit stayed silent. Otherwise unanswered requests would fill the
  // table up to its limit.
  if (const auto peer = datagramPeers_.find(outcome.origin); peer != datagramPeers_.end()) {
    if (!outcome.answer.empty()) datagramsOut_.push_back({outcome.answerEnd + netDelay, peer->second, outcome.answer});
    datagramPeers_.erase(peer);
    return;
  }
  Connection* connection = find(outcome.origin);
  if (connection == nullptr) return;  // gone meanwhile
  // In transparent mode silence on the line stays silence for the peer.
  if (!outcome.gateway) {
    if (!outcome.answer.empty()) queue(*connection, outcome.answerEnd + netDelay, outcome.answer, "");
    return;
  }
  const GatewayRequest& request = *outcome.gateway;
  if (request.unit == 0) return;  // a broadcast has no answer
  const auto wait = std::chrono::milliseconds(options_.gatewayWaitMs);
  // The wait runs from the moment the request was judged to the answer's first byte. With a wait
  // of 1000 ms, an answer starting after exactly 1000 ms still counts, and one after 1001 ms is
  // replaced by the exception.
  if (!outcome.answer.empty() && outcome.answerStart - outcome.judged <= wait) {
    // The unit's own answer without its address and CRC.
    const Bytes pdu(outcome.answer.begin() + 1, outcome.answer.end() - 2);
    queue(*connection, outcome.answerEnd + netDelay, mbapFrame(request.transaction, request.unit, pdu), "");
    return;
  }
  // An exception repeats the function code with its top bit set: 0x03 becomes 0x83.
  const Bytes failed{static_cast<std::uint8_t>(request.function | 0x80), kGatewayTargetFailed};
  // Due when the gateway's patience would run out, not earlier, although the outcome is already
  // known.
  queue(*connection, outcome.judged + wait + netDelay, mbapFrame(request.transaction, request.unit, failed),
        "unit " + std::to_string(request.unit) + " gave no answer within " + std::to_string(options_.gatewayWaitMs) +
            " ms, exception 0x0B");
}

// Appends an answer in the form the options ask for. writeDue() looks only at the front entry, so
// bytes leave in queue order even if a later entry is due sooner.
void NetServer::queue(Connection& connection, Clock::time_point due, Bytes bytes, const std::string& note) {
  const std::string to = "to " + connection.peer + (note.empty() ? "" : ", " + note);
  if (options_.flood) return;  // the peer gets garbage instead
  // An answer is kept whole or not at all. With 65530 bytes waiting, 6 more still fit and 7 do
  // not.
  if (connection.outBytes + bytes.size() > kMaxOutgoingPerPeer) {
    trace_(traceLine("->", bytes, to + ", not sent: " + std::to_string(connection.outBytes) + " bytes wait already"));
    return;
  }
  // Added once for the whole answer; writeDue() takes it off entry by entry, which adds up to the
  // same sum for split and trickled answers.
  connection.outBytes += bytes.size();
  if (options_.trickle) {
    trace_(traceLine("->", bytes, to + ", one byte a second"));
    // Byte i is due i seconds after the first, so 8 bytes take 7 seconds. The empty notes keep
    // writeDue() from tracing each byte, as the whole answer was traced above.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      connection.out.push_back({due + kTrickleGap * static_cast<long>(i), Bytes{bytes[i]}, ""});
    }
    return;
  }
  // Half is rounded down: 7 bytes leave as 3 and 4. A single byte cannot be split and goes out
  // whole.
  if (options_.split && bytes.size() > 1) {
    const auto half = bytes.begin() + static_cast<long>(bytes.size() / 2);
    connection.out.push_back({due, Bytes(bytes.begin(), half), to + ", first segment"});
    connection.out.push_back({due + kSplitGap, Bytes(half, bytes.end()), to + ", second segment"});
    return;
  }
  connection.out.push_back({due, std::move(bytes), to});
}

void NetServer::writeDue(Connection& connection, Clock::time_point now) {
  while (!connection.closed && !connection.blocked && !connection.out.empty() && connection.out.front().due <= now) {
    Outgoing& next = connection.out.front();
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE.
    const ssize_t n = ::send(connection.fd, next.bytes.data() + connection.written,
                             next.bytes.size() - connection.written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Makes serve() poll for writability and nextDue() pass over this connection, whose overdue
      // entry would otherwise end each poll at once.
      connection.blocked = true;
      return;
    }
    if (n < 0) {
      close(connection, systemError("lost"));
      return;
    }
    connection.written += static_cast<std::size_t>(n);
    // After a partial send, say 3 of 8 bytes, the next round goes on from byte 3.
    if (connection.written < next.bytes.size()) continue;
    if (!next.note.empty()) trace_(traceLine("->", next.bytes, next.note));
    // The size is read before pop_front(), which destroys the entry that next refers to.
    connection.outBytes -= next.bytes.size();
    connection.written = 0;
    connection.out.pop_front();
  }
}

// Sends until the socket takes no more; the next POLLOUT brings it back here. Each send starts at
// the top of the block, wherever the last one stopped, as garbage has no frames to keep intact.
void NetServer::flood(Connection& connection) {
  const Bytes& garbage = floodBytes();
  while (!connection.closed) {
    const ssize_t n = ::send(connection.fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) close(connection, systemError("lost"));
  }
}

void NetServer::sendDueDatagrams(Clock::time_point now) {
  while (!datagramsOut_.empty() && datagramsOut_.front().due <= now) {
    // Sent or not, the datagram is removed below: a failure is traced and there is no second try.
    const DatagramOut& next = datagramsOut_.front();
    if (::sendto(udp_, next.bytes.data(), next.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&next.to.address),
                 next.to.size) == static_cast<ssize_t>(next.bytes.size())) {
      trace_(traceLine("->", next.bytes, "to " + next.to.peer));
    } else {
      trace_(traceLine("->", next.bytes, systemError("to " + next.to.peer + ", not delivered")));
    }
    datagramsOut_.pop_front();
  }
}

// The earliest time at which a write could succeed. Looking at the front entries is enough,
// because nothing behind them can leave first.
std::optional<Clock::time_point> NetServer::nextDue() const {
  std::optional<Clock::time_point> next;
  for (const auto& connection : connections_) {
    if (!connection->blocked && !connection->out.empty()) next = earliest(next, connection->out.front().due);
  }
  if (!datagramsOut_.empty()) next = earliest(next, datagramsOut_.front().due);
  return next;
}

}  // namespace kqt::sim
