/*
 * Checks that an answer is judged by its PDU, whether it arrives in a serial RTU frame or behind a
 * Modbus TCP (MBAP) header. The first test wraps one PDU both ways and expects equal verdicts,
 * with only the sizes in the notes differing. The second test breaks the envelope itself and
 * expects the frame to be refused with the envelope's fault and without a note.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/answer.h"
#include "protocol/envelope.h"
#include "protocol/hextext.h"
#include "tests/support/hexbytes.h"

namespace kqt {
namespace {

using test::fromHex;

// The read-all answer's PDU with every register 0, or with `extra` bytes more.
std::string readAllPdu(const char* count = "30", int extra = 0) {
  std::string hex = std::string("03 ") + count;
  // The count and the number of data bytes are set separately: "32" with 2 extra gives 50 bytes, a
  // PDU consistent in itself but not of the expected size.
  for (int i = 0; i < 48 + extra; ++i) hex += " 00";
  return hex;
}

// The unit that answers and the station the console asked are kept apart, so a case can let them
// differ. There are two notes because a wrong length is reported with the size of the whole frame.
struct Case {
  const char* name;
  std::uint8_t unit;  // in the frame
  std::string pdu;
  std::int32_t slave;  // the console's
  AnswerKind kind;
  std::string rtuNote;
  std::string mbapNote;
  int relay = 0;
};

// One PDU, in both envelopes: the answer is the same but for the sizes the notes give.
class AnswerInEveryEnvelope : public ::testing::TestWithParam<Case> {};

TEST_P(AnswerInEveryEnvelope, IsJudgedByItsPdu) {
  const Case& c = GetParam();
  const Bytes pdu = fromHex(c.pdu);
  const Bytes rtu = RtuEnvelope::Wrap(c.unit, pdu);
  // The same object wraps the frame and later judges it.
  MbapEnvelope mbap(7);
  const Bytes tcp = mbap.wrap(c.unit, pdu);

  const Answer overRtu = classifyAnswer(RtuEnvelope(), rtu.data(), rtu.size(), c.slave);
  const Answer overMbap = classifyAnswer(mbap, tcp.data(), tcp.size(), c.slave);
  for (const Answer* answer : {&overRtu, &overMbap}) {
    EXPECT_EQ(answer->kind, c.kind);
    EXPECT_EQ(answer->address, c.unit);
    // The function is the raw first byte of the PDU: for an exception it stays 83, although the
    // note prints 03.
    EXPECT_EQ(answer->function, pdu[0]);
    EXPECT_EQ(answer->relay, c.relay);
  }
  EXPECT_EQ(answerNote(overRtu), c.rtuNote);
  EXPECT_EQ(answerNote(overMbap), c.mbapNote);
  // RTU adds three bytes to the PDU, the address and two of CRC; MBAP adds a header of seven. The
  // 50-byte read answer thus becomes 53 or 57 bytes.
  EXPECT_EQ(overRtu.size, rtu.size());
  EXPECT_EQ(overMbap.size, tcp.size());

  // The serial line's own entry point judges the frame exactly as the RTU envelope does.
  const Answer direct = classifyAnswer(rtu, c.slave);
  EXPECT_EQ(direct.kind, overRtu.kind);
  EXPECT_EQ(answerNote(direct), c.rtuNote);
}

INSTANTIATE_TEST_SUITE_P(
    Pdus, AnswerInEveryEnvelope,
    ::testing::Values(Case{"ReadAll", 1, readAllPdu(), 1, AnswerKind::ReadAll, "", ""},
                      Case{"ReadAllOfAnotherUnit", 5, readAllPdu(), 1, AnswerKind::Foreign, "非本站应答：地址05 功能03",
                           "非本站应答：地址05 功能03"},
                      Case{"LowByteOfTheAddressDecides", 7, readAllPdu(), 0x107, AnswerKind::ReadAll, "", ""},
                      Case{"ByteCountNotTheMap", 1, readAllPdu("32", 2), 1, AnswerKind::WrongLength,
                           "本站应答长度不符：功能03 字节数32 共55字节（读取应答为53字节）",
                           "本站应答长度不符：功能03 字节数32 共59字节（读取应答为57字节）"},
                      Case{"ShortReadAnswer", 1, "03 04 40 80 00 00", 1, AnswerKind::TooShort, "", ""},
                      Case{"RelayEcho", 1, "10 00 16 00 01", 1, AnswerKind::RelayEcho, "", "", 3},
                      Case{"EchoOfAnotherRegister", 1, "10 00 05 00 01", 1, AnswerKind::Foreign,
                           "非本站应答：地址01 功能10", "非本站应答：地址01 功能10"},
                      Case{"GatewayTargetSilent", 1, "83 0B", 1, AnswerKind::Exception,
                           "异常应答：功能03 异常码0B（网关目标设备无响应）",
                           "异常应答：功能03 异常码0B（网关目标设备无响应）"}),
    [](const auto& info) { return std::string(info.param.name); });

// The kind is the verdict on the piece, and the fault is the envelope's reason for it. Both are
// checked, because different faults can lead to the same kind.
struct RefusedCase {
  const char* name;
  bool mbap;
  Bytes frame;
  AnswerKind kind;
  EnvelopeFault fault;
};

// Works on its own copy, so the good frames below can be reused from case to case.
Bytes withByte(Bytes frame, std::size_t at, std::uint8_t value) {
  frame[at] = value;
  return frame;
}

// A frame its envelope refuses is never judged by what it seems to hold.
class RefusedByItsEnvelope : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedByItsEnvelope, IsNoAnswer) {
  const RefusedCase& c = GetParam();
  const Answer answer = c.mbap ? classifyAnswer(MbapEnvelope(), c.frame.data(), c.frame.size(), 1)
                               : classifyAnswer(RtuEnvelope(), c.frame.data(), c.frame.size(), 1);
  EXPECT_EQ(answer.kind, c.kind);
  EXPECT_EQ(answer.fault, c.fault);
  EXPECT_EQ(answerNote(answer), "");
}

// Good frames to start from; each case spoils one byte, so the fault can only come from there.
const Bytes kRtuReadAll = RtuEnvelope::Wrap(1, fromHex(readAllPdu()));
const Bytes kMbapReadAll = MbapEnvelope().wrap(1, fromHex(readAllPdu()));

// Byte 52 is the last of the RTU frame, part of its CRC. In the MBAP header, bytes 2 and 3 are the
// protocol, which must be 0, and bytes 4 and 5 the length of unit and PDU: 51, hex 33, where the
// case claims 30. The five-byte pieces are too small to pass for a damaged answer and count as no
// frame, though their faults differ.
INSTANTIATE_TEST_SUITE_P(Frames, RefusedByItsEnvelope,
                         ::testing::Values(RefusedCase{"RtuBrokenCrc", false, withByte(kRtuReadAll, 52, 0x00),
                                                       AnswerKind::CrcFailed, EnvelopeFault::CheckFailed},
                                           RefusedCase{"RtuShortBrokenFrame", false, fromHex("01 83 02 00 00"),
                                                       AnswerKind::NotFrame, EnvelopeFault::CheckFailed},
                                           RefusedCase{"MbapWrongProtocol", true, withByte(kMbapReadAll, 3, 0x01),
                                                       AnswerKind::CrcFailed, EnvelopeFault::NotModbus},
                                           RefusedCase{"MbapLengthMismatch", true, withByte(kMbapReadAll, 5, 0x30),
                                                       AnswerKind::CrcFailed, EnvelopeFault::LengthMismatch},
                                           RefusedCase{"MbapPieceOfAHeader", true, fromHex("00 01 00 00 00"),
                                                       AnswerKind::NotFrame, EnvelopeFault::Short}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kqt
