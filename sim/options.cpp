/*
 * Turns the command line into a SimOptions, or into one error message for the first problem found,
 * and turns those options into start configurations for the units. parseOptions walks the
 * arguments once: flags set a bool directly, and an option with a value goes through setOption,
 * which hands lists and endpoints to helpers of their own. The helpers report through their return
 * value, where an empty string means success. Rules that span several options are checked after
 * the walk, so the order of the arguments does not matter to them. unitConfigs then expands
 * accepted options into one UnitConfig per address.
 */
#include "sim/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace kqt::sim {
namespace {

// Bounds each address before it is narrowed to std::uint8_t, and sizes the lookup table in
// setAddresses.
constexpr long kMaxUnitAddress = 247;

// Keeps empty items: "1,,2" gives "1", "" and "2", and an empty text gives one empty item. The
// result therefore has at least one element, and a stray comma reaches the number parsers, which
// refuse empty text.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::string::size_type begin = 0;
  while (true) {
    const auto comma = text.find(',', begin);
    // For the last item comma is npos, and npos - begin is still at least as long as the rest of
    // the text, so substr stops at the end.
    items.push_back(text.substr(begin, comma - begin));
    if (comma == std::string::npos) return items;
    begin = comma + 1;
  }
}

// Accepts plain decimal digits within low to high, both included, and leaves value untouched on
// failure.
bool parseInteger(const std::string& text, long low, long high, long& value) {
  // strtol alone would also take leading blanks and a sign; requiring digits only rules out " 5",
  // "+5" and "-5".
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise be taken for this call's.
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) {
    return false;
  }
  value = parsed;
  return true;
}

// The two failures are kept apart so that setAi can word them differently; --drop treats both as a
// refusal.
enum class FloatText { Number, NotANumber, BeyondFloat };

// Any number strtof reads whole: "nan" and "inf" included, so the console's handling of them can
// be tried, and values too small for a normal float, which become the nearest subnormal or zero.
// Only a value too large for a float is refused: it would silently become infinity.
FloatText parseFloat(const std::string& text, float& value) {
  // On empty text strtof stops at the terminator without converting anything, which the check of
  // *end below would accept as 0.
  if (text.empty()) {
    return FloatText::NotANumber;
  }
  errno = 0;
  char* end = nullptr;
  const float parsed = std::strtof(text.c_str(), &end);
  if (*end != '\0') {
    return FloatText::NotANumber;
  }
  // ERANGE can be reported at both ends of the range, so the result decides: "1e39" overflows to
  // infinity and is refused, while "1e-50" comes back as zero and is kept. A typed "inf" is
  // infinite without ERANGE and passes.
  if (errno == ERANGE && std::isinf(parsed)) {
    return FloatText::BeyondFloat;
  }
  value = parsed;
  return FloatText::Number;
}

std::string setAi(const std::string& text, SimOptions& options) {
  const auto items = splitList(text);
  if (items.size() != kAnalogueChannels) {
    return "--ai takes 8 values, got " + std::to_string(items.size());
  }
  // Values are gathered here and copied to the options only once all of them have parsed, so a
  // refused list changes nothing.
  std::array<float, kAnalogueChannels> values{};
  for (std::size_t i = 0; i < items.size(); ++i) {
    switch (parseFloat(items[i], values[i])) {
      case FloatText::Number: break;
      case FloatText::NotANumber: return "--ai: \"" + items[i] + "\" is not a number";
      case FloatText::BeyondFloat: return "--ai: \"" + items[i] + "\" is beyond the range of a float";
    }
  }
  options.ai = values;
  return {};
}

// Four whole register values, for --di and --do.
std::string setRegisters(const std::string& name, const std::string& text, std::array<std::uint16_t, 4>& registers) {
  const auto items = splitList(text);
  if (items.size() != registers.size()) {
    return name + " takes 4 values, got " + std::to_string(items.size());
  }
  // Filled completely before it replaces registers, so an error in a later item does not leave
  // half a list behind.
  std::array<std::uint16_t, 4> values{};
  for (std::size_t i = 0; i < items.size(); ++i) {
    long value = 0;
    if (!parseInteger(items[i], 0, 0xFFFF, value))
      return name + ": \"" + items[i] + "\" is not a register value 0-65535";
    // The range given to parseInteger makes this narrowing lossless.
    values[i] = static_cast<std::uint16_t>(value);
  }
  registers = values;
  return {};
}

// "1", "1,2,3,17" or "1-5,17": each address 1-247, none twice.
std::string setAddresses(const std::string& text, SimOptions& options) {
  // Modbus unit addresses are 1-247; 0 is broadcast and 248-255 are reserved.
  const std::string refusal = "--address takes 1-247 (Modbus unit addresses), not \"";
  std::vector<std::uint8_t> addresses;
  // Indexed by the address itself, hence one element more than the highest address; element 0
  // stays unused.
  std::array<bool, kMaxUnitAddress + 1> taken{};
  for (const std::string& item : splitList(text)) {
    long first = 0;
    long last = 0;
    // Splits at the first dash and leaves malformed ranges to parseInteger: "-5" has an empty left
    // side, and "1-2-3" leaves "2-3" on the right, which is not all digits.
    const auto dash = item.find('-');
    if (dash == std::string::npos) {
      if (!parseInteger(item, 1, kMaxUnitAddress, first)) return refusal + item + "\"";
      // A single address is handled as a range of one, so the loop below serves both forms.
      last = first;
    } else if (!parseInteger(item.substr(0, dash), 1, kMaxUnitAddress, first) ||
               !parseInteger(item.substr(dash + 1), 1, kMaxUnitAddress, last)) {
      return refusal + item + "\"";
    } else if (last < first) {
      return "--address: range \"" + item + "\" runs backwards";
    }
    for (long address = first; address <= last; ++address) {
      // The table spans all items, so overlaps between ranges count too: "1-5,3" is refused at 3.
      if (taken[static_cast<std::size_t>(address)]) {
        return "--address: " + std::to_string(address) + " is listed twice";
      }
      taken[static_cast<std::size_t>(address)] = true;
      addresses.push_back(static_cast<std::uint8_t>(address));
    }
  }
  // Replaces the default list, or that of an earlier --address, instead of adding to it. The order
  // given is kept, so "17,1-3" becomes 17, 1, 2, 3 and address becomes 17. front() has an element
  // to return because splitList yields at least one item and each accepted item adds at least one
  // address.
  options.addresses = addresses;
  options.address = addresses.front();
  return {};
}

// "HOST:PORT", the host an IPv4 address, a name, or an IPv6 address in brackets.
std::string setEndpoint(const std::string& name, const std::string& text, std::optional<Endpoint>& endpoint) {
  const std::string refusal = name + " takes HOST:PORT (PORT 0-65535, an IPv6 host in brackets), not \"" + text + "\"";
  // A repeated endpoint is an error, whereas a repeated --baud or --link simply overrides the
  // earlier one.
  if (endpoint) return name + " is given twice";
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:502"
  // splits into "[::1]" and "502", and the host is stored as "::1" without its brackets.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return refusal;
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    // Three characters are the least that leave something between the brackets, so "[]" is
    // refused.
    if (host.size() < 3 || host.back() != ']') return refusal;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    // Without brackets, "::1:502" could be an address with a port or an address alone, so it is
    // refused.
    return refusal;
  }
  long port = 0;
  if (!parseInteger(text.substr(colon + 1), 0, 65535, port)) return refusal;
  endpoint = Endpoint{host, static_cast<std::uint16_t>(port)};
  return {};
}

// Stores one option that takes a value and returns an error text, empty on success. A name that
// matches no branch falls through to success, so parseOptions must filter names with takesValue
// first, and a new option has to be added in both places.
std::string setOption(const std::string& name, const std::string& value, SimOptions& options) {
  long number = 0;
  if (name == "--link") {
    if (value.empty()) return "--link needs a path";
    options.link = value;
    // link has a default, so its content cannot tell checkNetwork whether the user asked for a
    // link.
    options.linkGiven = true;
  } else if (name == "--tcp") {
    return setEndpoint(name, value, options.tcp);
  } else if (name == "--udp") {
    return setEndpoint(name, value, options.udp);
  } else if (name == "--mbtcp") {
    return setEndpoint(name, value, options.mbtcp);
  } else if (name == "--net-delay") {
    if (!parseInteger(value, 0, 60000, number)) return "--net-delay takes 0-60000 ms, not \"" + value + "\"";
    options.netDelayMs = number;
  } else if (name == "--connections") {
    if (!parseInteger(value, 1, kMaxConnections, number)) {
      return "--connections takes 1-" + std::to_string(kMaxConnections) + ", not \"" + value + "\"";
    }
    options.maxConnections = number;
  } else if (name == "--gateway-wait") {
    if (!parseInteger(value, 1, 60000, number)) return "--gateway-wait takes 1-60000 ms, not \"" + value + "\"";
    options.gatewayWaitMs = number;
  } else if (name == "--address") {
    return setAddresses(value, options);
  } else if (name == "--control") {
    if (value.empty()) return "--control needs a path, or - for standard input";
    options.control = value;
  } else if (name == "--baud") {
    if (!parseInteger(value, 50, 4000000, number)) return "--baud takes 50-4000000, not \"" + value + "\"";
    options.baud = number;
  } else if (name == "--drop") {
    float share = 0;
    // The range test is written as a negation because parseFloat accepts "nan": both comparisons
    // are false for it, so it is refused along with values outside 0-1.
    if (parseFloat(value, share) != FloatText::Number || !(share >= 0.0F && share <= 1.0F)) {
      return "--drop takes a share 0-1, not \"" + value + "\"";
    }
    options.drop = share;
  } else if (name == "--mode-delay") {
    if (!parseInteger(value, 0, 60000, number)) return "--mode-delay takes 0-60000 ms, not \"" + value + "\"";
    options.modeDelayMs = number;
  } else if (name == "--delay") {
    const auto colon = value.find(':');
    long address = 0;
    long ms = 0;
    if (colon == std::string::npos || !parseInteger(value.substr(0, colon), 1, kMaxUnitAddress, address) ||
        !parseInteger(value.substr(colon + 1), 0, kMaxAnswerDelayMs, ms)) {
      return "--delay takes ADDR:MS (ADDR 1-247, MS 0-" + std::to_string(kMaxAnswerDelayMs) + "), not \"" + value +
             "\"";
    }
    // Whether a unit has this address is checked at the end of parseOptions, because --address may
    // still follow.
    options.delays.emplace_back(static_cast<std::uint8_t>(address), ms);
  } else if (name == "--ai") {
    return setAi(value, options);
  } else if (name == "--di") {
    return setRegisters(name, value, options.di);
  } else if (name == "--do") {
    return setRegisters(name, value, options.relays);
  }
  return {};
}

bool takesValue(const std::string& name) {
  return name == "--link" || name == "--address" || name == "--control" || name == "--baud" || name == "--ai" ||
         name == "--di" || name == "--do" || name == "--drop" || name == "--mode-delay" || name == "--delay" ||
         name == "--tcp" || name == "--udp" || name == "--mbtcp" || name == "--net-delay" || name == "--gateway-wait" ||
         name == "--connections";
}

// Looks at the raw arguments because options such as --connections have defaults, and the stored
// value cannot show whether they were typed. Both spellings match, "--connections 4" and
// "--connections=4".
bool given(const std::vector<std::string>& args, const std::string& name) {
  return std::any_of(args.begin(), args.end(),
                     [&](const std::string& arg) { return arg == name || arg.rfind(name + "=", 0) == 0; });
}

// The options that belong to one way of serving and make no sense with the other.
std::string checkNetwork(const std::vector<std::string>& args, const SimOptions& options) {
  if (options.networked()) {
    if (options.linkGiven) return "--link is the pseudo-terminal's; --tcp, --udp and --mbtcp serve none";
    if (options.echo) return "--echo is the pseudo-terminal's adapter; a device server does not give requests back";
    if (options.flood && options.trickle) return "--flood and --trickle exclude each other";
    // Both act on TCP connections, so --udp alone is not enough.
    if ((options.flood || options.trickle) && !options.tcp && !options.mbtcp) {
      return std::string(options.flood ? "--flood" : "--trickle") + " needs --tcp or --mbtcp";
    }
    for (const char* name : {"--gateway-wait", "--gateway-routes"}) {
      if (given(args, name) && !options.mbtcp) return std::string(name) + " needs --mbtcp";
    }
    if (given(args, "--connections") && !options.tcp && !options.mbtcp) return "--connections needs --tcp or --mbtcp";
    return {};
  }
  // On the pseudo-terminal these options would have no effect, so they are refused instead of
  // being ignored.
  for (const char* name :
       {"--net-delay", "--split", "--gateway-wait", "--gateway-routes", "--connections", "--flood", "--trickle"}) {
    if (given(args, name)) return std::string(name) + " needs --tcp, --udp or --mbtcp";
  }
  return {};
}

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  SimOptions& options = parsed.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    // Only arguments that start with "--" are split, and at the first "=", so "--link=/tmp/a=b"
    // keeps "/tmp/a=b" as its path.
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.erase(eq);
    }
    // Flags are listed twice, here and in the chain of conditions below that picks the bool to
    // set. That chain ends in help, which serves both --help and -h, so a flag added only here
    // would turn on the help text.
    if (name == "--pace" || name == "--echo" || name == "--quiet" || name == "--help" || name == "-h" ||
        name == "--version" || name == "--split" || name == "--flood" || name == "--trickle" ||
        name == "--gateway-routes") {
      // Even an empty value is refused, as in "--pace=", because value is set as soon as there is
      // an "=".
      if (value) {
        parsed.error = name + " takes no value";
        return parsed;
      }
      (name == "--pace"             ? options.pace
       : name == "--echo"           ? options.echo
       : name == "--quiet"          ? options.quiet
       : name == "--version"        ? options.version
       : name == "--split"          ? options.split
       : name == "--flood"          ? options.flood
       : name == "--trickle"        ? options.trickle
       : name == "--gateway-routes" ? options.gatewayRoutes
                                    : options.help) = true;
      continue;
    }
    if (!takesValue(name)) {
      // Quotes the whole argument, including any "=value" already cut from name.
      parsed.error = "unknown option \"" + args[i] + "\"";
      return parsed;
    }
    if (!value) {
      if (i + 1 == args.size()) {
        parsed.error = name + " needs a value";
        return parsed;
      }
      // Takes the next argument whatever it looks like, which lets "--control -" through, and
      // advances i so that the loop does not read it again as an option.
      value = args[++i];
    }
    parsed.error = setOption(name, *value, options);
    if (!parsed.error.empty()) return parsed;
  }
  parsed.error = checkNetwork(args, options);
  if (!parsed.error.empty()) return parsed;
  // Done after the walk so that "--delay 3:50 --address 1-5" works in either order. Without
  // --address the only unit is 1, and the same --delay is refused.
  for (const auto& [address, ms] : options.delays) {
    if (std::find(options.addresses.begin(), options.addresses.end(), address) == options.addresses.end()) {
      parsed.error = "--delay: no unit at address " + std::to_string(address);
      return parsed;
    }
  }
  return parsed;
}

// The link, gateway wait and connection limit are inserted from their constants. The other
// defaults, such as 9600 for --baud, are written out in the text and must be kept in step with
// SimOptions by hand.
std::string usageText(const std::string& program) {
  std::ostringstream text;
  text << "Usage: " << program << " [options]\n"
       << "Behaves like a KQT5706 unit (Modbus RTU slave) on a pseudo-terminal, or behind a device server or\n"
       << "gateway on the network, until SIGINT or SIGTERM.\n"
       << "\n"
       << "  --link PATH        symbolic link to the terminal the console opens (default " << kDefaultLink << ")\n"
       << "  --address N        slave address 1-247 (default 1); 0 is broadcast, 248-255 reserved\n"
       << "  --address LIST     several units on the one line, e.g. 1,2,3,17 or 1-5,17; each answers its own\n"
       << "                     address with values of its own\n"
       << "  --ai V0,...,V7     fixed analogue inputs in mA (default: each sweeps slowly within 4-20 mA)\n"
       << "  --di D0,D1,D2,D3   digital input registers (default 0,1,0,1)\n"
       << "  --do D1,D2,D3,D4   relay registers DO1-DO4 at start (default 0,0,0,0)\n"
       << "  --baud N           bit rate for line silence and pacing (default 9600)\n"
       << "  --pace             send answers byte by byte at that rate, after 3.5 characters\n"
       << "  --drop P           leave a share P (0-1) of the requests unanswered\n"
       << "  --echo             the line gives every request back before any answer (an adapter's echo)\n"
       << "  --mode-delay MS    after a mode-0 frame each unit answers nothing for MS ms while it switches\n"
       << "  --delay ADDR:MS    that unit starts its answers MS ms late (repeatable)\n"
       << "  --tcp HOST:PORT    serve the line behind a serial device server: RTU bytes over TCP connections\n"
       << "  --udp HOST:PORT    the same over UDP, one request a datagram, each answer a datagram back\n"
       << "  --mbtcp HOST:PORT  serve the line behind a Modbus TCP gateway (unit id = slave address)\n"
       << "  --gateway-wait MS  the gateway's wait for an answer before exception 0x0B (default "
       << kDefaultGatewayWaitMs << ")\n"
       << "  --gateway-routes   the gateway knows its units' ids: any other id gets exception 0x0B at once,\n"
       << "                     without going on the line\n"
       << "  --connections N    at most N TCP connections open at once (1-" << kMaxConnections << ", default "
       << kMaxConnections << ")\n"
       << "  --net-delay MS     each answer MS ms late on the network, as a slow link\n"
       << "  --split            each answer in two TCP segments 30 ms apart\n"
       << "  --flood            send garbage to every TCP connection as fast as it takes it\n"
       << "  --trickle          answers leave one byte a second\n"
       << "  --quiet            no trace of requests and answers\n"
       << "  --control PATH     read control commands from a named pipe made at PATH (- for standard input)\n"
       << "  --help             this text\n"
       << "  --version          the version, then exit\n"
       << "\n"
       << "Registers: 0-15 AIN0-AIN7 (big-endian floats), 16-19 DI0-DI3, 20-23 DO1-DO4 (0 at start).\n"
       << "Functions: 0x03 read, 0x10 write relays 20-23 with 0/1. Working-mode frame AA 55 00 05 E0 50 mm 01 ss\n"
       << "switches mode (no answer); in mode 1 Modbus requests are not answered.\n"
       << "SIGUSR1 stops answering and, sent again, resumes.\n"
       << "Control commands, one a line (ADDR a unit's address or * for all), each answered on standard output\n"
       << "by \"ok COMMAND\" or \"error REASON\": ai ADDR CH MA, di ADDR CH VALUE, do ADDR N VALUE, stuck ADDR N,\n"
       << "free ADDR N, loop ADDR N on|off, silent ADDR, answer ADDR.\n"
       << "Exit status: 0 after a signal, 2 for bad options, a link that cannot be made or an address that\n"
       << "cannot be listened on.\n";
  return text.str();
}

std::vector<UnitConfig> unitConfigs(const SimOptions& options) {
  std::vector<UnitConfig> configs;
  for (std::uint8_t address : options.addresses) {
    UnitConfig config = unitConfig(options);
    config.address = address;
    // Runs through the whole list without stopping at a match, so the last --delay for an address
    // wins: 3:10 followed by 3:50 gives 50 ms. A unit without an entry keeps the answerDelay that
    // UnitConfig starts with.
    for (const auto& [delayed, ms] : options.delays) {
      if (delayed == address) config.answerDelay = std::chrono::milliseconds(ms);
    }
    configs.push_back(config);
  }
  return configs;
}

// Carries the first address only and does not apply options.delays; unitConfigs builds on this
// result and sets both for each unit.
UnitConfig unitConfig(const SimOptions& options) {
  UnitConfig config;
  config.address = options.address;
  config.fixedAi = options.ai;
  config.di = options.di;
  config.relays = options.relays;
  config.modeSwitch = std::chrono::milliseconds(options.modeDelayMs);
  return config;
}

}  // namespace kqt::sim
