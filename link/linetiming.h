#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/portsettings.h"

namespace kqt {

// Time on a serial line and the waits the tools give a unit, in one place, so that the console,
// its tools and the command-line console count a frame's time alike.

// Bits one character takes on the line: the start bit, the data bits, the parity bit if any, the
// stop bits (1.5 counts as 2).
[[nodiscard]] int bitsPerCharacter(const TDataControl& format) noexcept;
// The same for a format code as the tools' lists write it: "8N1", "7E2".
[[nodiscard]] int bitsPerCharacter(const std::string& formatCode) noexcept;

// The character format of a format code, read by position as the open sequence reads it; 8N1
// where the code says nothing.
[[nodiscard]] TDataControl characterFormat(const std::string& formatCode) noexcept;

// How long `byteCount` characters take on the line at `baud`, rounded up to whole microseconds;
// nothing at rate 0.
[[nodiscard]] std::chrono::microseconds lineTime(std::size_t byteCount, std::uint32_t baud,
                                                 const TDataControl& format) noexcept;
// The same at the settings' rate (1 bit/s at the least) and format.
[[nodiscard]] std::chrono::microseconds frameLineTime(std::size_t byteCount, const PortSettings& settings) noexcept;

// Modbus RTU ends a frame with 3.5 characters of silence: counted as 4 whole characters, rounded
// up to milliseconds, and never under 2 ms (above 19200 bit/s the silence is a fixed 1.75 ms).
[[nodiscard]] std::chrono::milliseconds interFrameSilence(std::uint32_t baud, const TDataControl& format) noexcept;

// How long a unit is given for its answer to start once the request is on the line, until the
// operator sets another wait: the default of the device scan's and the bus overview's fields.
inline constexpr std::chrono::milliseconds kDefaultAnswerStartWait{50};

// After an answer's first byte a tool waits for the answer's whole time on the line and a margin
// for the pieces a USB adapter or the scheduler holds back. The margins differ with what a tail
// that comes after the wait costs:
// - the device scan waits once per address at each rate: a tail after its wait loses the unit
//   from what the scan found at that rate, so the margin is the wider one;
// - the bus overview spends its margin after every answer on the line, in every round, and in the
//   longer wait it gives a slow unit: a tail after its wait is judged again in the quiet that
//   follows and still counts as the unit's (late) answer, so the margin is the narrower one.
inline constexpr std::chrono::milliseconds kScanAnswerMargin{30};
inline constexpr std::chrono::milliseconds kBusAnswerMargin{20};

}  // namespace kqt
