/*
 * Sorts a received piece into an answer kind and words the log note for kinds that need
 * explaining. The classifyAnswer overloads open the piece in an envelope with the expected unit
 * byte and hand the result to classifyOpened, which judges by PDU alone. The Answer it fills
 * carries what answerNote later prints, so a note needs no access to the frame.
 */
#include "protocol/answer.h"

#include <string>

#include "protocol/frames.h"
#include "protocol/hextext.h"
#include "protocol/modbuscrc.h"

namespace kqt {
namespace {

constexpr std::uint8_t kReadFunction = 0x03;
constexpr std::uint8_t kWriteFunction = 0x10;
constexpr std::uint8_t kExceptionFlag = 0x80;
constexpr std::size_t kExceptionPduSize = 2;  // function | 0x80, code
constexpr std::size_t kEchoPduSize = 5;       // 0x10, register, quantity

// High byte first, as Modbus sends registers: 0x00 0x15 gives 21. The caller must make sure offset
// + 1 is inside the frame.
std::uint16_t wordAt(const std::uint8_t* frame, std::size_t offset) noexcept {
  return static_cast<std::uint16_t>((frame[offset] << 8) | frame[offset + 1]);
}

}  // namespace

bool checkMatches(const std::uint8_t* frame, std::size_t size) noexcept {
  // Without this, size - 2 would wrap round to a huge unsigned length.
  if (size < 2) return false;
  const std::size_t body = size - 2;
  const std::uint16_t crc = modbusCrcValue(frame, body);
  // The check goes low byte first.
  return frame[body] == (crc & 0xFFU) && frame[body + 1] == (crc >> 8);
}

Answer classifyAnswer(const Bytes& piece, std::int32_t slaveAddress) noexcept {
  return classifyAnswer(piece.data(), piece.size(), slaveAddress);
}

Answer classifyAnswer(const std::uint8_t* piece, std::size_t size, std::int32_t slaveAddress) noexcept {
  return classifyOpened(RtuEnvelope::Open(piece, size, unitByte(slaveAddress)), size, RtuEnvelope::kOverhead);
}

Answer classifyAnswer(const Envelope& envelope, const std::uint8_t* piece, std::size_t size,
                      std::int32_t slaveAddress) noexcept {
  return classifyOpened(envelope.open(piece, size, unitByte(slaveAddress)), size, envelope.overhead());
}

Answer classifyOpened(const Opened& opened, std::size_t size, std::size_t overhead) noexcept {
  Answer answer;
  answer.size = size;
  answer.fault = opened.fault;
  answer.readAllSize = kReadAllPduSize + overhead;
  if (!opened.whole()) {
    // The PDU is not read here, so address and function stay 0. 10 bytes give NotFrame, 11 give
    // CrcFailed.
    answer.kind = size > kDecodeThreshold ? AnswerKind::CrcFailed : AnswerKind::NotFrame;
    return answer;
  }
  const std::uint8_t* pdu = opened.pdu;
  const std::size_t pduSize = opened.pduSize;
  answer.address = opened.unit;
  answer.function = pdu[0];
  // Stands unless a test below finds something more exact, so unknown functions and odd lengths
  // end as Foreign.
  answer.kind = AnswerKind::Foreign;
  // Comes after address and function are filled in, because the note for a foreign frame prints
  // both.
  if (opened.fault == EnvelopeFault::OtherUnit) return answer;

  if ((answer.function & kExceptionFlag) != 0) {
    if (pduSize == kExceptionPduSize) {
      answer.kind = AnswerKind::Exception;
      answer.exceptionCode = pdu[1];
    }
  } else if (answer.function == kWriteFunction) {
    // The length is tested before each wordAt, so a short PDU is not read past its end. Example:
    // 10 00 15 00 01 is register 21, quantity 1, hence relay 2.
    const std::uint16_t reg = pduSize == kEchoPduSize ? wordAt(pdu, 1) : 0;
    if (pduSize == kEchoPduSize && wordAt(pdu, 3) == 1 && reg >= kFirstRelayRegister && reg < kFirstRelayRegister + 4) {
      answer.kind = AnswerKind::RelayEcho;
      answer.relay = reg - kFirstRelayRegister + 1;
    }
  } else if (answer.function == kReadFunction) {
    answer.byteCount = pduSize >= 2 ? pdu[1] : 0;
    if (pduSize == kReadAllPduSize && answer.byteCount == kReadAllByteCount) {
      answer.kind = AnswerKind::ReadAll;
    } else if (pduSize < kReadAllPduSize) {
      // A 50-byte PDU whose count is not 48 fails both tests and becomes WrongLength.
      answer.kind = AnswerKind::TooShort;
    } else {
      answer.kind = AnswerKind::WrongLength;
    }
  }
  return answer;
}

const char* exceptionName(std::uint8_t code) noexcept {
  switch (code) {
    case 0x01: return "非法功能";
    case 0x02: return "非法数据地址";
    case 0x03: return "非法数据值";
    case 0x04: return "从站设备故障";
    case 0x05: return "确认";
    case 0x06: return "从站设备忙";
    case 0x08: return "存储奇偶性差错";
    case 0x0A: return "网关路径不可用";
    case 0x0B: return "网关目标设备无响应";
    default: return "";
  }
}

std::string answerNote(const Answer& answer) {
  switch (answer.kind) {
    case AnswerKind::Foreign:
      return "非本站应答：地址" + ByteToHex(answer.address) + " 功能" + ByteToHex(answer.function);
    case AnswerKind::WrongLength:
      return "本站应答长度不符：功能" + ByteToHex(answer.function) + " 字节数" + ByteToHex(answer.byteCount) + " 共" +
             std::to_string(answer.size) + "字节（读取应答为" + std::to_string(answer.readAllSize) + "字节）";
    case AnswerKind::Exception: {
      // The mask removes the exception flag, so 0x83 is shown as function 03.
      std::string note = "异常应答：功能" + ByteToHex(static_cast<std::uint8_t>(answer.function & 0x7F)) + " 异常码" +
                         ByteToHex(answer.exceptionCode);
      const std::string name = exceptionName(answer.exceptionCode);
      // A code without a name, such as 0x07, is shown as its number alone, without empty brackets.
      if (!name.empty()) note += "（" + name + "）";
      return note;
    }
    default: return {};
  }
}

}  // namespace kqt
