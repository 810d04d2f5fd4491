#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/link/netpeer.h"

namespace kqt::test {

// A connection that cannot be made, each made on this machine alone: the name a console opens
// and the first words of the reason it gives.
struct ConnectFaultRow {
  const char* name;
  // Sets the fault up (a listener it needs stays in `held`) and gives the port name to open.
  std::function<std::string(std::unique_ptr<FullListener>& held)> portName;
  std::string reason;
};
inline void PrintTo(const ConnectFaultRow& row, std::ostream* os) { *os << row.name; }

inline std::vector<ConnectFaultRow> connectFaultRows() {
  return {
      {"refused_tcp", [](auto&) { return "tcp://127.0.0.1:" + std::to_string(closedPort()); }, "连接被拒绝："},
      {"refused_mbtcp", [](auto&) { return "mbtcp://127.0.0.1:" + std::to_string(closedPort()); }, "连接被拒绝："},
      // An empty label: the resolver turns the name down itself, no query leaves the machine.
      {"unknown_host", [](auto&) { return std::string("tcp://no-such-host..invalid:4001"); }, "找不到主机："},
      // A listener with its queue full never answers the connection: the wait runs out.
      {"no_answer",
       [](std::unique_ptr<FullListener>& held) {
         held = std::make_unique<FullListener>();
         return "tcp://127.0.0.1:" + std::to_string(held->port());
       },
       "连接超时："},
  };
}

}  // namespace kqt::test
