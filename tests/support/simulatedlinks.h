#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace kqt::test {

// One way the simulator serves its line on the network, for a console to reach it by.
struct LinkRow {
  const char* name;
  const char* mode;  // the simulator's network mode and the port name's scheme
  std::vector<std::string> options;
  std::chrono::milliseconds delay{0};  // what --net-delay holds each answer back
};
inline void PrintTo(const LinkRow& row, std::ostream* os) { *os << row.name; }

// Each kind of link, prompt.
inline std::vector<LinkRow> linkKinds() { return {{"tcp", "tcp", {}}, {"udp", "udp", {}}, {"mbtcp", "mbtcp", {}}}; }

// Each kind of link, prompt, its answers split in two segments (TCP only: a datagram is one
// answer) and slow: 300 ms, and 700 ms, longer than a unit on a serial line is given to start
// and within the network's answer timeout.
inline std::vector<LinkRow> linkConditions() {
  using std::chrono::milliseconds;
  std::vector<LinkRow> rows = linkKinds();
  const std::vector<LinkRow> more{
      {"tcp_split", "tcp", {"--split"}},
      {"mbtcp_split", "mbtcp", {"--split"}},
      {"tcp_delay300", "tcp", {"--net-delay", "300"}, milliseconds(300)},
      {"udp_delay300", "udp", {"--net-delay", "300"}, milliseconds(300)},
      {"mbtcp_delay300", "mbtcp", {"--net-delay", "300"}, milliseconds(300)},
      {"tcp_delay300_split", "tcp", {"--net-delay", "300", "--split"}, milliseconds(300)},
      {"mbtcp_delay300_split", "mbtcp", {"--net-delay", "300", "--split"}, milliseconds(300)},
      {"tcp_delay700", "tcp", {"--net-delay", "700"}, milliseconds(700)},
      {"udp_delay700", "udp", {"--net-delay", "700"}, milliseconds(700)},
      {"mbtcp_delay700", "mbtcp", {"--net-delay", "700"}, milliseconds(700)},
  };
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

}  // namespace kqt::test
