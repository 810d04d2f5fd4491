/*
 * Checks the two envelopes that carry a Modbus PDU: the RTU one puts the unit byte before it and a
 * CRC behind it, the MBAP one puts a seven-byte header in front. Two tables run both kinds through
 * wrap and open by way of the common Envelope interface. The remaining tests cover what belongs to
 * MBAP alone, namely the transaction counter, the largest frame and the size a header announces,
 * and the reduction of an address to its unit byte.
 */
#include "protocol/envelope.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "protocol/hextext.h"
#include "tests/support/hexbytes.h"

namespace kqt {
namespace {

using test::fromHex;

enum class Kind { Rtu, Mbap };

// Gives each case a new envelope. The MBAP rows of the wrap table rely on this: their frames carry
// transaction 00 01, the first one a default envelope hands out.
std::unique_ptr<Envelope> make(Kind kind) {
  if (kind == Kind::Rtu) return std::make_unique<RtuEnvelope>();
  return std::make_unique<MbapEnvelope>();
}

// pdu starts at the function code, without unit or check. frame ends in a space because
// BytesToHexText writes one after each byte.
struct WrapCase {
  const char* name;
  Kind kind;
  std::uint8_t unit;
  const char* pdu;
  const char* frame;  // as the log shows it
};

class EnvelopeWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(EnvelopeWrap, PutsThePduInItsFrame) {
  const WrapCase& c = GetParam();
  const auto envelope = make(c.kind);
  const Bytes frame = envelope->wrap(c.unit, fromHex(c.pdu));
  EXPECT_EQ(BytesToHexText(frame), c.frame);
  // With the five-byte read request, RTU gives 8 bytes (overhead 3) and MBAP gives 12 (overhead
  // 7).
  EXPECT_EQ(frame.size(), fromHex(c.pdu).size() + envelope->overhead());
}

// The MBAP length field counts the unit byte and the PDU: 5 + 1 = 6 for the read request, 8 + 1 =
// 9 for the relay write.
INSTANTIATE_TEST_SUITE_P(
    Frames, EnvelopeWrap,
    ::testing::Values(WrapCase{"RtuReadAll", Kind::Rtu, 1, "03 00 00 00 18", "01 03 00 00 00 18 45 C0 "},
                      WrapCase{"RtuRelayEcho", Kind::Rtu, 1, "10 00 14 00 01", "01 10 00 14 00 01 41 CD "},
                      WrapCase{"RtuBroadcast", Kind::Rtu, 0, "03 00 00 00 18", "00 03 00 00 00 18 44 11 "},
                      WrapCase{"MbapReadAll", Kind::Mbap, 1, "03 00 00 00 18", "00 01 00 00 00 06 01 03 00 00 00 18 "},
                      WrapCase{"MbapRelayWriteUnit247", Kind::Mbap, 247, "10 00 14 00 01 02 00 01",
                               "00 01 00 00 00 09 F7 10 00 14 00 01 02 00 01 "}),
    [](const auto& info) { return std::string(info.param.name); });

// The last three members have defaults so that a row for a refused frame can end at its fault.
// Refused MBAP rows with a wrong protocol id or length still state the transaction, while the rows
// too short to open expect 0.
struct OpenCase {
  const char* name;
  Kind kind;
  const char* frame;
  std::uint8_t expectedUnit;
  EnvelopeFault fault;
  const char* pdu = "";  // what a whole frame carries
  std::uint8_t unit = 0;
  std::uint16_t transaction = 0;
};

class EnvelopeOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(EnvelopeOpen, ChecksWhatTheTransportAdds) {
  const OpenCase& c = GetParam();
  const Bytes frame = fromHex(c.frame);
  // The envelope is a temporary that is gone after this statement, yet opened.pdu is read further
  // down. The pointer therefore must not lead into storage of the envelope, and frame has to stay
  // alive until the last check.
  const Opened opened = make(c.kind)->open(frame.data(), frame.size(), c.expectedUnit);
  EXPECT_EQ(opened.fault, c.fault);
  EXPECT_EQ(opened.transaction, c.transaction);
  // A frame that is not whole must hand out no PDU, so the unit and PDU are not compared for it.
  // The OtherUnit rows state both, since such a frame is well formed and merely comes from another
  // unit.
  if (!opened.whole()) {
    EXPECT_EQ(opened.pduSize, 0U);
    return;
  }
  EXPECT_EQ(opened.unit, c.unit);
  ASSERT_NE(opened.pdu, nullptr);
  EXPECT_EQ(BytesToHexText(opened.pdu, opened.pduSize), BytesToHexText(fromHex(c.pdu)));
}

// In the two length rows five bytes follow the length field, so 6 and 4 are both refused. FF FF is
// the Modbus CRC of no bytes at all, and must still count as Short.
INSTANTIATE_TEST_SUITE_P(
    Frames, EnvelopeOpen,
    ::testing::Values(
        OpenCase{"RtuEcho", Kind::Rtu, "01 10 00 14 00 01 41 CD", 1, EnvelopeFault::None, "10 00 14 00 01", 1},
        OpenCase{"RtuException", Kind::Rtu, "01 83 02 C0 F1", 1, EnvelopeFault::None, "83 02", 1},
        OpenCase{"RtuAnotherUnitsAnswer", Kind::Rtu, "05 03 02 00 07 08 46", 1, EnvelopeFault::OtherUnit, "03 02 00 07",
                 5},
        OpenCase{"RtuBrokenCrc", Kind::Rtu, "01 10 00 14 00 01 41 CE", 1, EnvelopeFault::CheckFailed},
        OpenCase{"RtuByteFlippedInside", Kind::Rtu, "01 10 00 15 00 01 41 CD", 1, EnvelopeFault::CheckFailed},
        OpenCase{"RtuCheckOfNothing", Kind::Rtu, "FF FF", 1, EnvelopeFault::Short},
        OpenCase{"RtuNoFunction", Kind::Rtu, "01 80 7E", 1, EnvelopeFault::Short},
        OpenCase{"MbapReadAnswer", Kind::Mbap, "12 34 00 00 00 05 01 03 02 00 07", 1, EnvelopeFault::None,
                 "03 02 00 07", 1, 0x1234},
        OpenCase{"MbapGatewayException", Kind::Mbap, "00 09 00 00 00 03 11 83 0B", 0x11, EnvelopeFault::None, "83 0B",
                 0x11, 9},
        OpenCase{"MbapUnitIdMismatch", Kind::Mbap, "00 02 00 00 00 05 02 03 02 00 07", 1, EnvelopeFault::OtherUnit,
                 "03 02 00 07", 2, 2},
        OpenCase{"MbapWrongProtocolId", Kind::Mbap, "00 01 00 01 00 05 01 03 02 00 07", 1, EnvelopeFault::NotModbus, "",
                 0, 1},
        OpenCase{"MbapLengthSaysMore", Kind::Mbap, "00 01 00 00 00 06 01 03 02 00 07", 1, EnvelopeFault::LengthMismatch,
                 "", 0, 1},
        OpenCase{"MbapLengthSaysLess", Kind::Mbap, "00 01 00 00 00 04 01 03 02 00 07", 1, EnvelopeFault::LengthMismatch,
                 "", 0, 1},
        OpenCase{"MbapHeaderOnly", Kind::Mbap, "00 01 00 00 00 01 01", 1, EnvelopeFault::Short},
        OpenCase{"MbapPieceOfAHeader", Kind::Mbap, "00 01 00", 1, EnvelopeFault::Short}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame over 260 bytes is refused whatever its length field says, so a broken or hostile peer
// cannot make the console hold a frame no Modbus TCP unit can send.
TEST(MbapEnvelope, RefusesAFrameOverTheLargestModbusTcpFrame) {
  const MbapEnvelope envelope;
  // 70000 - 6 does not fit the 16-bit length field, which then holds 0x116A, or 4458. TooLong is
  // expected all the same, so the size limit has to be tested before the length is compared.
  for (const std::size_t size : {std::size_t{260}, std::size_t{261}, std::size_t{70000}}) {
    Bytes frame(size, 0x00);
    frame[4] = static_cast<std::uint8_t>(((size - 6) >> 8) & 0xFFU);
    frame[5] = static_cast<std::uint8_t>((size - 6) & 0xFFU);
    frame[6] = 1;
    frame[7] = 0x03;
    const Opened opened = envelope.open(frame.data(), frame.size(), 1);
    EXPECT_EQ(opened.fault, size <= 260 ? EnvelopeFault::None : EnvelopeFault::TooLong) << size;
  }
}

TEST(MbapEnvelope, EachRequestTakesTheNextTransactionIdAndItsAnswerCarriesItBack) {
  // Starting at 0xFFFE brings the counter past its end on the third request.
  MbapEnvelope envelope(0xFFFE);
  const Bytes pdu = fromHex("03 00 00 00 18");
  EXPECT_EQ(BytesToHexText(envelope.wrap(1, pdu)), "FF FE 00 00 00 06 01 03 00 00 00 18 ");
  EXPECT_EQ(envelope.lastTransaction(), 0xFFFE);
  EXPECT_EQ(BytesToHexText(envelope.wrap(1, pdu)), "FF FF 00 00 00 06 01 03 00 00 00 18 ");
  // Past 65535 the counter starts again at 0.
  EXPECT_EQ(BytesToHexText(envelope.wrap(2, pdu)), "00 00 00 00 00 06 02 03 00 00 00 18 ");
  EXPECT_EQ(envelope.lastTransaction(), 0);

  // The answer carries FFFF although the last request used 0. open only reports the id and does
  // not compare it with the counter, so matching answers to requests is left to the caller.
  const Bytes answer = fromHex("FF FF 00 00 00 05 01 03 02 00 07");
  EXPECT_EQ(envelope.open(answer.data(), answer.size(), 1).transaction, 0xFFFF);
}

TEST(MbapEnvelope, APduNoHeaderCanAnnounceIsRefused) {
  MbapEnvelope envelope;
  // Seven header bytes and a PDU of 253 make exactly the 260 allowed; one more byte must throw.
  EXPECT_EQ(envelope.wrap(1, Bytes(253, 0x03)).size(), 260U);
  EXPECT_THROW((void)envelope.wrap(1, Bytes(254, 0x03)), std::length_error);
  // The refused PDU took no transaction id.
  EXPECT_EQ(envelope.lastTransaction(), 1);
}

// A stream is cut where each header's length field says, whatever its transaction id.
TEST(MbapEnvelope, TheLengthFieldAnnouncesTheFrameSize) {
  // The size is the six bytes up to the end of the length field plus its value: 6 + 5 = 11. With
  // five bytes the field is incomplete and the result is 0, meaning not known yet. The second
  // header announces 262, which is returned unclamped, so the caller has to compare it with
  // kMaxFrameSize.
  const Bytes stream = fromHex("00 01 00 00 00 05 01 03 02 00 07 00 02 00 00 01 00");
  EXPECT_EQ(MbapEnvelope::AnnouncedSize(stream.data(), 5), 0U);
  EXPECT_EQ(MbapEnvelope::AnnouncedSize(stream.data(), 6), 11U);
  EXPECT_EQ(MbapEnvelope::AnnouncedSize(stream.data(), stream.size()), 11U);
  EXPECT_EQ(MbapEnvelope::AnnouncedSize(stream.data() + 11, stream.size() - 11), 6U + 0x100U);
  EXPECT_GT(MbapEnvelope::AnnouncedSize(stream.data() + 11, stream.size() - 11), MbapEnvelope::kMaxFrameSize);
}

// Negative addresses follow their two's complement bits: -1 gives 255, and INT32_MIN, whose low
// byte is zero, gives 0.
TEST(UnitByte, KeepsTheLowEightBitsOfTheAddress) {
  EXPECT_EQ(unitByte(1), 1);
  EXPECT_EQ(unitByte(256), 0);
  EXPECT_EQ(unitByte(0x107), 7);
  EXPECT_EQ(unitByte(-1), 255);
  EXPECT_EQ(unitByte(INT32_MIN), 0);
}

}  // namespace
}  // namespace kqt
