/*
 * Checks the text shown for a serial port and the order in which ports are listed. The text starts
 * with the name, and whatever else is known follows after a dash; sorting works in place on the
 * same PortInfo records.
 */
#include "link/portlist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kqt {
namespace {

using ::testing::ElementsAre;

struct EntryCase {
  const char* name;
  PortInfo port;
  std::string text;
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class PortEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(PortEntry, ShowsTheNameThenWhatIsKnown) { EXPECT_EQ(portEntryText(GetParam().port), GetParam().text); }

// Absent parts leave no gap: with nothing known even the dash goes. Ids are padded to four
// lower-case hex digits, so 0x000A shows as 000a, and a vendor without a product gets question
// marks in the product's place.
INSTANTIATE_TEST_SUITE_P(
    Table, PortEntry,
    ::testing::Values(
        EntryCase{"usb_adapter_with_everything",
                  {"ttyUSB0", "USB-RS485 adapter", 0x0403, 0x6001, "A10K3ZQ"},
                  "ttyUSB0 — USB-RS485 adapter 0403:6001 A10K3ZQ"},
        EntryCase{"ids_in_lower_case_hex_four_digits", {"ttyACM1", "", 0x2E8A, 0x000A, ""}, "ttyACM1 — 2e8a:000a"},
        EntryCase{"description_only", {"ttyS0", "16550A UART", std::nullopt, std::nullopt, ""}, "ttyS0 — 16550A UART"},
        EntryCase{"nothing_known", {"ttyS4", "", std::nullopt, std::nullopt, ""}, "ttyS4"},
        EntryCase{"vendor_without_product", {"ttyUSB3", "", 0x1A86, std::nullopt, ""}, "ttyUSB3 — 1a86:????"},
        EntryCase{"serial_number_without_ids", {"ttyUSB1", "", std::nullopt, std::nullopt, "0001"}, "ttyUSB1 — 0001"},
        EntryCase{"chinese_description", {"ttyUSB2", "USB 串口", 0x1A86, 0x7523, ""}, "ttyUSB2 — USB 串口 1a86:7523"}),
    [](const auto& info) { return std::string(info.param.name); });

// Digit runs compare by value, so ttyUSB2 comes before ttyUSB10, though plain text order would
// reverse them. ttyS1 and ttyS01 are equal as numbers, and the shorter spelling goes first.
TEST(PortOrder, ByNameWithNumbersComparedAsNumbers) {
  std::vector<PortInfo> ports;
  for (const char* name : {"ttyUSB10", "ttyS1", "ttyUSB2", "ttyACM0", "ttyS10", "ttyS01", "ttyUSB0", "rfcomm0"}) {
    ports.push_back(PortInfo{name, "", std::nullopt, std::nullopt, ""});
  }
  sortPorts(ports);
  std::vector<std::string> names;
  for (const PortInfo& port : ports) names.push_back(port.name);
  EXPECT_THAT(names, ElementsAre("rfcomm0", "ttyACM0", "ttyS1", "ttyS01", "ttyS10", "ttyUSB0", "ttyUSB2", "ttyUSB10"));
}

}  // namespace
}  // namespace kqt
