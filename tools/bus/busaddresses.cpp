/*
 * Turns a typed address list into numbers and back. Parsing first reduces the separators to
 * blanks, then takes one blank-delimited item at a time, checks it and expands it. The first bad
 * item ends the parse with a message and no addresses. Writing back joins only neighbours that
 * ascend by one, so the order of the list survives.
 */
#include "tools/bus/busaddresses.h"

#include <algorithm>
#include <cctype>

namespace kqt {
namespace {

// Commas, the full-width comma and the enumeration comma count as blanks; blanks around a '-'
// belong to its range ("1 - 5").
std::string withPlainSeparators(const std::string& text) {
  std::string plain = text;
  for (const char* wide : {"\xEF\xBC\x8C", "\xE3\x80\x81"}) {
    for (std::size_t at = plain.find(wide); at != std::string::npos; at = plain.find(wide, at)) {
      // Both marks take three bytes in UTF-8, so one blank replaces the whole character.
      plain.replace(at, 3, " ");
    }
  }
  std::replace(plain.begin(), plain.end(), ',', ' ');
  std::replace(plain.begin(), plain.end(), '\t', ' ');
  std::string joined;
  for (std::size_t at = 0; at < plain.size(); ++at) {
    if (plain[at] == ' ') {
      const std::size_t next = plain.find_first_not_of(' ', at);
      const bool beforeDash = next != std::string::npos && plain[next] == '-';
      const bool afterDash = !joined.empty() && joined.back() == '-';
      // Dropping these blanks keeps "1 - 5" one item, "1-5", when the parser splits at blanks.
      if (beforeDash || afterDash) continue;
    }
    joined += plain[at];
  }
  return joined;
}

// Digits only; leading zeros are allowed ("007" is 7), so only the value decides the range.
bool readNumber(const std::string& text, int& value) {
  if (text.empty()) return false;
  value = 0;
  for (const char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
    // Capping at 1247 prevents overflow on long input yet stays out of range: "99999" goes 9, 99,
    // 999, 1247, 1247.
    value = std::min(value * 10 + (c - '0'), kHighestBusAddress + 1000);
  }
  return true;
}

// An item as a message quotes it: a long one cut, so the message stays one line.
std::string quoted(const std::string& item) {
  constexpr std::size_t kLongest = 24;
  if (item.size() <= kLongest) return item;
  std::size_t cut = kLongest;
  while (cut > 0 && (static_cast<unsigned char>(item[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return item.substr(0, cut) + "…";
}

std::string rangeError(const std::string& number) {
  return "地址 " + quoted(number) + " 超出范围：单元地址为 1–247（0 为广播地址，无应答）";
}

}  // namespace

BusAddresses parseBusAddresses(const std::string& text) {
  BusAddresses result;
  const std::string plain = withPlainSeparators(text);
  std::size_t at = 0;
  while (true) {
    at = plain.find_first_not_of(" \t", at);
    if (at == std::string::npos) break;
    const std::size_t end = std::min(plain.find_first_of(" \t", at), plain.size());
    const std::string item = plain.substr(at, end - at);
    at = end;
    const std::size_t dash = item.find('-');
    int first = 0;
    int last = 0;
    // A single address fills both ends and runs as a range of one. Splitting at the first '-'
    // makes "-5" fail on its empty part and "1-2-3" on the '-' left in "2-3".
    const bool read = dash == std::string::npos
                          ? readNumber(item, first) && readNumber(item, last)
                          : readNumber(item.substr(0, dash), first) && readNumber(item.substr(dash + 1), last);
    if (!read) return {{}, "无法识别的地址：" + quoted(item)};
    const std::string firstText = dash == std::string::npos ? item : item.substr(0, dash);
    const std::string lastText = dash == std::string::npos ? item : item.substr(dash + 1);
    // Checking both ends before expanding also bounds the loop below, and a capped value never
    // reaches the list.
    if (first < kLowestBusAddress || first > kHighestBusAddress) return {{}, rangeError(firstText)};
    if (last < kLowestBusAddress || last > kHighestBusAddress) return {{}, rangeError(lastText)};
    if (first > last) return {{}, "地址范围 " + quoted(item) + " 无效：起始地址大于结束地址"};
    for (int address = first; address <= last; ++address) {
      // The first mention sets the place: "3,1-4" gives 3, 1, 2, 4.
      if (std::find(result.addresses.begin(), result.addresses.end(), address) == result.addresses.end()) {
        result.addresses.push_back(address);
      }
    }
  }
  // The list is empty here only when the text held nothing but separators.
  if (result.addresses.empty()) result.error = "请填写地址，如 1-5,17";
  return result;
}

std::string busAddressText(const std::vector<int>& addresses) {
  std::string text;
  for (std::size_t i = 0; i < addresses.size();) {
    std::size_t run = i;
    while (run + 1 < addresses.size() && addresses[run + 1] == addresses[run] + 1) ++run;
    if (!text.empty()) text += ',';
    text += std::to_string(addresses[i]);
    // Two neighbours stay separate: 1, 2, 3, 5, 6 becomes "1-3,5,6".
    if (run - i >= 2) {
      text += '-' + std::to_string(addresses[run]);
      i = run + 1;
    } else {
      ++i;
    }
  }
  return text;
}

}  // namespace kqt
