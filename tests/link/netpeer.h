#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <memory>
#include <string>

#include "protocol/bytes.h"

namespace kqt::test {

// The far end of a network link on loopback: a serial device server as the tests play it.
// Every wait is on real loopback I/O and ends as soon as the bytes are there.
class TcpPeer {
 public:
  TcpPeer();
  [[nodiscard]] std::uint16_t port() const { return server_.serverPort(); }
  [[nodiscard]] std::string name() const { return "tcp://127.0.0.1:" + std::to_string(port()); }
  // The connection the link made; false when none came.
  [[nodiscard]] bool accept();
  // Sends and waits until the system has taken the bytes.
  void send(const Bytes& data);
  // The next `count` bytes the link wrote, or fewer when they do not come within a second.
  [[nodiscard]] Bytes receive(std::size_t count);
  // Closes the connection as a server that restarts does.
  void hangUp();
  [[nodiscard]] QTcpSocket* connection() { return connection_; }

 private:
  QTcpServer server_;
  QTcpSocket* connection_ = nullptr;
};

class UdpPeer {
 public:
  UdpPeer();
  [[nodiscard]] std::uint16_t port() const { return socket_.localPort(); }
  [[nodiscard]] std::string name() const { return "udp://127.0.0.1:" + std::to_string(port()); }
  // The next datagram, empty when none comes within a second; its sender is answered by `reply`.
  [[nodiscard]] Bytes receive();
  void reply(const Bytes& data);

 private:
  QUdpSocket socket_;
  QHostAddress sender_;
  quint16 senderPort_ = 0;
};

// A port on loopback where nothing listens.
[[nodiscard]] std::uint16_t closedPort();
// The same for datagrams.
[[nodiscard]] std::uint16_t closedUdpPort();

// A listener whose queue of connections is full: one more connection is never answered.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int fillers_[4] = {-1, -1, -1, -1};
  std::uint16_t port_ = 0;
};

}  // namespace kqt::test
