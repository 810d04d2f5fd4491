/*
 * Checks how a command line becomes simulator settings, without starting a simulator. parseOptions
 * returns the options together with an error text that is empty on success; unitConfigs then turns
 * good options into one configuration per address. Tests of good input assert the empty error
 * before they look at values, and a table of bad command lines is matched against parts of the
 * error text. The last tests cover the usage text and the format of trace lines, which the process
 * tests wait for.
 */
#include "sim/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "sim/ptyserver.h"
#include "tests/support/hexbytes.h"

namespace kqt::sim {
namespace {

// An empty command line is valid. The currents stay an empty optional and not eight zeros, so that
// no currents given can be told from all currents fixed at 0.
TEST(SimOptions, DefaultsServeTheConsolesDefaultSetup) {
  const ParsedOptions parsed = parseOptions({});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.link, "/tmp/ttyKQT5706");
  EXPECT_EQ(parsed.options.address, 1);
  EXPECT_FALSE(parsed.options.ai.has_value());
  EXPECT_EQ(parsed.options.di, (std::array<std::uint16_t, 4>{0, 1, 0, 1}));
  EXPECT_EQ(parsed.options.relays, (std::array<std::uint16_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(parsed.options.baud, 9600);
  EXPECT_FALSE(parsed.options.pace);
  EXPECT_FALSE(parsed.options.quiet);
  EXPECT_FALSE(parsed.options.help);
}

// A value may follow its option as the next argument or after an equals sign. Both lists run
// through the same expectations, so the two forms cannot drift apart; flags without a value look
// the same in both.
TEST(SimOptions, EveryOptionInBothSpellings) {
  for (const auto& args :
       {std::vector<std::string>{"--link", "/x/tty", "--address", "247", "--ai", "4,20,12.5,0,-1,1e1,0.004,19.99",
                                 "--di", "1,0,0,257", "--do", "1,0,2,0", "--baud", "115200", "--pace", "--quiet"},
        std::vector<std::string>{"--link=/x/tty", "--address=247", "--ai=4,20,12.5,0,-1,1e1,0.004,19.99",
                                 "--di=1,0,0,257", "--do=1,0,2,0", "--baud=115200", "--pace", "--quiet"}}) {
    // The first argument tells the runs apart in a failure: "--link" or "--link=/x/tty".
    SCOPED_TRACE(args[0]);
    const ParsedOptions parsed = parseOptions(args);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.link, "/x/tty");
    EXPECT_EQ(parsed.options.address, 247);
    ASSERT_TRUE(parsed.options.ai.has_value());
    // Exact comparison works because each text must become the float nearest to it, just as the
    // literal does: "1e1" is 10.0F and "0.004" is 0.004F.
    EXPECT_EQ(*parsed.options.ai, (std::array<float, 8>{4.0F, 20.0F, 12.5F, 0.0F, -1.0F, 10.0F, 0.004F, 19.99F}));
    // Inputs are register values, not booleans. 257 needs more than eight bits: cut to a byte it
    // would come out as 1 and look like an ordinary closed input.
    EXPECT_EQ(parsed.options.di, (std::array<std::uint16_t, 4>{1, 0, 0, 257}));
    EXPECT_EQ(parsed.options.relays, (std::array<std::uint16_t, 4>{1, 0, 2, 0}));
    EXPECT_EQ(parsed.options.baud, 115200);
    EXPECT_TRUE(parsed.options.pace);
    EXPECT_TRUE(parsed.options.quiet);
  }
}

// Follows both settings past the parser: echo belongs to the options as a whole, while the mode
// delay has to reach the configuration of each unit in the range 1-3.
TEST(SimOptions, EchoAndModeDelayShapeTheLineAndTheUnits) {
  const ParsedOptions defaults = parseOptions({});
  EXPECT_FALSE(defaults.options.echo);
  EXPECT_EQ(unitConfig(defaults.options).modeSwitch, Seconds{0});
  for (const auto& args : {std::vector<std::string>{"--echo", "--mode-delay", "200", "--address", "1-3"},
                           std::vector<std::string>{"--echo", "--mode-delay=200", "--address=1-3"}}) {
    const ParsedOptions parsed = parseOptions(args);
    ASSERT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.options.echo);
    for (const UnitConfig& unit : unitConfigs(parsed.options)) {
      // The unary plus promotes the address to at least an int, so a byte-sized type prints as a
      // number and not as a character.
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(unit.modeSwitch).count(), 200) << +unit.address;
    }
  }
  // These compare the whole message, not a part of it. "-1" is taken as the value of --mode-delay
  // and quoted back, so a leading dash does not make it the next option; the last case has no next
  // argument to take.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } refused[] = {{{"--echo=1"}, "--echo takes no value"},
                 {{"--mode-delay", "-1"}, "--mode-delay takes 0-60000 ms, not \"-1\""},
                 {{"--mode-delay", "fast"}, "--mode-delay takes 0-60000 ms, not \"fast\""},
                 {{"--mode-delay"}, "--mode-delay needs a value"}};
  for (const auto& c : refused) EXPECT_EQ(parseOptions(c.args).error, c.error);
}

// NaN is unequal even to itself, so an EXPECT_EQ could not check it; isnan and isinf ask for the
// class of the value instead.
TEST(SimOptions, NonFiniteCurrentsAreAcceptedForTryingTheConsole) {
  const ParsedOptions parsed = parseOptions({"--ai", "nan,inf,-inf,0,0,0,0,0"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_TRUE(std::isnan((*parsed.options.ai)[0]));
  EXPECT_TRUE(std::isinf((*parsed.options.ai)[1]));
}

// Subnormal floats and values that round to zero are currents all the same.
TEST(SimOptions, TinyCurrentsAreAcceptedAsTheFloatNearestThem) {
  // Conversions in the style of strtof may report a range error for results this small, though the
  // result is usable. The parser must refuse only what is too large, such as the 1e39 in the table
  // of bad options. The smallest positive float is about 1.4e-45: 1e-45 rounds up to it, 1e-50
  // lies under half of it and becomes 0, and 0x1p-149 is exactly that float.
  const ParsedOptions parsed =
      parseOptions({"--ai", "1e-45,-1e-45,1.17549435e-38,1e-40,1e-50,0x1p-149,-0,3.4028234e38"});
  ASSERT_EQ(parsed.error, "");
  const auto& ai = *parsed.options.ai;
  EXPECT_EQ(ai[0], std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(ai[1], -std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(ai[2], std::numeric_limits<float>::min());
  EXPECT_EQ(std::fpclassify(ai[3]), FP_SUBNORMAL);
  EXPECT_EQ(ai[4], 0.0F);
  EXPECT_EQ(ai[5], std::numeric_limits<float>::denorm_min());
  // Minus zero equals zero in a comparison, so only the sign bit shows that the sign was kept.
  EXPECT_TRUE(std::signbit(ai[6]));
  // 3.4028234e38 is not exactly the largest float, but that float is the nearest to it.
  EXPECT_EQ(ai[7], std::numeric_limits<float>::max());
}

// Takes both ends of the range and one address between. The neighbours outside, 0 and 248, are
// among the refused command lines.
TEST(SimOptions, AddressesOfModbusUnitsAreAccepted) {
  for (const char* address : {"1", "17", "247"}) {
    const ParsedOptions parsed = parseOptions({"--address", address});
    EXPECT_EQ(parsed.error, "") << address;
    // Turning the number back into text lets the input serve as its own expected value.
    EXPECT_EQ(std::to_string(parsed.options.address), address);
  }
}

// An --address text and the units it must expand to, in order. The list may not be empty, because
// the test takes its front as the main address.
struct AddressListCase {
  const char* text;
  std::vector<int> addresses;
};

// Ranges expand in place and nothing is sorted: "17,3-4" gives 17, 3, 4. A range may hold a single
// unit, as "9-9" does, and may end on the last address, 247.
TEST(SimOptions, AddressListsGiveEveryUnitInTheOrderGiven) {
  for (const auto& c : {AddressListCase{"5", {5}}, AddressListCase{"1,2,3,17", {1, 2, 3, 17}},
                        AddressListCase{"1-5,17", {1, 2, 3, 4, 5, 17}}, AddressListCase{"17,3-4", {17, 3, 4}},
                        AddressListCase{"246-247", {246, 247}}, AddressListCase{"9-9", {9}}}) {
    const ParsedOptions parsed = parseOptions({"--address", c.text});
    ASSERT_EQ(parsed.error, "") << c.text;
    // The copy into a vector of int makes the comparison independent of the element type of
    // addresses and prints the entries as numbers on failure.
    EXPECT_EQ(std::vector<int>(parsed.options.addresses.begin(), parsed.options.addresses.end()), c.addresses)
        << c.text;
    // The single address field follows the first entry given, not the lowest: "17,3-4" leaves 17
    // in it.
    EXPECT_EQ(parsed.options.address, c.addresses.front()) << c.text;
  }
  // The widest range allowed has both ends included, so 247 - 1 + 1 = 247 units.
  const ParsedOptions all = parseOptions({"--address=1-247"});
  ASSERT_EQ(all.error, "");
  EXPECT_EQ(all.options.addresses.size(), 247U);
}

// The values are given once and copied to each unit; only the address differs, and the
// configurations keep the order of the list.
TEST(SimOptions, EveryUnitStartsWithTheGivenValuesAtItsOwnAddress) {
  const ParsedOptions parsed =
      parseOptions({"--address", "3,9", "--di", "1,2,3,4", "--do", "1,0,0,1", "--ai", "1,2,3,4,5,6,7,8"});
  ASSERT_EQ(parsed.error, "");
  const std::vector<UnitConfig> configs = unitConfigs(parsed.options);
  ASSERT_EQ(configs.size(), 2U);
  EXPECT_EQ(configs[0].address, 3);
  EXPECT_EQ(configs[1].address, 9);
  for (const UnitConfig& config : configs) {
    EXPECT_EQ(config.di, (std::array<std::uint16_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(config.relays, (std::array<std::uint16_t, 4>{1, 0, 0, 1}));
    ASSERT_TRUE(config.fixedAi.has_value());
    // The eighth current is checked because it is the last: a list cut short or shifted would show
    // there.
    EXPECT_EQ((*config.fixedAi)[7], 8.0F);
  }
}

// One command line that must be refused. The name becomes the suffix of the generated test's name,
// so it has to be unique and made of letters, digits and underscores; errorHas is a part of the
// expected message and must not be empty, or it would match anything.
struct BadOptionCase {
  const char* name;
  std::vector<std::string> args;
  const char* errorHas;
};

// GoogleTest finds this through the type's namespace and prints the name where it would otherwise
// dump the raw bytes of the struct.
void PrintTo(const BadOptionCase& c, std::ostream* os) { *os << c.name; }

class BadOptionTest : public ::testing::TestWithParam<BadOptionCase> {};

// Looking for a part leaves the rest of the wording free to change. A command line that is wrongly
// accepted fails as well, because its error is empty and contains no such part.
TEST_P(BadOptionTest, IsRefusedWithAReason) {
  const ParsedOptions parsed = parseOptions(GetParam().args);
  EXPECT_NE(parsed.error.find(GetParam().errorHas), std::string::npos) << "error: " << parsed.error;
}

// Limits are tried one step outside: 248 for an address, 65536 for a register or port, 60001 for a
// delay, 33 for connections. In "1-5,4-6" the first address to repeat is 4, so that is the one
// named. A bad range is quoted whole, "240-248", but in "1,248" only the bad item is. Other cases
// are valid option by option and fail together, such as a delay for unit 2 when only 1 and 3 are
// served, or --echo with a network mode.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, BadOptionTest,
    ::testing::Values(
        BadOptionCase{"unknown_option", {"--speed", "9600"}, "unknown option \"--speed\""},
        BadOptionCase{"bare_word", {"ttyS0"}, "unknown option"},
        BadOptionCase{"value_missing_at_the_end", {"--quiet", "--link"}, "--link needs a value"},
        BadOptionCase{"empty_link", {"--link="}, "--link needs a path"},
        BadOptionCase{"address_0_is_broadcast", {"--address", "0"}, "--address takes 1-247"},
        BadOptionCase{"address_248_is_reserved", {"--address", "248"}, "--address takes 1-247"},
        BadOptionCase{"address_255_is_reserved", {"--address", "255"}, "--address takes 1-247"},
        BadOptionCase{"address_256", {"--address", "256"}, "--address takes 1-247"},
        BadOptionCase{"address_negative", {"--address", "-1"}, "--address takes 1-247"},
        BadOptionCase{"address_not_a_number", {"--address", "one"}, "--address takes 1-247"},
        BadOptionCase{"address_listed_twice", {"--address", "1,2,1"}, "1 is listed twice"},
        BadOptionCase{"address_in_two_ranges", {"--address", "1-5,4-6"}, "4 is listed twice"},
        BadOptionCase{"range_backwards", {"--address", "5-1"}, "\"5-1\" runs backwards"},
        BadOptionCase{
            "range_to_248", {"--address", "240-248"}, "--address takes 1-247 (Modbus unit addresses), not \"240-248\""},
        BadOptionCase{"range_from_0", {"--address", "0-3"}, "--address takes 1-247"},
        BadOptionCase{"range_open", {"--address", "3-"}, "--address takes 1-247"},
        BadOptionCase{
            "list_item_empty", {"--address", "1,,2"}, "--address takes 1-247 (Modbus unit addresses), not \"\""},
        BadOptionCase{"list_ends_in_comma", {"--address", "1,"}, "--address takes 1-247"},
        BadOptionCase{"list_item_in_list_248", {"--address", "1,248"}, "not \"248\""},
        BadOptionCase{"control_empty", {"--control="}, "--control needs a path"},
        BadOptionCase{"seven_currents", {"--ai", "1,2,3,4,5,6,7"}, "8 values, got 7"},
        BadOptionCase{"nine_currents", {"--ai", "1,2,3,4,5,6,7,8,9"}, "8 values, got 9"},
        BadOptionCase{"current_with_unit", {"--ai", "1,2,3,4,5,6,7,8mA"}, "\"8mA\" is not a number"},
        BadOptionCase{"empty_current", {"--ai", "1,,3,4,5,6,7,8"}, "\"\" is not a number"},
        BadOptionCase{
            "current_beyond_a_float", {"--ai", "1,2,3,4,5,6,7,1e39"}, "\"1e39\" is beyond the range of a float"},
        BadOptionCase{"three_inputs", {"--di", "0,1,0"}, "4 values, got 3"},
        BadOptionCase{"input_beyond_a_register", {"--di", "0,1,0,65536"}, "0-65535"},
        BadOptionCase{"five_relays", {"--do", "0,1,0,1,1"}, "4 values, got 5"},
        BadOptionCase{"baud_zero", {"--baud", "0"}, "--baud"},
        BadOptionCase{"flag_with_value", {"--pace=1"}, "--pace takes no value"},
        BadOptionCase{
            "delay_without_ms", {"--delay", "2"}, "--delay takes ADDR:MS (ADDR 1-247, MS 0-60000), not \"2\""},
        BadOptionCase{"delay_beyond_a_minute", {"--delay", "1:60001"}, "--delay takes ADDR:MS"},
        BadOptionCase{"delay_of_address_0", {"--delay", "0:10"}, "--delay takes ADDR:MS"},
        BadOptionCase{"delay_negative", {"--delay", "1:-5"}, "--delay takes ADDR:MS"},
        BadOptionCase{"delay_of_no_unit", {"--address", "1,3", "--delay", "2:10"}, "--delay: no unit at address 2"},
        BadOptionCase{"tcp_without_port", {"--tcp", "127.0.0.1"}, "--tcp takes HOST:PORT"},
        BadOptionCase{"tcp_without_host", {"--tcp", ":4001"}, "--tcp takes HOST:PORT"},
        BadOptionCase{"udp_port_beyond_65535", {"--udp", "127.0.0.1:65536"}, "--udp takes HOST:PORT"},
        BadOptionCase{"mbtcp_bare_ipv6", {"--mbtcp", "::1:5020"}, "an IPv6 host in brackets"},
        BadOptionCase{"mbtcp_empty_brackets", {"--mbtcp", "[]:5020"}, "--mbtcp takes HOST:PORT"},
        BadOptionCase{"tcp_twice", {"--tcp", "127.0.0.1:1", "--tcp", "127.0.0.1:2"}, "--tcp is given twice"},
        BadOptionCase{"network_with_a_link", {"--link", "/x/tty", "--tcp", "127.0.0.1:0"}, "--link is the pseudo"},
        BadOptionCase{"network_with_echo", {"--udp", "127.0.0.1:0", "--echo"}, "--echo is the pseudo"},
        BadOptionCase{"split_without_network", {"--split"}, "--split needs --tcp, --udp or --mbtcp"},
        BadOptionCase{"net_delay_without_network", {"--net-delay=5"}, "--net-delay needs --tcp"},
        BadOptionCase{"net_delay_beyond_a_minute", {"--tcp", "127.0.0.1:0", "--net-delay", "60001"}, "0-60000 ms"},
        BadOptionCase{"gateway_wait_without_gateway",
                      {"--tcp", "127.0.0.1:0", "--gateway-wait", "5"},
                      "--gateway-wait needs --mbtcp"},
        BadOptionCase{
            "gateway_routes_over_tcp", {"--tcp", "127.0.0.1:0", "--gateway-routes"}, "--gateway-routes needs --mbtcp"},
        BadOptionCase{"gateway_routes_without_network", {"--gateway-routes"}, "--gateway-routes needs --tcp"},
        BadOptionCase{"gateway_routes_with_a_value",
                      {"--mbtcp", "127.0.0.1:0", "--gateway-routes=1"},
                      "--gateway-routes takes no value"},
        BadOptionCase{"gateway_wait_zero", {"--mbtcp", "127.0.0.1:0", "--gateway-wait", "0"}, "1-60000 ms"},
        BadOptionCase{"connections_over_udp",
                      {"--udp", "127.0.0.1:0", "--connections", "2"},
                      "--connections needs --tcp or --mbtcp"},
        BadOptionCase{"connections_0", {"--mbtcp", "127.0.0.1:0", "--connections", "0"}, "--connections takes 1-32"},
        BadOptionCase{"connections_33", {"--mbtcp", "127.0.0.1:0", "--connections", "33"}, "--connections takes 1-32"},
        BadOptionCase{"flood_over_udp_alone", {"--udp", "127.0.0.1:0", "--flood"}, "--flood needs --tcp or --mbtcp"},
        BadOptionCase{"flood_and_trickle", {"--tcp", "127.0.0.1:0", "--flood", "--trickle"}, "exclude each other"}),
    [](const auto& info) { return std::string(info.param.name); });

// --delay may be repeated, once for each unit concerned, where a second --tcp is refused. Here
// units 1, 2 and 3 end up with 0, 200 and 55 ms; a unit not named answers without added delay.
TEST(SimOptions, EachDelayGoesToItsUnitAlone) {
  const ParsedOptions parsed = parseOptions({"--address", "1-3", "--delay", "2:200", "--delay=3:55"});
  ASSERT_EQ(parsed.error, "");
  const std::vector<UnitConfig> configs = unitConfigs(parsed.options);
  ASSERT_EQ(configs.size(), 3U);
  EXPECT_EQ(configs[0].answerDelay, std::chrono::milliseconds(0));
  EXPECT_EQ(configs[1].answerDelay, std::chrono::milliseconds(200));
  EXPECT_EQ(configs[2].answerDelay, std::chrono::milliseconds(55));
}

// The three network modes can be served together, each with its own endpoint. The port is what
// follows the last colon, and an IPv6 host needs brackets to keep its own colons apart:
// "[::1]:5020" gives host "::1" and port 5020. Port 0 is accepted here, though 0 is refused as an
// address.
TEST(SimOptions, NetworkModesTakeHostAndPort) {
  const ParsedOptions parsed = parseOptions({"--tcp", "127.0.0.1:4001", "--udp=localhost:0", "--mbtcp", "[::1]:5020",
                                             "--net-delay", "300", "--split", "--gateway-wait=20", "--gateway-routes"});
  ASSERT_EQ(parsed.error, "");
  const SimOptions& options = parsed.options;
  EXPECT_TRUE(options.networked());
  // This has to be an ASSERT, since the lines after it dereference all three.
  ASSERT_TRUE(options.tcp && options.udp && options.mbtcp);
  EXPECT_EQ(options.tcp->host, "127.0.0.1");
  EXPECT_EQ(options.tcp->port, 4001);
  EXPECT_EQ(options.udp->host, "localhost");
  EXPECT_EQ(options.udp->port, 0);
  EXPECT_EQ(options.mbtcp->host, "::1");
  EXPECT_EQ(options.mbtcp->port, 5020);
  EXPECT_EQ(options.netDelayMs, 300);
  EXPECT_TRUE(options.split);
  EXPECT_EQ(options.gatewayWaitMs, 20);
  EXPECT_TRUE(options.gatewayRoutes);
  // Without a network option the simulator serves its link, and --mbtcp alone does not switch the
  // gateway routes on.
  EXPECT_FALSE(parseOptions({}).options.networked());
  EXPECT_FALSE(parseOptions({"--mbtcp", "127.0.0.1:0"}).options.gatewayRoutes);
}

// The list is kept by hand, so a new option is checked only once it is added here.
TEST(SimOptions, UsageNamesEveryOption) {
  const std::string usage = usageText("kqt5706-sim");
  // Pins the exact spacing too: a change to the column width of the usage text breaks this line
  // first.
  EXPECT_NE(usage.find("--address N        slave address 1-247"), std::string::npos) << usage;
  for (const char* option :
       {"--link",      "--address", "--ai",           "--di",          "--do",    "--baud",    "--pace",
        "--delay",     "--quiet",   "--control",      "--help",        "--tcp",   "--udp",     "--mbtcp",
        "--net-delay", "--split",   "--gateway-wait", "--connections", "--flood", "--trickle", "--gateway-routes"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

// The bar belongs to the remark: with an empty remark the line ends after the last byte, with no
// bar or space behind it. The process tests match on these exact spaces.
TEST(TraceLine, ShowsTheBytesAndWhatTheUnitMadeOfThem) {
  EXPECT_EQ(traceLine("<-", kqt::test::fromHex("01 03 00 00 00 18 45 C0"), "read registers 0-23"),
            "<- 01 03 00 00 00 18 45 C0 | read registers 0-23");
  EXPECT_EQ(traceLine("->", kqt::test::fromHex("01 83 02 C0 F1"), ""), "-> 01 83 02 C0 F1");
}

// At three characters a byte, 64 bytes take about 192 characters, and the arrow, the count and the
// remark bring the line to about 220, under the limit of 250. All 600 bytes would need about 1800.
// The count still tells the full size.
TEST(TraceLine, ShortensAFloodToItsFirst64Bytes) {
  const std::string line = traceLine("<-", Bytes(600, 0xAB), "dropped");
  EXPECT_EQ(line.find("<- AB AB "), 0U);
  EXPECT_NE(line.find("... (600 bytes) | dropped"), std::string::npos) << line;
  EXPECT_LT(line.size(), 250U);
}

}  // namespace
}  // namespace kqt::sim
