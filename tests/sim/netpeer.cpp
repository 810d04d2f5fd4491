/*
 * Connects an IPv4 loopback socket, TCP or UDP, to a port and reads from it against a deadline.
 * Each reading call fixes its deadline once and hands poll what remains of it, so data that
 * trickles in cannot stretch the wait.
 */
#include "tests/sim/netpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace kqt::test {
using Clock = std::chrono::steady_clock;

NetPeer::NetPeer(Kind kind, std::uint16_t port) : kind_(kind) {
  fd_ = ::socket(AF_INET, kind == Kind::Stream ? SOCK_STREAM : SOCK_DGRAM, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect does not throw: fd_ goes back to -1, which isOpen reports and the destructor
  // skips. For a datagram socket connect only fixes the peer, so it can succeed with nobody
  // listening.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

NetPeer::~NetPeer() {
  if (fd_ >= 0) ::close(fd_);
}

void NetPeer::send(const Bytes& bytes) const {
  // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would end
  // the test process.
  if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    throw std::system_error(errno, std::generic_category(), "send to the simulator");
  }
}

std::vector<Piece> NetPeer::receivePieces(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  std::vector<Piece> pieces;
  std::size_t got = 0;
  while (got < count) {
    pollfd fd{fd_, POLLIN, 0};
    if (::poll(&fd, 1, remainingMs(deadline)) <= 0) break;
    std::array<std::uint8_t, 65536> chunk{};
    // With 53 bytes wanted and 50 read, a stream is asked for 3, and later bytes stay queued for
    // the next call. A datagram gets the whole buffer, because recv discards what does not fit.
    const std::size_t room = kind_ == Kind::Stream ? std::min(chunk.size(), count - got) : chunk.size();
    const ssize_t n = ::recv(fd_, chunk.data(), room, 0);
    if (n <= 0) break;
    pieces.push_back({Clock::now(), Bytes(chunk.begin(), chunk.begin() + n)});
    got += static_cast<std::size_t>(n);
  }
  return pieces;
}

Bytes NetPeer::receive(std::size_t count, std::chrono::milliseconds timeout) const {
  return joined(receivePieces(count, timeout));
}

bool NetPeer::closedByPeer(std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    pollfd fd{fd_, POLLIN, 0};
    if (::poll(&fd, 1, remainingMs(deadline)) <= 0) return false;
    std::array<std::uint8_t, 4096> chunk{};
    const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0) return false;
  }
}

std::uint16_t portOf(const std::string& endpointLine) {
  const auto colon = endpointLine.rfind(':');
  if (colon == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::stoul(endpointLine.substr(colon + 1)));
}

Bytes joined(const std::vector<Piece>& pieces) {
  Bytes all;
  for (const Piece& piece : pieces) all.insert(all.end(), piece.bytes.begin(), piece.bytes.end());
  return all;
}

}  // namespace kqt::test
