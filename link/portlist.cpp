/*
 * Lists the serial ports present now and turns each into a line of text for the operator. One of
 * two platform versions of availablePorts fills PortInfo records, from the registry on Windows and
 * from Qt elsewhere, then passes them through sortPorts before returning them. Nothing is kept
 * between calls, so each call asks the system afresh. portEntryText works on a single record and
 * needs no particular order of calls.
 */
#include "link/portlist.h"

#if defined(_WIN32)
#include <windows.h>

#include <QString>
#else
#include <QSerialPortInfo>
#endif
#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kqt {
namespace {

std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Compares runs of digits by their value, everything else byte by byte.
bool naturalLess(const std::string& a, const std::string& b) {
  // i and j advance separately, because equal numbers may be written with different lengths: after
  // "COM01" and "COM1" they stand at 5 and 4.
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t endA = i;
      std::size_t endB = j;
      while (endA < a.size() && isDigit(a[endA])) ++endA;
      while (endB < b.size() && isDigit(b[endB])) ++endB;
      std::string numA = a.substr(i, endA - i);
      std::string numB = b.substr(j, endB - j);
      // Leading zeros go first, so that length can stand for magnitude. A run of zeros alone gives
      // npos, which min turns into the full size, leaving an empty string that sorts below any
      // other number.
      numA.erase(0, std::min(numA.find_first_not_of('0'), numA.size()));
      numB.erase(0, std::min(numB.find_first_not_of('0'), numB.size()));
      // Without leading zeros the longer run is the larger number: "2" against "10" is decided by
      // 1 < 2. Runs of equal length compare as text, so no conversion can overflow, however long
      // the run.
      if (numA.size() != numB.size()) return numA.size() < numB.size();
      if (numA != numB) return numA < numB;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // Reached once either name is used up: the one with less left comes first, so "ttyS" precedes
  // "ttyS0". Names with nothing left on both sides are equivalent, and the stable sort keeps them
  // in the order found.
  return a.size() - i < b.size() - j;
}

}  // namespace

std::string portEntryText(const PortInfo& port) {
  std::vector<std::string> parts;
  if (!port.description.empty()) parts.push_back(port.description);
  if (port.vendorId || port.productId) {
    parts.push_back((port.vendorId ? hex4(*port.vendorId) : "????") + ":" +
                    (port.productId ? hex4(*port.productId) : "????"));
  }
  if (!port.serialNumber.empty()) parts.push_back(port.serialNumber);
  std::string text = port.name;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? " — " : " ") + parts[i];
  return text;
}

void sortPorts(std::vector<PortInfo>& ports) {
  std::stable_sort(ports.begin(), ports.end(),
                   [](const PortInfo& a, const PortInfo& b) { return naturalLess(a.name, b.name); });
}

#if defined(_WIN32)
// Windows lists its serial ports under HARDWARE\DEVICEMAP\SERIALCOMM: the value is the COM name,
// the value's name the driver's device ("\Device\Serial0", "\Device\VCP0").
std::vector<PortInfo> availablePorts() {
  std::vector<PortInfo> ports;
  HKEY key = nullptr;
  // A key that cannot be opened gives an empty list, just as having no ports does.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t device[256];
    // Lengths are set again on every pass because the call overwrites them with what it returned.
    // This one counts characters, nameBytes counts bytes.
    DWORD deviceLength = 256;
    wchar_t name[64];
    DWORD nameBytes = sizeof(name);
    DWORD type = 0;
    const LONG result =
        RegEnumValueW(key, index, device, &deviceLength, nullptr, &type, reinterpret_cast<BYTE*>(name), &nameBytes);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    PortInfo port;
    // Registry text need not end in a null, so the search for one stops at the bytes actually
    // returned.
    port.name =
        QString::fromWCharArray(name, static_cast<int>(wcsnlen(name, nameBytes / sizeof(wchar_t)))).toStdString();
    port.description = QString::fromWCharArray(device, static_cast<int>(deviceLength)).toStdString();
    ports.push_back(port);
  }
  RegCloseKey(key);
  sortPorts(ports);
  return ports;
}
#else
PortInfo portInfoFrom(const QSerialPortInfo& info) {
  PortInfo port;
  port.name = info.portName().toStdString();
  port.description = info.description().trimmed().toStdString();
  // Qt returns 0 for an id it does not have; asking first keeps the field empty instead of showing
  // "0000".
  if (info.hasVendorIdentifier()) port.vendorId = info.vendorIdentifier();
  if (info.hasProductIdentifier()) port.productId = info.productIdentifier();
  port.serialNumber = info.serialNumber().trimmed().toStdString();
  return port;
}

std::vector<PortInfo> availablePorts() {
  std::vector<PortInfo> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) ports.push_back(portInfoFrom(info));
  sortPorts(ports);
  return ports;
}

#endif

}  // namespace kqt
