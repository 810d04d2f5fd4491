/*
 * Pins the exact bytes of the requests sent to the unit: the read-all request, the relay writes
 * and the two working-mode frames. A table compares each built frame with its log text, check
 * bytes included. Separate tests then cover what a table of examples shows less clearly: lengths
 * that hold for extreme addresses, the checksum rule of the mode frames, and the refusal of
 * arguments out of range.
 */
#include "protocol/frames.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "protocol/hextext.h"

namespace kqt {
namespace {

// The frame is built while the table is set up, so a builder that throws there fails before its
// test body runs.
struct FrameCase {
  const char* name;
  Bytes frame;
  const char* expected;  // hex text as the log would show it
};

// GoogleTest finds this by argument-dependent lookup and prints the case name for a parameter,
// where it would otherwise dump the raw bytes of the struct.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class RequestFrameTest : public ::testing::TestWithParam<FrameCase> {};

// Comparing hex text instead of byte vectors makes a failure readable in the same form as the log.
TEST_P(RequestFrameTest, IsExactOnTheWire) { EXPECT_EQ(BytesToHexText(GetParam().frame), GetParam().expected); }

// Only the low 8 bits of an address reach the wire, so 257 gives 01 and -1 gives FF. The register
// of a relay is 0x13 plus its number, so relay 3 writes 0x16.
INSTANTIATE_TEST_SUITE_P(
    AllFrames, RequestFrameTest,
    ::testing::Values(FrameCase{"read_addr_1", BuildReadAllRequest(1), "01 03 00 00 00 18 45 C0 "},
                      FrameCase{"read_addr_2", BuildReadAllRequest(2), "02 03 00 00 00 18 45 F3 "},
                      FrameCase{"read_addr_0", BuildReadAllRequest(0), "00 03 00 00 00 18 44 11 "},
                      FrameCase{"read_addr_255", BuildReadAllRequest(255), "FF 03 00 00 00 18 50 1E "},
                      FrameCase{"read_addr_256_wraps_to_0", BuildReadAllRequest(256), "00 03 00 00 00 18 44 11 "},
                      FrameCase{"read_addr_257_wraps_to_1", BuildReadAllRequest(257), "01 03 00 00 00 18 45 C0 "},
                      FrameCase{"read_addr_minus1_is_255", BuildReadAllRequest(-1), "FF 03 00 00 00 18 50 1E "},
                      FrameCase{"read_addr_int_min_is_0", BuildReadAllRequest(INT32_MIN), "00 03 00 00 00 18 44 11 "},
                      FrameCase{"relay1_on", BuildRelayWriteRequest(1, 1, true), "01 10 00 14 00 01 02 00 01 64 84 "},
                      FrameCase{"relay1_off", BuildRelayWriteRequest(1, 1, false), "01 10 00 14 00 01 02 00 00 A5 44 "},
                      FrameCase{"relay2_on", BuildRelayWriteRequest(1, 2, true), "01 10 00 15 00 01 02 00 01 65 55 "},
                      FrameCase{"relay2_off", BuildRelayWriteRequest(1, 2, false), "01 10 00 15 00 01 02 00 00 A4 95 "},
                      FrameCase{"relay3_on", BuildRelayWriteRequest(1, 3, true), "01 10 00 16 00 01 02 00 01 65 66 "},
                      FrameCase{"relay3_off", BuildRelayWriteRequest(1, 3, false), "01 10 00 16 00 01 02 00 00 A4 A6 "},
                      FrameCase{"relay4_on", BuildRelayWriteRequest(1, 4, true), "01 10 00 17 00 01 02 00 01 64 B7 "},
                      FrameCase{"relay4_off", BuildRelayWriteRequest(1, 4, false), "01 10 00 17 00 01 02 00 00 A5 77 "},
                      FrameCase{"relay1_on_addr_257_is_addr_1", BuildRelayWriteRequest(257, 1, true),
                                "01 10 00 14 00 01 02 00 01 64 84 "},
                      FrameCase{"mode0", WorkingModeFrame(0), "AA 55 00 05 E0 50 00 01 35 "},
                      FrameCase{"mode1", WorkingModeFrame(1), "AA 55 00 05 E0 50 01 01 36 "}),
    [](const auto& info) { return std::string(info.param.name); });

// The extremes show that a wide or negative address still takes one byte. A relay write is 11
// bytes: address, function, two each for register and count, a byte count, two for the value and
// two for the CRC.
TEST(RequestFrames, LengthDoesNotDependOnTheAddress) {
  for (std::int32_t address : {0, 1, 127, 255, 256, -1, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(BuildReadAllRequest(address).size(), 8U) << address;
    EXPECT_EQ(BuildRelayWriteRequest(address, 3, false).size(), 11U) << address;
  }
}

// These frames carry a one-byte sum, not a Modbus CRC. For mode 0 the eight bytes add up to 0x235,
// and the low byte 0x35 is the last one sent.
TEST(RequestFrames, WorkingModeChecksumIsTheSumOfTheEightBytesBefore) {
  for (int mode : {0, 1}) {
    const Bytes& frame = WorkingModeFrame(mode);
    ASSERT_EQ(frame.size(), 9U);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 8; ++i) sum += frame[i];
    EXPECT_EQ(frame[8], sum & 0xFFU) << "mode " << mode;
  }
}

// Valid relays are 1 to 4 and valid modes 0 and 1, so each call sits just outside one end of its
// range.
TEST(RequestFrames, RejectsWhatTheConsoleNeverAsksFor) {
  EXPECT_THROW((void)BuildRelayWriteRequest(1, 0, true), std::out_of_range);
  EXPECT_THROW((void)BuildRelayWriteRequest(1, 5, true), std::out_of_range);
  EXPECT_THROW((void)WorkingModeFrame(-1), std::out_of_range);
  EXPECT_THROW((void)WorkingModeFrame(2), std::out_of_range);
}

}  // namespace
}  // namespace kqt
