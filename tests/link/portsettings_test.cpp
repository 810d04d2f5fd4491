/*
 * Checks how the three texts typed for a port become PortSettings and how settings are written
 * back as text. applyPortTexts changes an existing object, taking the name, then the rate, then
 * the format; an unknown rate falls back to 9600, while a format character it does not know leaves
 * that part as it was. The result can thus depend on what the settings held before, so many tests
 * put in a chosen state first. The rest covers the tie between BaudRate and BaudValue and the
 * texts made by formatCode and appliedSettingsText.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "link/portsettings.h"
#include "link/seriallink.h"

namespace kqt {

// Found by argument lookup, so they live beside TDataControl rather than in the unnamed namespace.
bool operator==(const TDataControl& a, const TDataControl& b) {
  // EXPECT_EQ on two formats needs this operator; a format counts as equal when all three parts
  // match.
  return a.DataBits == b.DataBits && a.Parity == b.Parity && a.StopBits == b.StopBits;
}
// Gives GoogleTest a readable form for a failed comparison. Adding 4 turns the enumerator's number
// into a bit count, which relies on db4 being 0 and the rest following in order: db8 is then 4 and
// prints as db8. Parity and stop bits print as bare enumerator numbers.
std::ostream& operator<<(std::ostream& os, const TDataControl& dc) {
  return os << "{db" << static_cast<int>(dc.DataBits) + 4 << ", parity " << static_cast<int>(dc.Parity) << ", stop "
            << static_cast<int>(dc.StopBits) << "}";
}

namespace {

struct BaudCase {
  const char* name;
  std::string text;
  // Checked apart from the value, since 14400 must come out as brCustom with the value 14400 and
  // not as a standard rate.
  TBaudRate rate;
  std::uint32_t value;
};
void PrintTo(const BaudCase& c, std::ostream* os) { *os << c.name; }

class BaudText : public ::testing::TestWithParam<BaudCase> {};

TEST_P(BaudText, SetsRateAndValue) {
  const BaudCase& c = GetParam();
  PortSettings settings;
  // Start from a custom rate so a row that fails to reset it shows.
  settings.setBaudRate(TBaudRate::brCustom);
  // Taken because brCustom was set just before; under a standard rate this call would change
  // nothing.
  settings.setBaudValue(76800);
  applyPortTexts(settings, "COM1", c.text, "8N1");
  EXPECT_EQ(settings.BaudRate(), c.rate);
  EXPECT_EQ(settings.BaudValue(), c.value);
}

// The rows fall in three groups: texts that select a standard rate, texts that select brCustom
// with their own number, and the rest, which give 9600. The match is on the exact text, so "4800 "
// with a trailing blank gives 9600 and not 4800.
INSTANTIATE_TEST_SUITE_P(
    Table, BaudText,
    ::testing::Values(
        BaudCase{"9600", "9600", TBaudRate::br9600, 9600}, BaudCase{"4800", "4800", TBaudRate::br4800, 4800},
        BaudCase{"2400", "2400", TBaudRate::br2400, 2400}, BaudCase{"1200", "1200", TBaudRate::br1200, 1200},
        BaudCase{"600", "600", TBaudRate::br600, 600}, BaudCase{"300", "300", TBaudRate::br300, 300},
        BaudCase{"19200", "19200", TBaudRate::br19200, 19200}, BaudCase{"38400", "38400", TBaudRate::br38400, 38400},
        BaudCase{"57600", "57600", TBaudRate::br57600, 57600},
        BaudCase{"115200", "115200", TBaudRate::br115200, 115200},
        BaudCase{"230400_custom", "230400", TBaudRate::brCustom, 230400},
        BaudCase{"460800_custom", "460800", TBaudRate::brCustom, 460800},
        BaudCase{"921600_custom", "921600", TBaudRate::brCustom, 921600},
        BaudCase{"14400_custom_although_br14400_exists", "14400", TBaudRate::brCustom, 14400},
        BaudCase{"28800_custom", "28800", TBaudRate::brCustom, 28800},
        BaudCase{"33600_typed", "33600", TBaudRate::brCustom, 33600},
        BaudCase{"76800_typed", "76800", TBaudRate::brCustom, 76800},
        BaudCase{"4800_with_trailing_blank_falls_back", "4800 ", TBaudRate::br9600, 9600},
        BaudCase{"leading_blank_falls_back", " 4800", TBaudRate::br9600, 9600},
        BaudCase{"56000_not_in_table", "56000", TBaudRate::br9600, 9600},
        BaudCase{"110_not_in_table", "110", TBaudRate::br9600, 9600},
        BaudCase{"128000_not_in_table", "128000", TBaudRate::br9600, 9600},
        BaudCase{"256000_not_in_table", "256000", TBaudRate::br9600, 9600},
        BaudCase{"empty_falls_back", "", TBaudRate::br9600, 9600},
        BaudCase{"words_fall_back", "fast", TBaudRate::br9600, 9600}),
    [](const auto& info) { return std::string(info.param.name); });

// Guards the way back from a custom rate: 230400 must not survive as the value once 9600 is
// chosen.
TEST(BaudTextSequence, StandardRateAfterCustomUsesStandardValue) {
  PortSettings settings;
  applyPortTexts(settings, "COM1", "230400", "8N1");
  ASSERT_EQ(settings.BaudValue(), 230400u);
  applyPortTexts(settings, "COM1", "9600", "8N1");
  EXPECT_EQ(settings.BaudRate(), TBaudRate::br9600);
  EXPECT_EQ(settings.BaudValue(), 9600u);
}

TEST(BaudTextSequence, UnknownTextAfterCustomFallsBackTo9600) {
  PortSettings settings;
  applyPortTexts(settings, "COM1", "921600", "8N1");
  applyPortTexts(settings, "COM1", "56000", "8N1");
  EXPECT_EQ(settings.BaudValue(), 9600u);
}

// Walks through the tie between the two fields. 1234 is ignored under the starting rate, switching
// to brCustom keeps 9600, then 1234 is taken, and a standard rate at last overwrites it with
// 57600. A caller must therefore set brCustom before the value.
TEST(BaudValueRule, TakenOnlyUnderCustom) {
  PortSettings settings;
  settings.setBaudValue(1234);
  EXPECT_EQ(settings.BaudValue(), 9600u);
  settings.setBaudRate(TBaudRate::brCustom);
  EXPECT_EQ(settings.BaudValue(), 9600u) << "brCustom keeps the value it finds";
  settings.setBaudValue(1234);
  EXPECT_EQ(settings.BaudValue(), 1234u);
  settings.setBaudRate(TBaudRate::br57600);
  EXPECT_EQ(settings.BaudValue(), 57600u);
}

struct FormatCase {
  const char* name;
  // The format held before the text is applied; parts the text does not set must still have these
  // values afterwards.
  TDataControl before;
  std::string text;
  TDataControl after;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// This format and the next differ in all three parts, so starting from one and applying the other
// shows any part that was left unset.
constexpr TDataControl k8N1{TDataBits::db8, TParity::paNone, TStopBits::sb1};
constexpr TDataControl k7O2{TDataBits::db7, TParity::paOdd, TStopBits::sb2};

class FormatText : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatText, SetsByPosition) {
  const FormatCase& c = GetParam();
  PortSettings settings;
  settings.DataControl = c.before;
  applyPortTexts(settings, "COM1", "9600", c.text);
  EXPECT_EQ(settings.DataControl, c.after);
}

// Each of the first three characters sets one part by its position, and one that is not known
// leaves its part alone. Applied to 7O2, "8X1" sets 8 data bits, keeps odd parity and sets 1 stop
// bit, which gives 8O1. A short text leaves the later parts as they were.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatText,
    ::testing::Values(
        FormatCase{"8N1", k7O2, "8N1", k8N1},
        FormatCase{"8E1", k7O2, "8E1", {TDataBits::db8, TParity::paEven, TStopBits::sb1}},
        FormatCase{"8O1", k8N1, "8O1", {TDataBits::db8, TParity::paOdd, TStopBits::sb1}},
        FormatCase{"7N1", k7O2, "7N1", {TDataBits::db7, TParity::paNone, TStopBits::sb1}},
        FormatCase{"7E1", k8N1, "7E1", {TDataBits::db7, TParity::paEven, TStopBits::sb1}},
        FormatCase{"7O1", k8N1, "7O1", {TDataBits::db7, TParity::paOdd, TStopBits::sb1}},
        FormatCase{"8N2", k7O2, "8N2", {TDataBits::db8, TParity::paNone, TStopBits::sb2}},
        FormatCase{"8E2", k8N1, "8E2", {TDataBits::db8, TParity::paEven, TStopBits::sb2}},
        FormatCase{"8O2", k8N1, "8O2", {TDataBits::db8, TParity::paOdd, TStopBits::sb2}},
        FormatCase{"7N2", k8N1, "7N2", {TDataBits::db7, TParity::paNone, TStopBits::sb2}},
        FormatCase{"7E2", k8N1, "7E2", {TDataBits::db7, TParity::paEven, TStopBits::sb2}},
        FormatCase{"7O2", k8N1, "7O2", k7O2},
        FormatCase{"lower_case_n_keeps_parity", k7O2, "8n1", {TDataBits::db8, TParity::paOdd, TStopBits::sb1}},
        FormatCase{"two_characters_keep_stop_bits", k8N1, "7E", {TDataBits::db7, TParity::paEven, TStopBits::sb1}},
        FormatCase{"one_character_sets_data_bits_only", k7O2, "8", {TDataBits::db8, TParity::paOdd, TStopBits::sb2}},
        FormatCase{"9X3_changes_nothing", k7O2, "9X3", k7O2},
        FormatCase{"8X1_after_7O2_keeps_odd", k7O2, "8X1", {TDataBits::db8, TParity::paOdd, TStopBits::sb1}},
        FormatCase{"characters_after_the_third_ignored", k7O2, "8N1E2", k8N1},
        FormatCase{"blank_first_keeps_data_bits", k7O2, " E1", {TDataBits::db7, TParity::paEven, TStopBits::sb1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The blanks around the name stay and so does its case; nothing is trimmed or converted.
TEST(PortTexts, NameTakenExactlyAsTyped) {
  PortSettings settings;
  applyPortTexts(settings, " com10 ", "9600", "8N1");
  EXPECT_EQ(settings.DeviceName, " com10 ");
}

// Shows the order of the steps: when the empty format throws, the name and the rate are already
// changed and the format is untouched. A caller that catches the error holds partly updated
// settings.
TEST(PortTexts, EmptyFormatFailsAfterNameAndRateWereSet) {
  PortSettings settings;
  settings.DataControl = k7O2;
  EXPECT_THROW(applyPortTexts(settings, "COM3", "19200", ""), EDeviceError);
  EXPECT_EQ(settings.DeviceName, "COM3");
  EXPECT_EQ(settings.BaudValue(), 19200u);
  EXPECT_EQ(settings.DataControl, k7O2);
}

// Just an empty format is an error. An empty name is stored as it is and an empty rate falls back
// to 9600.
TEST(PortTexts, EmptyNameAndBaudStillApply) {
  PortSettings settings;
  applyPortTexts(settings, "", "", "8E1");
  EXPECT_EQ(settings.DeviceName, "");
  EXPECT_EQ(settings.BaudValue(), 9600u);
  EXPECT_EQ(settings.DataControl.Parity, TParity::paEven);
}

TEST(AppliedSettingsText, WhatThePortOpenedWithNotWhatIsTyped) {
  struct Case {
    const char* baud;
    const char* format;
    const char* applied;
  };
  for (const Case& c : {Case{"9600", "8N1", "9600 8N1"}, Case{"19200", "8E1", "19200 8E1"},
                        Case{"115200", "7O2", "115200 7O2"}, Case{"COM7", "8X1", "9600 8N1"}}) {
    // New settings for each case, so that "8X1" keeps the parity of a fresh object, none, and
    // reads "9600 8N1" rather than taking parity from the case before.
    PortSettings settings;
    applyPortTexts(settings, "/dev/pts/3", c.baud, c.format);
    EXPECT_EQ(appliedSettingsText(settings), c.applied) << c.baud << " " << c.format;
  }
  PortSettings settings;
  // Set by hand to reach 1.5 stop bits, which is written with its decimal point.
  settings.DataControl.StopBits = TStopBits::sb1p5;
  EXPECT_EQ(appliedSettingsText(settings), "9600 8N1.5");
}

struct CodeCase {
  TDataControl format;
  const char* code;
};

// The code names what the settings hold, also what no list entry offers.
TEST(FormatCode, NamesTheFormatAsTheFieldWritesIt) {
  const std::vector<CodeCase> cases{{{TDataBits::db8, TParity::paNone, TStopBits::sb1}, "8N1"},
                                    {{TDataBits::db7, TParity::paEven, TStopBits::sb2}, "7E2"},
                                    {{TDataBits::db8, TParity::paOdd, TStopBits::sb1}, "8O1"},
                                    {{TDataBits::db5, TParity::paMark, TStopBits::sb1p5}, "5M1.5"},
                                    {{TDataBits::db4, TParity::paSpace, TStopBits::sb1}, "4S1"},
                                    {{TDataBits::db6, TParity::paNone, TStopBits::sb2}, "6N2"}};
  for (const CodeCase& c : cases) EXPECT_EQ(formatCode(c.format), c.code);
}

// Tells whether a text stands for a rate of its own, which the settings alone cannot show: "56000"
// and "9600" both end up as 9600. The match is exact, so blanks, a decimal part, or the letter O
// in place of a zero in "96OO" make it fail.
TEST(BaudTextRecognised, OnlyTheTablesTextsExactly) {
  for (const char* text : {"9600", "300", "115200", "230400", "14400", "33600", "76800", "921600"}) {
    EXPECT_TRUE(baudTextRecognised(text)) << text;
  }
  for (const char* text : {"56000", "110", "128000", "4800 ", " 4800", "", "9600.0", "96OO"}) {
    EXPECT_FALSE(baudTextRecognised(text)) << text;
  }
}

}  // namespace
}  // namespace kqt
