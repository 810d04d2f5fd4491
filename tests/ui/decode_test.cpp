/*
 * Checks how one answer frame turns into log lines, list cells, gauges, labels, LEDs and rockers.
 * Each test queues bytes on the link, ticks Timer1, then looks at the controls and usually at
 * link.writes. Relays are decoded last, and one whose rocker changes sends its write inside that
 * same pass. State carries over between answers, so several tests receive a first answer and clear
 * link.writes before the one that matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/hexbytes.h"
#include "tests/ui/answer.h"
#include "tests/ui/windowfixture.h"

namespace kqt::test {
namespace {

using Lines = std::vector<std::string>;

// AI0 4.0, AI1 20.0, AI2 12.5, DI0 and DI3 1, DO1 1, all else 0.
const std::string kWorkedExample =
    "01 03 30 40 80 00 00 41 A0 00 00 41 48 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 01 00 00 00 00 00 01 00 01 00 00 00 00 00 00 58 76";

class DecodeTest : public WindowTest {
 protected:
  // One poll tick that finds `data` queued.
  void receive(const Bytes& data) {
    // Only the link's flag is set; the window's own opening does not run and WorkMode stays as it
    // was. Tests that expect a relay frame alone call openPort() first.
    link.open = true;
    link.arrive(data);
    tick(window.Timer1);
  }

  // Label19 to Label26 show AI0 to AI7 in that order, so an index in the result is the channel
  // number.
  std::vector<std::string> labels() const {
    std::vector<std::string> texts;
    for (QLabel* label : {window.Label19, window.Label20, window.Label21, window.Label22, window.Label23,
                          window.Label24, window.Label25, window.Label26}) {
      texts.push_back(label->text().toStdString());
    }
    return texts;
  }

  // Headings are included, so an index is a list row: row 0 heads AI0 to AI7 in 1 to 8, row 9
  // heads DI0 to DI3 in 10 to 13, row 14 heads DO1 to DO4 in 15 to 18.
  std::vector<std::string> dataCells() const {
    std::vector<std::string> cells;
    for (int row = 0; row < window.ListView1->rowCount(); ++row) {
      cells.push_back(window.ListView1->item(row, kDataColumn)->text().toStdString());
    }
    return cells;
  }
};

// DO1 reads 1 while its rocker is off, so the rocker turns on and writes back before DO2 is
// decoded. With WorkMode at -1 the AA 55 frame goes out ahead of the relay write, and WorkMode
// ends at 0.
TEST_F(DecodeTest, WorkedExampleOnAFreshWindowFillsEverythingAndWritesRelay1Back) {
  link.open = true;  // opened behind the window's back: WorkMode is still -1
  receive(fromHex(kWorkedExample));

  EXPECT_EQ(logLines(), (Lines{receiveLine(kWorkedExample + " "), "AI0=4.000", "AI1=20.000", "AI2=12.500", "AI3=0.000",
                               "AI4=0.000", "AI5=0.000", "AI6=0.000", "AI7=0.000", "DI0=01 ", "DI1=00 ", "DI2=00 ",
                               "DI3=01 ", "DO1=01 ", sendLine("AA 55 00 05 E0 50 00 01 35 "),
                               sendLine("01 10 00 14 00 01 02 00 01 64 84 "), "DO2=00 ", "DO3=00 ", "DO4=00 "}));
  EXPECT_EQ(link.writes,
            (std::vector<Bytes>{fromHex("AA 55 00 05 E0 50 00 01 35"), fromHex("01 10 00 14 00 01 02 00 01 64 84")}));
  EXPECT_EQ(dataCells(), (Lines{"AIN通道状态", "4.000", "20.000", "12.500", "0.000", "0.000", "0.000", "0.000", "0.000",
                                "DIN通道状态", "01 ", "00 ", "00 ", "01 ", "DO通道状态", "01 ", "00 ", "00 ", "00 "}));
  const std::vector<double> positions{4.0, 20.0, 12.5, 0, 0, 0, 0, 0};
  for (int g = 1; g <= 8; ++g) EXPECT_EQ(window.gaugePosition(g), positions[static_cast<std::size_t>(g - 1)]);
  EXPECT_EQ(labels(), (Lines{"4.00", "20.00", "12.50", "0.00", "0.00", "0.00", "0.00", "0.00"}));
  // LEDs are inverted: DI0 and DI3 read 1 and are dark, DI1 and DI2 read 0 and are lit.
  EXPECT_FALSE(window.iLedRound1->Active());
  EXPECT_TRUE(window.iLedRound2->Active());
  EXPECT_TRUE(window.iLedRound3->Active());
  EXPECT_FALSE(window.iLedRound4->Active());
  EXPECT_TRUE(window.iSwitchRocker1->Active());
  EXPECT_FALSE(window.iSwitchRocker2->Active());
  EXPECT_FALSE(window.iSwitchRocker3->Active());
  EXPECT_FALSE(window.iSwitchRocker4->Active());
  EXPECT_EQ(window.traffic().WorkMode, 0);
  EXPECT_TRUE(errors.empty());
}

// A relay is written back only when its value differs from the rocker. The second answer finds
// rocker 1 already on, so polling an unchanged device sends nothing.
TEST_F(DecodeTest, RepeatedAnswerChangesNothingAndSendsNothing) {
  openPort();
  receive(fromHex(kWorkedExample));
  link.writes.clear();
  const std::vector<std::string> before = dataCells();
  receive(fromHex(kWorkedExample));
  EXPECT_TRUE(link.writes.empty());
  EXPECT_EQ(dataCells(), before);
}

TEST_F(DecodeTest, CrcFailureLeavesEveryControlAsItWas) {
  openPort();
  receive(fromHex(kWorkedExample));
  Bytes broken = answer({7.0F}, {0, 0, 0, 0}, {0, 0, 0, 0});
  // Left intact, this frame would set AI0 to 7 and turn rocker 1 off, so a control changed before
  // the CRC check would show below.
  broken[10] ^= 0x01;
  window.Memo1->clear();
  link.writes.clear();
  const std::vector<std::string> cells = dataCells();
  receive(broken);
  EXPECT_EQ(logLines().back(), "CRC校验失败！");
  EXPECT_EQ(logLines().size(), 2U);
  EXPECT_EQ(dataCells(), cells);
  EXPECT_EQ(window.gaugePosition(1), 4.0);
  EXPECT_EQ(window.Label19->text(), "4.00");
  EXPECT_TRUE(window.iSwitchRocker1->Active());
  EXPECT_TRUE(link.writes.empty());
}

// DO2 is 1 in both answers, so the single frame expected is DO1's, and it carries 00 00, not the
// received 2.
TEST_F(DecodeTest, RelayByteOtherThanOneTurnsTheRockerOffAndWritesThatBack) {
  openPort();
  receive(answer({}, {}, {1, 1, 0, 0}));
  link.writes.clear();
  receive(answer({}, {}, {2, 1, 0, 0}));
  EXPECT_FALSE(window.iSwitchRocker1->Active());
  EXPECT_EQ(link.writes, (std::vector<Bytes>{fromHex("01 10 00 14 00 01 02 00 00 A5 44")}));
}

// A write-back that fails ends the decoding at that relay: one error box, the rocker keeps its new
// state, and the relays after it are neither logged nor turned.
TEST_F(DecodeTest, FailedWriteBackStopsTheRestOfTheAnswer) {
  openPort();
  receive(answer({}, {}, {0, 1, 0, 0}));
  ASSERT_TRUE(window.iSwitchRocker2->Active());
  window.Memo1->clear();
  link.writeError = EDeviceError("Unable to write to port. (errno 5: Input/output error)");

  // DO2 falls from 1 to 0 here, so rocker 2 would turn off if decoding went on past DO1.
  receive(answer({}, {}, {1, 0, 0, 0}));

  EXPECT_EQ(errors, (std::vector<std::string>{"Unable to write to port. (errno 5: Input/output error)"}));
  EXPECT_TRUE(window.iSwitchRocker1->Active());
  EXPECT_TRUE(window.iSwitchRocker2->Active()) << "DO2 comes after the failed write-back";
  const Lines lines = logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "DO1=01 ");
  EXPECT_EQ(window.ListView1->item(16, kDataColumn)->text().toStdString(), "01 ");
}

TEST_F(DecodeTest, InputByteOfOnePutsItsLedOutAnyOtherLightsIt) {
  receive(answer({}, {0, 1, 2, 0xFF}, {}));
  EXPECT_TRUE(window.iLedRound1->Active());
  EXPECT_FALSE(window.iLedRound2->Active());
  EXPECT_TRUE(window.iLedRound3->Active());
  EXPECT_TRUE(window.iLedRound4->Active());
}

struct AnalogueCase {
  const char* name;
  float value;
  const char* listCell;
  double position;
  const char* label;
};
void PrintTo(const AnalogueCase& c, std::ostream* os) { *os << c.name; }

class AnalogueTest : public DecodeTest, public ::testing::WithParamInterface<AnalogueCase> {};

// The value travels as AI7, shown in row 8, gauge 8 and Label26; the other seven are 1.0, so
// reading a wrong slot fails. Gauge and label are held to 0 to 20: 25.3 gives 20.0 and "20.00"
// while the list keeps "25.300", and NaN counts as 0. The gauge position is not rounded.
TEST_P(AnalogueTest, GaugeAndLabelShowTheClampedValueTheListTheDecodedOne) {
  const AnalogueCase& c = GetParam();
  receive(answer({1.0F, 1.0F, 1.0F, 1.0F, 1.0F, 1.0F, 1.0F, c.value}, {}, {}));
  EXPECT_EQ(window.ListView1->item(8, kDataColumn)->text().toStdString(), c.listCell);
  EXPECT_EQ(window.iAngularGauge8->Position(), c.position);
  EXPECT_EQ(window.Label26->text().toStdString(), c.label);
}

INSTANTIATE_TEST_SUITE_P(Values, AnalogueTest,
                         ::testing::Values(AnalogueCase{"over_full_scale", 25.3F, "25.300", 20.0, "20.00"},
                                           AnalogueCase{"negative", -1.5F, "-1.500", 0.0, "0.00"},
                                           AnalogueCase{"rounds_to_two_places", 12.345678F, "12.346",
                                                        static_cast<double>(12.345678F), "12.35"},
                                           AnalogueCase{"not_a_number", std::numeric_limits<float>::quiet_NaN(),
                                                        "  nan", 0.0, "0.00"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kqt::test
