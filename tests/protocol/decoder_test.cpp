#include "protocol/decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "protocol/hextext.h"
#include "tests/support/hexbytes.h"
#include "tests/support/unitframes.h"

namespace kqt {
namespace {

using test::fromHex;
using test::withCrc;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Records every hand-over as one line of text, in order, and clamps gauges as the panel does.
class RecordingOutput : public ChannelOutput {
 public:
  std::vector<std::string> events;
  std::map<int, double> gauges;
  std::map<int, bool> rockers;
  std::vector<std::string> logLines;
  // Called when a rocker changes, as the window's change handler would be.
  std::function<void(int, bool)> onRockerChange;

  void appendLog(const std::string& line) override {
    events.push_back("log " + line);
    logLines.push_back(line);
  }
  void setListCell(int row, const std::string& text) override {
    events.push_back("cell " + std::to_string(row) + " " + text);
  }
  void setGaugePosition(int gauge, double position) override {
    if (position > 20) position = 20;
    if (!(position >= 0)) position = 0;
    events.push_back("gauge " + std::to_string(gauge));
    gauges[gauge] = position;
  }
  double gaugePosition(int gauge) const override {
    const auto it = gauges.find(gauge);
    return it == gauges.end() ? 0.0 : it->second;
  }
  void setValueLabel(int gauge, const std::string& text) override {
    events.push_back("label " + std::to_string(gauge) + " " + text);
  }
  void setLed(int led, bool active) override {
    events.push_back("led " + std::to_string(led) + (active ? " on" : " off"));
  }
  void setRocker(int rocker, bool active) override {
    events.push_back("rocker " + std::to_string(rocker) + (active ? " on" : " off"));
    const bool changed = rockers[rocker] != active;
    rockers[rocker] = active;
    if (changed && onRockerChange) onRockerChange(rocker, active);
  }
};

// The unit at address 1: AI0 4.0, AI1 20.0, AI2 12.5, registers 16 and 19 = 1, register 20 = 1.
const Bytes kWorkedAnswer = fromHex(
    "01 03 30 40 80 00 00 41 A0 00 00 41 48 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    " 00 00 00 00 00 01 00 00 00 00 00 01 00 01 00 00 00 00 00 00 58 76");

// A 53-byte answer with the given analogue values and everything else 0.
Bytes answerWithFloats(const std::vector<float>& values) {
  test::UnitValues unit;
  std::copy(values.begin(), values.end(), unit.ai.begin());
  return test::readAllAnswer(1, unit);
}

TEST(DecodeChannelStatus, WorkedAnswerGivesTheWholeSequenceInOrder) {
  RecordingOutput out;
  DecodeChannelStatus(kWorkedAnswer, 1, out);
  EXPECT_THAT(out.events,
              ElementsAreArray<std::string>({
                  "log AI0=4.000",  "cell 1 4.000",  "gauge 1",       "log AI1=20.000", "cell 2 20.000", "gauge 2",
                  "log AI2=12.500", "cell 3 12.500", "gauge 3",       "log AI3=0.000",  "cell 4 0.000",  "gauge 4",
                  "log AI4=0.000",  "cell 5 0.000",  "gauge 5",       "log AI5=0.000",  "cell 6 0.000",  "gauge 6",
                  "log AI6=0.000",  "cell 7 0.000",  "gauge 7",       "log AI7=0.000",  "cell 8 0.000",  "gauge 8",
                  "label 1 4.00",   "label 2 20.00", "label 3 12.50", "label 4 0.00",   "label 5 0.00",  "label 6 0.00",
                  "label 7 0.00",   "label 8 0.00",  "log DI0=01 ",   "cell 10 01 ",    "led 1 off",     "log DI1=00 ",
                  "cell 11 00 ",    "led 2 on",      "log DI2=00 ",   "cell 12 00 ",    "led 3 on",      "log DI3=01 ",
                  "cell 13 01 ",    "led 4 off",     "log DO1=01 ",   "cell 15 01 ",    "rocker 1 on",   "log DO2=00 ",
                  "cell 16 00 ",    "rocker 2 off",  "log DO3=00 ",   "cell 17 00 ",    "rocker 3 off",  "log DO4=00 ",
                  "cell 18 00 ",    "rocker 4 off",
              }));
  EXPECT_EQ(out.gauges[1], 4.0);
  EXPECT_EQ(out.gauges[2], 20.0);
  EXPECT_EQ(out.gauges[3], 12.5);
}

TEST(DecodeChannelStatus, SnapshotHoldsTheRegisterMap) {
  const ChannelSnapshot s = snapshotFromFrame(kWorkedAnswer);
  EXPECT_THAT(s.AI, ElementsAre(4.0F, 20.0F, 12.5F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F));
  EXPECT_THAT(s.DI, ElementsAre(1, 0, 0, 1));
  EXPECT_THAT(s.DO, ElementsAre(1, 0, 0, 0));
}

// The labels show the position the gauge took, not the decoded value.
TEST(DecodeChannelStatus, LabelsReadBackTheClampedGauge) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  RecordingOutput out;
  DecodeChannelStatus(answerWithFloats({25.3F, -1.5F, nan, inf, -inf, 12.345678F, 4.0F, 19.999F}), 1, out);
  EXPECT_THAT(std::vector<std::string>(out.logLines.begin(), out.logLines.begin() + 8),
              ElementsAre("AI0=25.300", "AI1=-1.500", "AI2=  nan", "AI3=  inf", "AI4= -inf", "AI5=12.346", "AI6=4.000",
                          "AI7=19.999"));
  std::vector<std::string> labels;
  for (const auto& e : out.events)
    if (e.rfind("label ", 0) == 0) labels.push_back(e);
  EXPECT_THAT(labels, ElementsAre("label 1 20.00", "label 2 0.00", "label 3 0.00", "label 4 20.00", "label 5 0.00",
                                  "label 6 12.35", "label 7 4.00", "label 8 20.00"));
}

TEST(DecodeChannelStatus, DecimalPointFollowsTheCallersFormat) {
  RecordingOutput out;
  DecodeChannelStatus(kWorkedAnswer, 1, out, NumberFormat{","});
  EXPECT_EQ(out.logLines[2], "AI2=12,500");
  EXPECT_NE(std::find(out.events.begin(), out.events.end(), "label 3 12,50"), out.events.end());
}

TEST(DecodeChannelStatus, OnlyTheLowByteOfInputAndRelayRegistersCounts) {
  Bytes body(kWorkedAnswer.begin(), kWorkedAnswer.end() - 2);
  body[35] = 0x01;  // register 16 = 0x0101
  body[36] = 0x01;
  body[37] = 0xFF;  // register 17 = 0xFF02
  body[38] = 0x02;
  body[43] = 0x07;  // register 20 = 0x0701
  body[46] = 0x02;  // register 21 = 0x0002
  RecordingOutput out;
  DecodeChannelStatus(withCrc(body), 1, out);
  EXPECT_THAT(std::vector<std::string>(out.logLines.begin() + 8, out.logLines.end()),
              ElementsAre("DI0=01 ", "DI1=02 ", "DI2=00 ", "DI3=01 ", "DO1=01 ", "DO2=02 ", "DO3=00 ", "DO4=00 "));
  EXPECT_NE(std::find(out.events.begin(), out.events.end(), "led 2 on"), out.events.end());
  EXPECT_NE(std::find(out.events.begin(), out.events.end(), "rocker 2 off"), out.events.end());
}

Bytes withAddress(std::uint8_t address) {
  Bytes body(kWorkedAnswer.begin(), kWorkedAnswer.end() - 2);
  body[0] = address;
  return withCrc(body);
}

// Only the low 8 bits of the address go on the line, so they alone decide whose answer it is.
TEST(DecodeChannelStatus, TheSlavesOwnAnswerDecodesUnderItsLowByte) {
  RecordingOutput reference;
  DecodeChannelStatus(kWorkedAnswer, 1, reference);
  for (const std::int32_t slave : {7, 0x107, -249}) {
    RecordingOutput other;
    DecodeChannelStatus(withAddress(0x07), slave, other);
    EXPECT_EQ(other.events, reference.events) << slave;
  }
}

// A whole frame with a valid check that is not this slave's read-all answer: another unit on the
// line, another function, another register count. One line says so; no control moves, so no
// rocker can write a relay of this unit.
TEST(DecodeChannelStatus, AnswersNotForThisSlaveChangeNothing) {
  Bytes otherFunction(kWorkedAnswer.begin(), kWorkedAnswer.end() - 2);
  otherFunction[1] = 0x04;
  Bytes foreignFunction4 = otherFunction;
  foreignFunction4[0] = 0x05;
  const struct {
    Bytes frame;
    const char* line;
  } cases[] = {
      {withAddress(0x05), "非本站应答：地址05 功能03"},
      {withCrc(foreignFunction4), "非本站应答：地址05 功能04"},
      {withCrc(otherFunction), "非本站应答：地址01 功能04"},
  };
  for (const auto& c : cases) {
    RecordingOutput out;
    out.onRockerChange = [](int, bool) { FAIL() << "a rocker moved"; };
    DecodeChannelStatus(c.frame, 1, out);
    EXPECT_THAT(out.events, ElementsAre(std::string("log ") + c.line)) << BytesToHexText(c.frame);
  }
}

// Every single-byte change anywhere in the answer, CRC bytes included, must be caught.
TEST(DecodeChannelStatus, AnyCorruptedByteGivesOnlyTheCrcLine) {
  for (std::size_t i = 0; i < kWorkedAnswer.size(); ++i) {
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes frame = kWorkedAnswer;
      frame[i] ^= flip;
      RecordingOutput out;
      DecodeChannelStatus(frame, 1, out);
      EXPECT_THAT(out.events, ElementsAre(std::string("log ") + kCrcFailedLine))
          << "offset " << i << " xor " << int{flip};
    }
  }
}

TEST(DecodeChannelStatus, RejectedFrames) {
  Bytes swapped = kWorkedAnswer;
  std::swap(swapped[51], swapped[52]);
  Bytes joined = fromHex("01 10 00 14 00 01 41 CD");  // relay 1 answer glued before the read answer
  joined.insert(joined.end(), kWorkedAnswer.begin(), kWorkedAnswer.end());
  ASSERT_EQ(joined.size(), 61U);

  for (const Bytes& frame : {swapped, joined, Bytes{}, Bytes{0x01}, fromHex("FF 00"), fromHex("FF FF")}) {
    RecordingOutput out;
    DecodeChannelStatus(frame, 1, out);
    EXPECT_THAT(out.events, ElementsAre(std::string("log ") + kCrcFailedLine)) << BytesToHexText(frame);
  }
}

// A frame with a valid check that is too short for the map is refused, never read past its end.
TEST(DecodeChannelStatus, ShortFrameWithValidCrcIsRefused) {
  for (std::size_t length : {11U, 12U, 30U, 50U}) {
    Bytes body(kWorkedAnswer.begin(), kWorkedAnswer.begin() + static_cast<long>(length - 2));
    const Bytes frame = withCrc(body);
    ASSERT_EQ(frame.size(), length);
    RecordingOutput out;
    DecodeChannelStatus(frame, 1, out);
    EXPECT_THAT(out.events, ElementsAre(std::string("log ") + kTooShortLine)) << length;
  }
  // Also what the poll never passes on: a relay write's answer.
  for (const Bytes& frame : {withCrc(fromHex("01 10 00 14 00 01"))}) {
    RecordingOutput out;
    DecodeChannelStatus(frame, 1, out);
    EXPECT_THAT(out.events, ElementsAre(std::string("log ") + kTooShortLine)) << BytesToHexText(frame);
  }
}

// The register map reaches offset 50, but a frame of 51 or 52 bytes is no whole read-all answer:
// its check stands where the unit sends relay bytes.
TEST(DecodeChannelStatus, OnlyTheWholeAnswerOf53BytesDecodes) {
  for (const std::size_t length : {51U, 52U}) {
    Bytes body(kWorkedAnswer.begin(), kWorkedAnswer.begin() + static_cast<long>(length - 2));
    const Bytes frame = withCrc(body);
    RecordingOutput out;
    DecodeChannelStatus(frame, 1, out);
    EXPECT_THAT(out.events, ElementsAre(std::string("log ") + kTooShortLine)) << length;
  }
}

// This unit's function 0x03 answer of another length moves nothing and says what it is.
TEST(DecodeChannelStatus, OwnAnswerOfAnotherLengthIsRefusedAndNamed) {
  const struct {
    std::uint8_t byteCount;
    std::size_t extra;  // register bytes beyond the map's
    const char* line;
  } cases[] = {
      {0x32, 2, "本站应答长度不符：功能03 字节数32 共55字节（读取应答为53字节）"},
      {0x30, 2, "本站应答长度不符：功能03 字节数30 共55字节（读取应答为53字节）"},
      {0x2E, 0, "本站应答长度不符：功能03 字节数2E 共53字节（读取应答为53字节）"},
  };
  for (const auto& c : cases) {
    Bytes body(kWorkedAnswer.begin(), kWorkedAnswer.end() - 2);
    body[2] = c.byteCount;
    body.insert(body.end(), c.extra, 0x00);
    const Bytes frame = withCrc(body);
    RecordingOutput out;
    out.onRockerChange = [](int, bool) { FAIL() << "a rocker moved"; };
    DecodeChannelStatus(frame, 1, out);
    EXPECT_THAT(out.events, ElementsAre(std::string("log ") + kTooShortLine, std::string("log ") + c.line))
        << BytesToHexText(frame);
  }
}

// A rocker that changes sends its relay command at once: its log lines sit between that DO line
// and the next one.
TEST(DecodeChannelStatus, RockerWriteBackIsLoggedBetweenItsDoLineAndTheNext) {
  RecordingOutput out;
  out.rockers = {{1, false}, {2, true}, {3, false}, {4, false}};
  out.onRockerChange = [&out](int rocker, bool on) {
    out.appendLog("send " + BytesToHexText(BuildRelayWriteRequest(1, rocker, on)));
  };
  DecodeChannelStatus(kWorkedAnswer, 1, out);
  EXPECT_THAT(std::vector<std::string>(out.logLines.begin() + 12, out.logLines.end()),
              ElementsAre("DO1=01 ", "send 01 10 00 14 00 01 02 00 01 64 84 ", "DO2=00 ",
                          "send 01 10 00 15 00 01 02 00 00 A4 95 ", "DO3=00 ", "DO4=00 "));
}

// An error from the write-back leaves the decoder; the remaining relays are not touched.
TEST(DecodeChannelStatus, WriteBackErrorStopsTheRestOfTheAnswer) {
  RecordingOutput out;
  out.onRockerChange = [](int, bool) { throw std::runtime_error("Device not opened."); };
  EXPECT_THROW(DecodeChannelStatus(kWorkedAnswer, 1, out), std::runtime_error);
  EXPECT_EQ(out.events.back(), "rocker 1 on");
}

}  // namespace
}  // namespace kqt
