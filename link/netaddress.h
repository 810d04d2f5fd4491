#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kqt {

enum class NetKind {
  Tcp,    // tcp://HOST:PORT: RTU frames over TCP, the bytes a serial line carries
  Udp,    // udp://HOST:PORT: RTU frames over UDP, one frame a datagram
  MbTcp,  // mbtcp://HOST[:PORT]: Modbus TCP through a gateway, port 502 unless given
};

struct NetAddress {
  NetKind kind = NetKind::Tcp;
  std::string host;  // an IPv4 address, an IPv6 address without its brackets, or a name
  std::uint16_t port = 0;
};

inline constexpr std::uint16_t kModbusTcpPort = 502;

// Whether a port name stands for a network link: it begins with "tcp://", "udp://" or "mbtcp://"
// (any case). Every other name is a serial port's.
[[nodiscard]] bool isNetworkPortName(const std::string& portName) noexcept;

// The address a network port name gives; nullopt for a serial name or one that names no
// address (no host, no port, a port outside 1-65535, an IPv6 address without its brackets).
[[nodiscard]] std::optional<NetAddress> parseNetAddress(const std::string& portName);

}  // namespace kqt
