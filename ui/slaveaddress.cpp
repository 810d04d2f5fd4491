/*
 * Turns the text of an address into a signed 32-bit integer, or into no value when the syntax or
 * the range does not fit. Leading blanks are skipped, then a prefix of $, x or 0x selects
 * hexadecimal; anything else is read as decimal with an optional sign.
 */
#include "ui/slaveaddress.h"

namespace kqt {
namespace {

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
    if (i == text.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
      const int digit = hexDigit(text[i]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint64_t>(digit);
      if (value > 0xFFFFFFFFULL) return std::nullopt;
    }
    // Hex gives the bit pattern, so $FFFFFFFF comes out as -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }

  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // Checked at each digit, so long input cannot overflow. 2147483648 still passes here because
    // its negative is valid; without a minus sign the check below rejects it.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace kqt
