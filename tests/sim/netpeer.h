#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/bytes.h"
#include "tests/sim/simprocess.h"

namespace kqt::test {

// What arrived in one read, and when.
struct Piece {
  std::chrono::steady_clock::time_point at;
  Bytes bytes;
};

// A console's end of a network link to the simulator, over loopback: a TCP connection or a UDP
// socket aimed at the simulator's port.
class NetPeer {
 public:
  enum class Kind { Stream, Datagram };
  NetPeer(Kind kind, std::uint16_t port);
  ~NetPeer();
  NetPeer(const NetPeer&) = delete;
  NetPeer& operator=(const NetPeer&) = delete;

  [[nodiscard]] bool isOpen() const noexcept { return fd_ >= 0; }
  void send(const Bytes& bytes) const;
  // Reads until `count` bytes have come or `timeout` has passed, no more than `count` from a
  // stream (a datagram whole); each read is a piece of its own.
  [[nodiscard]] std::vector<Piece> receivePieces(std::size_t count, std::chrono::milliseconds timeout = kWait) const;
  [[nodiscard]] Bytes receive(std::size_t count, std::chrono::milliseconds timeout = kWait) const;
  // True once the simulator has closed the connection (within `timeout`); bytes before the end
  // are read and left.
  [[nodiscard]] bool closedByPeer(std::chrono::milliseconds timeout = kWait) const;

 private:
  Kind kind_;
  int fd_ = -1;
};

// The port in the line the simulator printed for a mode, "tcp://127.0.0.1:40123"; 0 if none.
[[nodiscard]] std::uint16_t portOf(const std::string& endpointLine);

// All pieces joined.
[[nodiscard]] Bytes joined(const std::vector<Piece>& pieces);

}  // namespace kqt::test
