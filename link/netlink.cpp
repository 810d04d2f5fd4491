#include "link/netlink.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>

#include "link/txcomm.h"
#include "link/writewait.h"

#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#elif defined(_WIN32)
#include <winsock2.h>
// winsock2.h first: mstcpip.h builds on it.
#include <mstcpip.h>
#endif

namespace kqt {
namespace {

// A datagram queue that has reached the read bound takes no more: the rest waits in the system.
constexpr std::size_t kReadQueueLimit = static_cast<std::size_t>(kNetReadQueueBytes);
#if !defined(_WIN32)
static_assert(kNetReadQueueBytes == kReadQueueBytes, "a network link holds what a serial port holds");
#endif

// The silence a serial line keeps between two frames: 3.5 characters.
std::chrono::microseconds frameGap(const PortSettings& settings) noexcept {
  const double bits = 3.5 * bitsPerCharacter(settings.DataControl);
  const double rate = std::max<std::uint32_t>(settings.BaudValue(), 1);
  return std::chrono::microseconds(static_cast<long long>(bits * 1e6 / rate + 0.999));
}

#if defined(__linux__)
void setKeepAlive(qintptr descriptor) noexcept {
  const int fd = static_cast<int>(descriptor);
  const int idle = kKeepAliveIdleSeconds;
  const int interval = kKeepAliveIntervalSeconds;
  const int probes = kKeepAliveProbes;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}
#elif defined(_WIN32)
// Windows' own first probe comes after two hours of silence. Its probe count is fixed; the interval
// is set so that a dead peer is found after as long as on Linux.
void setKeepAlive(qintptr descriptor) noexcept {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(kKeepAliveIdleSeconds) * 1000;
  values.keepaliveinterval = static_cast<ULONG>(kKeepAliveIntervalSeconds * kKeepAliveProbes) * 1000 /
                             static_cast<ULONG>(kWindowsKeepAliveProbes);
  DWORD returned = 0;
  ::WSAIoctl(static_cast<SOCKET>(descriptor), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
             nullptr, nullptr);
}
#else
void setKeepAlive(qintptr) noexcept {}  // the system's own probe times; Qt sets no others
#endif

}  // namespace

OpenFailure classifyConnectFailure(QAbstractSocket::SocketError error) noexcept {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return OpenFailure::ConnectionRefused;
    case QAbstractSocket::SocketTimeoutError: return OpenFailure::ConnectTimeout;
    case QAbstractSocket::HostNotFoundError: return OpenFailure::HostNotFound;
    case QAbstractSocket::NetworkError: return OpenFailure::NetworkUnreachable;
    default: return OpenFailure::Other;
  }
}

NetLink::NetLink(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

NetLink::~NetLink() {
  if (open_ || connecting_) release();
}

QAbstractSocket* NetLink::socket() const {
  if (tcp_) return tcp_.get();
  return udp_.get();
}

qintptr NetLink::socketDescriptor() const {
  const QAbstractSocket* s = socket();
  return s != nullptr && open_ ? s->socketDescriptor() : -1;
}

std::size_t NetLink::queuedBytes() const {
  if (tcp_) return static_cast<std::size_t>(tcp_->bytesAvailable());
  return udpQueue_.size();
}

void NetLink::OpenPort() {
  if (open_) {
    throw EDeviceError("Device already opened.");
  }
  const std::string& name = settings_.DeviceName;
  const auto address = parseNetAddress(name);
  if (!address) {
    throw EOpenError("Unable to open port. (" + name + ": not a network address: tcp://HOST:PORT, udp://HOST:PORT or " +
                         "mbtcp://HOST[:PORT])",
                     OpenFailure::Other, name);
  }
  address_ = *address;
  release();
  if (address_.kind == NetKind::Udp) {
    udp_ = std::make_unique<QUdpSocket>();
  } else {
    tcp_ = std::make_unique<QTcpSocket>();
    // Qt stops pulling from the system once this much waits: TCP then holds the peer back.
    tcp_->setReadBufferSize(kNetReadQueueBytes);
  }
  QAbstractSocket& s = *socket();
  connect(&s, &QAbstractSocket::errorOccurred, this, &NetLink::onSocketError);
  connect(&s, &QIODevice::readyRead, this, &NetLink::onReadyRead);

  // A local loop waits for the connection: the window paints, timers run, user input waits.
  QEventLoop wait;
  QTimer deadline;
  deadline.setSingleShot(true);
  bool timedOut = false;
  connect(&deadline, &QTimer::timeout, &wait, [&] {
    timedOut = true;
    wait.quit();
  });
  connect(&s, &QAbstractSocket::connected, &wait, &QEventLoop::quit);
  connect(&s, &QAbstractSocket::errorOccurred, &wait, &QEventLoop::quit);
  connecting_ = true;
  s.connectToHost(QString::fromStdString(address_.host), address_.port);
  if (s.state() != QAbstractSocket::ConnectedState && s.state() != QAbstractSocket::UnconnectedState) {
    deadline.start(static_cast<int>(connectWait_.count()));
    wait.exec(QEventLoop::ExcludeUserInputEvents);
  }
  connecting_ = false;
  if (s.state() != QAbstractSocket::ConnectedState) {
    const QAbstractSocket::SocketError error = timedOut ? QAbstractSocket::SocketTimeoutError : s.error();
    const std::string reason =
        timedOut ? "no answer to the connection within " + std::to_string(connectWait_.count()) + " ms"
                 : s.errorString().toStdString();
    release();  // the socket goes with it
    throw EOpenError("Unable to open port. (" + name + ": " + reason + ")", classifyConnectFailure(error), name,
                     static_cast<int>(error));
  }
  if (tcp_) {
    tcp_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    tcp_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    setKeepAlive(tcp_->socketDescriptor());
  }
  udpQueue_.clear();
  lost_.reset();
  lineFreeAt_ = std::chrono::microseconds{0};
  mbap_ = MbapEnvelope();
  open_ = true;
}

void NetLink::ClosePort() {
  if (!open_) {
    throw EDeviceError(kDeviceNotOpened);
  }
  release();
  open_ = false;
}

void NetLink::release() {
  QAbstractSocket* s = socket();
  if (s != nullptr) {
    QObject::disconnect(s, nullptr, this, nullptr);
    s->abort();
  }
  // Never called from a socket's own signal (its handlers only take note), so it goes at once.
  tcp_.reset();
  udp_.reset();
  udpQueue_.clear();
  lost_.reset();
}

void NetLink::onSocketError(QAbstractSocket::SocketError error) {
  if (!open_ || lost_) return;
  QAbstractSocket* s = socket();
  if (s == nullptr) return;
  switch (error) {
    case QAbstractSocket::SocketTimeoutError: return;  // the zero waits of a pull
    case QAbstractSocket::DatagramTooLargeError: return;
    case QAbstractSocket::ConnectionRefusedError:
      // A datagram to a port nobody listens at comes back refused: the unit is silent, no more.
      if (udp_) return;
      break;
    default: break;
  }
  lost_ = s->errorString().toStdString();
}

void NetLink::onReadyRead() {
  if (!open_ || !onData_) return;
  const QAbstractSocket* s = socket();
  onData_(static_cast<int>(s->bytesAvailable()));
}

void NetLink::pull() {
  if (tcp_) {
    // A zero wait takes in what the system holds, up to the read buffer's bound, without waiting;
    // a peer that closed is seen here.
    if (tcp_->state() == QAbstractSocket::ConnectedState) tcp_->waitForReadyRead(0);
    if (!lost_ && tcp_->state() != QAbstractSocket::ConnectedState) {
      lost_ = tcp_->errorString().toStdString();
    }
    return;
  }
  while (udp_->hasPendingDatagrams()) {
    const qint64 size = udp_->pendingDatagramSize();
    if (size < 0 || udpQueue_.size() + static_cast<std::size_t>(size) > kReadQueueLimit) break;
    Bytes datagram(static_cast<std::size_t>(size));
    const qint64 got = udp_->readDatagram(reinterpret_cast<char*>(datagram.data()), size);
    if (got < 0) break;
    udpQueue_.insert(udpQueue_.end(), datagram.begin(), datagram.begin() + got);
  }
}

Bytes NetLink::ReadAvailable() {
  if (!open_) {
    throw EDeviceError(kDeviceNotOpened);
  }
  if (!lost_) pull();
  Bytes data;
  if (tcp_) {
    const QByteArray received = tcp_->read(std::min<qint64>(tcp_->bytesAvailable(), kNetReadQueueBytes));
    const auto* first = reinterpret_cast<const std::uint8_t*>(received.constData());
    data.assign(first, first + received.size());
  } else {
    const std::size_t take = std::min(udpQueue_.size(), kReadQueueLimit);
    data.assign(udpQueue_.begin(), udpQueue_.begin() + static_cast<std::ptrdiff_t>(take));
    udpQueue_.erase(udpQueue_.begin(), udpQueue_.begin() + static_cast<std::ptrdiff_t>(take));
  }
  // What came before the connection was lost is handed out first; the next read reports it.
  if (lost_ && data.empty()) raiseLost(kUnableToRead);
  return data;
}

void NetLink::waitForLine() {
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(clock_.monotonicNow());
  if (lineFreeAt_ > now) {
    clock_.sleep(std::chrono::ceil<std::chrono::milliseconds>(lineFreeAt_ - now));
  }
}

void NetLink::WriteBytes(const Bytes& data) {
  if (!open_) {
    throw EDeviceError(kDeviceNotOpened);
  }
  if (lost_) raiseLost(kUnableToWrite);
  if (data.empty()) return;
  if (address_.kind == NetKind::MbTcp) {
    writeToGateway(data);
    return;
  }
  // A server puts the bytes on its line as they come: two frames written closer than the first
  // one's time on the line and 3.5 characters would reach the unit as one.
  waitForLine();
  if (udp_) {
    if (udp_->write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size())) < 0 &&
        udp_->error() != QAbstractSocket::ConnectionRefusedError) {
      lost_ = udp_->errorString().toStdString();
      raiseLost(kUnableToWrite);
    }
  } else {
    writeStream(data);
  }
  lineFreeAt_ = std::chrono::duration_cast<std::chrono::microseconds>(clock_.monotonicNow()) +
                frameLineTime(data.size(), settings_) + frameGap(settings_);
}

void NetLink::writeStream(const Bytes& data) {
  const auto bound = writeWaitBound(data.size(), settings_);
  tcp_->write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size()));
  QElapsedTimer sinceCall;
  sinceCall.start();
  while (!lost_ && tcp_->bytesToWrite() > 0) {
    const qint64 left = bound.count() - sinceCall.elapsed();
    if (left <= 0) {
      // The peer takes nothing: like a stalled line, the frame is dropped and the link let go.
      release();
      open_ = false;
      throw EDeviceError(kWriteTimedOut);
    }
    tcp_->waitForBytesWritten(static_cast<int>(left));
    if (!lost_ && tcp_->state() != QAbstractSocket::ConnectedState) lost_ = tcp_->errorString().toStdString();
  }
  if (lost_) raiseLost(kUnableToWrite);
}

void NetLink::writeToGateway(const Bytes& frame) {
  const Opened opened = RtuEnvelope::Open(frame.data(), frame.size(), frame.empty() ? 0 : frame[0]);
  if (!opened.whole()) return;  // no Modbus frame: a gateway has nothing to carry it in
  writeStream(mbap_.wrap(opened.unit, Bytes(opened.pdu, opened.pdu + opened.pduSize)));
}

void NetLink::raiseLost(const char* message) {
  const std::string reason = lost_.value_or("The remote host closed the connection");
  release();
  open_ = false;
  throw EDeviceError(std::string(message) + " (" + reason + ")");
}

}  // namespace kqt
