#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/consolefixture.h"

namespace kqt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kModeZeroSend = " 发送：AA 55 00 05 E0 50 00 01 35 ";
constexpr const char* kReadSend = " 发送：01 03 00 00 00 18 45 C0 ";
constexpr const char* kRelay1OnSend = " 发送：01 10 00 14 00 01 02 00 01 64 84 ";
// The unit at address 1 with AI0 4.0, AI1 20.0, AI2 12.5, DI0 and DI3 at 1, relays off.
constexpr const char* kAnswerReceive =
    " 接收：01 03 30 40 80 00 00 41 A0 00 00 41 48 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 01 00 00 00 00 00 01 00 00 00 00 00 00 00 00 ";

const std::vector<std::string> kWorkedValues{"--ai", "4,20,12.5,0,0,0,0,0", "--di", "1,0,0,1"};

class ConsoleAgainstSimulator : public ConsoleTest {};

TEST_F(ConsoleAgainstSimulator, OpeningPutsTheUnitIntoModbusMode) {
  startSimulator(kWorkedValues);
  openPort(portPath);

  EXPECT_EQ(statusText(), portPath + "打开成功,BaudRate=9600,参数=8N1");
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(window->traffic().WorkMode, 0);
  ASSERT_EQ(logLines().size(), 1U);
  EXPECT_EQ(countEnding(kModeZeroSend), 1U);
  EXPECT_TRUE(errors.empty());
}

TEST_F(ConsoleAgainstSimulator, ReadShowsTheUnitsValuesEverywhere) {
  startSimulator(kWorkedValues);
  openPort(portPath);
  window->BitBtn1->click();
  ASSERT_TRUE(
      waitFor([this] { return countLines([](const std::string& l) { return l.rfind("DO4=", 0) == 0; }) == 1; }));

  const auto lines = logLines();
  ASSERT_GE(lines.size(), 19U);
  EXPECT_THAT(lines[1], HasSubstr(kReadSend));
  EXPECT_THAT(lines[2], HasSubstr(kAnswerReceive));
  EXPECT_THAT(
      std::vector<std::string>(lines.begin() + 3, lines.begin() + 19),
      ElementsAre("AI0=4.000", "AI1=20.000", "AI2=12.500", "AI3=0.000", "AI4=0.000", "AI5=0.000", "AI6=0.000",
                  "AI7=0.000", "DI0=01 ", "DI1=00 ", "DI2=00 ", "DI3=01 ", "DO1=00 ", "DO2=00 ", "DO3=00 ", "DO4=00 "));

  EXPECT_EQ(window->ListView1->item(1, 1)->text(), "4.000");
  EXPECT_EQ(window->ListView1->item(3, 1)->text(), "12.500");
  EXPECT_EQ(window->ListView1->item(10, 1)->text(), "01 ");
  EXPECT_EQ(window->ListView1->item(15, 1)->text(), "00 ");
  EXPECT_EQ(window->iAngularGauge1->Position(), 4.0);
  EXPECT_EQ(window->iAngularGauge2->Position(), 20.0);
  EXPECT_EQ(window->iAngularGauge3->Position(), 12.5);
  EXPECT_EQ(window->Label19->text(), "4.00");
  EXPECT_EQ(window->Label21->text(), "12.50");
  EXPECT_EQ(window->Label26->text(), "0.00");
  EXPECT_FALSE(window->iLedRound1->Active());
  EXPECT_TRUE(window->iLedRound2->Active());
  EXPECT_TRUE(window->iLedRound3->Active());
  EXPECT_FALSE(window->iLedRound4->Active());
  EXPECT_FALSE(window->iSwitchRocker1->Active());
  EXPECT_TRUE(errors.empty());
}

// The relay button switches the unit's relay; the next read reports it, turns the rocker, and the
// rocker's change handler writes that very state back at once.
TEST_F(ConsoleAgainstSimulator, RelayButtonSwitchesTheUnitAndTheNextReadTurnsTheRocker) {
  startSimulator(kWorkedValues);
  openPort(portPath);
  window->Button3->click();
  ASSERT_EQ(countEnding(kRelay1OnSend), 1U);
  // The unit's 8-byte echo is logged by a later tick and never decoded.
  ASSERT_TRUE(waitFor([this] { return countEnding(" 接收：01 10 00 14 00 01 41 CD ") == 1; }));

  window->BitBtn1->click();
  ASSERT_TRUE(waitFor([this] { return countLines([](const std::string& l) { return l == "DO4=00 "; }) == 1; }));
  const auto lines = logLines();
  const auto do1 = std::find(lines.begin(), lines.end(), "DO1=01 ");
  ASSERT_NE(do1, lines.end());
  ASSERT_NE(do1 + 1, lines.end());
  EXPECT_THAT(*(do1 + 1), HasSubstr(kRelay1OnSend)) << "the write-back follows the DO1 line";
  EXPECT_EQ(*(do1 + 2), "DO2=00 ");
  EXPECT_TRUE(window->iSwitchRocker1->Active());
  EXPECT_EQ(countEnding(kModeZeroSend), 1U) << "WorkMode was already 0";
}

// A relay switched at the unit behind the console's back: the read turns the rocker, and the
// rocker's handler sends that state straight back; the next read then changes nothing.
TEST_F(ConsoleAgainstSimulator, RelaySetAtTheUnitTurnsTheRockerAndIsWrittenBack) {
  std::vector<std::string> args = kWorkedValues;
  args.insert(args.end(), {"--do", "1,0,0,0"});
  startSimulator(args);
  openPort(portPath);
  window->BitBtn1->click();
  ASSERT_TRUE(waitFor([this] { return countEnding(" 接收：01 10 00 14 00 01 41 CD ") == 1; }));
  EXPECT_TRUE(window->iSwitchRocker1->Active());
  EXPECT_EQ(countEnding(kRelay1OnSend), 1U);

  window->BitBtn1->click();
  ASSERT_TRUE(waitFor([this] { return countLines([](const std::string& l) { return l == "DO1=01 "; }) == 2; }));
  runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(countEnding(kRelay1OnSend), 1U) << "the rocker already shows the unit's state";
  EXPECT_TRUE(errors.empty());
}

TEST_F(ConsoleAgainstSimulator, AutoReadSendsEveryHalfSecondWhileTicked) {
  startSimulator(kWorkedValues);
  openPort(portPath);
  window->CheckBox3->setChecked(true);
  runFor(std::chrono::milliseconds(2100));
  window->CheckBox3->setChecked(false);
  const std::size_t whileTicked = countEnding(kReadSend);
  EXPECT_GE(whileTicked, 3U);
  EXPECT_LE(whileTicked, 5U);
  EXPECT_GE(countLines([](const std::string& l) { return l == "AI0=4.000"; }), 2U);

  runFor(std::chrono::milliseconds(1200));
  EXPECT_EQ(countEnding(kReadSend), whileTicked) << "no request once the box is cleared";
  EXPECT_TRUE(errors.empty());
}

// At 1200 bit/s the 53-byte answer takes 442 ms on the line, longer than a poll and its 60 ms
// join: the console logs it in several receive lines, in order and nothing twice, and never
// takes a piece for values (pieces longer than 10 bytes fail the CRC check).
TEST_F(ConsoleAgainstSimulator, AnswerOnASlowLineComesInPiecesAndIsNeverTakenForValues) {
  std::vector<std::string> args = kWorkedValues;
  args.insert(args.end(), {"--pace", "--baud", "1200"});
  startSimulator(args);
  window->ComboBox1->setEditText(QStringLiteral("1200"));
  openPort(portPath);
  window->BitBtn1->click();

  const std::string tag = " 接收：";
  const std::string answer = std::string(kAnswerReceive).substr(tag.size()) + "48 B6 ";
  const auto receivedPieces = [this, &tag] {
    std::vector<std::string> found;
    for (const std::string& line : logLines()) {
      if (const auto at = line.find(tag); at != std::string::npos) found.push_back(line.substr(at + tag.size()));
    }
    return found;
  };
  // The answer needs about 0.7 s to arrive and be polled; a busy machine may take longer.
  waitFor([&] {
    const auto found = receivedPieces();
    return !found.empty() && found.back().size() >= 6 && found.back().substr(found.back().size() - 6) == "48 B6 ";
  });
  runFor(std::chrono::milliseconds(300));  // a piece that would wrongly follow the last one shows here
  const std::vector<std::string> pieces = receivedPieces();
  ASSERT_GE(pieces.size(), 2U);
  EXPECT_EQ(pieces.front().rfind("01 03 30 40 80 ", 0), 0U) << pieces.front();
  EXPECT_EQ(pieces.back().substr(pieces.back().size() - 6), "48 B6 ");
  // Each piece is the next stretch of the answer, after what went before.
  std::size_t from = 0;
  for (const std::string& piece : pieces) {
    const auto at = answer.find(piece, from);
    ASSERT_NE(at, std::string::npos) << piece;
    from = at + piece.size();
  }
  EXPECT_EQ(countLines([](const std::string& l) { return l.rfind("AI0=", 0) == 0; }), 0U);
  EXPECT_EQ(window->ListView1->item(1, 1)->text(), "") << "no value taken from a piece";
  EXPECT_TRUE(errors.empty());
}

TEST_F(ConsoleAgainstSimulator, NothingIsSentWhileThePortIsClosed) {
  startSimulator(kWorkedValues);
  window->CheckBox3->setChecked(true);
  runFor(std::chrono::milliseconds(1100));
  EXPECT_TRUE(logLines().empty());
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kqt::test
