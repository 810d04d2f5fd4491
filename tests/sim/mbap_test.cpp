/*
 * Checks the translation between Modbus TCP frames and the RTU frames of the serial line, on byte
 * buffers without sockets. takeMbapRequest judges the start of a stream buffer as whole,
 * incomplete or malformed; rtuFromMbap turns a whole request into a line frame, and mbapFrame
 * wraps an answer for the way back.
 */
#include "sim/mbap.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/frames.h"
#include "protocol/hextext.h"
#include "tests/support/hexbytes.h"

namespace kqt::sim {
namespace {

using kqt::test::fromHex;

// The test compares all three results in each case, so size is 0 unless the frame is whole and why
// is empty unless it is malformed.
struct MbapCase {
  const char* name;
  const char* bytes;
  MbapRequest::State state;
  std::size_t size;  // taken, when whole
  const char* why;   // when malformed
};

void PrintTo(const MbapCase& c, std::ostream* os) { *os << c.name; }

class TakeMbap : public ::testing::TestWithParam<MbapCase> {};

TEST_P(TakeMbap, JudgesTheFrameAtTheStart) {
  const Bytes bytes = fromHex(GetParam().bytes);
  const MbapRequest request = takeMbapRequest(bytes.data(), bytes.size());
  EXPECT_EQ(request.state, GetParam().state);
  EXPECT_EQ(request.size, GetParam().size);
  EXPECT_EQ(request.why, GetParam().why);
}

// The length field counts the unit id and the PDU: 6 after the 6 bytes before it makes 12 taken,
// and bytes of a next frame are not counted. Lengths from 2 to 260 (01 04) pass; 261 (01 05) is
// refused from the header, without waiting for the rest.
INSTANTIATE_TEST_SUITE_P(
    Frames, TakeMbap,
    ::testing::Values(
        MbapCase{"read", "12 34 00 00 00 06 01 03 00 00 00 18", MbapRequest::State::Whole, 12, ""},
        MbapCase{"read_and_the_next_begun", "12 34 00 00 00 06 01 03 00 00 00 18 00 01", MbapRequest::State::Whole, 12,
                 ""},
        MbapCase{"header_only_half", "12 34 00 00 00", MbapRequest::State::Incomplete, 0, ""},
        MbapCase{"pdu_short_of_its_length", "12 34 00 00 00 06 01 03 00 00", MbapRequest::State::Incomplete, 0, ""},
        MbapCase{"longest_length_still_waits", "00 01 00 00 01 04 01 10", MbapRequest::State::Incomplete, 0, ""},
        MbapCase{"protocol_not_0", "00 01 00 01 00 06 01 03 00 00 00 18", MbapRequest::State::Malformed, 0,
                 "protocol id 1, not 0"},
        MbapCase{"length_0", "00 01 00 00 00 00 01", MbapRequest::State::Malformed, 0, "length 0"},
        MbapCase{"length_1_has_no_function", "00 01 00 00 00 01 01", MbapRequest::State::Malformed, 0, "length 1"},
        MbapCase{"length_261", "00 01 00 00 01 05 01", MbapRequest::State::Malformed, 0, "length 261"},
        MbapCase{"working_mode_frame", "AA 55 00 05 E0 50 01 01 36", MbapRequest::State::Malformed, 0,
                 "protocol id 5, not 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mbap, WholeRequestGivesTransactionUnitAndPdu) {
  const Bytes bytes = fromHex("BE EF 00 00 00 06 11 03 00 00 00 18");
  const MbapRequest request = takeMbapRequest(bytes.data(), bytes.size());
  EXPECT_EQ(request.transaction, 0xBEEF);
  EXPECT_EQ(request.unit, 0x11);
  // The PDU starts at the function code; the unit id is handed over separately.
  EXPECT_EQ(BytesToHexText(request.pdu), "03 00 00 00 18 ");
}

TEST(Mbap, TheLineGetsTheRtuFrameOfTheRequest) {
  // The address goes in front and the CRC is added behind, since Modbus TCP carries none.
  EXPECT_EQ(rtuFromMbap(1, fromHex("03 00 00 00 18")), BuildReadAllRequest(1));
  EXPECT_EQ(rtuFromMbap(1, fromHex("10 00 14 00 01 02 00 01")), BuildRelayWriteRequest(1, 1, true));
}

TEST(Mbap, AnswerCarriesTheLengthOfUnitAndPdu) {
  // Length 3 is the unit and two PDU bytes; 0x83 is function 3 with the exception bit 0x80 set.
  EXPECT_EQ(BytesToHexText(mbapFrame(0x0102, 9, {0x83, kGatewayTargetFailed})), "01 02 00 00 00 03 09 83 0B ");
  // 252 PDU bytes and the unit make 253, 0xFD. Each byte prints as 3 characters, so 21 of them are
  // the 7-byte header.
  EXPECT_EQ(BytesToHexText(mbapFrame(0xFFFF, 1, Bytes(252, 0))).substr(0, 21), "FF FF 00 00 00 FD 01 ");
}

}  // namespace
}  // namespace kqt::sim
