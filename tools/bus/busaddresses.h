#pragma once

#include <string>
#include <vector>

namespace kqt {

inline constexpr int kLowestBusAddress = 1;
inline constexpr int kHighestBusAddress = 247;

// The addresses the overview polls, in the order given, each once; or why the text is refused.
struct BusAddresses {
  std::vector<int> addresses;
  std::string error;  // empty when the text was taken
};

// "1-5,17": single addresses and ranges, separated by commas (also "，" and "、") or blanks, with
// blanks allowed around a range's '-' ("1 - 5") and leading zeros in a number ("007").
// Unit addresses run 1-247: 0 is the broadcast, which no unit answers, and 248-255 are reserved.
[[nodiscard]] BusAddresses parseBusAddresses(const std::string& text);

// The addresses written back as the field shows them, runs of three or more joined: "1-5,17".
[[nodiscard]] std::string busAddressText(const std::vector<int>& addresses);

}  // namespace kqt
