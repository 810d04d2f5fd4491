/*
 * Checks how the bytes of a sent frame are sorted into a RequestKind, and that relayWriteOf()
 * returns a relay and value for relay writes and nothing for the other kinds. Frames from the real
 * builders must be recognised; hand-written near misses must come out as Other.
 */
#include "tools/diagnostics/frameclass.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "protocol/frames.h"
#include "tests/diagnostics/frames.h"
#include "tests/support/hexbytes.h"

namespace kqt::test {
namespace {

using diag::RequestKind;

struct RequestCase {
  const char* name;
  Bytes frame;
  RequestKind kind;
  int relay = 0;  // RelayWrite: its relay and value
  std::uint16_t value = 0;
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class SentFrame : public ::testing::TestWithParam<RequestCase> {};

// The console's own frames, as its builders make them, are told apart by the same vocabulary.
TEST_P(SentFrame, IsToldFromItsBytes) {
  const RequestCase& c = GetParam();
  EXPECT_EQ(diag::classifyRequest(c.frame), c.kind);
  const std::optional<diag::RelayWrite> write = diag::relayWriteOf(c.frame);
  // Fatal on purpose: both functions have to agree on what a relay write is before its contents
  // are compared.
  ASSERT_EQ(write.has_value(), c.kind == RequestKind::RelayWrite);
  if (write) {
    EXPECT_EQ(write->relay, c.relay);
    EXPECT_EQ(write->value, c.value);
  }
}

// Relays 1 to 4 are registers 20 to 23 (0x14 to 0x17), so 19 and 24 are the nearest ones outside.
// The two_registers case starts at relay 1's register but writes two at once, which is no single
// relay write. Addresses 247 and 9 show that the slave address does not decide the kind.
INSTANTIATE_TEST_SUITE_P(
    Frames, SentFrame,
    ::testing::Values(RequestCase{"read_request", BuildReadAllRequest(1), RequestKind::Read},
                      RequestCase{"read_request_of_247", BuildReadAllRequest(247), RequestKind::Read},
                      RequestCase{"modbus_mode", WorkingModeFrame(0), RequestKind::WorkingMode},
                      RequestCase{"data_centre_mode", WorkingModeFrame(1), RequestKind::WorkingMode},
                      RequestCase{"relay_1_on", BuildRelayWriteRequest(1, 1, true), RequestKind::RelayWrite, 1, 1},
                      RequestCase{"relay_4_off", BuildRelayWriteRequest(9, 4, false), RequestKind::RelayWrite, 4, 0},
                      RequestCase{"register_19", withCrc("01 10 00 13 00 01 02 00 01"), RequestKind::Other},
                      RequestCase{"register_24", withCrc("01 10 00 18 00 01 02 00 01"), RequestKind::Other},
                      RequestCase{"two_registers", withCrc("01 10 00 14 00 02 04 00 01 00 01"), RequestKind::Other},
                      RequestCase{"read_with_a_wrong_check", fromHex("01 03 00 00 00 18 45 C1"), RequestKind::Other},
                      RequestCase{"read_of_8_bytes_another_function", withCrc("01 04 00 00 00 18"), RequestKind::Other},
                      RequestCase{"mode_frame_cut_short", fromHex("AA 55 00 05 E0 50 00 01"), RequestKind::Other}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kqt::test
