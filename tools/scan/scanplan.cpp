#include "tools/scan/scanplan.h"

#include <algorithm>
#include <cctype>

#include "link/netaddress.h"
#include "link/portsettings.h"
#include "link/traffic.h"

namespace kqt {
namespace {

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  for (char c : text) {
    if (c == ',' || std::isspace(static_cast<unsigned char>(c)) != 0) {
      if (!item.empty()) items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) items.push_back(item);
  return items;
}

// The rate the open sequence takes `text` for, when it takes it for the number it says.
std::optional<std::uint32_t> knownRate(const std::string& text) {
  if (text.empty() || text.size() > 7 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
    return std::nullopt;
  }
  PortSettings settings;
  applyPortTexts(settings, "", text, "8N1");
  if (std::to_string(settings.BaudValue()) != text) return std::nullopt;
  return settings.BaudValue();
}

}  // namespace

std::chrono::milliseconds defaultScanAnswerWait(const std::string& portName) {
  return isNetworkPortName(portName) ? kNetworkAnswerTimeout : kDefaultAnswerStartWait;
}

std::optional<std::vector<std::string>> parseScanRates(const std::string& text) {
  std::vector<std::string> rates = splitList(text);
  if (rates.empty()) return std::nullopt;
  for (const std::string& rate : rates) {
    if (!knownRate(rate)) return std::nullopt;
  }
  return rates;
}

std::optional<std::vector<std::string>> parseScanFormats(const std::string& text) {
  std::vector<std::string> formats = splitList(text);
  if (formats.empty()) return std::nullopt;
  for (const std::string& format : formats) {
    const bool valid = format.size() == 3 && (format[0] == '7' || format[0] == '8') &&
                       (format[1] == 'N' || format[1] == 'E' || format[1] == 'O') &&
                       (format[2] == '1' || format[2] == '2');
    if (!valid) return std::nullopt;
  }
  return formats;
}

std::chrono::milliseconds probeWait(std::uint32_t baud, const std::string& format) noexcept {
  const auto onLine = lineTime(kProbeRequestSize + kProbeAnswerSize, baud, characterFormat(format));
  return std::chrono::ceil<std::chrono::milliseconds>(onLine) + kProbeGrace;
}

std::chrono::milliseconds emptyProbeWait(std::uint32_t baud, const std::string& format,
                                         std::chrono::milliseconds answerStartWait) noexcept {
  return std::chrono::ceil<std::chrono::milliseconds>(lineTime(kProbeRequestSize, baud, characterFormat(format))) +
         answerStartWait;
}

std::chrono::milliseconds answerRestWait(std::uint32_t baud, const std::string& format) noexcept {
  return std::chrono::ceil<std::chrono::milliseconds>(lineTime(kProbeAnswerSize, baud, characterFormat(format))) +
         kScanAnswerMargin;
}

std::chrono::milliseconds modeFramePause(std::uint32_t baud, const std::string& format,
                                         std::chrono::milliseconds wait) noexcept {
  // Nine bytes of frame, then 3.5 characters of silence (rounded up to 4) that end it.
  return std::chrono::ceil<std::chrono::milliseconds>(lineTime(9 + 4, baud, characterFormat(format))) + wait;
}

}  // namespace kqt
