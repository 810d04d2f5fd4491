#pragma once

#include <cstdint>
#include <string>

#include "link/traffic.h"
#include "link/trafficobserver.h"
#include "tools/loopcheck/procedure.h"

namespace kqt {
// Who holds the port while a loop check runs: a tool that asks for it meanwhile is refused in
// this name ("回路测试进行中，端口被占用").
inline constexpr char kLoopCheckTool[] = "回路测试";
}  // namespace kqt

namespace kqt::loop {

// What the loop check needs of the console: its open port and slave address, its own read and
// relay commands (so every frame gets the console's log lines), a way to watch the traffic, and
// the operator's sending controls held while the check runs.
class LoopCheckHost : public LoopCheckSends {
 public:
  [[nodiscard]] virtual std::int32_t unitAddress() const = 0;
  // "COM3" and "9600 8N1", as applied to the port that is open (not the fields' texts now).
  [[nodiscard]] virtual std::string portName() const = 0;
  [[nodiscard]] virtual std::string portSettings() const = 0;
  // Adds a watcher beside the console's own observer, or removes it with nullptr.
  virtual void watchTraffic(TrafficObserver* watcher) = 0;
  // Greys "自动读取", "读取", the relay buttons and the rockers, and keeps the auto-read timer and
  // the rockers' write-backs from sending; holds the port and the unit too: "打开串口", the port
  // fields, the slave address and "确定" are greyed and ignored, and no tool is lent the port.
  // False gives them back.
  virtual void holdOperatorSends(bool held) = 0;
};

}  // namespace kqt::loop
