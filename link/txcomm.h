#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "link/openfailure.h"
#include "link/seriallink.h"
#include "link/writewait.h"

namespace kqt {

// Fixed settings of the console's port. Windows applies every one of them as written but
// kOutputTimeout: on both systems a write waits at most its writeWaitBound. The other notes beside
// them are about Linux. Queue sizes and the per-byte device time-outs have no counterpart there:
// the tty driver sizes its own queues (a 4 KiB line-discipline buffer plus up to 64 KiB of flip
// buffers) and a non-blocking descriptor has no per-call time-out.
// Recorded only: the queue that ReadAvailable empties is Qt's read buffer, of kReadQueueBytes.
inline constexpr int kInputQueueSize = 2048;
// Recorded only: a write hands the kernel as much as it takes.
inline constexpr int kOutputQueueSize = 2048;
inline constexpr std::chrono::milliseconds kInputTimeout{5000};   // no effect: reads never wait
// Recorded only, on both systems: a write gives up far sooner (writeWaitBound), so a hung line
// never holds the window for seconds.
inline constexpr std::chrono::milliseconds kOutputTimeout{5000};
inline constexpr int kReadIntervalTimeout = 100;    // no effect: reads never wait
inline constexpr int kReadTimeoutMultiplier = 10;   // no effect: reads never wait
inline constexpr int kReadTimeoutConstant = 200;    // no effect: reads never wait
inline constexpr int kWriteTimeoutMultiplier = 10;  // recorded only: see writeWaitBound
inline constexpr int kWriteTimeoutConstant = 200;   // recorded only: see writeWaitBound
inline constexpr char kXonChar = 0x11;    // no effect: XON/XOFF is off
inline constexpr char kXoffChar = 0x13;   // no effect: XON/XOFF is off
inline constexpr char kEofChar = 0x00;    // no effect: no end-of-file processing
inline constexpr char kErrorChar = 0x00;  // no effect: bytes with errors are not replaced
inline constexpr char kEventChar = 0x0A;  // no effect: OnData fires on every arrival anyway
enum class TDeviceEvent { deChar, deFlag, deOutEmpty };
// No effect: no handler watches line events.
inline constexpr TDeviceEvent kMonitorEvents[] = {TDeviceEvent::deChar, TDeviceEvent::deFlag,
                                                  TDeviceEvent::deOutEmpty};
// No parity check, no replacement of bad bytes, NUL bytes kept: Qt leaves INPCK and PARMRK off.
inline constexpr bool kNoLineOptions = true;
// Notifications arrive on the thread that owns the port, the window's.
inline constexpr bool kSynchronize = true;

// The device a port name stands for. On Windows: "\\.\" followed by the name as typed. On Linux:
// an absolute path is taken as it is, COMn (n >= 1, any case) is /dev/ttyS(n-1) as Wine maps it,
// any other name lies under /dev ("ttyUSB0", "pts/3"). "" for an empty name.
[[nodiscard]] std::string devicePathForPort(const std::string& portName);

// "Unable to read from port. (errno 5: Input/output error)": the message, then errno and the
// system's text for it; on Windows "(Win32 error 5: Access is denied.)" with GetLastError's code.
[[nodiscard]] std::string systemErrorText(const std::string& message, int errorNumber);

}  // namespace kqt

#if defined(_WIN32)
#include "link/txcomm_win32.h"
#else

#include <QObject>
#include <QSerialPort>

#include <optional>

namespace kqt {

// The most one ReadAvailable returns. Qt's read buffer stops pulling from the kernel once it
// holds this much; the rest waits there, in order, for a later read (a pseudo-terminal holds its
// writer back). A receive tick, two reads, thus logs at most 512 KiB, and a unit that babbles
// megabytes a second cannot hold the window. No line fills it between two ticks: at 921600 bit/s
// a tick's 200 ms bring 18 KiB, and 256 KiB take 2.8 s.
inline constexpr int kReadQueueBytes = 256 * 1024;

// The console's serial component: the five operations over QSerialPort, polled rather than
// event-driven. No flow control, DTR and RTS held off, binary transfer.
// A device that vanishes while open (hang-up, adapter pulled) is let go at once, so nothing
// spins; IsOpen() stays true until the next read or write has reported the failure, once.
// A line that stops taking bytes is given up the same way by the write that times out on it.
// While open, the device itself is locked (flock), so a second opener fails under any of its
// names, also as root.
class TXComm : public QObject, public SerialLink {
  Q_OBJECT

 public:
  explicit TXComm(QObject* parent = nullptr);
  ~TXComm() override;

  TXComm(const TXComm&) = delete;
  TXComm& operator=(const TXComm&) = delete;

  [[nodiscard]] PortSettings& Settings() override { return settings_; }
  [[nodiscard]] bool IsOpen() const override { return open_; }
  // Throws EOpenError, which says why, when the device does not open.
  void OpenPort() override;
  void ClosePort() override;
  bool WriteBytes(const Bytes& data) override;
  Bytes ReadAvailable() override;

 signals:
  // Bytes arrived; `count` is how many are queued now. They stay queued until ReadAvailable.
  void OnData(int count);

 private:
  void onPortError(QSerialPort::SerialPortError error);
  void onReadyRead();
  // Throws `message` with the recorded system error and leaves the port closed.
  [[noreturn]] void raiseLostDevice(const char* message);
  void releaseDevice();
  // Throws "Write timed out." with the unsent bytes dropped and the port let go.
  [[noreturn]] void giveUpStalledLine();

  QSerialPort port_;
  PortSettings settings_;
  bool open_ = false;
  bool opening_ = false;
  int openErrno_ = 0;  // the system's error as Qt reported a failure while opening
  int busyDepth_ = 0;  // > 0 while one of our calls is inside QSerialPort
  qint64 readBufferBound_ = kReadQueueBytes;  // 0, no bound, while a write waits
  // The errno of a failure that lost the device while open; reported by the next read or write.
  std::optional<int> lostError_;
};

}  // namespace kqt

#endif
