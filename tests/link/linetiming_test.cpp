#include "link/linetiming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

namespace kqt {
namespace {

using namespace std::chrono_literals;

struct FormatCase {
  const char* name;
  std::string code;
  TDataBits dataBits;
  TParity parity;
  TStopBits stopBits;
  int bits;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatCode : public ::testing::TestWithParam<FormatCase> {};

// A code is read by position as the open sequence reads it: what a position does not say stays 8N1.
TEST_P(FormatCode, IsReadByPositionAndCountsItsBits) {
  const FormatCase& c = GetParam();
  const TDataControl format = characterFormat(c.code);
  EXPECT_EQ(format.DataBits, c.dataBits);
  EXPECT_EQ(format.Parity, c.parity);
  EXPECT_EQ(format.StopBits, c.stopBits);
  EXPECT_EQ(bitsPerCharacter(c.code), c.bits);
  EXPECT_EQ(bitsPerCharacter(format), c.bits);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FormatCode,
    ::testing::Values(FormatCase{"8N1", "8N1", TDataBits::db8, TParity::paNone, TStopBits::sb1, 10},
                      FormatCase{"7E2", "7E2", TDataBits::db7, TParity::paEven, TStopBits::sb2, 11},
                      FormatCase{"8O2", "8O2", TDataBits::db8, TParity::paOdd, TStopBits::sb2, 12},
                      FormatCase{"7N1", "7N1", TDataBits::db7, TParity::paNone, TStopBits::sb1, 9},
                      FormatCase{"8E1", "8E1", TDataBits::db8, TParity::paEven, TStopBits::sb1, 11},
                      FormatCase{"data_bits_only", "7", TDataBits::db7, TParity::paNone, TStopBits::sb1, 9},
                      FormatCase{"no_stop_bits", "8E", TDataBits::db8, TParity::paEven, TStopBits::sb1, 11},
                      FormatCase{"empty", "", TDataBits::db8, TParity::paNone, TStopBits::sb1, 10}),
    [](const auto& info) { return std::string(info.param.name); });

struct TimeCase {
  const char* name;
  std::uint32_t baud;
  std::string code;
  std::size_t bytes;
  std::chrono::microseconds line;     // rounded up to the microsecond
  std::chrono::milliseconds silence;  // 3.5 characters as 4, rounded up, 2 ms at the least
};
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class LineTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(LineTime, CountsEveryBitOfEveryCharacterAndTheSilenceAfterThem) {
  const TimeCase& c = GetParam();
  const TDataControl format = characterFormat(c.code);
  EXPECT_EQ(lineTime(c.bytes, c.baud, format), c.line);
  EXPECT_EQ(interFrameSilence(c.baud, format), c.silence);
  PortSettings settings;
  settings.setBaudRate(TBaudRate::brCustom);
  settings.setBaudValue(c.baud);
  settings.DataControl = format;
  EXPECT_EQ(frameLineTime(c.bytes, settings), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, LineTime,
    ::testing::Values(TimeCase{"read_answer_9600_8N1", 9600, "8N1", 53, 55209us, 5ms},    // 4.17 ms of silence
                      TimeCase{"read_request_1200_8E1", 1200, "8E1", 8, 73334us, 37ms},   // 36.67 ms
                      TimeCase{"relay_write_19200_8N1", 19200, "8N1", 11, 5730us, 3ms},   // 2.08 ms
                      TimeCase{"read_answer_38400_7E2", 38400, "7E2", 53, 15183us, 2ms},  // 1.15 ms
                      TimeCase{"mode_frame_115200_8N1", 115200, "8N1", 9, 782us, 2ms}),   // 0.35 ms
    [](const auto& info) { return std::string(info.param.name); });

// A rate of nothing takes no time in the tools' reckoning, and the silence keeps its 2 ms; a port's
// settings are counted at 1 bit/s at the least, so that a write waits rather than not at all.
TEST(LineTime, AtRateZero) {
  EXPECT_EQ(lineTime(53, 0, characterFormat("8N1")), 0us);
  EXPECT_EQ(interFrameSilence(0, characterFormat("8N1")), 2ms);
  PortSettings settings;
  settings.setBaudRate(TBaudRate::brCustom);
  settings.setBaudValue(0);
  EXPECT_EQ(frameLineTime(1, settings), 10s);
}

}  // namespace
}  // namespace kqt
