#pragma once

// The console's link to a unit behind a serial device server or a gateway: the link's five
// operations over Qt Network, on the window's thread, as the serial component gives them over a
// serial port.

#include <QAbstractSocket>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "link/netaddress.h"
#include "link/openfailure.h"
#include "link/portsettings.h"
#include "link/seriallink.h"
#include "link/traffic.h"
#include "protocol/envelope.h"

class QTcpSocket;
class QUdpSocket;

namespace kqt {

// The most the link's queue holds and one ReadAvailable returns: the serial component's read
// bound on Linux, far above what any answer brings.
inline constexpr int kNetReadQueueBytes = 256 * 1024;

// The longest wait of OpenPort for the connection.
inline constexpr std::chrono::milliseconds kConnectWait{3000};

// TCP keep-alive as the link sets it (Linux, Windows): the first probe after 20 s of silence,
// then every 10 s, and after 3 unanswered probes the connection is lost: a dead peer is found
// within a minute even while the console only listens.
inline constexpr int kKeepAliveIdleSeconds = 20;
inline constexpr int kKeepAliveIntervalSeconds = 10;
inline constexpr int kKeepAliveProbes = 3;
// Windows sends a fixed number of probes (since Vista): there the link spreads the same 30 s
// over them, a probe every 3 s.
inline constexpr int kWindowsKeepAliveProbes = 10;

// Sorts the socket error of a failed connection into the reasons the operator reads.
[[nodiscard]] OpenFailure classifyConnectFailure(QAbstractSocket::SocketError error) noexcept;

// The network link. The line settings are not applied (they belong to the line behind the
// server); the baud rate and format only time the pause between frames written to a server.
// Through a Modbus TCP gateway each RTU frame written goes out as its PDU in the MBAP envelope
// (unit id = its address byte); a frame that is no RTU frame (the working-mode frame) is not
// sent. What is read is what came, MBAP headers included.
// Arrivals are pulled in by each read, so a caller that never runs the event loop between polls
// (the command-line console) reads all the same. The queue holds at most kReadQueueBytes: beyond
// it TCP holds the peer back and UDP leaves datagrams to the system, which drops what it cannot
// hold. A connection lost while open is reported once by the next read or write, as a lost
// serial device is, with IsOpen() false after it.
class NetLink : public QObject, public SerialPortLink {
  Q_OBJECT

 public:
  // `clock` times the pause between frames; it must outlive the link.
  explicit NetLink(Clock& clock, QObject* parent = nullptr);
  ~NetLink() override;

  NetLink(const NetLink&) = delete;
  NetLink& operator=(const NetLink&) = delete;

  [[nodiscard]] PortSettings& Settings() override { return settings_; }
  [[nodiscard]] bool IsOpen() const override { return open_; }
  // Connects to Settings().DeviceName within the connect wait, the window painting meanwhile
  // (user input waits). Throws EOpenError, which says why, when it does not connect.
  void OpenPort() override;
  void ClosePort() override;
  void WriteBytes(const Bytes& data) override;
  Bytes ReadAvailable() override;
  void setOnData(DataNotice notice) override { onData_ = std::move(notice); }
  [[nodiscard]] AnswerFraming Framing() const override {
    return address_.kind == NetKind::MbTcp ? AnswerFraming::Mbap : AnswerFraming::Rtu;
  }
  [[nodiscard]] std::uint16_t LastTransaction() const override { return mbap_.lastTransaction(); }

  void setConnectWait(std::chrono::milliseconds wait) noexcept { connectWait_ = wait; }
  // The kind of the link open now, or last opened.
  [[nodiscard]] NetKind kind() const noexcept { return address_.kind; }
  // The bytes taken from the system and not yet read.
  [[nodiscard]] std::size_t queuedBytes() const;
  // The connected socket's descriptor, -1 while closed.
  [[nodiscard]] qintptr socketDescriptor() const;

 private:
  void onSocketError(QAbstractSocket::SocketError error);
  void onReadyRead();
  [[noreturn]] void raiseLost(const char* message);
  void release();
  [[nodiscard]] QAbstractSocket* socket() const;
  void pull();
  void waitForLine();
  // Hands the bytes to TCP within the write's bound.
  void writeStream(const Bytes& data);
  // Modbus TCP: the RTU frame's PDU in the MBAP envelope; any other frame is not sent.
  void writeToGateway(const Bytes& frame);

  Clock& clock_;
  PortSettings settings_;
  NetAddress address_;
  std::unique_ptr<QTcpSocket> tcp_;
  std::unique_ptr<QUdpSocket> udp_;
  bool open_ = false;
  bool connecting_ = false;
  std::chrono::milliseconds connectWait_ = kConnectWait;
  // Modbus TCP: the RTU frames written go out in it, each with the next transaction id.
  MbapEnvelope mbap_;
  Bytes udpQueue_;  // datagrams taken from the system, in order, for the next read
  // Why the connection was lost while open; reported by the next read or write.
  std::optional<std::string> lost_;
  // When the server's line is free for the next frame: the last frame's time on it and 3.5
  // characters of silence after the write that handed it over.
  std::chrono::microseconds lineFreeAt_{0};
  DataNotice onData_;
};

}  // namespace kqt
