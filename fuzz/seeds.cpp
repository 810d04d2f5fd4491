// Writes the seed inputs of both fuzz targets into <dir>/fuzz_decoder and <dir>/fuzz_receive_poll.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "protocol/bytes.h"
#include "protocol/frames.h"
#include "tests/support/unitframes.h"

namespace {

using kqt::Bytes;
namespace fs = std::filesystem;

// Drops everything but hex digits before pairing them, so spacing is free; an odd last digit is
// ignored. "7F 80" becomes the digits 7F80, then the bytes 0x7F and 0x80.
Bytes fromHex(const std::string& text) {
  Bytes bytes;
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
      digits += c;
    }
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

using kqt::test::withCrc;

Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The unit's answer to the read-all request: AI0 4.0, AI1 20.0, AI2 12.5, DI0 and DI3 1, DO1 1.
const Bytes kReadAnswer = fromHex(
    "01 03 30 40 80 00 00 41 A0 00 00 41 48 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    " 00 00 00 00 00 01 00 00 00 00 00 01 00 01 00 00 00 00 00 00 58 76");
const Bytes kModeZero = fromHex("AA 55 00 05 E0 50 00 01 35");

// The standard answer to a one-register write of relay n (register 19 + n).
Bytes relayAnswer(int relay) { return withCrc({0x01, 0x10, 0x00, static_cast<std::uint8_t>(19 + relay), 0x00, 0x01}); }

// The read answer with other values, the CRC left for the decoder target's fix-up bit.
Bytes readAnswerWith(std::size_t offset, const Bytes& bytes) {
  // The patch must end within the 53 bytes: std::copy overwrites in place and does not grow the
  // frame.
  Bytes frame = kReadAnswer;
  std::copy(bytes.begin(), bytes.end(), frame.begin() + static_cast<std::ptrdiff_t>(offset));
  return frame;
}

void write(const fs::path& dir, const std::string& name, const Bytes& input) {
  std::ofstream file(dir / name, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  // An open that failed leaves the stream failed as well, so this one test covers both.
  if (!file) {
    throw std::runtime_error("cannot write " + (dir / name).string());
  }
}

void decoderSeeds(const fs::path& dir) {
  const auto seed = [&](const std::string& name, std::uint8_t control, const Bytes& frame) {
    write(dir, name, join({control}, frame));
  };
  seed("read-answer", 0x00, kReadAnswer);
  seed("read-answer-comma", 0x02, kReadAnswer);
  // Bits 2-4 hold the failing rocker: 0x04 >> 2 is 1, and 0x10 >> 2 in the next seed is 4.
  seed("read-answer-rocker1-fails", 0x04, kReadAnswer);
  seed("read-answer-rocker4-fails", 0x10, kReadAnswer);
  // Swaps the two CRC bytes at 51 and 52; control bit 0 stays clear, or the target would repair
  // them.
  seed("read-answer-bad-crc", 0x00, readAnswerWith(51, {0x76, 0x58}));
  seed("read-answer-address-7", 0x01, readAnswerWith(0, {0x07}));
  // Channel k's float starts at 3 + 4k, so offset 3 replaces AI0 and AI1, 11 starts at AI2 and 19
  // at AI4.
  seed("read-answer-infinities", 0x01, readAnswerWith(3, fromHex("7F 80 00 00 FF 80 00 00")));
  seed("read-answer-nans", 0x01, readAnswerWith(11, fromHex("7F C0 00 00 FF FF FF FF")));
  seed("read-answer-extremes", 0x01, readAnswerWith(19, fromHex("7F 7F FF FF FF 7F FF FF 00 00 00 01 80 00 00 00")));
  seed("read-answer-below-scale", 0x01, readAnswerWith(3, fromHex("C1 20 00 00 41 A0 00 01")));
  // Offset 35 covers the eight two-byte DI and DO values up to byte 50. Only a low byte of exactly
  // 1 counts as 1, so 02 and FF light an LED but leave a rocker off.
  seed("read-answer-odd-bits", 0x01, readAnswerWith(35, fromHex("01 01 00 02 00 FF 00 01 00 02 00 01 00 FF 01 00")));
  // The fix-up overwrites the last two bytes kept, giving a valid CRC on a frame shorter than 53.
  seed("read-answer-51-bytes", 0x01, Bytes(kReadAnswer.begin(), kReadAnswer.begin() + 51));
  seed("read-answer-50-bytes", 0x01, Bytes(kReadAnswer.begin(), kReadAnswer.begin() + 50));
  seed("read-answer-with-tail", 0x01, join(kReadAnswer, {0x00, 0x00}));
  seed("relay-answer-then-read-answer", 0x00, join(relayAnswer(1), kReadAnswer));
  seed("read-answer-then-relay-answer", 0x00, join(kReadAnswer, relayAnswer(3)));
  for (int relay = 1; relay <= 4; ++relay) {
    seed("relay-answer-" + std::to_string(relay), 0x00, relayAnswer(relay));
  }
  seed("exception-answer", 0x00, withCrc({0x01, 0x83, 0x02}));
  seed("eleven-bytes", 0x00, withCrc(fromHex("01 03 06 00 01 00 02 00 03")));
  // The CRC of no bytes is its start value 0xFFFF, so these two match, yet a frame under four
  // bytes is still expected to log a CRC failure.
  seed("crc-only", 0x00, fromHex("FF FF"));
  seed("one-byte", 0x00, {0x01});
  seed("empty", 0x00, {});
  seed("read-request", 0x00, kqt::BuildReadAllRequest(1));
  seed("read-request-255", 0x00, kqt::BuildReadAllRequest(255));
  seed("relay-request", 0x00, kqt::BuildRelayWriteRequest(1, 2, true));
  seed("mode-0", 0x00, kModeZero);
  seed("mode-1", 0x00, kqt::WorkingModeFrame(1));
}

// One tick: control, the piece before the tick, the piece during its pause.
Bytes tick(std::uint8_t control, const Bytes& before, const Bytes& during = {}) {
  // Each size travels in one byte, so a piece can hold at most 255 bytes.
  return join(
      join({control, static_cast<std::uint8_t>(before.size()), static_cast<std::uint8_t>(during.size())}, before),
      during);
}

void receivePollSeeds(const fs::path& dir) {
  const Bytes head(kReadAnswer.begin(), kReadAnswer.begin() + 20);
  const Bytes rest(kReadAnswer.begin() + 20, kReadAnswer.end());
  write(dir, "read-answer-one-tick", tick(0, kReadAnswer));
  write(dir, "read-answer-across-pause", tick(0, head, rest));
  // Pieces of 20 and 33 bytes both exceed 10, so each tick decodes its own piece; the poll does
  // not join them.
  write(dir, "read-answer-across-ticks", join(tick(0, head), tick(0, rest)));
  write(dir, "relay-answer-then-read-answer", tick(0, relayAnswer(1), kReadAnswer));
  write(dir, "relay-2-answer-unprintable", tick(0, relayAnswer(2)));
  write(dir, "mode-0-echo", tick(0, kModeZero));
  // Ten bytes are the most a tick leaves undecoded; the next seed's 5 + 6 = 11 are the fewest it
  // decodes.
  write(dir, "ten-blanks", tick(0, Bytes(10, 0x20)));
  write(dir, "eleven-zeros", tick(0, Bytes(5, 0x00), Bytes(6, 0x00)));
  // An empty queue brings no pause, so the piece waits and is read by the second tick.
  write(dir, "pause-piece-without-pause", join(tick(0, {}, kReadAnswer), tick(0, {})));
  write(dir, "closed-then-open", join(tick(0x0F, kReadAnswer), tick(0, {})));
  write(dir, "first-read-fails", join(tick(0x10, kReadAnswer), tick(0, {})));
  // The first read has already taken the 20 head bytes when the second throws, so the next tick
  // sees just the other 33.
  write(dir, "second-read-fails", join(tick(0x20, head, rest), tick(0, {})));
  write(dir, "decode-fails", join(tick(0x30, kReadAnswer), tick(0, relayAnswer(4))));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <output directory>\n";
    return 2;
  }
  try {
    const fs::path root(argv[1]);
    const std::pair<const char*, void (*)(const fs::path&)> targets[] = {{"fuzz_decoder", decoderSeeds},
                                                                         {"fuzz_receive_poll", receivePollSeeds}};
    for (const auto& [name, make] : targets) {
      fs::create_directories(root / name);
      make(root / name);
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
