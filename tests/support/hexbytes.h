#pragma once

#include <cctype>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "protocol/bytes.h"

namespace kqt::test {

// "01 03 00 00" or "01030000" -> bytes; anything but hex digits and blanks is a test bug.
inline Bytes fromHex(const std::string& text) {
  Bytes bytes;
  int pending = -1;
  for (char c : text) {
    if (c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("bad hex: " + text);
    const int nibble = std::stoi(std::string(1, c), nullptr, 16);
    if (pending < 0) {
      pending = nibble;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(pending * 16 + nibble));
      pending = -1;
    }
  }
  if (pending >= 0) throw std::invalid_argument("odd hex: " + text);
  return bytes;
}

// Bytes [from, to) of `bytes`: a segment of a frame.
inline Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// Two frames merged, as one segment brings them.
inline Bytes followedBy(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace kqt::test
