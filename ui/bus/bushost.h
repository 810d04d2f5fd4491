#pragma once

#include <string>

namespace kqt {

// The main window's port fields as the operator left them.
struct BusPortTexts {
  std::string portName;
  std::string rate;
  std::string format;
};

// What the bus overview needs of the console it runs in.
class BusHost {
 public:
  virtual ~BusHost() = default;

  // Hands the port over: the console's own reads and its receive poll pause, and its controls
  // that would send wait. False while one of the console's handlers is still running: ask again.
  virtual bool lendPort() = 0;

  // Who holds the port so that it cannot be lent at all ("回路测试进行中，端口被占用"); empty
  // when nobody does.
  [[nodiscard]] virtual std::string portHolder() const { return std::string(); }

  // Takes the port back, closed: the console is as after start and its status text is `statusText`.
  virtual void returnPort(const std::string& statusText) = 0;

  // Appends one line to the operation log.
  virtual void appendLog(const std::string& line) = 0;

  // Sets the port status text.
  virtual void setStatusText(const std::string& text) = 0;

  // The port, rate and format the console's fields hold.
  [[nodiscard]] virtual BusPortTexts busPortTexts() const = 0;

  // Puts a rate and format into the console's fields, as found by the device scan.
  virtual void setBusLineTexts(const std::string& rate, const std::string& format) = 0;

  // Takes over `address` ("确定") and opens the port ("打开串口"), ready for "读取".
  virtual void viewBusUnit(int address) = 0;
};

}  // namespace kqt
