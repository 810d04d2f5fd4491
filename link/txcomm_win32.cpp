#include <QMetaObject>

#include <algorithm>
#include <limits>

#include "link/txcomm.h"

namespace kqt {

namespace {

// The fixed settings of the console's port as the Win32 device takes them. A write waits at most
// its writeWaitBound, however long the device's own write time-outs would let it.
constexpr int kInputQueueSize = 2048;
constexpr int kOutputQueueSize = 2048;
constexpr int kReadIntervalTimeout = 100;
constexpr int kReadTimeoutMultiplier = 10;
constexpr int kReadTimeoutConstant = 200;
constexpr int kWriteTimeoutMultiplier = 10;
constexpr int kWriteTimeoutConstant = 200;
constexpr char kXonChar = 0x11;
constexpr char kXoffChar = 0x13;
constexpr char kEofChar = 0x00;
constexpr char kErrorChar = 0x00;
constexpr char kEventChar = 0x0A;
enum class TDeviceEvent { deChar, deFlag, deOutEmpty };
constexpr TDeviceEvent kMonitorEvents[] = {TDeviceEvent::deChar, TDeviceEvent::deFlag, TDeviceEvent::deOutEmpty};

}  // namespace

std::string devicePathForPort(const std::string& portName) { return win32::devicePath(portName); }

std::string systemErrorText(const std::string& message, int errorNumber) {
  return win32::errorText(message, static_cast<unsigned long>(errorNumber));
}

win32::DeviceConfig fixedDeviceConfig() noexcept {
  win32::DeviceConfig config;
  config.inputQueueSize = kInputQueueSize;
  config.outputQueueSize = kOutputQueueSize;
  config.timeouts.ReadIntervalTimeout = kReadIntervalTimeout;
  config.timeouts.ReadTotalTimeoutMultiplier = kReadTimeoutMultiplier;
  config.timeouts.ReadTotalTimeoutConstant = kReadTimeoutConstant;
  // Each single device write is bounded by these; the write as a whole waits at most its own
  // bound (writeWaitBound), which cancels a device write sooner on a line that takes nothing.
  config.timeouts.WriteTotalTimeoutMultiplier = kWriteTimeoutMultiplier;
  config.timeouts.WriteTotalTimeoutConstant = kWriteTimeoutConstant;
  config.xonChar = kXonChar;
  config.xoffChar = kXoffChar;
  config.eofChar = kEofChar;
  config.errorChar = kErrorChar;
  config.eventChar = kEventChar;
  for (TDeviceEvent event : kMonitorEvents) {
    switch (event) {
      case TDeviceEvent::deChar: config.monitorEvents |= EV_RXCHAR; break;
      case TDeviceEvent::deFlag: config.monitorEvents |= EV_RXFLAG; break;
      case TDeviceEvent::deOutEmpty: config.monitorEvents |= EV_TXEMPTY; break;
    }
  }
  return config;
}

Win32TXComm::Win32TXComm(QObject* parent)
    : QObject(parent), port_([this](std::size_t queued) {
        // On the event watcher's thread: hand the news to the window's thread. A notification
        // still queued when this object goes is dropped with it.
        const int count = static_cast<int>(std::min<std::size_t>(queued, std::numeric_limits<int>::max()));
        QMetaObject::invokeMethod(
            this,
            [this, count] {
              if (onData_) onData_(count);
            },
            Qt::QueuedConnection);
      }) {}

Win32TXComm::~Win32TXComm() { port_.close(); }

void Win32TXComm::OpenPort() { port_.open(settings_, fixedDeviceConfig()); }

void Win32TXComm::ClosePort() {
  if (!port_.isOpen()) {
    throw EDeviceError(kDeviceNotOpened);
  }
  port_.close();
}

void Win32TXComm::WriteBytes(const Bytes& data) {
  if (!port_.isOpen()) {
    throw EDeviceError(kDeviceNotOpened);
  }
  if (data.empty()) return;
  port_.write(data, writeWaitBound(data.size(), settings_));
}

Bytes Win32TXComm::ReadAvailable() {
  if (!port_.isOpen()) {
    throw EDeviceError(kDeviceNotOpened);
  }
  return port_.readAvailable();
}

}  // namespace kqt
