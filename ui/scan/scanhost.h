#pragma once

#include <string>

namespace kqt {

// What the device scan needs of the console it runs in.
class ScanHost {
 public:
  virtual ~ScanHost() = default;

  // Hands the port to the scan: the console's own reads and its receive poll pause, and its
  // controls that would send wait. False while one of the console's handlers is still running
  // (the scan was asked for from inside its pause): ask again later.
  virtual bool lendPort() = 0;

  // Who holds the port so that it cannot be lent at all ("回路测试进行中，端口被占用"); empty
  // when nobody does.
  [[nodiscard]] virtual std::string portHolder() const { return std::string(); }

  // Takes the port back, closed: the console is as after start (no working mode commanded) and
  // its status text is `statusText`.
  virtual void returnPort(const std::string& statusText) = 0;

  // Appends one line to the operation log.
  virtual void appendLog(const std::string& line) = 0;

  // The port name the operator last typed.
  [[nodiscard]] virtual std::string typedPortName() const = 0;

  // Puts a found unit's settings into the console's fields and takes over its address, ready
  // for "打开串口".
  virtual void useFoundUnit(const std::string& port, const std::string& rate, const std::string& format,
                            int address) = 0;
};

}  // namespace kqt
