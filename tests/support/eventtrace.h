#pragma once

#include <string>
#include <vector>

#include "protocol/bytes.h"
#include "protocol/hextext.h"

namespace kqt::test {

// One timeline shared by the fakes, so a test can check the order of writes, pauses, pumps,
// log lines and status texts across all of them.
struct EventTrace {
  std::vector<std::string> events;

  void add(const std::string& event) { events.push_back(event); }
};

// "01 03 00" without the trailing blank, for readable trace entries.
inline std::string hexOf(const Bytes& data) {
  std::string text = BytesToHexText(data);
  if (!text.empty()) text.pop_back();
  return text;
}

}  // namespace kqt::test
