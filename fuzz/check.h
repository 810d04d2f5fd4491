#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kqt::fuzz {

// A broken invariant aborts, so that libFuzzer keeps the input that broke it.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

inline void require(bool ok, const char* what) {
  if (!ok) {
    fail(what);
  }
}

inline void requireEqual(const std::string& actual, const std::string& expected, const char* what) {
  if (actual != expected) {
    fail(std::string(what) + ": got \"" + actual + "\", expected \"" + expected + "\"");
  }
}

// The checks below are written independently of the protocol library, so that they judge it
// rather than repeat it.

// Two upper-case digits and a space per byte.
inline std::string hexText(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(size * 3);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
    text += ' ';
  }
  return text;
}

// CRC-16/MODBUS bit by bit, as the Modbus over serial line guide defines it.
inline std::uint16_t crcBitwise(const std::uint8_t* data, std::size_t size) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1U) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001U) : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

}  // namespace kqt::fuzz
