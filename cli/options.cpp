#include "cli/options.h"

#include <cerrno>
#include <cstdlib>

#include "link/portsettings.h"
#include "protocol/slaveaddress.h"

namespace kqt::cli {
namespace {

constexpr long kLongestEveryMs = 24L * 3600 * 1000;

std::optional<long> wholeNumber(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 12) {
    return std::nullopt;
  }
  return std::strtol(text.c_str(), nullptr, 10);
}

// A rate the window's table knows: anything else would open at 9600 without a word there.
bool knownBaud(const std::string& text) {
  const auto value = wholeNumber(text);
  if (!value) return false;
  PortSettings settings;
  applyPortTexts(settings, "", text, "8N1");
  return settings.BaudValue() == static_cast<std::uint32_t>(*value);
}

// Data bits, parity, stop bits, as the window's format field takes them.
bool knownFormat(const std::string& text) {
  return text.size() == 3 && (text[0] == '7' || text[0] == '8') &&
         (text[1] == 'N' || text[1] == 'E' || text[1] == 'O') && (text[2] == '1' || text[2] == '2');
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  Parsed run() {
    Parsed parsed;
    Options options;
    std::vector<std::string> positional;
    for (next_ = 0; next_ < args_.size(); ++next_) {
      std::string arg = args_[next_];
      std::optional<std::string> inlineValue;
      if (arg.rfind("--", 0) == 0) {
        if (const auto equals = arg.find('='); equals != std::string::npos) {
          inlineValue = arg.substr(equals + 1);
          arg.erase(equals);
        }
      }
      if (arg == "--help" || arg == "-h") {
        options.help = true;
      } else if (arg == "--version") {
        options.version = true;
      } else if (arg == "--json" || arg == "--csv") {
        const OutputForm form = arg == "--json" ? OutputForm::Json : OutputForm::Csv;
        if (options.form != OutputForm::Text && options.form != form)
          return fail("--json and --csv exclude each other");
        options.form = form;
      } else if (arg == "--address" || arg == "--baud" || arg == "--format" || arg == "--every" || arg == "--count" ||
                 arg == "--log") {
        std::string value;
        if (inlineValue) {
          value = *inlineValue;
        } else if (next_ + 1 < args_.size()) {
          value = args_[++next_];
        } else {
          return fail(arg + " needs a value");
        }
        if (const std::string error = take(options, arg, value); !error.empty()) return fail(error);
        continue;
      } else if (arg.size() > 1 && arg[0] == '-') {
        return fail("unknown option " + arg);
      } else {
        positional.push_back(arg);
      }
      if (inlineValue) return fail(arg + " takes no value");
    }
    if (!positional.empty()) {
      if (positional[0] == "read") {
        options.command = Command::Read;
      } else if (positional[0] == "relay") {
        options.command = Command::Relay;
      } else {
        return fail("unknown command " + positional[0] + " (read, relay)");
      }
    }
    parsed.options = options;
    if (options.help || options.version) return parsed;
    if (options.command == Command::None) return fail("a command is needed (read, relay)");
    if (const std::string error = checkCommand(options, positional); !error.empty()) return fail(error);
    parsed.options = options;
    return parsed;
  }

 private:
  static Parsed fail(const std::string& error) { return Parsed{std::nullopt, error}; }

  static std::string take(Options& options, const std::string& name, const std::string& value) {
    if (name == "--address") {
      const auto address = parseSlaveAddress(value);
      if (!address || *address < 1 || *address > 247) return "--address takes a unit address 1-247, not " + value;
      options.address = *address;
    } else if (name == "--baud") {
      if (!knownBaud(value)) return "--baud takes a rate the console knows (9600, 19200, 115200 ...), not " + value;
      options.baud = value;
    } else if (name == "--format") {
      if (!knownFormat(value))
        return "--format takes data bits, parity and stop bits (8N1, 8E1, 7O2 ...), not " + value;
      options.format = value;
    } else if (name == "--every") {
      const auto ms = wholeNumber(value);
      if (!ms || *ms < 1 || *ms > kLongestEveryMs) return "--every takes milliseconds (1-86400000), not " + value;
      options.every = std::chrono::milliseconds(*ms);
    } else if (name == "--count") {
      const auto count = wholeNumber(value);
      if (!count || *count < 1) return "--count takes a number of reads from 1, not " + value;
      options.count = *count;
    } else if (name == "--log") {
      if (value.empty()) return "--log needs a file name";
      options.logPath = value;
    }
    return {};
  }

  static std::string checkCommand(Options& options, const std::vector<std::string>& positional) {
    const std::size_t wanted = options.command == Command::Read ? 2 : 4;
    if (positional.size() < 2) return "a port is needed";
    if (positional.size() != wanted) {
      return options.command == Command::Read ? "read takes one port" : "relay takes a port, a relay 1-4 and on or off";
    }
    options.port = positional[1];
    if (options.command == Command::Read) return {};
    if (options.every || options.count) return "relay takes neither --every nor --count";
    if (options.form == OutputForm::Csv) return "relay writes text or --json";
    const std::string& relay = positional[2];
    if (relay.size() != 1 || relay[0] < '1' || relay[0] > '4') return "the relay is 1, 2, 3 or 4, not " + relay;
    options.relay = relay[0] - '0';
    if (positional[3] != "on" && positional[3] != "off") return "the relay goes on or off, not " + positional[3];
    options.on = positional[3] == "on";
    return {};
  }

  const std::vector<std::string>& args_;
  std::size_t next_ = 0;
};

}  // namespace

Parsed parseArguments(const std::vector<std::string>& args) { return Parser(args).run(); }

std::string usageText(Command command) {
  const std::string common =
      "  --address N   the unit's slave address, 1-247 (default 1)\n"
      "  --baud R      the line's rate, as the window's rate field takes it (default 9600)\n"
      "  --format F    data bits, parity, stop bits (default 8N1)\n"
      "  --log FILE    add the operation log's lines to FILE, as the window's log shows them\n"
      "  --help        this text; --version the program's version\n";
  switch (command) {
    case Command::Read:
      return "Usage: kqt5706 read PORT [--address N] [--baud R] [--format F] [--every MS] [--count N]\n"
             "                         [--json|--csv] [--log FILE]\n"
             "Opens PORT, sends the working-mode frame once, then reads the unit's channels.\n"
             "One record per answer: the UTC time, the address, AIN0-AIN7 in mA with their NAMUR\n"
             "bands, DI0-DI3, DO1-DO4 and the response time. An answer that holds no values (none,\n"
             "another unit's, a failed check, an exception) is a record of its own with an event.\n\n" +
             common +
             "  --every MS    read every MS milliseconds, until stopped (Ctrl+C) or --count reads\n"
             "  --count N     N reads (500 ms apart without --every)\n"
             "  --json        one JSON object a line;  --csv  a header row, then one row a record\n\n"
             "Exit status: 0 every read answered with values, 1 a read was not answered so,\n"
             "2 usage error, 3 the port did not open.\n";
    case Command::Relay:
      return "Usage: kqt5706 relay PORT N on|off [--address N] [--baud R] [--format F] [--json] [--log FILE]\n"
             "Opens PORT, sends the working-mode frame once, switches relay N (1-4), checks the\n"
             "unit's echo and reads the channels to confirm the relay's state.\n\n" +
             common +
             "  --json        the result as one JSON object\n\n"
             "Exit status: 0 echoed and confirmed, 1 no echo, a wrong echo or the read does not\n"
             "confirm, 2 usage error, 3 the port did not open.\n";
    case Command::None: break;
  }
  return "Usage: kqt5706 COMMAND PORT [OPTION...]\n"
         "The KQT5706 RTU console for scripts and test rigs.\n\n"
         "Commands:\n"
         "  read PORT        read the unit's channels, once or every few milliseconds\n"
         "  relay PORT N on|off  switch relay N and confirm it\n\n"
         "PORT is what the window's port field takes: /dev/ttyUSB0, ttyUSB0, COM1, /tmp/ttyKQT5706.\n"
         "'kqt5706 COMMAND --help' gives a command's options.\n"
         "Exit status: 0 the unit answered as asked, 1 it did not or a check failed, 2 usage error,\n"
         "3 the port did not open.\n";
}

}  // namespace kqt::cli
