#pragma once

#include <cstddef>
#include <cstdint>

namespace kqt {

// The frames the console and the unit exchange, in one place for the builders, the answer
// classification, the diagnostics' request classes and the tools' engines.

// Function codes: read holding registers, write multiple registers, and the flag an exception
// answer sets in the function it answers.
inline constexpr std::uint8_t kReadFunction = 0x03;
inline constexpr std::uint8_t kWriteFunction = 0x10;
inline constexpr std::uint8_t kExceptionFlag = 0x80;
inline constexpr std::uint8_t kReadException = kReadFunction | kExceptionFlag;

// The unit's register map: 0-15 eight analogue floats, 16-19 digital inputs, 20-23 relays DO1-DO4.
inline constexpr std::uint16_t kFirstRelayRegister = 20;
inline constexpr int kRelayCount = 4;
inline constexpr std::uint16_t kStatusRegisterCount = 24;

// A register of 20-23 as its relay's number 1-4; 0 for any other register.
[[nodiscard]] constexpr int relayOfRegister(std::uint16_t reg) noexcept {
  return reg >= kFirstRelayRegister && reg < kFirstRelayRegister + kRelayCount ? reg - kFirstRelayRegister + 1 : 0;
}

// Sizes, the two check bytes included.
inline constexpr std::size_t kSmallestFrame = 4;       // address, function, check
inline constexpr std::size_t kReadRequestSize = 8;     // address, 03, start register, quantity, check
inline constexpr std::size_t kReadAllAnswerSize = 53;  // address, 03, byte count 48, 24 registers, check
inline constexpr std::uint8_t kReadAllByteCount = 48;
inline constexpr std::size_t kRelayWriteSize = 11;  // address, 10, register, quantity 1, byte count 2, value, check
inline constexpr std::size_t kRelayEchoSize = 8;    // address, 10, register, quantity, check
inline constexpr std::size_t kExceptionSize = 5;    // address, function | 0x80, code, check

// The same frames' PDUs (function and data), as every envelope carries them: the serial line's
// sizes above are these plus the address before and the check after.
inline constexpr std::size_t kReadAllPduSize = 50;   // 03, byte count 48, 24 registers
inline constexpr std::size_t kRelayEchoPduSize = 5;  // 10, register, quantity
inline constexpr std::size_t kExceptionPduSize = 2;  // function | 0x80, code

// The working-mode frame is no Modbus frame: it starts AA 55 and carries neither address nor check.
inline constexpr std::size_t kWorkingModeFrameSize = 9;
inline constexpr std::uint8_t kWorkingModeLead0 = 0xAA;
inline constexpr std::uint8_t kWorkingModeLead1 = 0x55;

}  // namespace kqt
