#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/unit.h"

namespace kqt::sim {

inline constexpr const char* kDefaultLink = "/tmp/ttyKQT5706";

// Exit status for bad options and for a link that cannot be made.
inline constexpr int kExitUsage = 2;

// Where a network mode listens: a host (an address or a name) and a port, 0 for any free one.
struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
};

// The most TCP connections a server keeps open at once; a small gateway takes two to four.
inline constexpr long kMaxConnections = 32;

// How long a gateway waits for a unit's answer on its line before it answers exception 0x0B.
inline constexpr long kDefaultGatewayWaitMs = 100;

struct SimOptions {
  std::string link = kDefaultLink;
  bool linkGiven = false;
  std::uint8_t address = 1;  // the first of `addresses`
  // Every unit on the line, in the order given; each answers only its own address.
  std::vector<std::uint8_t> addresses{1};
  std::optional<std::array<float, kAnalogueChannels>> ai;
  std::array<std::uint16_t, kDigitalInputs> di{0, 1, 0, 1};
  std::array<std::uint16_t, kRelays> relays{};
  long baud = 9600;
  bool pace = false;
  double drop = 0.0;  // share of requests left unanswered
  // The line gives every request back before any answer, as an RS-485 adapter that does not
  // suppress its own echo.
  bool echo = false;
  long modeDelayMs = 0;  // each unit's switch after a mode-0 frame
  // --delay ADDR:MS: that unit's answers start so much later than its turnaround.
  std::vector<std::pair<std::uint8_t, long>> delays;
  bool quiet = false;
  bool help = false;
  bool version = false;  // --version: the console's version, then exit
  // Where control commands come from: a named pipe made at this path, "-" for standard input,
  // empty for none.
  std::string control;
  // The network modes: the units sit on a serial line behind a device server instead of on a
  // pseudo-terminal. --tcp and --udp carry the line's bytes as they are (transparent mode),
  // --mbtcp is a Modbus TCP gateway.
  std::optional<Endpoint> tcp;
  std::optional<Endpoint> udp;
  std::optional<Endpoint> mbtcp;
  long netDelayMs = 0;  // each answer that much later on the network, as a slow link
  bool split = false;   // each answer in two TCP segments 30 ms apart
  long gatewayWaitMs = kDefaultGatewayWaitMs;
  // The gateway knows the ids of its units: any other id is answered 0x0B at once, without the line.
  bool gatewayRoutes = false;
  long maxConnections = kMaxConnections;  // more are closed as soon as they are accepted
  bool flood = false;                     // a hostile peer: garbage to every TCP connection as fast as it takes it
  bool trickle = false;                   // a broken peer: answers leave one byte a second
  [[nodiscard]] bool networked() const noexcept { return tcp || udp || mbtcp; }
};

struct ParsedOptions {
  SimOptions options;
  std::string error;  // empty when the command line was understood
};

// Understands "--name value" and "--name=value"; the first problem found ends the parse.
[[nodiscard]] ParsedOptions parseOptions(const std::vector<std::string>& args);

[[nodiscard]] std::string usageText(const std::string& program);

[[nodiscard]] UnitConfig unitConfig(const SimOptions& options);

// One config for each address, all with the start values the options give.
[[nodiscard]] std::vector<UnitConfig> unitConfigs(const SimOptions& options);

}  // namespace kqt::sim
