#pragma once

#include <cstdint>

#include "protocol/bytes.h"

namespace kqt {

// The unit's register map: 0-15 eight analogue floats, 16-19 digital inputs, 20-23 relays DO1-DO4.
inline constexpr std::uint16_t kFirstRelayRegister = 20;
inline constexpr std::uint16_t kStatusRegisterCount = 24;

// The requests' PDUs, for any envelope.
// Function 0x03 for registers 0-23.
[[nodiscard]] Bytes ReadAllPdu();

// Function 0x10 with one register: relay `relay` (1-4, register 19 + relay) to 1 (on) or 0 (off).
// Throws std::out_of_range for a relay number outside 1-4.
[[nodiscard]] Bytes RelayWritePdu(int relay, bool on);

// The same requests in the serial line's envelope, for the slave at the low 8 bits of
// `slaveAddress`.
[[nodiscard]] Bytes BuildReadAllRequest(std::int32_t slaveAddress);
[[nodiscard]] Bytes BuildRelayWriteRequest(std::int32_t slaveAddress, int relay, bool on);

// The stored 9-byte working-mode frame: mode 0 Modbus, mode 1 data centre.
// Throws std::out_of_range for any other mode.
[[nodiscard]] const Bytes& WorkingModeFrame(int mode);

}  // namespace kqt
