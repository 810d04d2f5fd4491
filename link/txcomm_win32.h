#pragma once

// The serial component on Windows: the Win32 communications API. link/txcomm.h names it TXComm
// there.

#include <QObject>

#include <utility>

#include "link/seriallink.h"
#include "link/win32comm.h"

namespace kqt {

// The fixed settings of the console's port as the Win32 device takes them.
[[nodiscard]] win32::DeviceConfig fixedDeviceConfig() noexcept;

// The console's serial component: the five operations on the Win32 communications API.
// Opening starts an event-watching thread that reports arriving bytes through the data notice on the
// window's thread; nothing reads them but ReadAvailable. A device that fails during a read or
// a write is closed, so its error is reported once and IsOpen() turns false. A line that stops
// taking bytes is given up the same way by the write that times out on it (writeWaitBound).
class Win32TXComm : public QObject, public SerialPortLink {
  Q_OBJECT

 public:
  explicit Win32TXComm(QObject* parent = nullptr);
  ~Win32TXComm() override;

  Win32TXComm(const Win32TXComm&) = delete;
  Win32TXComm& operator=(const Win32TXComm&) = delete;

  [[nodiscard]] PortSettings& Settings() override { return settings_; }
  [[nodiscard]] bool IsOpen() const override { return port_.isOpen(); }
  void OpenPort() override;
  void ClosePort() override;
  void WriteBytes(const Bytes& data) override;
  Bytes ReadAvailable() override;
  void setOnData(DataNotice notice) override { onData_ = std::move(notice); }

 private:
  PortSettings settings_;
  DataNotice onData_;
  win32::CommPort port_;
};

}  // namespace kqt
