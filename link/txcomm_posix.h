#pragma once

// The serial component on Linux: Qt Serial Port, with POSIX calls for what Qt leaves out (the
// device lock, a hung-up line). link/txcomm.h names it TXComm there.

#include <QObject>
#include <QSerialPort>

#include <optional>
#include <utility>

#include "link/portsettings.h"
#include "link/seriallink.h"

namespace kqt {

// The most one ReadAvailable returns. Qt's read buffer stops pulling from the kernel once it
// holds this much; the rest waits there, in order, for a later read (a pseudo-terminal holds its
// writer back). A receive tick, two reads, thus logs at most 512 KiB, and a unit that babbles
// megabytes a second cannot hold the window. No line fills it between two ticks: at 921600 bit/s
// a tick's 200 ms bring 18 KiB, and 256 KiB take 2.8 s.
inline constexpr int kReadQueueBytes = 256 * 1024;

// The console's serial component: the five operations over QSerialPort, polled rather than
// event-driven. No flow control, DTR and RTS held off, binary transfer.
// The data notice tells of the first bytes to arrive after each write or read, the start of an
// answer; later pieces wake nobody and wait in the kernel's queue for the next read.
// A device that vanishes while open (hang-up, adapter pulled) is let go at once, so nothing
// spins; IsOpen() stays true until the next read or write has reported the failure, once.
// A line that stops taking bytes is given up the same way by the write that times out on it.
// While open, the device itself is locked (flock), so a second opener fails under any of its
// names, also as root.
class PosixTXComm : public QObject, public SerialPortLink {
  Q_OBJECT

 public:
  explicit PosixTXComm(QObject* parent = nullptr);
  ~PosixTXComm() override;

  PosixTXComm(const PosixTXComm&) = delete;
  PosixTXComm& operator=(const PosixTXComm&) = delete;

  [[nodiscard]] PortSettings& Settings() override { return settings_; }
  [[nodiscard]] bool IsOpen() const override { return open_; }
  // Throws EOpenError, which says why, when the device does not open.
  void OpenPort() override;
  void ClosePort() override;
  void WriteBytes(const Bytes& data) override;
  Bytes ReadAvailable() override;
  void setOnData(DataNotice notice) override { onData_ = std::move(notice); }

 private:
  void onPortError(QSerialPort::SerialPortError error);
  void onReadyRead();
  // Whether Qt's read notifier wakes the window's thread when bytes arrive.
  void setArrivalNotices(bool on);
  // Throws `message` with the recorded system error and leaves the port closed.
  [[noreturn]] void raiseLostDevice(const char* message);
  void releaseDevice();
  // Throws "Write timed out." with the unsent bytes dropped and the port let go.
  [[noreturn]] void giveUpStalledLine();

  QSerialPort port_;
  PortSettings settings_;
  bool open_ = false;
  bool opening_ = false;
  int openErrno_ = 0;                         // the system's error as Qt reported a failure while opening
  int busyDepth_ = 0;                         // > 0 while one of our calls is inside QSerialPort
  qint64 readBufferBound_ = kReadQueueBytes;  // 0, no bound, while a write waits
  // The errno of a failure that lost the device while open; reported by the next read or write.
  std::optional<int> lostError_;
  DataNotice onData_;
};

}  // namespace kqt
