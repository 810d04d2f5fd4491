/*
 * Turns the command line into one checked Options or one error sentence, and holds the help texts.
 * run() walks the arguments from left to right, lets take() check each option's value on its own
 * and sets the bare words aside. Once the command is known, checkCommand() judges the combination
 * and fills in what the bare words say; this comes last because options may stand before the
 * command. Inside the parser an error is a string, empty meaning accepted, until fail() turns it
 * into a Parsed without options. Printing and the exit status are left to the caller.
 */
#include "cli/options.h"

#include <cerrno>
#include <cstdlib>

#include "link/portsettings.h"
#include "protocol/slaveaddress.h"
#include "tools/bus/busaddresses.h"
#include "tools/scan/scanplan.h"

namespace kqt::cli {
namespace {

// One day: 24 * 3600 * 1000 = 86400000 ms. The refusal text of --every spells this figure out, so
// the two change together.
constexpr long kLongestEveryMs = 24L * 3600 * 1000;

// Decimal digits only: a sign, a blank, a decimal point or a hex prefix gives nullopt, and so does
// empty text. Leading zeros are harmless because the base is fixed at 10, so "007" is 7. Callers
// check their own range afterwards.
std::optional<long> wholeNumber(const std::string& text) {
  // The digits are checked before strtol, which would otherwise stop at the first odd character
  // and turn "12x" into 12. The length limit keeps the number within twelve digits.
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
  // The rate goes through the port settings' own table and is read back: "19200" comes back as
  // 19200 and is known, while "12345" comes back as 9600, differs from what was asked and is
  // refused. The empty port name and "8N1" only fill the other parameters.
  applyPortTexts(settings, "", text, "8N1");
  return settings.BaudValue() == static_cast<std::uint32_t>(*value);
}

// Data bits, parity, stop bits, as the window's format field takes them.
bool knownFormat(const std::string& text) {
  // The length is tested first, so the three index accesses stay within the text. Letters count in
  // upper case only: "8E1" passes, "8e1" does not.
  return text.size() == 3 && (text[0] == '7' || text[0] == '8') &&
         (text[1] == 'N' || text[1] == 'E' || text[1] == 'O') && (text[2] == '1' || text[2] == '2');
}

// Works through one argument list. The helpers are static and touch only the Options handed to
// them, and run() copies that object into its result only at the end, so a failed check never lets
// half-filled options out.
class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  Parsed run() {
    Parsed parsed;
    Options options;
    std::vector<std::string> positional;
    // The overview's --csv names its recording; read's --csv is the output's form.
    const bool csvTakesFile = !args_.empty() && args_[0] == "bus";
    // The position is also moved inside the loop: an option written apart from its value steps
    // over the next argument, so that value is not read again as a bare word.
    for (next_ = 0; next_ < args_.size(); ++next_) {
      std::string arg = args_[next_];
      std::optional<std::string> inlineValue;
      if (arg.rfind("--", 0) == 0) {
        // Splits at the first '=' only, so "--log=a=b.txt" gives the name "--log" and the value
        // "a=b.txt". Bare words are not split, which leaves an '=' in a port name alone.
        if (const auto equals = arg.find('='); equals != std::string::npos) {
          inlineValue = arg.substr(equals + 1);
          arg.erase(equals);
        }
      }
      if (arg == "--help" || arg == "-h") {
        options.help = true;
      } else if (arg == "--version") {
        options.version = true;
      } else if (arg == "--json" || (arg == "--csv" && !csvTakesFile)) {
        const OutputForm form = arg == "--json" ? OutputForm::Json : OutputForm::Csv;
        // Text here means that no form was chosen yet. Repeating the same form is accepted; only a
        // change from one to the other is refused.
        if (options.form != OutputForm::Text && options.form != form)
          return fail("--json and --csv exclude each other");
        options.form = form;
      } else if (arg == "--address" || arg == "--baud" || arg == "--format" || arg == "--every" || arg == "--count" ||
                 arg == "--log" || arg == "--addresses" || arg == "--rates" || arg == "--formats" || arg == "--csv" ||
                 arg == "--answer-wait") {
        std::string value;
        // "--log=" counts as having a value, an empty one, and is left to take() to refuse; it
        // does not reach for the next argument.
        if (inlineValue) {
          value = *inlineValue;
        } else if (next_ + 1 < args_.size()) {
          // The next argument is taken whatever it looks like: after "--log", even "--json"
          // becomes the file name.
          value = args_[++next_];
        } else {
          return fail(arg + " needs a value");
        }
        // The first bad value ends the parse, even when --help stands elsewhere on the line.
        if (const std::string error = take(options, arg, value); !error.empty()) return fail(error);
        // Skips the check at the end of the loop, which refuses an inline value for options that
        // take none.
        continue;
      } else if (arg.size() > 1 && arg[0] == '-') {
        // A lone "-" does not come here but counts as a bare word; "--" by itself does and is
        // refused.
        return fail("unknown option " + arg);
      } else {
        positional.push_back(arg);
      }
      // Reached by the plain switches only, so "--json=yes" is refused rather than read as
      // "--json".
      if (inlineValue) return fail(arg + " takes no value");
    }
    // The first bare word is the command wherever it stands, so "--baud 19200 read COM1" works
    // like "read COM1 --baud 19200".
    if (!positional.empty()) {
      if (positional[0] == "read") {
        options.command = Command::Read;
      } else if (positional[0] == "relay") {
        options.command = Command::Relay;
      } else if (positional[0] == "scan") {
        options.command = Command::Scan;
      } else if (positional[0] == "bus") {
        options.command = Command::Bus;
      } else {
        return fail("unknown command " + positional[0] + " (read, relay, scan, bus)");
      }
    }
    // Set before the checks so that --help and --version succeed without a port or even a command.
    // The command, if one was given, is already in the options, which lets the caller show that
    // command's own help.
    parsed.options = options;
    if (options.help || options.version) return parsed;
    if (options.command == Command::None) return fail("a command is needed (read, relay, scan, bus)");
    if (const std::string error = checkCommand(options, positional); !error.empty()) return fail(error);
    // Copied a second time because checkCommand() has meanwhile written the port, the relay, the
    // addresses and the scan's defaults into the local options.
    parsed.options = options;
    return parsed;
  }

 private:
  // Leaves options empty, which is how the caller tells a failure from a result; whatever run()
  // had gathered is dropped.
  static Parsed fail(const std::string& error) { return Parsed{std::nullopt, error}; }

  // Checks one value and stores it, returning the refusal or an empty string. The names must match
  // the list in run(): a name added there without a branch here would be accepted and its value
  // dropped.
  static std::string take(Options& options, const std::string& name, const std::string& value) {
    if (name == "--address") {
      const auto address = parseSlaveAddress(value);
      // The range is tested after parsing, so a number that parses but is no single unit's
      // address, such as 0, is refused here.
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
      // Zero is refused because the read loop uses a count of 0 for "until stopped".
      if (!count || *count < 1) return "--count takes a number of reads from 1, not " + value;
      options.count = *count;
    } else if (name == "--log") {
      if (value.empty()) return "--log needs a file name";
      options.logPath = value;
    } else if (name == "--addresses") {
      return takeAddressRange(options, value);
    } else if (name == "--rates") {
      const auto rates = parseScanRates(value);
      if (!rates) return "--rates takes rates the console knows, separated by commas (9600,19200), not " + value;
      options.rates = *rates;
    } else if (name == "--formats") {
      const auto formats = parseScanFormats(value);
      if (!formats) return "--formats takes formats such as 8N1,8E1, separated by commas, not " + value;
      options.formats = *formats;
    } else if (name == "--answer-wait") {
      // The window's 应答等待 takes 5 to 2000 ms.
      const auto ms = wholeNumber(value);
      if (!ms || *ms < 5 || *ms > 2000) return "--answer-wait takes milliseconds (5-2000), not " + value;
      options.answerWait = std::chrono::milliseconds(*ms);
    } else if (name == "--csv") {
      if (value.empty()) return "--csv needs a file name";
      options.csvPath = value;
    }
    return {};
  }

  // "1-247", "5-20" or one address "17".
  static std::string takeAddressRange(Options& options, const std::string& value) {
    const std::string error =
        "--addresses takes a range of unit addresses within 1-247 (1-247, 5-20, 17), not " + value;
    const auto dash = value.find('-');
    // Without a dash, find() gives npos, substr() takes the whole text and the one number serves
    // as both ends: "17" becomes 17 to 17. "5-20" is cut into 5 and 20. "5-" and "-5" leave an
    // empty half, and "5-20-30" leaves "20-30"; wholeNumber() refuses all three.
    const auto first = wholeNumber(value.substr(0, dash));
    const auto last = dash == std::string::npos ? first : wholeNumber(value.substr(dash + 1));
    // Limits and order are checked while the numbers are still long, so the casts to int below
    // cannot lose anything. A reversed range such as "20-5" is an error and is not swapped.
    if (!first || !last || *first < kLowestScanAddress || *last > kHighestScanAddress || *first > *last) return error;
    options.firstAddress = static_cast<int>(*first);
    options.lastAddress = static_cast<int>(*last);
    return {};
  }

  // Runs after all options are stored, with a command other than None. It returns an empty string
  // when the combination holds, and by then has completed the options for that command.
  static std::string checkCommand(Options& options, const std::vector<std::string>& positional) {
    // The counts include the command word itself: "relay PORT 2 on" is four words, "bus PORT 1-5"
    // three, "read PORT" two.
    const std::size_t wanted = options.command == Command::Relay ? 4 : options.command == Command::Bus ? 3 : 2;
    if (positional.size() < 2) return "a port is needed";
    if (positional.size() != wanted) {
      if (options.command == Command::Relay) return "relay takes a port, a relay 1-4 and on or off";
      if (options.command == Command::Bus) return "bus takes a port and the units' addresses (1-5,17)";
      return positional[0] + " takes one port";
    }
    options.port = positional[1];
    // Options does not record which options were typed, so the scan's are recognised by a value
    // that differs from the default. Changing a default means changing the comparison here and the
    // similar one in checkScan().
    const bool scanOptions = !options.rates.empty() || !options.formats.empty() || options.firstAddress != 1 ||
                             options.lastAddress != kHighestScanAddress || options.answerWait;
    if (options.command != Command::Scan && scanOptions) {
      return "--addresses, --rates, --formats and --answer-wait are scan's";
    }
    if (options.command == Command::Scan) return checkScan(options);
    if (options.command != Command::Bus && !options.csvPath.empty()) return "--csv FILE is bus's";
    if (options.command == Command::Bus) return checkBus(options, positional[2]);
    if (options.command == Command::Read) return {};
    if (options.every || options.count) return "relay takes neither --every nor --count";
    if (options.form == OutputForm::Csv) return "relay writes text or --json";
    const std::string& relay = positional[2];
    // The length is tested before the character, so an empty word or "12" is refused and relay[0]
    // is read only when it exists. The digit then becomes its number by subtraction: '3' - '0' is
    // 3.
    if (relay.size() != 1 || relay[0] < '1' || relay[0] > '4') return "the relay is 1, 2, 3 or 4, not " + relay;
    options.relay = relay[0] - '0';
    if (positional[3] != "on" && positional[3] != "off") return "the relay goes on or off, not " + positional[3];
    options.on = positional[3] == "on";
    return {};
  }

  // The scan tries what the window's 查找设备 tries unless told otherwise; it writes JSON lines.
  static std::string checkScan(Options& options) {
    if (options.every || options.count) return "scan takes neither --every nor --count";
    if (options.form == OutputForm::Csv) return "scan writes JSON lines";
    if (options.address != 1 || options.baud != "9600" || options.format != "8N1") {
      return "scan takes --addresses, --rates and --formats instead of --address, --baud and --format";
    }
    // Filled in only after checkCommand() has tested for scan options, where an empty list means
    // none were given. The results are dereferenced without a check, so both default lists must
    // stay acceptable to their own parsers.
    if (options.rates.empty()) options.rates = *parseScanRates(kDefaultScanRates);
    if (options.formats.empty()) options.formats = *parseScanFormats(kDefaultScanFormats);
    options.form = OutputForm::Json;
    return {};
  }

  // The overview's list as its address field takes it; the rate and format as the window's.
  static std::string checkBus(Options& options, const std::string& addresses) {
    // As in checkScan(), the address is compared with its default of 1. --every and --count are
    // allowed here, unlike for relay and scan.
    if (options.address != 1) return "bus takes the units' addresses instead of --address";
    const BusAddresses list = parseBusAddresses(addresses);
    if (!list.error.empty()) return "the units' addresses: " + list.error;
    options.addresses = list.addresses;
    options.form = OutputForm::Json;
    return {};
  }

  // A reference, not a copy: the list must outlive the parser.
  const std::vector<std::string>& args_;
  std::size_t next_ = 0;
};

}  // namespace

// The parser is a temporary that ends with this statement; the caller's list outlives it and the
// result is returned by value.
Parsed parseArguments(const std::vector<std::string>& args) { return Parser(args).run(); }

// Gives the text for one command, or the general one for None, which is what a bare "--help" leads
// to.
std::string usageText(Command command) {
  const std::string ports =
      "PORT: a serial port (ttyUSB0, COM1) or a network link, tcp://HOST:PORT, udp://HOST:PORT or\n"
      "mbtcp://HOST[:PORT] (kqt5706 --help says which is which).\n\n";
  // Shared by read and relay only. The scan and bus texts list their options themselves because
  // both refuse --address, and the scan refuses --baud and --format set to other than their
  // defaults.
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
             "another unit's, a failed check, an exception) is a record of its own with an event.\n" +
             ports + common +
             "  --every MS    read every MS milliseconds, until stopped (Ctrl+C) or --count reads\n"
             "  --count N     N reads (500 ms apart without --every)\n"
             "  --json        one JSON object a line;  --csv  a header row, then one row a record\n\n"
             "Exit status: 0 every read answered with values, 1 a read was not answered so,\n"
             "2 usage error, 3 the port did not open.\n";
    case Command::Relay:
      return "Usage: kqt5706 relay PORT N on|off [--address N] [--baud R] [--format F] [--json] [--log FILE]\n"
             "Opens PORT, sends the working-mode frame once, switches relay N (1-4), checks the\n"
             "unit's echo and reads the channels to confirm the relay's state.\n" +
             ports + common +
             "  --json        the result as one JSON object\n\n"
             "Exit status: 0 echoed and confirmed, 1 no echo, a wrong echo or the read does not\n"
             "confirm, 2 usage error, 3 the port did not open.\n";
    case Command::Scan:
      // The default rates and formats come from the same constants checkScan() uses, so the help
      // follows when they change. The std::string conversions let them be joined to the
      // surrounding text.
      return "Usage: kqt5706 scan PORT [--addresses A-B] [--rates R,R...] [--formats F,F...]\n"
             "                         [--answer-wait MS] [--log FILE]\n"
             "Looks for units on PORT as the window's 查找设备 does: at each rate and format the\n"
             "working-mode frame once, address 1 first, then every address of the range.\n"
             "One JSON object a line for each unit found (address, rate, format, response time), a\n"
             "suspected gateway, an echo or undecodable bytes, and a summary line at the end.\n"
             "Progress goes to standard error when it is a terminal.\n" +
             ports +
             "  --addresses A-B  the addresses tried, within 1-247 (default 1-247), or one address\n"
             "  --rates R,R...   the rates tried in turn (default " +
             std::string(kDefaultScanRates) +
             ")\n"
             "  --formats F,F... the formats tried at each rate (default " +
             std::string(kDefaultScanFormats) +
             ")\n"
             "  --answer-wait MS how long a unit may take to start its answer, 5-2000 (default 50,\n"
             "                   as the window's 应答等待; 1000 over tcp://, udp:// and mbtcp://, the\n"
             "                   network answer timeout); a slower unit is not found\n"
             "  --log FILE       add the operation log's lines to FILE, as the window's log shows them\n"
             "  --help           this text; --version the program's version\n\n"
             "Exit status: 0 at least one unit found, 1 none found or the line failed, 2 usage error,\n"
             "3 the port did not open.\n";
    case Command::Bus:
      return "Usage: kqt5706 bus PORT ADDRESSES [--baud R] [--format F] [--every MS] [--count N]\n"
             "                        [--csv FILE] [--log FILE]\n"
             "Polls the units at ADDRESSES (1-5,17) on PORT in turn, as the window's 总线总览 does:\n"
             "each unit as soon as the line allows, none more often than every 500 ms.\n"
             "One JSON object a line for each read as it ends: the UTC time, the address, the\n"
             "unit's state, AIN0-AIN7 with their NAMUR bands, DI0-DI3, DO1-DO4 and the response\n"
             "time when it answered.\n" +
             ports +
             "  --baud R      the line's rate, as the window's rate field takes it (default 9600)\n"
             "  --format F    data bits, parity, stop bits (default 8N1)\n"
             "  --every MS    instead of a line a read, every unit's latest state every MS milliseconds\n"
             "  --count N     stop once every unit was asked N times; without it, until Ctrl+C\n"
             "  --csv FILE    record every answer in FILE as the overview's 开始记录… does\n"
             "  --log FILE    add the operation log's lines to FILE, as the window's log shows them\n"
             "  --help        this text; --version the program's version\n\n"
             "Exit status: 0 every unit answered, 1 a unit never answered, the line or the\n"
             "recording failed, 2 usage error, 3 the port did not open.\n";
    // Leaves the switch for the general text below. There is no default label, so a compiler that
    // warns about unhandled enumerators can point out a new command that has no help text.
    case Command::None: break;
  }
  return "Usage: kqt5706 COMMAND PORT [OPTION...]\n"
         "The KQT5706 RTU console for scripts and test rigs.\n\n"
         "Commands:\n"
         "  read PORT        read the unit's channels, once or every few milliseconds\n"
         "  relay PORT N on|off  switch relay N and confirm it\n"
         "  scan PORT        look for units at every address, rate and format\n"
         "  bus PORT 1-5,17  poll several units on one line in turn\n\n"
         "PORT is what the window's port field takes: a serial port (/dev/ttyUSB0, ttyUSB0, COM1,\n"
         "/tmp/ttyKQT5706) or a network link to the line behind a serial device server or gateway:\n"
         "  tcp://HOST:PORT     RTU frames over TCP, e.g. tcp://10.0.0.5:4001\n"
         "  udp://HOST:PORT     RTU frames over UDP, one frame a datagram, e.g. udp://10.0.0.5:4001\n"
         "  mbtcp://HOST[:PORT] Modbus TCP through a gateway (port 502 unless given), e.g. mbtcp://10.0.0.6\n"
         "HOST is an IPv4 address, a name or an IPv6 address in brackets ([fe80::1]:4001).\n"
         "Over a network link --baud and --format describe the line behind the server and are not set.\n"
         "'kqt5706 COMMAND --help' gives a command's options.\n"
         "Exit status: 0 the unit answered as asked, 1 it did not or a check failed, 2 usage error,\n"
         "3 the port did not open.\n";
}

}  // namespace kqt::cli
