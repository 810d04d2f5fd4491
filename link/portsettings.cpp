/*
 * Turns the console's port, baud and format texts into PortSettings, and settings back into short
 * text. applyPortTexts writes into the caller's object: name first, then the rate through an exact
 * table lookup, then the format character by character. Characters it does not know change
 * nothing, so the result can depend on the previous opening. The text functions read the stored
 * values, not what was typed.
 */
#include "link/portsettings.h"

#include <array>
#include <utility>

#include "link/seriallink.h"

namespace kqt {

std::uint32_t baudRateValue(TBaudRate rate) noexcept {
  switch (rate) {
    case TBaudRate::br110: return 110;
    case TBaudRate::br300: return 300;
    case TBaudRate::br600: return 600;
    case TBaudRate::br1200: return 1200;
    case TBaudRate::br2400: return 2400;
    case TBaudRate::br4800: return 4800;
    case TBaudRate::br9600: return 9600;
    case TBaudRate::br14400: return 14400;
    case TBaudRate::br19200: return 19200;
    case TBaudRate::br38400: return 38400;
    case TBaudRate::br56000: return 56000;
    case TBaudRate::br57600: return 57600;
    case TBaudRate::br115200: return 115200;
    case TBaudRate::br128000: return 128000;
    case TBaudRate::br256000: return 256000;
    case TBaudRate::brCustom: return 0;
  }
  // Reached only by a value outside the enumerators; each of those returns above.
  return 0;
}

void PortSettings::setBaudRate(TBaudRate rate) noexcept {
  baudRate_ = rate;
  // Switching to brCustom leaves the old number standing: after br9600 the value stays 9600 until
  // setBaudValue replaces it.
  if (rate != TBaudRate::brCustom) baudValue_ = baudRateValue(rate);
}

void PortSettings::setBaudValue(std::uint32_t value) noexcept {
  // Ignoring the value under a standard rate keeps the pair consistent: the 0 in the "9600" row
  // cannot overwrite 9600.
  if (baudRate_ == TBaudRate::brCustom) baudValue_ = value;
}

namespace {

struct BaudRow {
  const char* text;
  TBaudRate rate;
  std::uint32_t customValue;  // used with brCustom only
};

// Searched in this order; the texts are distinct, so at most one row applies.
constexpr std::array<BaudRow, 17> kBaudTable{{
    {"9600", TBaudRate::br9600, 0},
    {"4800", TBaudRate::br4800, 0},
    {"2400", TBaudRate::br2400, 0},
    {"1200", TBaudRate::br1200, 0},
    {"600", TBaudRate::br600, 0},
    {"300", TBaudRate::br300, 0},
    {"19200", TBaudRate::br19200, 0},
    {"38400", TBaudRate::br38400, 0},
    {"57600", TBaudRate::br57600, 0},
    {"115200", TBaudRate::br115200, 0},
    {"230400", TBaudRate::brCustom, 230400},
    {"460800", TBaudRate::brCustom, 460800},
    {"921600", TBaudRate::brCustom, 921600},
    {"14400", TBaudRate::brCustom, 14400},
    {"28800", TBaudRate::brCustom, 28800},
    {"33600", TBaudRate::brCustom, 33600},
    {"76800", TBaudRate::brCustom, 76800},
}};

// The comparison is exact, so "09600" or "9600 " finds no row. Neither does "56000", though it has
// an enumerator. The pointer refers to the constant table and stays valid.
const BaudRow* baudRow(const std::string& baudText) noexcept {
  for (const BaudRow& row : kBaudTable) {
    if (baudText == row.text) return &row;
  }
  return nullptr;
}

}  // namespace

bool baudTextRecognised(const std::string& baudText) noexcept { return baudRow(baudText) != nullptr; }

std::string formatCode(const TDataControl& format) {
  // Relies on the enumerators' order: db4 is 0 and gives '4', db8 is 4 and gives '8'.
  std::string code(1, static_cast<char>('4' + static_cast<int>(format.DataBits)));
  switch (format.Parity) {
    case TParity::paNone: code += 'N'; break;
    case TParity::paOdd: code += 'O'; break;
    case TParity::paEven: code += 'E'; break;
    case TParity::paMark: code += 'M'; break;
    case TParity::paSpace: code += 'S'; break;
  }
  switch (format.StopBits) {
    case TStopBits::sb1: code += '1'; break;
    case TStopBits::sb1p5: code += "1.5"; break;
    case TStopBits::sb2: code += '2'; break;
  }
  return code;
}

void applyPortTexts(PortSettings& settings, const std::string& portName, const std::string& baudText,
                    const std::string& formatText) {
  settings.DeviceName = portName;

  settings.setBaudRate(TBaudRate::br9600);  // also what an unknown text opens at
  if (const BaudRow* row = baudRow(baudText)) {
    settings.setBaudRate(row->rate);
    settings.setBaudValue(row->customValue);  // taken only under brCustom, hence this order
  }

  // By now the name and rate are already stored, so a caller that catches this error finds them
  // changed and the format untouched.
  if (formatText.empty()) {
    throw EDeviceError("Empty character format.");
  }
  // A reference, so each recognised character takes effect at once. With 7E2 in place, "8" gives
  // 8E2, and "4N1" gives 7N2... only where a character is known: '4' keeps 7, 'N' and '1' give
  // 7N1.
  TDataControl& dc = settings.DataControl;
  switch (formatText[0]) {
    case '8': dc.DataBits = TDataBits::db8; break;
    case '7': dc.DataBits = TDataBits::db7; break;
    default: break;  // anything else keeps the previous data bits
  }
  if (formatText.size() > 1) {
    // Case matters: "8n1" keeps the previous parity.
    switch (formatText[1]) {
      case 'N': dc.Parity = TParity::paNone; break;
      case 'E': dc.Parity = TParity::paEven; break;
      case 'O': dc.Parity = TParity::paOdd; break;
      default: break;
    }
  }
  if (formatText.size() > 2) {
    switch (formatText[2]) {
      case '1': dc.StopBits = TStopBits::sb1; break;
      case '2': dc.StopBits = TStopBits::sb2; break;
      default: break;
    }
  }
}

std::string appliedSettingsText(const PortSettings& settings) {
  // Shows the rate in force: after an unknown baud text this begins with 9600.
  return std::to_string(settings.BaudValue()) + ' ' + formatCode(settings.DataControl);
}

}  // namespace kqt
