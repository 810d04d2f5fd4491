#include "link/openfailure.h"

#include <cerrno>

namespace kqt {

#if !defined(_WIN32)
OpenFailure classifyOpenFailure(QSerialPort::SerialPortError error, int systemError) noexcept {
  switch (error) {
    case QSerialPort::DeviceNotFoundError: return OpenFailure::NoSuchDevice;
    case QSerialPort::PermissionError:
      if (systemError == EACCES || systemError == EPERM || systemError == EROFS) {
        return OpenFailure::PermissionDenied;
      }
      // EBUSY from a port opened exclusively elsewhere, or Qt's lock file held by another program.
      return OpenFailure::Busy;
    case QSerialPort::ResourceError:
      // A serial port node whose hardware is missing (a ttyS without a UART) fails with EIO.
      if (systemError == EIO || systemError == ENXIO || systemError == ENODEV) return OpenFailure::NoSuchDevice;
      return OpenFailure::Other;
    case QSerialPort::UnsupportedOperationError:
      // ENOTTY: no terminal behind the name. EINVAL is a setting the port refused: a real port.
      return systemError == ENOTTY ? OpenFailure::NotSerialDevice : OpenFailure::Other;
    case QSerialPort::UnknownError: return systemError == EISDIR ? OpenFailure::NotSerialDevice : OpenFailure::Other;
    default: return OpenFailure::Other;
  }
}
#endif

std::string openFailureText(OpenFailure failure, const std::string& devicePath) {
  switch (failure) {
    case OpenFailure::NoSuchDevice: return "没有这个设备：" + devicePath;
    case OpenFailure::PermissionDenied:
      return "没有权限打开 " + devicePath +
             "：请把用户加入 dialout 组（sudo usermod -aG dialout 用户名），重新登录后再试";
    case OpenFailure::Busy: return devicePath + " 正被其他程序占用";
    case OpenFailure::Locked: return "端口被占用：另一程序已锁定 " + devicePath;
    case OpenFailure::NotSerialDevice: return devicePath + " 不是串口设备";
    case OpenFailure::UnsupportedFormat: return "本系统的串口不支持所选的字符格式：" + devicePath;
    case OpenFailure::ConnectionRefused: return "连接被拒绝：" + devicePath;
    case OpenFailure::ConnectTimeout: return "连接超时：" + devicePath;
    case OpenFailure::HostNotFound: return "找不到主机：" + devicePath;
    case OpenFailure::NetworkUnreachable: return "网络不可达：" + devicePath;
    case OpenFailure::Other: break;
  }
  return "无法打开 " + devicePath;
}

std::string openFailureReason(const std::exception& error) {
  if (const auto* open = dynamic_cast<const EOpenError*>(&error)) {
    return openFailureText(open->failure(), open->devicePath()) + "\n" + open->what();
  }
  return std::string(kOpenFailedLine) + "\n" + error.what();
}

}  // namespace kqt
