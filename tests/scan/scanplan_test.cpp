/*
 * Checks the planning helpers of a line scan on plain text and numbers, without opening a port.
 * The parsers turn typed lists of rates and formats into entries or refuse the whole text, and the
 * wait for one probe follows from a rate and a format.
 */
#include "tools/scan/scanplan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kqt {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

TEST(ScanRates, TakesTheConsolesRatesInTheOrderTyped) {
  EXPECT_THAT(parseScanRates(kDefaultScanRates),
              Optional(ElementsAre("9600", "19200", "4800", "38400", "115200", "2400", "1200")));
  EXPECT_THAT(parseScanRates(" 19200,9600  33600,"), Optional(ElementsAre("19200", "9600", "33600")));
}

TEST(ScanRates, RefusesTextsTheOpenSequenceWouldTakeFor9600) {
  // One bad entry refuses the whole list, as 56000 does beside 9600, and so does a list without
  // entries.
  for (const char* text : {"", " , ", "9600,56000", "110", "9600x", "09600", "-9600", "1e4", "99999999"}) {
    EXPECT_EQ(parseScanRates(text), std::nullopt) << text;
  }
}

TEST(ScanFormats, TakesCodesOfDataBitsParityAndStopBits) {
  EXPECT_THAT(parseScanFormats(kDefaultScanFormats), Optional(ElementsAre("8N1", "8E1", "8O1")));
  EXPECT_THAT(parseScanFormats("7O2 8N2"), Optional(ElementsAre("7O2", "8N2")));
  for (const char* text : {"", "8n1", "9N1", "8M1", "8N3", "8N", "8N1X", "8N1,,x"}) {
    EXPECT_EQ(parseScanFormats(text), std::nullopt) << text;
  }
}

struct WaitCase {
  std::uint32_t baud;
  const char* format;
  int bits;
  long long waitMs;
};

// Request (8) and answer (53): 61 characters on the line, rounded up, plus 100 ms.
TEST(ProbeWait, IsTheLineTimeOfRequestAndAnswerPlus100Ms) {
  // A character is a start bit, the data bits, a parity bit unless the letter is N, and the stop
  // bits: 8O2 gives 1 + 8 + 1 + 2 = 12.
  const WaitCase cases[] = {
      {9600, "8N1", 10, 64 + 100},   // 63.54 ms
      {19200, "8N1", 10, 32 + 100},  // 31.77 ms
      {1200, "8E1", 11, 560 + 100},  // 559.17 ms
      {1200, "7N2", 10, 509 + 100},  // 508.33 ms
      {115200, "8O2", 12, 7 + 100},  // 6.35 ms
      {4800, "7E1", 10, 128 + 100},  // 127.08 ms
  };
  for (const WaitCase& c : cases) {
    EXPECT_EQ(bitsPerCharacter(c.format), c.bits) << c.format;
    EXPECT_EQ(probeWait(c.baud, c.format).count(), c.waitMs) << c.baud << " " << c.format;
  }
}

}  // namespace
}  // namespace kqt
