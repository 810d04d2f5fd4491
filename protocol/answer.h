#pragma once

#include <cstdint>
#include <string>

#include "protocol/bytes.h"
#include "protocol/envelope.h"

namespace kqt {

// What a piece of received data is, for the slave the console talks to. The console's decoder,
// the diagnostics and the device scan all judge answers through classifyAnswer, so they agree.
enum class AnswerKind {
  ReadAll,      // this unit's answer to the read-all request: decoded
  RelayEcho,    // this unit's echo of a relay write (function 0x10 on one of registers 20-23)
  Exception,    // this unit's exception answer, with its code
  Foreign,      // a whole frame with a valid check that is none of the above: another slave's
                // answer, another function, another register count
  CrcFailed,    // over 10 bytes whose last two are not the check of the rest
  TooShort,     // this unit's function 0x03 answer, whole, but too short to hold the register map
  WrongLength,  // this unit's function 0x03 answer, whole, long enough, but not the read-all
                // answer's 53 bytes with byte count 48: more registers, or a count that disagrees
  NotFrame,     // 10 bytes or fewer that are no whole frame: noise, breaks, a piece of a frame
};

// The read-all answer's PDU: 0x03, byte count 48, 24 registers; on the serial line with the
// address before and the check after.
inline constexpr std::size_t kReadAllPduSize = 50;
inline constexpr std::size_t kReadAllAnswerSize = kReadAllPduSize + RtuEnvelope::kOverhead;
inline constexpr std::uint8_t kReadAllByteCount = 48;

struct Answer {
  AnswerKind kind = AnswerKind::NotFrame;
  std::uint8_t address = 0;                      // address byte or unit id, of a whole frame
  std::uint8_t function = 0;                     // the PDU's first byte, of a whole frame
  std::uint8_t byteCount = 0;                    // the PDU's second byte, of a function 0x03 answer
  std::size_t size = 0;                          // of the whole piece
  std::uint8_t exceptionCode = 0;                // Exception
  int relay = 0;                                 // RelayEcho: 1-4
  EnvelopeFault fault = EnvelopeFault::Short;    // what the envelope's check found
  std::size_t readAllSize = kReadAllAnswerSize;  // the read-all answer's size in this envelope
};

// Pieces longer than this go to the decoder; the unit's relay echoes (8 bytes) and exception
// answers (5 bytes) never do.
inline constexpr std::size_t kDecodeThreshold = 10;

// Judges one piece as received: the whole piece must be one frame whose last two bytes are the
// Modbus check of the rest, low byte first. `slaveAddress` is the console's slave address; a
// frame belongs to it when its address byte is the address's low 8 bits, as the requests carry.
[[nodiscard]] Answer classifyAnswer(const Bytes& piece, std::int32_t slaveAddress) noexcept;
[[nodiscard]] Answer classifyAnswer(const std::uint8_t* piece, std::size_t size, std::int32_t slaveAddress) noexcept;

// The same judgement in any envelope: a piece the envelope's check refuses is CrcFailed when
// over kDecodeThreshold bytes and NotFrame otherwise (`fault` tells which check it failed);
// a whole piece is judged by its PDU, so every transport's answers read alike.
[[nodiscard]] Answer classifyAnswer(const Envelope& envelope, const std::uint8_t* piece, std::size_t size,
                                    std::int32_t slaveAddress) noexcept;

// Judges a frame its envelope has opened; `size` is the whole frame's, `overhead` the
// envelope's bytes around the PDU.
[[nodiscard]] Answer classifyOpened(const Opened& opened, std::size_t size, std::size_t overhead) noexcept;

// Whether the last two bytes are the Modbus check of the rest, low byte first.
[[nodiscard]] bool checkMatches(const std::uint8_t* frame, std::size_t size) noexcept;

// The log line that says what a Foreign, a WrongLength or an Exception answer is
// ("非本站应答：地址05 功能04", "本站应答长度不符：功能03 字节数32 共55字节（读取应答为53字节）",
// "异常应答：功能03 异常码02（非法数据地址）"); empty for every other kind.
[[nodiscard]] std::string answerNote(const Answer& answer);

// The standard name of a Modbus exception code, or "" for a code without one.
[[nodiscard]] const char* exceptionName(std::uint8_t code) noexcept;

}  // namespace kqt
