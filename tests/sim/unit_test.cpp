/*
 * Feeds request frames to a Unit and compares its answers, notes and later state with known bytes
 * and values. A table of single requests covers the wire format, exceptions and silence, each on a
 * fresh unit. The fixture tests keep one unit through several frames, so that a relay write or a
 * change of mode shows in the following read. Time is passed in as a number of seconds with each
 * frame, which lets the tests of lag, mode switch and sweep choose their moments without waiting.
 */
#include "sim/unit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <set>
#include <string>

#include "protocol/decoder.h"
#include "protocol/frames.h"
#include "protocol/hextext.h"
#include "tests/support/hexbytes.h"

namespace kqt::sim {
namespace {

using kqt::test::fromHex;

UnitConfig knownValues() {
  UnitConfig config;
  // These values have short exact patterns: 4.0 is 40 80 00 00, 20.0 is 41 A0 00 00 and 12.5 is 41
  // 48 00 00, as seen at the front of the expected answers.
  config.fixedAi = {{4.0F, 20.0F, 12.5F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F}};
  config.di = {1, 0, 0, 1};
  return config;
}

// Parsing the text and writing it again gives expected bytes the same spelling as the formatted
// answer, so the strings can be compared directly.
std::string hexOf(const char* text) { return BytesToHexText(fromHex(text)); }

struct RequestCase {
  const char* name;
  const char* request;
  const char* answer;  // "" when the unit stays silent
  // Only a part of the note has to match, so its other wording may change.
  const char* noteHas;
};

// Test output shows the case's name instead of a dump of its pointers.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class UnitAnswerTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(UnitAnswerTest, AnswersOnTheWireAsAModbusSlave) {
  // A new unit for each case, so no relay written by one request can influence another.
  Unit unit(knownValues());
  const Reply reply = unit.handleFrame(fromHex(GetParam().request), Seconds{0});
  EXPECT_EQ(BytesToHexText(reply.answer), hexOf(GetParam().answer));
  EXPECT_NE(reply.note.find(GetParam().noteHas), std::string::npos) << reply.note;
}

// Registers 0-15 hold eight floats, high half first, 16-19 the inputs and 20-23 the relays. An
// exception answer repeats the function with its top bit set, so 03 becomes 83 and 10 becomes 90.
// The quantity is judged before the address: 126 registers from 0 give exception 03, while 125 are
// a permitted number and give 02 for leaving the map. A write whose length disagrees with its byte
// count is silent, but one that is whole and holds a count other than twice the quantity gets 03.
INSTANTIATE_TEST_SUITE_P(
    Requests, UnitAnswerTest,
    ::testing::Values(
        RequestCase{"read_all_24_registers", "01 03 00 00 00 18 45 C0",
                    "01 03 30 40 80 00 00 41 A0 00 00 41 48 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                    "00 00 00 00 00 01 00 00 00 00 00 01 00 00 00 00 00 00 00 00 48 B6",
                    "registers 0-23"},
        RequestCase{"read_ai0_float_high_half_first", "01 03 00 00 00 02 C4 0B", "01 03 04 40 80 00 00 EE 1B",
                    "registers 0-1"},
        RequestCase{"read_register_2_is_high_half_of_ai1", "01 03 00 02 00 01 25 CA", "01 03 02 41 A0 88 6C",
                    "register 2"},
        RequestCase{"read_last_register_alone", "01 03 00 17 00 01 34 0E", "01 03 02 00 00 B8 44", "register 23"},
        RequestCase{"read_inputs_and_relays", "01 03 00 10 00 08 45 C9",
                    "01 03 10 00 01 00 00 00 00 00 01 00 00 00 00 00 00 00 00 28 C9", "registers 16-23"},
        RequestCase{"read_quantity_0_is_exception_03", "01 03 00 00 00 00 45 CA", "01 83 03 01 31", "exception 0x03"},
        RequestCase{"read_quantity_126_is_exception_03", "01 03 00 00 00 7E C5 EA", "01 83 03 01 31", "exception 0x03"},
        RequestCase{"read_125_beyond_the_map_is_exception_02", "01 03 00 00 00 7D 85 EB", "01 83 02 C0 F1",
                    "exception 0x02"},
        RequestCase{"read_from_register_24_is_exception_02", "01 03 00 18 00 01 04 0D", "01 83 02 C0 F1",
                    "exception 0x02"},
        RequestCase{"read_23_and_24_is_exception_02", "01 03 00 17 00 02 74 0F", "01 83 02 C0 F1", "exception 0x02"},
        RequestCase{"read_from_FFFF_does_not_wrap", "01 03 FF FF 00 01 84 2E", "01 83 02 C0 F1", "exception 0x02"},
        RequestCase{"read_with_a_stray_byte_is_silent", "01 03 00 00 00 18 00 01 F3", "", "broken frame"},
        RequestCase{"read_with_a_stray_00_after_its_crc_is_silent", "01 03 00 00 00 18 45 C0 00", "", "broken frame"},
        RequestCase{"write_with_a_stray_00_after_its_crc_is_silent", "01 10 00 16 00 01 02 00 01 65 66 00", "",
                    "broken frame"},
        RequestCase{"write_relay_1_on_echoes", "01 10 00 14 00 01 02 00 01 64 84", "01 10 00 14 00 01 41 CD", "DO1=1"},
        RequestCase{"write_relay_3_on_echoes", "01 10 00 16 00 01 02 00 01 65 66", "01 10 00 16 00 01 E0 0D", "DO3=1"},
        RequestCase{"write_all_four_relays_echoes", "01 10 00 14 00 04 08 00 01 00 00 00 01 00 01 06 8A",
                    "01 10 00 14 00 04 81 CE", "DO1=1 DO2=0 DO3=1 DO4=1"},
        RequestCase{"write_register_19_is_exception_02", "01 10 00 13 00 01 02 00 01 65 33", "01 90 02 CD C1",
                    "exception 0x02"},
        RequestCase{"write_past_register_23_is_exception_02",
                    "01 10 00 14 00 05 0A 00 00 00 00 00 00 00 00 00 00 15 EC", "01 90 02 CD C1", "exception 0x02"},
        RequestCase{"write_value_2_is_exception_03", "01 10 00 15 00 01 02 00 02 25 54", "01 90 03 0C 01", "not 2"},
        RequestCase{"write_byte_count_not_twice_quantity_is_exception_03", "01 10 00 14 00 01 04 00 01 00 01 63 63",
                    "01 90 03 0C 01", "exception 0x03"},
        RequestCase{"write_quantity_0_is_exception_03", "01 10 00 14 00 00 00 0C A0", "01 90 03 0C 01",
                    "exception 0x03"},
        RequestCase{"write_quantity_124_without_its_data_is_silent", "01 10 00 14 00 7C F8 2D E2", "", "broken frame"},
        RequestCase{"write_quantity_124_is_exception_03", "01 10 00 14 00 7C 00 2C 60", "01 90 03 0C 01",
                    "exception 0x03"},
        RequestCase{"write_missing_a_data_byte_is_silent", "01 10 00 14 00 01 02 00 F0 A5", "", "broken frame"},
        RequestCase{"write_header_cut_short_is_silent", "01 10 00 14 00 12 00", "", "broken frame"},
        RequestCase{"function_06_is_exception_01", "01 06 00 14 00 01 08 0E", "01 86 01 83 A0", "function 0x06"},
        RequestCase{"function_04_is_exception_01", "01 04 00 00 00 18 F0 00", "01 84 01 82 C0", "function 0x04"},
        RequestCase{"wrong_crc_is_silent", "01 03 00 00 00 18 C0 45", "", "CRC"},
        RequestCase{"another_address_is_silent", "02 03 00 00 00 18 45 F3", "", "address 2"},
        RequestCase{"broadcast_read_is_silent", "00 03 00 00 00 18 44 11", "", "broadcast"},
        RequestCase{"broadcast_unknown_function_is_silent", "00 06 00 14 00 01 09 DF", "", "broadcast"},
        RequestCase{"three_bytes_are_silent", "01 03 00", "", "too short"},
        RequestCase{"nothing_is_silent", "", "", "too short"},
        RequestCase{"mode_frame_is_not_answered", "AA 55 00 05 E0 50 00 01 35", "", "working mode 0"}),
    [](const auto& info) { return std::string(info.param.name); });

class UnitStateTest : public ::testing::Test {
 protected:
  // All frames go in at time 0, so nothing in these tests depends on time passing.
  Bytes ask(const Bytes& request) { return unit_.handleFrame(request, Seconds{0}).answer; }
  ChannelSnapshot readAll() {
    const Bytes answer = ask(BuildReadAllRequest(1));
    EXPECT_EQ(answer.size(), 53U);
    // The size check above does not stop the test, so a short answer must not reach the decoder;
    // it yields a default snapshot instead.
    return answer.size() >= kMinimumDecodableLength ? snapshotFromFrame(answer) : ChannelSnapshot{};
  }

  Unit unit_{knownValues()};
};

TEST_F(UnitStateTest, TheConsoleDecodesTheConfiguredValues) {
  const ChannelSnapshot snapshot = readAll();
  // Exact comparison is right here, as 4, 20 and 12.5 have no rounding error as floats.
  EXPECT_EQ(snapshot.AI[0], 4.0F);
  EXPECT_EQ(snapshot.AI[1], 20.0F);
  EXPECT_EQ(snapshot.AI[2], 12.5F);
  EXPECT_EQ(snapshot.AI[7], 0.0F);
  EXPECT_EQ(snapshot.DI, (std::array<std::uint8_t, 4>{1, 0, 0, 1}));
  EXPECT_EQ(snapshot.DO, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST(UnitLag, ADampedInputFollowsItsValueWithAFirstOrderLag) {
  Unit unit{knownValues()};  // AIN2 at 12.5 mA
  // Takes the value through a full read, since the lag starts at the first read after a change and
  // not at the change itself.
  const auto at = [&unit](double seconds) {
    return snapshotFromFrame(unit.handleFrame(BuildReadAllRequest(1), Seconds{seconds}).answer).AI[2];
  };
  unit.setLag(2, Seconds{2.0});
  // Setting a lag alone does not move the input, which already stands at its value.
  EXPECT_EQ(at(1.0), 12.5F);
  unit.fixAnalogue(2, 20.5F);
  struct Step {
    double seconds;
    double milliamps;  // 20.5 - 8 e^(-t / 2 s), t from the first read after the change
  };
  // The distance to cover is 20.5 - 12.5 = 8 and t starts at 3 s, so 5 s is one time constant
  // (about 17.56 mA) and 7 s is two (about 19.42 mA).
  for (const Step& step : {Step{3.0, 12.5}, Step{5.0, 20.5 - 8 * std::exp(-1.0)}, Step{7.0, 20.5 - 8 * std::exp(-2.0)},
                           Step{23.0, 20.5 - 8 * std::exp(-10.0)}}) {
    EXPECT_NEAR(at(step.seconds), step.milliamps, 1e-5) << step.seconds << " s";
  }
  // A change midway starts from where the input stands.
  unit.setLag(2, Seconds{1.0});
  // The read at 24 s still gives the value of 23 s, because it is the first after the new time
  // constant and so starts the lag afresh.
  EXPECT_NEAR(at(24.0), 20.5 - 8 * std::exp(-10.0), 1e-5) << "a new time constant keeps the value";
  unit.fixAnalogue(2, 4.0F);
  EXPECT_NEAR(at(24.0), 20.5 - 8 * std::exp(-10.0), 1e-5);
  // One second is one time constant now: of the roughly 16.5 mA down to 4 about 6.07 are left,
  // giving about 10.07 mA.
  EXPECT_NEAR(at(25.0), 4.0 + (20.5 - 8 * std::exp(-10.0) - 4.0) * std::exp(-1.0), 1e-5);
  unit.setLag(2, Seconds{0});
  unit.fixAnalogue(2, 9.0F);
  EXPECT_EQ(at(25.1), 9.0F) << "without a lag the value is there at once";
}

TEST_F(UnitStateTest, RelayWritesShowInTheNextRead) {
  ASSERT_FALSE(ask(BuildRelayWriteRequest(1, 1, true)).empty());
  ASSERT_FALSE(ask(BuildRelayWriteRequest(1, 4, true)).empty());
  // Relays are numbered from 1 in the request, so 1 and 4 are the first and last entries here.
  EXPECT_EQ(readAll().DO, (std::array<std::uint8_t, 4>{1, 0, 0, 1}));
  ASSERT_FALSE(ask(BuildRelayWriteRequest(1, 1, false)).empty());
  // Switching relay 1 off must leave relay 4 on, as a write touches only the registers it names.
  EXPECT_EQ(readAll().DO, (std::array<std::uint8_t, 4>{0, 0, 0, 1}));
}

TEST_F(UnitStateTest, AfterRelayOneOnTheAnswerIsTheConsolesWorkedExample) {
  ASSERT_FALSE(ask(BuildRelayWriteRequest(1, 1, true)).empty());
  // Compared with the first answer in the table above, only register 20 and with it the CRC
  // differ.
  EXPECT_EQ(BytesToHexText(ask(BuildReadAllRequest(1))),
            hexOf("01 03 30 40 80 00 00 41 A0 00 00 41 48 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                  "00 00 00 00 01 00 00 00 00 00 01 00 01 00 00 00 00 00 00 58 76"));
}

TEST(UnitRelays, StartAsConfiguredUntilWritten) {
  UnitConfig config = knownValues();
  // Configured registers may hold any 16 bits, unlike written ones, where 2 is refused. The
  // snapshot shows the low byte, so 0x0102 reads as 2.
  config.relays = {1, 0, 0x0102, 0};
  Unit unit(config);
  EXPECT_EQ(snapshotFromFrame(unit.handleFrame(BuildReadAllRequest(1), Seconds{0}).answer).DO,
            (std::array<std::uint8_t, 4>{1, 0, 2, 0}));
  ASSERT_FALSE(unit.handleFrame(BuildRelayWriteRequest(1, 1, false), Seconds{0}).answer.empty());
  EXPECT_EQ(unit.registerValue(20, Seconds{0}), 0);
  // Writing relay 1 leaves register 22 with its whole configured value, high byte included.
  EXPECT_EQ(unit.registerValue(22, Seconds{0}), 0x0102);
}

TEST_F(UnitStateTest, AWriteWithOneBadValueChangesNoRelay) {
  // Register 20 gets a valid 1 and register 21 an invalid 2. The values must be checked before the
  // first is stored, or relay 1 would be on although the answer is an exception.
  EXPECT_EQ(BytesToHexText(ask(fromHex("01 10 00 14 00 02 04 00 01 00 02 23 51"))), hexOf("01 90 03 0C 01"));
  EXPECT_EQ(readAll().DO, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST_F(UnitStateTest, BroadcastWriteSetsTheRelayWithoutAnswer) {
  // The frame carries address 0 and register 0x15, which is 21 and thus relay 2; the effect can
  // only be seen by the read that follows.
  EXPECT_TRUE(ask(fromHex("00 10 00 15 00 01 02 00 01 68 C5")).empty());
  EXPECT_EQ(readAll().DO, (std::array<std::uint8_t, 4>{0, 1, 0, 0}));
}

TEST_F(UnitStateTest, WriteForAnotherAddressChangesNothing) {
  EXPECT_TRUE(ask(BuildRelayWriteRequest(2, 2, true)).empty());
  EXPECT_EQ(readAll().DO, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST_F(UnitStateTest, ModeOneSilencesModbusUntilModeZero) {
  EXPECT_TRUE(ask(WorkingModeFrame(1)).empty());
  EXPECT_EQ(unit_.mode(), WorkMode::DataCentre);
  EXPECT_TRUE(ask(BuildReadAllRequest(1)).empty());
  // Valid in Modbus mode, this write would switch relay 2 on; the last read shows that it was not
  // carried out.
  EXPECT_TRUE(ask(BuildRelayWriteRequest(1, 2, true)).empty());
  // The mode frame still has to be recognised in mode 1, otherwise the unit could not come back.
  // With the default configuration the read at the same instant is answered.
  EXPECT_TRUE(ask(WorkingModeFrame(0)).empty());
  EXPECT_EQ(unit_.mode(), WorkMode::Modbus);
  // What went to the data centre did not touch the relays.
  EXPECT_EQ(readAll().DO, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST_F(UnitStateTest, ModeOnePassesOnWhatItGetsForTheDataCentre) {
  ASSERT_TRUE(ask(WorkingModeFrame(1)).empty());
  const Reply reply = unit_.handleFrame(fromHex("48 69 0D 0A"), Seconds{0});
  EXPECT_TRUE(reply.answer.empty());
  // The bytes are "Hi" with carriage return and line feed; the note shows those two as dots.
  EXPECT_NE(reply.note.find("data centre, 4 bytes \"Hi..\""), std::string::npos) << reply.note;
}

TEST_F(UnitStateTest, ModeFramesThatDoNotAddUpAreIgnored) {
  // The last byte is the low byte of the sum of those before it. The first frame sums to 0x236 and
  // would need 36; the second sums to 0x237 and its 37 fits, so it is refused for its mode alone.
  const char* const ignored[] = {
      "AA 55 00 05 E0 50 01 01 00",  // wrong sum
      "AA 55 00 05 E0 50 02 01 37",  // right sum, no such mode
  };
  for (const char* frame : ignored) {
    SCOPED_TRACE(frame);
    const Reply reply = unit_.handleFrame(fromHex(frame), Seconds{0});
    EXPECT_TRUE(reply.answer.empty());
    EXPECT_NE(reply.note.find("ignored"), std::string::npos) << reply.note;
    EXPECT_EQ(unit_.mode(), WorkMode::Modbus);
  }
  // Ignored frames must not start a switch or a silence either.
  EXPECT_EQ(ask(BuildReadAllRequest(1)).size(), 53U);
}

// A unit that takes 200 ms after the mode-0 frame: until then it answers nothing, then as before.
TEST(UnitModeSwitch, AnswersOnlyOnceItsSwitchAfterTheModeZeroFrameHasEnded) {
  UnitConfig config = knownValues();
  config.modeSwitch = std::chrono::milliseconds(200);
  Unit unit(config);
  EXPECT_EQ(unit.handleFrame(BuildReadAllRequest(1), Seconds{0.5}).answer.size(), 53U) << "no mode frame yet";
  ASSERT_TRUE(unit.handleFrame(WorkingModeFrame(1), Seconds{1.0}).answer.empty());
  // Sent at 1.0 s with a switch of 200 ms, this keeps the unit silent until 1.2 s.
  ASSERT_TRUE(unit.handleFrame(WorkingModeFrame(0), Seconds{1.0}).answer.empty());
  const struct {
    double at;
    bool answers;
  } reads[] = {{1.05, false}, {1.199, false}, {1.201, true}, {5.0, true}};
  // The reads lie 1 ms on either side of 1.2 s, so the result does not hang on how that sum is
  // rounded.
  for (const auto& read : reads) {
    SCOPED_TRACE(read.at);
    const Reply reply = unit.handleFrame(BuildReadAllRequest(1), Seconds{read.at});
    EXPECT_EQ(reply.answer.size(), read.answers ? 53U : 0U);
    if (!read.answers) {
      EXPECT_NE(reply.note.find("switching to Modbus"), std::string::npos) << reply.note;
    }
  }
}

TEST(UnitAddress, AnswersItsOwnAddressOnly) {
  UnitConfig config = knownValues();
  config.address = 247;
  Unit unit(config);
  // F7 is address 247; the two registers from 0x10 are the first two inputs, 1 and 0.
  EXPECT_EQ(BytesToHexText(unit.handleFrame(fromHex("F7 03 00 10 00 02 D1 58"), Seconds{0}).answer),
            hexOf("F7 03 04 00 01 00 00 3D FC"));
  EXPECT_TRUE(unit.handleFrame(BuildReadAllRequest(1), Seconds{0}).answer.empty());
}

TEST(UnitAddress, RefusesTheBroadcastAddressAsItsOwn) {
  UnitConfig config;
  config.address = 0;
  // Address 0 is already refused by the constructor, so no unit with it can come to exist.
  EXPECT_THROW(Unit{config}, std::invalid_argument);
}

TEST(AnalogueSweep, StaysWithinFourToTwentyMilliamperes) {
  for (int channel = 0; channel < kAnalogueChannels; ++channel) {
    // A step of 0.25 has no rounding error in a double, so each channel is sampled at exactly 1200
    // moments from 0 to 299.75 s.
    for (double t = 0; t < 300; t += 0.25) {
      const float value = sweepValue(channel, Seconds{t});
      ASSERT_GE(value, 4.0F) << "channel " << channel << " at " << t << " s";
      ASSERT_LE(value, 20.0F) << "channel " << channel << " at " << t << " s";
    }
  }
}

TEST(AnalogueSweep, ChannelsDifferAndMoveBetweenReads) {
  // A set keeps equal values once, so its size reaches the number of channels only if they all
  // differ at time 0.
  std::set<float> atStart;
  for (int channel = 0; channel < kAnalogueChannels; ++channel) {
    atStart.insert(sweepValue(channel, Seconds{0}));
    // The console reads every 500 ms: the gauge must visibly move, but slowly.
    const float step = std::fabs(sweepValue(channel, Seconds{10.5}) - sweepValue(channel, Seconds{10}));
    EXPECT_GT(step, 0.01F) << "channel " << channel;
    EXPECT_LT(step, 2.0F) << "channel " << channel;
  }
  EXPECT_EQ(atStart.size(), static_cast<std::size_t>(kAnalogueChannels));
}

TEST(AnalogueSweep, ReadAnswerCarriesTheSweepOfThatMoment) {
  // Without fixed values the inputs follow the sweep.
  Unit unit(UnitConfig{});
  const Seconds when{7.25};
  const ChannelSnapshot snapshot = snapshotFromFrame(unit.handleFrame(BuildReadAllRequest(1), when).answer);
  for (int channel = 0; channel < kAnalogueChannels; ++channel) {
    // Both sides compute the same float for the same moment and the frame carries its 32 bits
    // unchanged, so they must be equal without a tolerance.
    EXPECT_EQ(snapshot.AI[static_cast<std::size_t>(channel)], sweepValue(channel, when)) << "channel " << channel;
  }
  EXPECT_EQ(snapshot.DI, (std::array<std::uint8_t, 4>{0, 1, 0, 1}));
}

}  // namespace
}  // namespace kqt::sim
