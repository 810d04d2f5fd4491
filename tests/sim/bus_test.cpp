/*
 * Drives an in-memory Bus of simulated units with request frames and text commands, then checks
 * the answers, the notes and the registers that result. configsAt gives the units known inputs,
 * handleFrame or applyControl changes them, and registerOf reads the outcome back through
 * handleFrame, so a check sees what a master on the line would see. Each test builds its own bus,
 * so nothing carries over between tests. Within a test the order of steps matters, because relays,
 * stuck marks, loops and silencing last from one call to the next.
 */
#include "sim/bus.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "protocol/decoder.h"
#include "protocol/frames.h"
#include "protocol/hextext.h"
#include "protocol/modbuscrc.h"
#include "sim/control.h"

namespace kqt::sim {
namespace {

// A read of `count` registers from `start` at `address`, with its CRC.
Bytes readRequest(std::uint8_t address, std::uint16_t start, std::uint16_t count) {
  // Both 16-bit fields go high byte first, and the casts keep the low 8 bits: start 22 becomes 00
  // 16.
  Bytes frame{address,
              0x03,
              static_cast<std::uint8_t>(start >> 8),
              static_cast<std::uint8_t>(start),
              static_cast<std::uint8_t>(count >> 8),
              static_cast<std::uint8_t>(count)};
  // The CRC covers the six bytes above, so it must be computed before the frame grows. It goes out
  // low byte first, the reverse of the fields.
  const std::uint16_t crc = modbusCrcValue(frame.data(), frame.size());
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFFU));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

// Gives every unit the same fixed inputs, so a difference between two units comes from what the
// test did to them.
std::vector<UnitConfig> configsAt(std::initializer_list<int> addresses) {
  std::vector<UnitConfig> configs;
  for (int address : addresses) {
    UnitConfig config;
    config.address = static_cast<std::uint8_t>(address);
    // Each current is a float in two registers, high half first: channel 0 is in registers 0 and
    // 1, and 4.0F (0x40800000) makes register 0 read 0x4080. The four inputs follow in registers
    // 16-19 and the relays in 20-23.
    config.fixedAi = {{4.0F, 20.0F, 12.5F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F}};
    config.di = {1, 0, 0, 1};
    configs.push_back(config);
  }
  return configs;
}

// The whole register the unit at `address` holds at `index`, read over the bus as the console would.
int registerOf(Bus& bus, std::uint8_t address, std::uint16_t index) {
  const Reply reply = bus.handleFrame(readRequest(address, index, 1), Seconds{0});
  // A one-register answer is address, function, byte count, two data bytes and two CRC bytes, 7 in
  // all. Silence or an exception has another size and gives -1, which no 16-bit register can hold,
  // so tests can expect -1 for no answer.
  if (reply.answer.size() != 7) return -1;
  return (reply.answer[3] << 8) | reply.answer[4];
}

TEST(Bus, OnlyTheAddressedUnitAnswers) {
  Bus bus(configsAt({1, 2, 17}));
  for (int address : {1, 2, 17}) {
    const Reply reply = bus.handleFrame(BuildReadAllRequest(address), Seconds{0});
    // 3 bytes of head, 24 registers of 2 bytes and 2 of CRC make 53. ASSERT ends the test on a
    // wrong size, before answer[0] is read from what may be empty.
    ASSERT_EQ(reply.answer.size(), 53U) << address;
    EXPECT_EQ(reply.answer[0], address);
    EXPECT_EQ(reply.note, "unit " + std::to_string(address) + ": read registers 0-23");
  }
  const Reply absent = bus.handleFrame(BuildReadAllRequest(5), Seconds{0});
  EXPECT_TRUE(absent.answer.empty());
  EXPECT_EQ(absent.note, "for address 5, ignored");
  // Unit 2 is on the bus, so the spoilt CRC is the one reason left for silence. XOR with 0xFF
  // changes the byte whatever it was.
  Bytes broken = BuildReadAllRequest(2);
  broken.back() ^= 0xFFU;
  EXPECT_TRUE(bus.handleFrame(broken, Seconds{0}).answer.empty());
}

// The two 3s are not neighbours in the list, so comparing adjacent entries alone would miss them.
TEST(Bus, TwoUnitsAtOneAddressAreRefused) { EXPECT_THROW(Bus(configsAt({3, 4, 3})), std::invalid_argument); }

TEST(Bus, RelaysAreEachUnitsOwnAndABroadcastReachesThemAll) {
  Bus bus(configsAt({1, 2}));
  // Relay n is register 19 + n, so relay 3 is register 22 (0x16). The echo holds the start and the
  // count but not the value written, which is why the registers are read back next.
  EXPECT_EQ(BytesToHexText(bus.handleFrame(BuildRelayWriteRequest(2, 3, true), Seconds{0}).answer),
            "02 10 00 16 00 01 E0 3E ");
  EXPECT_EQ(registerOf(bus, 1, 22), 0);
  EXPECT_EQ(registerOf(bus, 2, 22), 1);
  // Address 0 is the broadcast: every unit carries the write out and none answers, since their
  // answers would collide on a shared line.
  EXPECT_TRUE(bus.handleFrame(BuildRelayWriteRequest(0, 1, true), Seconds{0}).answer.empty());
  EXPECT_EQ(registerOf(bus, 1, 20), 1);
  EXPECT_EQ(registerOf(bus, 2, 20), 1);
}

// The working-mode frame carries no address: every unit that hears it switches.
TEST(Bus, TheWorkingModeFrameSwitchesEveryUnit) {
  Bus bus(configsAt({1, 2}));
  EXPECT_TRUE(bus.handleFrame(WorkingModeFrame(1), Seconds{0}).answer.empty());
  for (Unit& unit : bus.units()) EXPECT_EQ(unit.mode(), WorkMode::DataCentre);
  // In this mode a read brings nothing back to the bus, but the unit still hears the mode frame
  // that returns it to answering.
  EXPECT_TRUE(bus.handleFrame(BuildReadAllRequest(2), Seconds{0}).answer.empty());
  (void)bus.handleFrame(WorkingModeFrame(0), Seconds{0});
  EXPECT_EQ(bus.handleFrame(BuildReadAllRequest(2), Seconds{0}).answer.size(), 53U);
}

TEST(Bus, SweepingUnitsNeverShowTheSameValues) {
  std::vector<UnitConfig> configs;
  // 1 to 247 is the whole range of Modbus unit addresses. Leaving fixedAi unset makes the units
  // sweep.
  for (int address = 1; address <= 247; ++address) {
    UnitConfig config;
    config.address = static_cast<std::uint8_t>(address);
    configs.push_back(config);
  }
  Bus bus(configs);
  for (double at : {0.0, 3.3, 61.0, 600.5}) {
    // Equal arrays collapse into one entry, so two units showing the same eight currents at this
    // moment would leave fewer than 247.
    std::set<std::array<float, 8>> seen;
    for (int address = 1; address <= 247; ++address) {
      const Reply reply = bus.handleFrame(BuildReadAllRequest(address), Seconds{at});
      seen.insert(snapshotFromFrame(reply.answer).AI);
    }
    EXPECT_EQ(seen.size(), 247U) << "at " << at << " s";
  }
  // Address 1 sweeps as a single unit does.
  EXPECT_EQ(sweepValue(3, Seconds{12.0}, 1), sweepValue(3, Seconds{12.0}));
}

// One command and what the same register then holds on both units, so a command that reaches the
// wrong unit, or both, is caught.
struct ControlCase {
  const char* command;
  int address;          // the unit read afterwards
  std::uint16_t index;  // the register read
  int value;            // what it holds
  int otherValue;       // what the same register of the other unit (1 or 2) holds
};

// GoogleTest finds this by overload and prints the command for a failed case; without it, it would
// dump the struct's raw bytes.
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.command; }

class ControlTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlTest, ChangesWhatTheUnitAnswers) {
  Bus bus(configsAt({1, 2}));
  const ControlCase& c = GetParam();
  EXPECT_EQ(applyControl(bus, c.command), std::string("ok ") + c.command);
  EXPECT_EQ(registerOf(bus, static_cast<std::uint8_t>(c.address), c.index), c.value);
  // 3 - address turns 1 into 2 and 2 into 1, so a case must name one of those two units even when
  // its command uses *.
  EXPECT_EQ(registerOf(bus, static_cast<std::uint8_t>(3 - c.address), c.index), c.otherValue);
}

// Values are chosen to show the mapping: 258 is 0x0102, so swapped bytes would read 513, and a
// relay set to 7 reads back 7, not 1.
INSTANTIATE_TEST_SUITE_P(
    Commands, ControlTest,
    ::testing::Values(ControlCase{"ai 2 7 20", 2, 14, 0x41A0, 0x0000},   // 20.0F high half
                      ControlCase{"ai 1 0 -1.5", 1, 0, 0xBFC0, 0x4080},  // -1.5F; the other keeps 4.0F
                      ControlCase{"di 2 1 258", 2, 17, 258, 0}, ControlCase{"di * 2 65535", 1, 18, 65535, 65535},
                      ControlCase{"do 2 4 1", 2, 23, 1, 0}, ControlCase{"do 1 1 7", 1, 20, 7, 0},
                      ControlCase{"loop 2 1 on", 2, 16, 0, 1},  // DI0 follows relay 1, which is off
                      ControlCase{"loop * 4 on", 1, 19, 0, 0},
                      ControlCase{"lag 2 0 2000", 2, 0, 0x4080, 0x4080}),  // the value stays until changed
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, and must be unique, hence the
      // index: "ai 1 0 -1.5" becomes ai_1_0__1_5_1.
      std::string name = info.param.command;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name + "_" + std::to_string(info.index);
    });

struct RefusedCase {
  const char* command;
  const char* error;
};

TEST(Control, RefusesWhatItCannotCarryOutAndChangesNothing) {
  // Many cases sit just outside a limit: channels count from 0, so 8 is refused, while relays
  // count from 1, so both 0 and 5 are. 1e39 is a valid number but beyond the largest float, about
  // 3.4e38.
  for (const auto& c : {RefusedCase{"", "error empty command"},
                        RefusedCase{"warp 1", "error unknown command \"warp\""},
                        RefusedCase{"ai 1 8 4", "error ai channel \"8\" is not 0-7"},
                        RefusedCase{"ai 1 0 4mA", "error \"4mA\" is not a current in mA"},
                        RefusedCase{"ai 1 0 1e39", "error \"1e39\" is not a current in mA"},
                        RefusedCase{"ai 1 0", "error usage: ai ADDR CH VALUE"},
                        RefusedCase{"di 1 4 1", "error di channel \"4\" is not 0-3"},
                        RefusedCase{"di 1 0 65536", "error \"65536\" is not a register value 0-65535"},
                        RefusedCase{"do 1 0 1", "error relay \"0\" is not 1-4"},
                        RefusedCase{"do 1 5 1", "error relay \"5\" is not 1-4"},
                        RefusedCase{"do 1 1 -1", "error \"-1\" is not a register value 0-65535"},
                        RefusedCase{"stuck 1", "error usage: stuck ADDR N"},
                        RefusedCase{"free 1 1 1", "error usage: free ADDR N"},
                        RefusedCase{"loop 1 1 maybe", "error loop takes on or off, not \"maybe\""},
                        RefusedCase{"silent 9", "error no unit at address 9"},
                        RefusedCase{"silent 0", "error \"0\" is not a unit address 1-247 or *"},
                        RefusedCase{"answer 248", "error \"248\" is not a unit address 1-247 or *"},
                        RefusedCase{"answer", "error usage: answer ADDR"},
                        RefusedCase{"lag 1 8 100", "error lag channel \"8\" is not 0-7"},
                        RefusedCase{"lag 1 0 -5", "error \"-5\" is not a time constant 0-600000 ms"},
                        RefusedCase{"lag 1 0", "error usage: lag ADDR CH TAU_MS"},
                        RefusedCase{"delay 1", "error usage: delay ADDR MS"},
                        RefusedCase{"delay 1 soon", "error delay \"soon\" is not 0-60000 ms"},
                        RefusedCase{"delay 1 60001", "error delay \"60001\" is not 0-60000 ms"},
                        RefusedCase{"delay 5 10", "error no unit at address 5"}}) {
    // A fresh bus for each case keeps one command's effect from hiding in the next.
    Bus bus(configsAt({1, 2}));
    // rfind from position 0 can match only at the start, so this tests for a prefix and the reply
    // may go on after it.
    EXPECT_EQ(applyControl(bus, c.command).rfind(c.error, 0), 0U)
        << c.command << " -> " << applyControl(bus, c.command);
    EXPECT_EQ(registerOf(bus, 1, 17), 0) << c.command;
    EXPECT_EQ(registerOf(bus, 1, 20), 0) << c.command;
  }
}

TEST(Control, ADelayIsThatUnitsAloneUntilSetBackToNone) {
  Bus bus(configsAt({1, 2}));
  ASSERT_EQ(applyControl(bus, "delay 2 200"), "ok delay 2 200");
  EXPECT_EQ(bus.find(2)->answerDelay(), std::chrono::milliseconds(200));
  EXPECT_EQ(bus.find(1)->answerDelay(), std::chrono::milliseconds(0));
  // The * reaches unit 1 too, where a delay of 0 changes nothing.
  ASSERT_EQ(applyControl(bus, "delay * 0"), "ok delay * 0");
  EXPECT_EQ(bus.find(2)->answerDelay(), std::chrono::milliseconds(0));
}

TEST(Control, AStuckRelayEchoesWritesButKeepsItsStateUntilFreed) {
  Bus bus(configsAt({1, 2}));
  ASSERT_EQ(applyControl(bus, "stuck 2 1"), "ok stuck 2 1");
  // The echo is the same as for a relay that moved, so a master learns the truth only by reading
  // the register back.
  const Reply echoed = bus.handleFrame(BuildRelayWriteRequest(2, 1, true), Seconds{0});
  EXPECT_EQ(BytesToHexText(echoed.answer), "02 10 00 14 00 01 41 FE ");
  EXPECT_NE(echoed.note.find("DO1=1 (stuck, stays 0)"), std::string::npos) << echoed.note;
  EXPECT_EQ(registerOf(bus, 2, 20), 0);
  // Only that unit's relay is stuck.
  (void)bus.handleFrame(BuildRelayWriteRequest(1, 1, true), Seconds{0});
  EXPECT_EQ(registerOf(bus, 1, 20), 1);
  // Switched behind the console's back, a stuck relay moves and stays there.
  ASSERT_EQ(applyControl(bus, "do 2 1 1"), "ok do 2 1 1");
  (void)bus.handleFrame(BuildRelayWriteRequest(2, 1, false), Seconds{0});
  // The relay now sticks at 1: the do command moved it without freeing it, so the write of 0 has
  // no effect.
  EXPECT_EQ(registerOf(bus, 2, 20), 1);
  ASSERT_EQ(applyControl(bus, "free 2 1"), "ok free 2 1");
  (void)bus.handleFrame(BuildRelayWriteRequest(2, 1, false), Seconds{0});
  EXPECT_EQ(registerOf(bus, 2, 20), 0);
}

TEST(Control, ALoopedInputFollowsItsRelayAndGetsItsOwnValueBack) {
  Bus bus(configsAt({1}));
  // Relay n drives input n - 1: relay 3 (register 22) shows in DI2 (register 18).
  ASSERT_EQ(applyControl(bus, "loop 1 3 on"), "ok loop 1 3 on");
  EXPECT_EQ(registerOf(bus, 1, 18), 0);
  (void)bus.handleFrame(BuildRelayWriteRequest(1, 3, true), Seconds{0});
  EXPECT_EQ(registerOf(bus, 1, 18), 1);
  EXPECT_EQ(registerOf(bus, 1, 17), 0) << "DI1 is not on relay 3's loop";
  // A relay that does not switch leaves its input where it was: what a loop check catches.
  ASSERT_EQ(applyControl(bus, "stuck 1 3"), "ok stuck 1 3");
  (void)bus.handleFrame(BuildRelayWriteRequest(1, 3, false), Seconds{0});
  EXPECT_EQ(registerOf(bus, 1, 18), 1);
  ASSERT_EQ(applyControl(bus, "loop 1 3 off"), "ok loop 1 3 off");
  // 40 is a value no relay write here would give, so reading it shows the input is its own again.
  ASSERT_EQ(applyControl(bus, "di 1 2 40"), "ok di 1 2 40");
  EXPECT_EQ(registerOf(bus, 1, 18), 40);
}

TEST(Control, ASilentUnitCarriesRequestsOutWithoutAnsweringWhileTheOthersAnswer) {
  Bus bus(configsAt({1, 2}));
  ASSERT_EQ(applyControl(bus, "silent 2"), "ok silent 2");
  const Reply withheld = bus.handleFrame(BuildRelayWriteRequest(2, 2, true), Seconds{0});
  EXPECT_TRUE(withheld.answer.empty());
  EXPECT_NE(withheld.note.find("not answered: unit silenced"), std::string::npos) << withheld.note;
  EXPECT_EQ(bus.handleFrame(BuildReadAllRequest(1), Seconds{0}).answer.size(), 53U);
  ASSERT_EQ(applyControl(bus, "answer 2"), "ok answer 2");
  // Unit 2 can be read only once it answers again; its relay 2 then shows that the withheld write
  // was carried out.
  EXPECT_EQ(registerOf(bus, 2, 21), 1);
  ASSERT_EQ(applyControl(bus, "silent *"), "ok silent *");
  EXPECT_EQ(registerOf(bus, 1, 21), -1);
  EXPECT_EQ(registerOf(bus, 2, 21), -1);
}

}  // namespace
}  // namespace kqt::sim
