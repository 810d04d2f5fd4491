/*
 * Feeds command lines, given without the program's name, to parseArguments and checks the Parsed
 * that comes back. A good line must leave options set, and the tests for read, relay, scan and bus
 * compare its fields with the words given or with the defaults. A faulty line must leave options
 * unset and put a message in error; the table at the end holds such lines, one to a row, each with
 * a fragment its message has to contain. Port names are only compared as text, so no device is
 * needed to run these tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "tools/scan/scanplan.h"

namespace kqt::cli {
namespace {

using namespace std::chrono_literals;

// Here --baud=19200 is joined by an equals sign while the other values stand as separate
// arguments, so one line covers both ways of giving a value.
TEST(CliOptions, ReadTakesThePortAndEveryOption) {
  const Parsed parsed = parseArguments({"read", "/tmp/ttyKQT5706", "--address", "17", "--baud=19200", "--format", "8E1",
                                        "--every", "250", "--count", "3", "--csv", "--log", "run.log"});
  // ASSERT rather than EXPECT, since the next line dereferences the optional: a refused line has
  // to end the test here, with the parser's message shown.
  ASSERT_TRUE(parsed.options) << parsed.error;
  const Options& o = *parsed.options;
  EXPECT_EQ(o.command, Command::Read);
  EXPECT_EQ(o.port, "/tmp/ttyKQT5706");
  EXPECT_EQ(o.address, 17);
  EXPECT_EQ(o.baud, "19200");
  EXPECT_EQ(o.format, "8E1");
  // The bare number after --every counts milliseconds, so "250" becomes 250ms.
  EXPECT_EQ(o.every, 250ms);
  EXPECT_EQ(o.count, 3);
  EXPECT_EQ(o.form, OutputForm::Csv);
  EXPECT_EQ(o.logPath, "run.log");
}

TEST(CliOptions, RelayTakesTheRelayAndItsState) {
  // The relay's number and state are positional and follow the port. The address is hexadecimal
  // this time: 0x10 is 1 * 16 + 0 = 16.
  const Parsed parsed = parseArguments({"relay", "COM3", "4", "off", "--address", "0x10", "--json"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->command, Command::Relay);
  EXPECT_EQ(parsed.options->port, "COM3");
  EXPECT_EQ(parsed.options->relay, 4);
  EXPECT_FALSE(parsed.options->on);
  EXPECT_EQ(parsed.options->address, 16);  // as the window's address field reads it
}

TEST(CliOptions, ScanTakesItsRangeRatesAndFormats) {
  const Parsed parsed =
      parseArguments({"scan", "ttyUSB0", "--addresses", "5-20", "--rates=19200, 9600", "--formats", "8E1,7O2"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  const Options& o = *parsed.options;
  EXPECT_EQ(o.command, Command::Scan);
  EXPECT_EQ(o.port, "ttyUSB0");
  // Both ends of "5-20" belong to the range, so they arrive unchanged as 5 and 20.
  EXPECT_EQ(o.firstAddress, 5);
  EXPECT_EQ(o.lastAddress, 20);
  // The blank after the comma in "19200, 9600" must not end up in the second rate, and the order
  // given is kept, not sorted.
  EXPECT_EQ(o.rates, (std::vector<std::string>{"19200", "9600"}));
  EXPECT_EQ(o.formats, (std::vector<std::string>{"8E1", "7O2"}));
  // Neither --json nor --csv was given: JSON is what scan writes unasked.
  EXPECT_EQ(o.form, OutputForm::Json);
}

// Without them, what the window's 查找设备 tries: every address, its rates and formats.
TEST(CliOptions, ScanTriesWhatTheWindowTriesByDefault) {
  // A single address is a range of one, so first and last both become 17.
  const Parsed parsed = parseArguments({"scan", "COM1", "--addresses", "17"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->firstAddress, 17);
  EXPECT_EQ(parsed.options->lastAddress, 17);
  // Compared with the parsed default texts, not with a list copied here, so a change of the
  // defaults needs no edit in this test. The dereference relies on those texts being parseable.
  EXPECT_EQ(parsed.options->rates, *parseScanRates(kDefaultScanRates));
  EXPECT_EQ(parsed.options->formats, *parseScanFormats(kDefaultScanFormats));
  const Parsed whole = parseArguments({"scan", "COM1"});
  ASSERT_TRUE(whole.options) << whole.error;
  EXPECT_EQ(whole.options->firstAddress, 1);
  EXPECT_EQ(whole.options->lastAddress, 247);
}

// The overview's --csv names its recording; the list is the overview's address field's.
TEST(CliOptions, BusTakesItsUnitsAndARecording) {
  // For bus, --csv takes a file name, where read has it as a bare flag. It therefore fills csvPath
  // and leaves the output form at Json, as the last check confirms.
  const Parsed parsed = parseArguments({"bus", "/tmp/ttyKQT5706", "17,1-3", "--baud", "19200", "--every", "1000",
                                        "--count", "5", "--csv", "bus.csv", "--log", "bus.log"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  const Options& o = *parsed.options;
  EXPECT_EQ(o.command, Command::Bus);
  EXPECT_EQ(o.port, "/tmp/ttyKQT5706");
  // "17,1-3" is opened out into four addresses in the order written: 17 stays first and the range
  // follows as 1, 2, 3.
  EXPECT_EQ(o.addresses, (std::vector<int>{17, 1, 2, 3}));
  EXPECT_EQ(o.baud, "19200");
  EXPECT_EQ(o.every, 1000ms);
  EXPECT_EQ(o.count, 5);
  EXPECT_EQ(o.csvPath, "bus.csv");
  EXPECT_EQ(o.logPath, "bus.log");
  EXPECT_EQ(o.form, OutputForm::Json);
}

// Asking for help or the version lifts the demand for the other arguments: "read" alone is a usage
// error in the table below, yet "read --help" is accepted.
TEST(CliOptions, HelpAndVersionNeedNoPort) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--help"},
                                                                                    {"read", "--help"},
                                                                                    {"relay", "-h"},
                                                                                    {"scan", "--help"},
                                                                                    {"bus", "--help"},
                                                                                    {"--version"},
                                                                                    {"read", "--version"}}) {
    const Parsed parsed = parseArguments(args);
    ASSERT_TRUE(parsed.options) << args.front() << ": " << parsed.error;
    // Either flag satisfies this check, so it does not tell a help request from a version request.
    EXPECT_TRUE(parsed.options->help || parsed.options->version);
  }
  // The command is kept beside the help flag, so a caller can tell which command the help was
  // asked for.
  EXPECT_EQ(parseArguments({"relay", "--help"}).options->command, Command::Relay);
}

struct UsageCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores only.
  const char* name;
  std::vector<std::string> args;
  std::string error;  // a part of the message
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in UsageCase's namespace.
// It makes a failing row show its name instead of a dump of the struct.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class CliUsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CliUsageErrors, SayWhatIsWrong) {
  const Parsed parsed = parseArguments(GetParam().args);
  // EXPECT is enough because options is not dereferenced afterwards; the message is still checked
  // if the line was wrongly accepted.
  EXPECT_FALSE(parsed.options);
  EXPECT_NE(parsed.error.find(GetParam().error), std::string::npos) << parsed.error;
}

// Rows run from the general and read mistakes to those of relay, scan and bus. Limits are probed
// just outside: addresses 0 and 248 around 1-247, relay 5 after 4. Several rows give a command an
// option that is valid elsewhere, such as --rates to read or --baud to scan. A fragment may be
// only the option's name, which leaves the rest of the wording free to change.
INSTANTIATE_TEST_SUITE_P(
    Table, CliUsageErrors,
    ::testing::Values(UsageCase{"nothing", {}, "a command is needed"},
                      UsageCase{"unknown_command", {"probe", "COM1"}, "unknown command probe"},
                      UsageCase{"no_port", {"read"}, "a port is needed"},
                      UsageCase{"two_ports", {"read", "COM1", "COM2"}, "read takes one port"},
                      UsageCase{"unknown_option", {"read", "COM1", "--fast"}, "unknown option --fast"},
                      UsageCase{"value_missing", {"read", "COM1", "--address"}, "--address needs a value"},
                      UsageCase{"address_zero", {"read", "COM1", "--address", "0"}, "1-247"},
                      UsageCase{"address_248", {"read", "COM1", "--address", "248"}, "1-247"},
                      UsageCase{"address_text", {"read", "COM1", "--address", "one"}, "1-247"},
                      // The window would open an unknown rate at 9600 without a word.
                      UsageCase{"unknown_rate", {"read", "COM1", "--baud", "12345"}, "--baud"},
                      UsageCase{"rate_with_blank", {"read", "COM1", "--baud", "9600 "}, "--baud"},
                      UsageCase{"unknown_format", {"read", "COM1", "--format", "8X1"}, "--format"},
                      UsageCase{"every_zero", {"read", "COM1", "--every", "0"}, "--every"},
                      UsageCase{"count_zero", {"read", "COM1", "--count", "0"}, "--count"},
                      UsageCase{"count_negative", {"read", "COM1", "--count", "-1"}, "--count"},
                      UsageCase{"json_and_csv", {"read", "COM1", "--json", "--csv"}, "exclude"},
                      UsageCase{"flag_with_value", {"read", "COM1", "--json=1"}, "takes no value"},
                      UsageCase{"relay_five", {"relay", "COM1", "5", "on"}, "1, 2, 3 or 4"},
                      UsageCase{"relay_state", {"relay", "COM1", "1", "1"}, "on or off"},
                      UsageCase{"relay_short", {"relay", "COM1", "1"}, "relay takes a port"},
                      UsageCase{"relay_every", {"relay", "COM1", "1", "on", "--every", "500"}, "neither"},
                      UsageCase{"relay_csv", {"relay", "COM1", "1", "on", "--csv"}, "text or --json"},
                      UsageCase{"scan_two_ports", {"scan", "COM1", "COM2"}, "scan takes one port"},
                      UsageCase{"scan_from_zero", {"scan", "COM1", "--addresses", "0-5"}, "--addresses"},
                      UsageCase{"scan_beyond_247", {"scan", "COM1", "--addresses", "200-248"}, "--addresses"},
                      UsageCase{"scan_backwards", {"scan", "COM1", "--addresses", "20-5"}, "--addresses"},
                      UsageCase{"scan_list", {"scan", "COM1", "--addresses", "1,2"}, "--addresses"},
                      UsageCase{"scan_unknown_rate", {"scan", "COM1", "--rates", "9600,12345"}, "--rates"},
                      UsageCase{"scan_unknown_format", {"scan", "COM1", "--formats", "8N1,9N1"}, "--formats"},
                      UsageCase{"scan_every", {"scan", "COM1", "--every", "500"}, "neither"},
                      UsageCase{"scan_csv", {"scan", "COM1", "--csv"}, "JSON lines"},
                      UsageCase{"scan_one_rate", {"scan", "COM1", "--baud", "19200"}, "instead of"},
                      UsageCase{"read_range", {"read", "COM1", "--rates", "9600"}, "scan's"},
                      UsageCase{"bus_no_units", {"bus", "COM1"}, "bus takes a port and the units' addresses"},
                      UsageCase{"bus_address_zero", {"bus", "COM1", "0-5"}, "the units' addresses"},
                      UsageCase{"bus_address_248", {"bus", "COM1", "1,248"}, "the units' addresses"},
                      UsageCase{"bus_csv_without_file", {"bus", "COM1", "1-5", "--csv"}, "--csv needs a value"},
                      UsageCase{"bus_one_address", {"bus", "COM1", "1-5", "--address", "3"}, "instead of --address"},
                      UsageCase{"read_csv_file", {"read", "COM1", "--csv=run.csv"}, "takes no value"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kqt::cli
