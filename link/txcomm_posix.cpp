#include "link/txcomm.h"

#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace kqt {
namespace {

// Each pull takes up to 32 KiB from the kernel, and the pulls stop once Qt's read buffer holds
// kReadQueueBytes; the cap keeps a poll from turning over without end.
constexpr int kMaxPullsPerRead = 64;

// What termios cannot express: 4 data bits, and 1.5 stop bits, which Qt would quietly set as one.
// The opening fails rather than run the line in a format other than the one asked for.
void refuseUnsupportedFormat(const TDataControl& format, const std::string& path) {
  const char* what = format.DataBits == TDataBits::db4     ? "4 data bits are not supported"
                     : format.StopBits == TStopBits::sb1p5 ? "1.5 stop bits are not supported"
                                                           : nullptr;
  if (what != nullptr) {
    throw EOpenError("Unable to open port. (" + path + ": " + what + ")", OpenFailure::UnsupportedFormat, path);
  }
}

QSerialPort::DataBits toQt(TDataBits bits) noexcept {
  switch (bits) {
    case TDataBits::db5: return QSerialPort::Data5;
    case TDataBits::db6: return QSerialPort::Data6;
    case TDataBits::db7: return QSerialPort::Data7;
    case TDataBits::db4:  // refused before
    case TDataBits::db8: return QSerialPort::Data8;
  }
  return QSerialPort::Data8;
}

QSerialPort::Parity toQt(TParity parity) noexcept {
  switch (parity) {
    case TParity::paNone: return QSerialPort::NoParity;
    case TParity::paOdd: return QSerialPort::OddParity;
    case TParity::paEven: return QSerialPort::EvenParity;
    case TParity::paMark: return QSerialPort::MarkParity;
    case TParity::paSpace: return QSerialPort::SpaceParity;
  }
  return QSerialPort::NoParity;
}

QSerialPort::StopBits toQt(TStopBits stopBits) noexcept {
  switch (stopBits) {
    case TStopBits::sb1: return QSerialPort::OneStop;
    case TStopBits::sb1p5: return QSerialPort::OneAndHalfStop;
    case TStopBits::sb2: return QSerialPort::TwoStop;
  }
  return QSerialPort::OneStop;
}

// Qt's own words for a port that another program holds.
constexpr const char* kDeviceBusyReason = "Permission error while locking the device";

// False when another descriptor holds the device. A system without such locks (ENOLCK, EINVAL)
// is no reason to refuse the port: the lock file and the exclusive flag still stand.
bool lockDevice(int fd) noexcept {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    return errno != EWOULDBLOCK;
  }
}

bool isTransientErrno(int error) noexcept {
  return error == 0 || error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// A tty whose other side vanished (hang-up, adapter pulled) polls as hung up or in error.
bool deviceHungUp(int fd) noexcept {
  if (fd < 0) return true;
  pollfd probe{fd, POLLIN | POLLOUT, 0};
  if (::poll(&probe, 1, 0) != 1) return false;
  return (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Qt names the lock file of a device after it: "LCK..", then the path without "/dev/" and with
// each '/' as '_'. The file system refuses a name longer than NAME_MAX bytes.
bool lockFileNameTooLong(const std::string& devicePath) noexcept {
  constexpr std::size_t kPrefix = 5;  // "LCK.."
  const std::size_t name = devicePath.rfind("/dev/", 0) == 0 ? devicePath.size() - 5 : devicePath.size();
  return kPrefix + name > NAME_MAX;
}

// The device a path leads to, links resolved; "" when it leads nowhere.
std::string resolvedPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string device(resolved);
  ::free(resolved);
  return device;
}

class BusyScope {
 public:
  explicit BusyScope(int& depth) noexcept : depth_(depth) { ++depth_; }
  ~BusyScope() { --depth_; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  int& depth_;
};

// Lifts the bound of Qt's read buffer for the scope, and gives it back as the scope ends.
class UnboundedReads {
 public:
  UnboundedReads(QSerialPort& port, qint64& bound) : port_(port), bound_(bound) {
    bound_ = 0;
    port_.setReadBufferSize(bound_);
  }
  ~UnboundedReads() {
    bound_ = kReadQueueBytes;
    port_.setReadBufferSize(bound_);
  }
  UnboundedReads(const UnboundedReads&) = delete;
  UnboundedReads& operator=(const UnboundedReads&) = delete;

 private:
  QSerialPort& port_;
  qint64& bound_;
};

}  // namespace

std::string devicePathForPort(const std::string& portName) {
  if (portName.empty()) return {};
  if (portName.front() == '/') return portName;
  const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  std::string prefix = portName.substr(0, 3);
  for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string number = portName.size() > 3 ? portName.substr(3) : std::string();
  // Windows port names ignore case; "COM01" or "COM0" name no port there.
  const bool comName = prefix == "COM" && !number.empty() && number.size() <= 9 && number[0] != '0' &&
                       std::all_of(number.begin(), number.end(), isDigit);
  if (comName) {
    return "/dev/ttyS" + std::to_string(std::stol(number) - 1);
  }
  return "/dev/" + portName;
}

std::string systemErrorText(const std::string& message, int errorNumber) {
  return message + " (errno " + std::to_string(errorNumber) + ": " + std::strerror(errorNumber) + ")";
}

PosixTXComm::PosixTXComm(QObject* parent) : QObject(parent) {
  // The notifier keeps pulling from the kernel between polls, so a full tty queue never drops
  // bytes at a line's rate; they wait in this buffer until ReadAvailable takes them. Under a
  // flood the buffer fills and the rest stays in the kernel for the next read.
  port_.setReadBufferSize(readBufferBound_);
  connect(&port_, &QSerialPort::errorOccurred, this, &PosixTXComm::onPortError);
  connect(&port_, &QSerialPort::readyRead, this, &PosixTXComm::onReadyRead);
}

PosixTXComm::~PosixTXComm() {
  QObject::disconnect(&port_, nullptr, this, nullptr);
  if (open_) releaseDevice();
}

void PosixTXComm::OpenPort() {
  if (open_) {
    throw EDeviceError("Device already opened.");
  }
  const std::string path = devicePathForPort(settings_.DeviceName);
  if (path.empty()) {
    throw EDeviceError("Unable to open port. (no port name)");
  }
  refuseUnsupportedFormat(settings_.DataControl, path);
  std::string device = path;
  if (lockFileNameTooLong(device)) {
    // A long path (a link deep in a directory tree) is locked and opened by the device's own name.
    device = resolvedPath(path);
    if (device.empty()) {
      const int error = errno;
      throw EDeviceError("Unable to open port. (" + path + ": " + std::strerror(error) + ")", error);
    }
    if (lockFileNameTooLong(device)) {
      throw EDeviceError("Unable to open port. (" + path + ": the name is too long for the port's lock file, " +
                         std::to_string(NAME_MAX) + " bytes at most)");
    }
  }
  port_.setPortName(QString::fromStdString(device));
  port_.setBaudRate(static_cast<qint32>(settings_.BaudValue()));
  port_.setDataBits(toQt(settings_.DataControl.DataBits));
  port_.setParity(toQt(settings_.DataControl.Parity));
  port_.setStopBits(toQt(settings_.DataControl.StopBits));
  port_.setFlowControl(QSerialPort::NoFlowControl);

  opening_ = true;
  openErrno_ = 0;
  // Qt locks the device (a lock file, and TIOCEXCL for other users), then applies the line
  // settings; a rate the driver refuses fails here.
  if (!port_.open(QIODevice::ReadWrite)) {
    opening_ = false;
    const std::string reason = port_.errorString().toStdString();
    const QSerialPort::SerialPortError error = port_.error();
    port_.clearError();
    throw EOpenError("Unable to open port. (" + path + ": " + reason + ")", classifyOpenFailure(error, openErrno_),
                     path, static_cast<int>(error));
  }
  // The lock file is per name and root passes the terminal's exclusive flag, so a second console
  // could still open the device under another name (a by-id link, a /dev/pts path). A lock on
  // the device itself holds across names; it goes with the descriptor when the port closes.
  if (!lockDevice(static_cast<int>(port_.handle()))) {
    // Qt's close clears the terminal's exclusive flag, which belongs to the holder: set it again.
    const int holderSide = ::dup(static_cast<int>(port_.handle()));
    releaseDevice();
    if (holderSide >= 0) {
      ::ioctl(holderSide, TIOCEXCL);
      ::close(holderSide);
    }
    opening_ = false;
    throw EOpenError("Unable to open port. (" + path + ": " + kDeviceBusyReason + ")", OpenFailure::Locked, path,
                     static_cast<int>(QSerialPort::PermissionError));
  }
  // Linux raises DTR and RTS as the device opens; dropping them at once leaves a short pulse.
  // Pseudo-terminals have no modem lines and refuse both: that is not an error.
  port_.setDataTerminalReady(false);
  port_.setRequestToSend(false);
  // Qt does not flush on open: whatever the driver queued before belongs to nobody.
  port_.clear(QSerialPort::AllDirections);
  port_.clearError();
  opening_ = false;
  lostError_.reset();
  open_ = true;
}

void PosixTXComm::ClosePort() {
  if (!open_) {
    throw EDeviceError(kDeviceNotOpened);
  }
  releaseDevice();
  lostError_.reset();
  open_ = false;
}

void PosixTXComm::WriteBytes(const Bytes& data) {
  if (!open_) {
    throw EDeviceError(kDeviceNotOpened);
  }
  if (lostError_) raiseLostDevice(kUnableToWrite);
  if (data.empty()) return;

  BusyScope busy(busyDepth_);
  // Qt's wait for the write also pulls what has arrived, and gives up at once when the read
  // buffer is full: a flood would leave the frame unsent until the write gives up. While it
  // waits the buffer takes what comes; ReadAvailable still hands out no more than the bound.
  const UnboundedReads whileWriting(port_, readBufferBound_);
  const auto bound = writeWaitBound(data.size(), settings_);
  port_.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size()));
  QElapsedTimer sinceCall;
  sinceCall.start();
  while (port_.bytesToWrite() > 0) {
    const qint64 left = bound.count() - sinceCall.elapsed();
    if (left <= 0) giveUpStalledLine();
    port_.waitForBytesWritten(static_cast<int>(left));
    if (lostError_) raiseLostDevice(kUnableToWrite);
    if (port_.error() == QSerialPort::TimeoutError) port_.clearError();
  }
}

void PosixTXComm::giveUpStalledLine() {
  // What the kernel has not sent yet, this frame and any before it, is dropped rather than sent
  // behind the caller's back once the line moves again; with the driver's queue empty, closing
  // does not wait for it to drain either.
  port_.clear(QSerialPort::Output);
  // Every later frame would wait on the same line: let the port go, so the operator hears of it
  // once and opens it again when the line is back.
  releaseDevice();
  lostError_.reset();
  open_ = false;
  throw EDeviceError(kWriteTimedOut);
}

Bytes PosixTXComm::ReadAvailable() {
  if (!open_) {
    throw EDeviceError(kDeviceNotOpened);
  }
  if (lostError_) raiseLostDevice(kUnableToRead);
  {
    BusyScope busy(busyDepth_);
    // Bytes still in the kernel are invisible to a read until something pulls them in;
    // a zero wait pulls without waiting and ends with a harmless TimeoutError.
    for (int pull = 0; pull < kMaxPullsPerRead && port_.waitForReadyRead(0); ++pull) {
    }
  }
  if (lostError_) raiseLostDevice(kUnableToRead);
  port_.clearError();
  // Within the bound also when a write's wait let the buffer take more: the rest stays queued.
  const QByteArray received = port_.read(std::min<qint64>(port_.bytesAvailable(), kReadQueueBytes));
  setArrivalNotices(true);
  const auto* first = reinterpret_cast<const std::uint8_t*>(received.constData());
  return Bytes(first, first + received.size());
}

void PosixTXComm::onPortError(QSerialPort::SerialPortError error) {
  const int savedErrno = errno;  // Qt keeps only the text; take the number before anything else runs
  if (opening_ && error != QSerialPort::NoError) openErrno_ = savedErrno;
  if (!open_ || opening_ || lostError_ || !port_.isOpen()) return;
  switch (error) {
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::ResourceError:
    case QSerialPort::UnknownError: break;
    default: return;  // time-outs of the zero waits, refused modem-line changes
  }
  // After a hang-up a read returns 0 and Qt reports whatever errno was left over, so the
  // descriptor itself decides; a hung-up tty fails writes with EIO, and so is reported.
  const bool hungUp = deviceHungUp(static_cast<int>(port_.handle()));
  if (!hungUp && isTransientErrno(savedErrno)) {
    port_.clearError();
    port_.setReadBufferSize(readBufferBound_);  // re-arms the read notifier that Qt turns off on EAGAIN
    return;
  }
  lostError_ = hungUp ? EIO : savedErrno;
  // Left open, the notifier of a hung-up tty fires without end at full CPU; let go of the device
  // now and report the failure at the next read or write. Inside one of our own calls, that
  // call lets go once Qt has returned.
  if (busyDepth_ == 0) releaseDevice();
}

void PosixTXComm::onReadyRead() {
  if (onData_) onData_(static_cast<int>(port_.bytesAvailable()));
  // One notice per answer: a unit's answer comes in many pieces at the line's pace, and each would
  // wake the window's thread for nothing. The next write (whose wait gives the buffer its bound
  // back) or read turns the notices on again.
  setArrivalNotices(false);
}

void PosixTXComm::setArrivalNotices(bool on) {
  if (!port_.isOpen()) return;
  if (on) {
    // Qt arms its notifier again when given the buffer's bound.
    port_.setReadBufferSize(readBufferBound_);
    return;
  }
  for (QSocketNotifier* notifier : port_.findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly)) {
    if (notifier->type() == QSocketNotifier::Read) notifier->setEnabled(false);
  }
}

void PosixTXComm::raiseLostDevice(const char* message) {
  const int error = lostError_.value_or(EIO);
  releaseDevice();
  lostError_.reset();
  open_ = false;
  throw EDeviceError(systemErrorText(message, error), error);
}

void PosixTXComm::releaseDevice() {
  if (port_.isOpen()) port_.close();
  port_.clearError();
}

}  // namespace kqt
