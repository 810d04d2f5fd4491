#include "link/netaddress.h"

#include <cctype>

namespace kqt {
namespace {

constexpr const char* kTcpScheme = "tcp://";
constexpr const char* kUdpScheme = "udp://";
constexpr const char* kMbTcpScheme = "mbtcp://";

// Only `text` is lowered, so `prefix` must be given in lower case.
bool startsWithNoCase(const std::string& text, const char* prefix) noexcept {
  const std::string head(prefix);
  if (text.size() < head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != head[i]) return false;
  }
  return true;
}

std::optional<std::uint16_t> portNumber(const std::string& digits) noexcept {
  // Five digits at most keep the value under 100000, so it cannot overflow before the range check.
  // Leading zeros count: "00502" is 502, "000502" is refused.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Hex groups separated by colons, at least two of them, an embedded IPv4 address and a zone
// (`%eth0`) allowed; the connection tells whether it names a host.
bool looksLikeIpv6(const std::string& text) noexcept {
  // The zone is cut off unchecked, since an interface name may hold other characters; without a
  // '%' find gives npos and the whole text stays.
  const std::string address = text.substr(0, text.find('%'));
  if (address.find(':') == std::string::npos) return false;
  for (const char c : address) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  }
  return true;
}

}  // namespace

bool isNetworkPortName(const std::string& portName) noexcept {
  return startsWithNoCase(portName, kTcpScheme) || startsWithNoCase(portName, kUdpScheme) ||
         startsWithNoCase(portName, kMbTcpScheme);
}

std::optional<NetAddress> parseNetAddress(const std::string& portName) {
  NetAddress address;
  std::string rest;
  if (startsWithNoCase(portName, kTcpScheme)) {
    address.kind = NetKind::Tcp;
    rest = portName.substr(std::char_traits<char>::length(kTcpScheme));
  } else if (startsWithNoCase(portName, kUdpScheme)) {
    address.kind = NetKind::Udp;
    rest = portName.substr(std::char_traits<char>::length(kUdpScheme));
  } else if (startsWithNoCase(portName, kMbTcpScheme)) {
    address.kind = NetKind::MbTcp;
    rest = portName.substr(std::char_traits<char>::length(kMbTcpScheme));
  } else {
    return std::nullopt;
  }
  std::string portText;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) return std::nullopt;
    // For "[::1]:502" the bracket closes at index 4, so the host is "::1" and ":502" is left for
    // the port.
    address.host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
      // A colon with nothing after it is refused here, or an empty port would pass below for one
      // left out and get the gateway's default.
      if (portText.empty()) return std::nullopt;
    }
    if (!looksLikeIpv6(address.host)) return std::nullopt;
  } else {
    // The last colon splits off the port, so any earlier one stays in the host and is caught
    // below.
    const auto colon = rest.rfind(':');
    if (colon != std::string::npos) {
      address.host = rest.substr(0, colon);
      portText = rest.substr(colon + 1);
      if (portText.empty()) return std::nullopt;
    } else {
      address.host = rest;
    }
    // An IPv6 address needs its brackets, or its last group would be taken for the port.
    if (address.host.find(':') != std::string::npos) return std::nullopt;
    if (address.host.find_first_of("/?#@ ") != std::string::npos) return std::nullopt;
  }
  if (address.host.empty()) return std::nullopt;
  if (portText.empty()) {
    if (address.kind != NetKind::MbTcp) return std::nullopt;  // a server's port has no default
    address.port = kModbusTcpPort;
    return address;
  }
  const auto port = portNumber(portText);
  if (!port) return std::nullopt;
  address.port = *port;
  return address;
}

}  // namespace kqt
