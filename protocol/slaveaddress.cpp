/*
 * Parses the address text by hand in one pass: skip blanks, look for a hex prefix, then read
 * either hex or signed decimal digits to the very end, refusing the text at the first character
 * that does not fit.
 */
#include "protocol/slaveaddress.h"

namespace kqt {
namespace {

constexpr std::size_t kMaxHexDigits = 8;

int hexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::int32_t> parseSlaveAddress(const std::string& text) noexcept {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;  // blanks only; a tab is not skipped

  std::size_t prefix = 0;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    prefix = 1;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    prefix = 2;
  }

  if (prefix > 0) {
    i += prefix;
    const std::size_t digits = text.size() - i;
    // At most eight digits, leading zeros counted: "$000000011" is no address.
    if (digits == 0 || digits > kMaxHexDigits) return std::nullopt;
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
      const int digit = hexDigit(text[i]);
      if (digit < 0) return std::nullopt;
      // Eight digits fill exactly 32 bits, so this cannot overflow; $80000000 becomes -2147483648.
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
  }

  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Refuses an empty text, blanks alone and a lone sign.
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // Checked at each digit so that a long text cannot overflow the 64-bit value. 2147483648 must
    // pass here because it is valid after a minus sign; the check after the loop refuses it
    // without one.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace kqt
