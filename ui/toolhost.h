#pragma once

#include <string>

namespace kqt {

// The tools that borrow the port, by the names the console's status gives them.
inline constexpr char kFindDeviceTool[] = "查找设备";
inline constexpr char kBusOverviewTool[] = "总线总览";

// The console's port fields as the operator left them.
struct PortTexts {
  std::string portName;
  std::string rate;
  std::string format;
};

// What the console offers a tool that borrows its port ("查找设备", "总线总览"): the port itself,
// its log, and the fields a tool reads and fills.
class ToolHost {
 public:
  virtual ~ToolHost() = default;

  // Hands the port to `tool`: the console's own reads and its receive poll pause, its controls
  // that would send are greyed, and its status text names the tool ("查找设备中…"). False while
  // one of the console's handlers is still running (the tool was asked for from inside its
  // pause) or another tool has the port: ask again later.
  virtual bool lendPort(const std::string& tool) = 0;

  // Who holds the port so that it cannot be lent at all ("回路测试进行中，端口被占用"); empty
  // when nobody does.
  [[nodiscard]] virtual std::string portHolder() const { return std::string(); }

  // Takes the port back, closed: the console is as after start (no working mode commanded) and
  // its status text is `statusText`.
  virtual void returnPort(const std::string& statusText) = 0;

  // Appends one line to the operation log.
  virtual void appendLog(const std::string& line) = 0;

  // The port, rate and format the console's fields hold.
  [[nodiscard]] virtual PortTexts portTexts() const = 0;

  // Puts a found unit's settings into the console's fields and takes over its address, ready
  // for "打开串口".
  virtual void useFoundUnit(const std::string& port, const std::string& rate, const std::string& format,
                            int address) = 0;

  // Puts a port name into the console's port field; nothing while the port is lent or held.
  virtual void setPortName(const std::string& port) = 0;

  // Puts a rate and format into the console's fields, as found by the device scan.
  virtual void setBusLineTexts(const std::string& rate, const std::string& format) = 0;

  // Takes over `address` ("确定") and opens the port ("打开串口"), ready for "读取".
  virtual void viewBusUnit(int address) = 0;
};

}  // namespace kqt
