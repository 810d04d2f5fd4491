/*
 * Feeds single received pieces to classifyAnswer and checks what each is taken for: a full read
 * answer, a relay echo, an exception, another station's traffic, a wrong length or noise. The
 * table of cases pairs each piece with the station asked and the expected verdict. One
 * parameterised test runs them all and also compares the text that answerNote makes from the
 * verdict.
 */
#include "protocol/answer.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/hextext.h"
#include "tests/support/hexbytes.h"
#include "tests/support/unitframes.h"

namespace kqt {
namespace {

using test::fromHex;
using test::withCrc;

// The read-all answer's 51 bytes before the check: address, 03, 30 and 24 zero registers.
std::string readAllBody(const char* addressAndFunction, const char* count = "30") {
  std::string hex = std::string(addressAndFunction) + " " + count;
  // 24 registers of two bytes are 48 bytes, hex 30. Passing another count changes only the count
  // byte, not the data, which lets a case make the two disagree.
  for (int i = 0; i < 48; ++i) hex += " 00";
  return hex;
}

// An empty note means that answerNote has nothing to say. The station is wider than the address
// byte on the wire: 0x107 matches a frame from 07.
struct Case {
  const char* name;
  Bytes piece;
  std::int32_t slave;
  AnswerKind kind;
  std::string note;
  int relay = 0;
  std::uint8_t exceptionCode = 0;
};

// The worked answer of the unit at address 1.
const Bytes kWorked = fromHex(
    "01 03 30 40 80 00 00 41 A0 00 00 41 48 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    " 00 00 00 00 00 01 00 00 00 00 00 01 00 01 00 00 00 00 00 00 58 76");

// Flips one bit in the register data and leaves the check bytes alone, so the CRC no longer fits.
// The frame is taken by value, which keeps the shared constant intact.
Bytes corrupted(Bytes frame) {
  frame[20] ^= 0x40;
  return frame;
}

// A good read answer has 53 bytes: address, function, count, 48 of data and two of CRC. Another
// station's address outranks a wrong length. Echoes of registers 14 to 17 (hex) mean relays 1 to
// 4, and another register is foreign. When the check fails, ten bytes are still no frame while
// eleven are a failed CRC. FF FF is the CRC of an empty message, yet no frame.
std::vector<Case> cases() {
  return {
      {"WorkedAnswer", kWorked, 1, AnswerKind::ReadAll, ""},
      {"ReadAllOfSlave113", withCrc(readAllBody("71 03")), 113, AnswerKind::ReadAll, ""},
      {"LowByteOfTheAddressDecides", withCrc(readAllBody("07 03")), 0x107, AnswerKind::ReadAll, ""},
      {"ReadAllOfAnotherSlave", withCrc(readAllBody("05 03")), 1, AnswerKind::Foreign, "非本站应答：地址05 功能03"},
      {"InputRegistersOfAnotherSlave", withCrc(readAllBody("05 04")), 1, AnswerKind::Foreign,
       "非本站应答：地址05 功能04"},
      {"InputRegistersOfThisSlave", withCrc(readAllBody("01 04")), 1, AnswerKind::Foreign, "非本站应答：地址01 功能04"},
      {"ByteCountNotTheMap", withCrc(readAllBody("01 03", "32") + " 00 00"), 1, AnswerKind::WrongLength,
       "本站应答长度不符：功能03 字节数32 共55字节（读取应答为53字节）"},
      {"LongerThanItsByteCount", withCrc(readAllBody("01 03") + " 00 00"), 1, AnswerKind::WrongLength,
       "本站应答长度不符：功能03 字节数30 共55字节（读取应答为53字节）"},
      {"ByteCountDisagreesWithTheLength", withCrc(readAllBody("01 03", "2E")), 1, AnswerKind::WrongLength,
       "本站应答长度不符：功能03 字节数2E 共53字节（读取应答为53字节）"},
      {"LongerAnswerOfAnotherSlave", withCrc(readAllBody("05 03", "32") + " 00 00"), 1, AnswerKind::Foreign,
       "非本站应答：地址05 功能03"},
      {"ThisSlavesShortReadAnswer", withCrc("01 03 04 40 80 00 00 41 A0 00 00"), 1, AnswerKind::TooShort, ""},
      {"Relay1Echo", fromHex("01 10 00 14 00 01 41 CD"), 1, AnswerKind::RelayEcho, "", 1},
      {"Relay2EchoAllBelow0x21", fromHex("01 10 00 15 00 01 10 0D"), 1, AnswerKind::RelayEcho, "", 2},
      {"Relay4Echo", withCrc("01 10 00 17 00 01"), 1, AnswerKind::RelayEcho, "", 4},
      {"EchoOfAnotherRegister", withCrc("01 10 00 05 00 01"), 1, AnswerKind::Foreign, "非本站应答：地址01 功能10"},
      {"EchoOfAnotherSlave", withCrc("02 10 00 14 00 01"), 1, AnswerKind::Foreign, "非本站应答：地址02 功能10"},
      {"IllegalDataAddress", withCrc("01 83 02"), 1, AnswerKind::Exception, "异常应答：功能03 异常码02（非法数据地址）",
       0, 0x02},
      {"IllegalFunction", withCrc("01 90 01"), 1, AnswerKind::Exception, "异常应答：功能10 异常码01（非法功能）", 0,
       0x01},
      {"ExceptionCodeWithoutName", withCrc("01 83 7F"), 1, AnswerKind::Exception, "异常应答：功能03 异常码7F", 0, 0x7F},
      {"ExceptionOfAnotherSlave", withCrc("09 83 02"), 1, AnswerKind::Foreign, "非本站应答：地址09 功能83"},
      {"CorruptedAnswer", corrupted(kWorked), 1, AnswerKind::CrcFailed, ""},
      {"EchoGluedToTheAnswer",
       [] {
         // Both frames are good by themselves, but the piece is checked as one, 8 + 53 bytes, and
         // the CRC at its end covers only the second.
         Bytes joined = fromHex("01 10 00 14 00 01 41 CD");
         joined.insert(joined.end(), kWorked.begin(), kWorked.end());
         return joined;
       }(),
       1, AnswerKind::CrcFailed, ""},
      {"LoneZero", fromHex("00"), 1, AnswerKind::NotFrame, ""},
      {"CheckOfNothing", fromHex("FF FF"), 1, AnswerKind::NotFrame, ""},
      {"ShortNoise", fromHex("01 10 00 15 00 01 10 0E"), 1, AnswerKind::NotFrame, ""},
      {"TenBytesOfNoise", fromHex("00 00 00 00 00 00 00 00 00 01"), 1, AnswerKind::NotFrame, ""},
      {"ElevenBytesOfNoise", fromHex("00 00 00 00 00 00 00 00 00 00 01"), 1, AnswerKind::CrcFailed, ""},
  };
}

class ClassifyAnswer : public ::testing::TestWithParam<Case> {};

TEST_P(ClassifyAnswer, TellsWhatThePieceIs) {
  const Case& c = GetParam();
  const Answer answer = classifyAnswer(c.piece, c.slave);
  // The piece is printed in hex on a mismatch, since the verdict alone would not show which bytes
  // led to it.
  EXPECT_EQ(answer.kind, c.kind) << BytesToHexText(c.piece);
  EXPECT_EQ(answerNote(answer), c.note);
  EXPECT_EQ(answer.relay, c.relay);
  EXPECT_EQ(answer.exceptionCode, c.exceptionCode);
}

// The case names become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Pieces, ClassifyAnswer, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kqt
