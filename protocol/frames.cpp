#include "protocol/frames.h"

#include <stdexcept>

#include "protocol/envelope.h"

namespace kqt {

Bytes ReadAllPdu() {
  // Modbus fields go high byte first: start register 0, quantity 24.
  return {0x03, 0x00, 0x00, 0x00, kStatusRegisterCount};
}

Bytes RelayWritePdu(int relay, bool on) {
  if (relay < 1 || relay > 4) {
    throw std::out_of_range("relay number must be 1-4");
  }
  const auto reg = static_cast<std::uint8_t>(kFirstRelayRegister + relay - 1);
  return {0x10, 0x00, reg, 0x00, 0x01, 0x02, 0x00, static_cast<std::uint8_t>(on ? 1 : 0)};
}

Bytes BuildReadAllRequest(std::int32_t slaveAddress) { return RtuEnvelope::Wrap(unitByte(slaveAddress), ReadAllPdu()); }

Bytes BuildRelayWriteRequest(std::int32_t slaveAddress, int relay, bool on) {
  return RtuEnvelope::Wrap(unitByte(slaveAddress), RelayWritePdu(relay, on));
}

const Bytes& WorkingModeFrame(int mode) {
  // Outside Modbus: no address, no CRC; the last byte is the sum of the eight before it.
  static const Bytes kModbusMode{0xAA, 0x55, 0x00, 0x05, 0xE0, 0x50, 0x00, 0x01, 0x35};
  static const Bytes kDataCenterMode{0xAA, 0x55, 0x00, 0x05, 0xE0, 0x50, 0x01, 0x01, 0x36};
  switch (mode) {
    case 0: return kModbusMode;
    case 1: return kDataCenterMode;
    default: throw std::out_of_range("working mode must be 0 or 1");
  }
}

}  // namespace kqt
