#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QSerialPortInfo;

namespace kqt {

// What the system tells about one serial port present now.
struct PortInfo {
  std::string name;  // what the operator types: "ttyUSB0", "ttyS0"
  std::string description;
  std::optional<std::uint16_t> vendorId;
  std::optional<std::uint16_t> productId;
  std::string serialNumber;
};

// "ttyUSB0 — USB-RS485 adapter 0403:6001 A10K3ZQ": the name, then what is known of the device
// (description, USB vendor:product in lower-case hex as lsusb shows it, serial number); just the
// name when nothing is known.
[[nodiscard]] std::string portEntryText(const PortInfo& port);

// Ports in the order an operator reads them: by name, numbers compared as numbers
// (ttyUSB2 before ttyUSB10).
void sortPorts(std::vector<PortInfo>& ports);

[[nodiscard]] PortInfo portInfoFrom(const QSerialPortInfo& info);

// The serial ports present now, sorted.
[[nodiscard]] std::vector<PortInfo> availablePorts();

}  // namespace kqt
