/*
 * Plays the far end of a network link with real loopback sockets, so that tests meet true
 * connections, datagrams and silence. The stream peer listens from construction, but accept must
 * succeed before send, receive or hangUp, which all use the connection it stores. The datagram
 * peer keeps the last sender instead, so receive must come before reply. Each single wait has a
 * time limit.
 */
#include "tests/link/netpeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <stdexcept>

namespace kqt::test {

TcpPeer::TcpPeer() {
  if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no loopback listener");
}

bool TcpPeer::accept() {
  if (!server_.hasPendingConnections() && !server_.waitForNewConnection(1000)) return false;
  // The server stays the socket's parent and deletes it, so the pointer must not outlive this
  // peer.
  connection_ = server_.nextPendingConnection();
  return connection_ != nullptr;
}

void TcpPeer::send(const Bytes& data) {
  connection_->write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size()));
  // write only queues the bytes; waiting pushes them out, until none are left or a wait fails.
  while (connection_->bytesToWrite() > 0 && connection_->waitForBytesWritten(1000)) {
  }
}

Bytes TcpPeer::receive(std::size_t count) {
  Bytes got;
  QElapsedTimer since;
  since.start();
  while (got.size() < count && since.elapsed() < 1000) {
    // Short waits let the loop check its one-second limit again.
    if (connection_->bytesAvailable() == 0) connection_->waitForReadyRead(50);
    // Asks only for what is missing: with 4 of 10 bytes in hand it reads at most 6, leaving later
    // bytes for the next call.
    const QByteArray piece = connection_->read(static_cast<qint64>(count - got.size()));
    got.insert(got.end(), piece.begin(), piece.end());
  }
  return got;
}

void TcpPeer::hangUp() {
  connection_->disconnectFromHost();
  if (connection_->state() != QAbstractSocket::UnconnectedState) connection_->waitForDisconnected(1000);
}

UdpPeer::UdpPeer() {
  if (!socket_.bind(QHostAddress::LocalHost, 0)) throw std::runtime_error("no loopback datagram socket");
}

Bytes UdpPeer::receive() {
  if (!socket_.hasPendingDatagrams() && !socket_.waitForReadyRead(1000)) return {};
  // The size is -1 when no datagram is pending; unclamped, it would become a huge length.
  Bytes datagram(static_cast<std::size_t>(std::max<qint64>(socket_.pendingDatagramSize(), 0)));
  const qint64 got = socket_.readDatagram(reinterpret_cast<char*>(datagram.data()),
                                          static_cast<qint64>(datagram.size()), &sender_, &senderPort_);
  datagram.resize(static_cast<std::size_t>(std::max<qint64>(got, 0)));
  return datagram;
}

void UdpPeer::reply(const Bytes& data) {
  socket_.writeDatagram(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size()), sender_,
                        senderPort_);
}

namespace {

// A free port of the socket's kind, bound and let go again.
template <typename Socket>
std::uint16_t unheldPort() {
  Socket probe;
  probe.bind(QHostAddress::LocalHost, 0);
  const std::uint16_t port = probe.localPort();
  probe.close();
  return port;
}

}  // namespace

// TCP and UDP ports are numbered separately, so each kind probes with its own socket.
std::uint16_t closedPort() { return unheldPort<QTcpSocket>(); }

std::uint16_t closedUdpPort() { return unheldPort<QUdpSocket>(); }

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

FullListener::FullListener() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 0) != 0) {
    throw std::runtime_error("no loopback listener");
  }
  // Binding to port 0 let the system choose, so the real port is read back for the fillers.
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Never accepted: the first fills the queue, the others wait for an answer that never comes.
  for (int& filler : fillers_) {
    filler = ::socket(AF_INET, SOCK_STREAM, 0);
    ::fcntl(filler, F_SETFL, O_NONBLOCK);
    sockaddr_in target = loopback(port_);
    // Non-blocking, so a connection left unanswered does not stall the constructor.
    static_cast<void>(::connect(filler, reinterpret_cast<sockaddr*>(&target), sizeof target));
  }
}

FullListener::~FullListener() {
  for (const int filler : fillers_) {
    if (filler >= 0) ::close(filler);
  }
  if (listener_ >= 0) ::close(listener_);
}

}  // namespace kqt::test
