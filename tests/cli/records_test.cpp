/*
 * Compares the text that floats, UTC times, reads and scan notices turn into with exact expected
 * strings. Read records start from answered(), which builds an Exchange at a fixed instant with a
 * 4 ms response time; foreign(), exception(), unanswered() and late() then change what sets their
 * case apart. Each such Exchange goes through readRecord() twice: the JSON is compared whole, the
 * CSV row in part. The fixed instant is 2026-12-15T10:00:00Z and has to stay in step with the
 * expected strings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include "cli/records.h"
#include "tests/diagnostics/frames.h"
#include "tests/support/eventtrace.h"

namespace kqt::cli {
namespace {

using namespace std::chrono_literals;

class FloatText : public ::testing::TestWithParam<float> {};

// The text reads back as the very same float, sign of zero included.
TEST_P(FloatText, ReadsBackAsTheSameFloat) {
  const float value = GetParam();
  const std::string text = floatText(value);
  const float back = std::strtof(text.c_str(), nullptr);
  // -0.0F == 0.0F is true, so comparing the values alone would accept a lost minus sign.
  EXPECT_EQ(std::signbit(back), std::signbit(value)) << text;
  EXPECT_EQ(back, value) << text;
  // Nine significant digits are enough for a float; with a minus sign, a point and an exponent
  // such as e-38 that makes 1 + 9 + 1 + 4 = 15 characters.
  EXPECT_LE(text.size(), 15u) << text;
}

// NaN is left out because it is unequal to itself and would fail the round trip; the next test
// covers its text.
INSTANTIATE_TEST_SUITE_P(Values, FloatText,
                         ::testing::Values(4.0F, 12.5F, 3.6F, std::nextafter(3.6F, 0.0F), std::nextafter(21.0F, 30.0F),
                                           20.5F, -0.0F, 0.0F, 1e30F, -1e30F, std::numeric_limits<float>::denorm_min(),
                                           std::numeric_limits<float>::max(), 0.1F, 19.999998F));

TEST(FloatText, ShortestFormsAndTheValuesThatAreNoNumber) {
  EXPECT_EQ(floatText(12.5F), "12.5");
  EXPECT_EQ(floatText(3.6F), "3.6");
  EXPECT_EQ(floatText(std::nextafter(3.6F, 0.0F)), "3.5999997");
  EXPECT_EQ(floatText(-0.0F), "-0");
  EXPECT_EQ(floatText(std::numeric_limits<float>::quiet_NaN()), "NaN");
  EXPECT_EQ(floatText(-std::numeric_limits<float>::infinity()), "-Infinity");
}

TEST(UtcTimestamp, IsIso8601WithMillisecondsInUtc) {
  const std::chrono::system_clock::time_point at{std::chrono::seconds(1'797'328'800)};
  EXPECT_EQ(utcTimestamp(at + 7ms), "2026-12-15T10:00:00.007Z");
  EXPECT_EQ(utcTimestamp(at + 59'999ms), "2026-12-15T10:00:59.999Z");
  EXPECT_EQ(utcTimestamp(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
  // Leap days, the turn of a century that is no leap year, and one before the epoch.
  EXPECT_EQ(utcTimestamp(std::chrono::system_clock::time_point{std::chrono::seconds(951'782'400)}),
            "2000-02-29T00:00:00.000Z");
  // These two instants are one second apart and go from 28 February straight to 1 March: 2100
  // divides by 100 but not by 400, while 2000 above divides by 400.
  EXPECT_EQ(utcTimestamp(std::chrono::system_clock::time_point{std::chrono::seconds(4'107'542'399)}),
            "2100-02-28T23:59:59.000Z");
  EXPECT_EQ(utcTimestamp(std::chrono::system_clock::time_point{std::chrono::seconds(4'107'542'400)}),
            "2100-03-01T00:00:00.000Z");
  // Before the epoch the count is negative: the seconds must round down to -1 with 999 ms left
  // over, where rounding toward zero would leave second 0 and -1 ms.
  EXPECT_EQ(utcTimestamp(std::chrono::system_clock::time_point{} - 1ms), "1969-12-31T23:59:59.999Z");
}

Exchange answered(const Bytes& data, AnswerKind kind) {
  Exchange exchange;
  exchange.request = {0x01};
  exchange.answered = true;
  exchange.data = data;
  exchange.answer.kind = kind;
  exchange.at = std::chrono::system_clock::time_point{std::chrono::seconds(1'797'328'800)};
  exchange.responseTime = 4ms;
  return exchange;
}

TEST(ReadRecord, ValuesCarryTheBandsAndTheResponseTime) {
  Exchange exchange = answered(test::readAnswer(test::kTypicalAi), AnswerKind::ReadAll);
  // The record must show these values and not those encoded in the data: AIN0 is 3.5 here but 4.0
  // in kTypicalAi. The first six fall in six different bands; 20.5 is the upper edge of normal.
  exchange.values.AI = {3.5F, 3.7F, 12.5F, 20.6F, 21.0F, std::numeric_limits<float>::quiet_NaN(), 4.0F, 20.5F};
  exchange.values.DI = {0, 1, 0, 1};
  exchange.values.DO = {1, 0, 0, 0};

  EXPECT_EQ(
      readRecord(exchange, 1, OutputForm::Json),
      "{\"time\":\"2026-12-15T10:00:00.000Z\",\"address\":1,\"AIN0\":3.5,\"AIN0_band\":\"low-fault\","
      "\"AIN1\":3.7,\"AIN1_band\":\"under-range\",\"AIN2\":12.5,\"AIN2_band\":\"normal\",\"AIN3\":20.6,"
      "\"AIN3_band\":\"over-range\",\"AIN4\":21,\"AIN4_band\":\"high-fault\",\"AIN5\":\"NaN\",\"AIN5_band\":"
      "\"invalid\",\"AIN6\":4,\"AIN6_band\":\"normal\",\"AIN7\":20.5,\"AIN7_band\":\"normal\",\"DI0\":0,\"DI1\":1,"
      "\"DI2\":0,\"DI3\":1,\"DO1\":1,\"DO2\":0,\"DO3\":0,\"DO4\":0,\"response_ms\":4}");
  const std::string row = readRecord(exchange, 1, OutputForm::Csv);
  // rfind() from position 0 can match at the start alone, so this is a starts-with test. The field
  // between the address and the first current is empty in a row with values.
  EXPECT_EQ(row.rfind("2026-12-15T10:00:00.000Z,1,,3.5,low-fault,3.7,under-range,", 0), 0u) << row;
  const std::string header = csvHeader();
  // As many commas as the header means as many fields, provided no field holds a comma itself.
  EXPECT_EQ(std::count(row.begin(), row.end(), ','), std::count(header.begin(), header.end(), ','));
}

struct EventCase {
  const char* name;
  Exchange exchange;
  std::string json;
};
// GoogleTest finds this by argument-dependent lookup and prints the name when a case fails.
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

Exchange foreign() {
  Exchange exchange = answered(test::withCrc("05 03 02 00 01"), AnswerKind::Foreign);
  exchange.answer.address = 5;
  exchange.answer.function = 3;
  return exchange;
}

Exchange exception() {
  Exchange exchange = answered(test::withCrc("01 83 02"), AnswerKind::Exception);
  exchange.answer.address = 1;
  // Function 3 with the high bit set, the Modbus mark of an exception; the JSON gives it in
  // decimal, 131.
  exchange.answer.function = 0x83;
  exchange.answer.exceptionCode = 2;
  return exchange;
}

Exchange unanswered() {
  Exchange exchange = answered({}, AnswerKind::NotFrame);
  exchange.answered = false;
  exchange.responseTime.reset();
  return exchange;
}

// A complete read answer with no request to belong to: though its kind is ReadAll, the record is
// an event with raw bytes, no values and no response time.
Exchange late() {
  Exchange exchange = answered(test::readAnswer(test::kTypicalAi), AnswerKind::ReadAll);
  exchange.request.clear();
  exchange.responseTime.reset();
  exchange.answer.address = 1;
  exchange.answer.function = 3;
  return exchange;
}

class EventRecords : public ::testing::TestWithParam<EventCase> {};

// An answer without values is a record of its own: never a value, whatever it holds.
TEST_P(EventRecords, NameWhatCameAndNoValue) {
  const EventCase& c = GetParam();
  EXPECT_EQ(readRecord(c.exchange, 1, OutputForm::Json), c.json);
  const std::string row = readRecord(c.exchange, 1, OutputForm::Csv);
  // kTypicalAi starts with 4.0, a normal current, so a row that let the answer's values through
  // would hold this text.
  EXPECT_EQ(row.find(",4,normal"), std::string::npos) << row;
}

// The crc_failed and late cases carry the same bytes, so the record has to go by the Exchange
// around them. With crc-failed it names neither sender nor function.
INSTANTIATE_TEST_SUITE_P(
    Table, EventRecords,
    ::testing::Values(
        EventCase{"no_answer", unanswered(),
                  "{\"time\":\"2026-12-15T10:00:00.000Z\",\"address\":1,\"event\":\"no-answer\"}"},
        EventCase{
            "foreign", foreign(),
            "{\"time\":\"2026-12-15T10:00:00.000Z\",\"address\":1,\"event\":\"foreign\",\"from\":5,\"function\":3,"
            "\"response_ms\":4,\"bytes\":\"05 03 02 00 01 88 44\"}"},
        EventCase{"exception", exception(),
                  "{\"time\":\"2026-12-15T10:00:00.000Z\",\"address\":1,\"event\":\"exception\",\"from\":1,"
                  "\"function\":131,\"code\":2,\"response_ms\":4,\"bytes\":\"01 83 02 C0 F1\"}"},
        EventCase{"crc_failed", answered(test::readAnswer(test::kTypicalAi), AnswerKind::CrcFailed),
                  "{\"time\":\"2026-12-15T10:00:00.000Z\",\"address\":1,\"event\":\"crc-failed\",\"response_ms\":4,"
                  "\"bytes\":\"" +
                      test::hexOf(test::readAnswer(test::kTypicalAi)) + "\"}"},
        EventCase{"late_whole_answer", late(),
                  "{\"time\":\"2026-12-15T10:00:00.000Z\",\"address\":1,\"event\":\"late\",\"from\":1,\"function\":3,"
                  "\"bytes\":\"" +
                      test::hexOf(test::readAnswer(test::kTypicalAi)) + "\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ScanNoticeCase {
  const char* name;
  ScanNotice notice;
  std::string json;
};

class ScanNoticeRecordTest : public ::testing::TestWithParam<ScanNoticeCase> {};

// Each notice says what it is; a late answer names the address the scan could not tell.
TEST_P(ScanNoticeRecordTest, SaysWhatTheLineShowed) {
  const std::chrono::system_clock::time_point at{std::chrono::seconds(1'797'328'800)};
  EXPECT_EQ(scanNoticeRecord(GetParam().notice, at), GetParam().json);
}

// The last two members of a notice are a byte count and an address: 25 shows up as "bytes" and 5
// as "address", while the echo's 8 stays out of its record.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ScanNoticeRecordTest,
    ::testing::Values(
        ScanNoticeCase{
            "echo",
            {ScanNotice::Kind::Echo, "9600", "8N1", 8, 0},
            "{\"time\":\"2026-12-15T10:00:00.000Z\",\"event\":\"echo\",\"rate\":\"9600\",\"format\":\"8N1\"}"},
        ScanNoticeCase{"undecodable",
                       {ScanNotice::Kind::Undecodable, "19200", "8E1", 25, 0},
                       "{\"time\":\"2026-12-15T10:00:00.000Z\",\"event\":\"undecodable\",\"rate\":\"19200\","
                       "\"format\":\"8E1\",\"bytes\":25}"},
        ScanNoticeCase{"gateway_path",
                       {ScanNotice::Kind::GatewayPath, "9600", "8N1", 0, 0},
                       "{\"time\":\"2026-12-15T10:00:00.000Z\",\"event\":\"gateway-path-unavailable\","
                       "\"rate\":\"9600\",\"format\":\"8N1\"}"},
        ScanNoticeCase{"late_answer",
                       {ScanNotice::Kind::LateAnswer, "9600", "8N1", 0, 5},
                       "{\"time\":\"2026-12-15T10:00:00.000Z\",\"event\":\"late-answer\",\"address\":5,"
                       "\"rate\":\"9600\",\"format\":\"8N1\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kqt::cli
