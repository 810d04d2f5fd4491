#include "sim/uart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "protocol/frames.h"
#include "protocol/modbuscrc.h"
#include "tests/support/hexbytes.h"

namespace kqt::sim {
namespace {

using test::fromHex;

struct RateCase {
  const char* name;
  const char* sent;
  long senderBaud;
  long receiverBaud;
  const char* received;
};

// Worked by hand from the bit pictures: at twice the rate a receiver sees each of its bits as two
// of the sender's; at half the rate each sender bit fills two of its own.
TEST(ReceivedAtRate, IsWhatTheReceiversSamplesMakeOfTheLine) {
  const RateCase cases[] = {
      {"same rate changes nothing", "01 03 00 00 00 18 45 C0", 9600, 9600, "01 03 00 00 00 18 45 C0"},
      {"same custom rate changes nothing", "FF 00 55 AA", 14400, 14400, "FF 00 55 AA"},
      {"00 at twice the rate keeps the stop bit in data bit 3", "00", 19200, 9600, "F8"},
      {"FF at twice the rate is a start bit too short to count", "FF", 19200, 9600, ""},
      {"55 at half the rate is two bytes, the first with a framing error", "55", 9600, 19200, "66 E6"},
  };
  for (const RateCase& c : cases) {
    EXPECT_EQ(receivedAtRate(fromHex(c.sent), c.senderBaud, c.receiverBaud), fromHex(c.received)) << c.name;
  }
}

// No request sent at a rate the unit does not use reaches it with its CRC intact.
TEST(ReceivedAtRate, ARequestAtAnotherRateIsNoRequest) {
  const long rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  for (long console : rates) {
    for (long unit : rates) {
      if (console == unit) continue;
      for (int address : {1, 17, 247}) {
        const Bytes heard = receivedAtRate(BuildReadAllRequest(address), console, unit);
        const bool intact = heard.size() == 8 && modbusCrcValue(heard.data(), 6) == (heard[6] | heard[7] << 8);
        EXPECT_FALSE(intact) << console << " -> " << unit << " address " << address;
      }
    }
  }
}

}  // namespace
}  // namespace kqt::sim
