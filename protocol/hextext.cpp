/*
 * Renders bytes as upper-case hex text from one digit table; the vector overload forwards to the
 * pointer one.
 */
#include "protocol/hextext.h"

namespace kqt {
namespace {
constexpr char kDigits[] = "0123456789ABCDEF";
}

std::string ByteToHex(std::uint8_t value) { return std::string{kDigits[value / 16], kDigits[value % 16]}; }

std::string BytesToHexText(const std::uint8_t* data, std::size_t size) {
  std::string text;
  // Three characters per byte, the trailing space included, so the text never regrows.
  text.reserve(size * 3);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] / 16];
    text += kDigits[data[i] % 16];
    text += ' ';
  }
  return text;
}

std::string BytesToHexText(const Bytes& data) { return BytesToHexText(data.data(), data.size()); }

}  // namespace kqt
