/*
 * Checks the CSV recorder down to the byte: the time, number and field texts first, then whole
 * files written through CsvRecorder's start(), record() and stop(). Expected rows come from
 * sample() at kInstant and hold for UTC+8, which is why the Recording fixture sets the time zone.
 * The file is read back while the recorder still has it open, which shows what has reached the
 * disk so far. TimeZone and DecimalCommaLocale change state of the whole process and put it back
 * in their destructors.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLocale>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "tests/sim/simprocess.h"
#include "tests/support/filesizelimit.h"
#include "tools/diagnostics/csvrecorder.h"

namespace kqt::test {
namespace {

using namespace std::chrono_literals;
using diag::CsvRecorder;

// Sets the time zone for one test and puts the old one back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // The value is copied into old_ before setenv() runs, since the pointer from getenv() may not
    // outlive that call.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (old_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", old_.c_str(), 1);
    }
    ::tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::string old_;
};

// A decimal comma for C++ streams, the C library (where installed) and Qt, as a German desktop.
class DecimalCommaLocale {
 public:
  // The new locale owns the Comma facet and deletes it. A locale built from a single facet has no
  // name, so making it global leaves the C library's locale alone; setlocale() below has to change
  // that separately.
  DecimalCommaLocale() : oldCpp_(std::locale::global(std::locale(std::locale::classic(), new Comma))) {
    // The first installed name wins. With none installed the C library keeps its decimal point,
    // and the C++ and Qt parts still apply.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
      if (std::setlocale(LC_NUMERIC, name) != nullptr) break;
    }
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  }
  ~DecimalCommaLocale() {
    std::locale::global(oldCpp_);
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
  }
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

 private:
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  std::locale oldCpp_;
};

std::string fileText(const std::string& path) {
  // Binary mode keeps "\r\n" as it is on disk. A file that cannot be opened reads as empty text.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// 2026-12-15 10:00:00.250 UTC.
const std::chrono::system_clock::time_point kInstant = std::chrono::system_clock::time_point(1'797'328'800'250ms);

ChannelSnapshot sample() {
  ChannelSnapshot s;
  // The later values test the number text: an exponent, 2^24 without one, and a negative zero that
  // keeps its sign.
  s.AI = {4.0F, 20.0F, 12.5F, 0.1F, 3.6F, 1e-7F, 16777216.0F, -0.0F};
  s.DI = {1, 0, 0, 1};
  s.DO = {1, 0, 2, 255};
  return s;
}

struct ZoneCase {
  const char* zone;
  const char* text;
};

// POSIX zone strings count westward, so their sign is the reverse of the one written: "CST-8"
// gives +08:00 and "NST+3:30" gives -03:30. "WST+11" also moves the date back, from 10:00 on the
// 15th to 23:00 on the 14th.
TEST(CsvTime, LocalIsoWithMillisecondsAndOffset) {
  for (const ZoneCase& c :
       {ZoneCase{"UTC0", "2026-12-15T10:00:00.250+00:00"}, ZoneCase{"CST-8", "2026-12-15T18:00:00.250+08:00"},
        ZoneCase{"NST+3:30", "2026-12-15T06:30:00.250-03:30"}, ZoneCase{"XST-13:45", "2026-12-15T23:45:00.250+13:45"},
        ZoneCase{"WST+11", "2026-12-14T23:00:00.250-11:00"}}) {
    TimeZone zone(c.zone);
    EXPECT_EQ(diag::isoLocalTime(kInstant), c.text) << c.zone;
  }
  TimeZone zone("CST-8");
  EXPECT_EQ(diag::isoLocalTime(kInstant - 251ms), "2026-12-15T17:59:59.999+08:00");
  EXPECT_EQ(diag::defaultRecordingName(kInstant), "kqt5706-20261215-180000.csv");
}

TEST(CsvNumbers, ShortestTextThatReadsBackToTheSameFloat) {
  struct Case {
    float value;
    const char* text;
  };
  for (const Case& c :
       {Case{4.0F, "4"}, Case{12.5F, "12.5"}, Case{0.1F, "0.1"}, Case{3.6F, "3.6"}, Case{1e-7F, "1e-07"},
        Case{16777216.0F, "16777216"}, Case{-0.0F, "-0"}, Case{0.3F + 0.6F, "0.90000004"},
        Case{std::numeric_limits<float>::quiet_NaN(), "nan"}, Case{std::numeric_limits<float>::infinity(), "inf"},
        Case{-std::numeric_limits<float>::infinity(), "-inf"}}) {
    EXPECT_EQ(diag::shortestFloatText(c.value), c.text);
    // NaN is unequal to itself, so reading back is checked for finite values alone.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtof(c.text, nullptr), c.value) << c.text;
    }
  }
}

// What a spreadsheet would run as a formula gets an apostrophe in front and reads back as it was;
// numbers, negative ones included, stay numbers.
TEST(CsvFields, FormulasAreNeutralisedAndNumbersAreNot) {
  struct Case {
    const char* text;
    const char* field;
  };
  // Apostrophe and quotes are separate steps: "\tTT-101" gets just the apostrophe, "\r=1" both,
  // because a carriage return needs quoting. A text that starts with an apostrophe gets a second
  // one, so that taking one off restores it. "-" and "-e5" are no numbers and are marked, "-inf"
  // is not.
  for (const Case& c : {
           Case{"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
           Case{"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
           Case{"@SUM(A1:A9)", "'@SUM(A1:A9)"},
           Case{"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
           Case{"\tTT-101", "'\tTT-101"},
           Case{"\r=1", "\"'\r=1\""},
           Case{"'quoted", "''quoted"},
           Case{"FT-101, \"inlet\"", "\"FT-101, \"\"inlet\"\"\""},
           Case{"TT-101", "TT-101"},
           Case{"-", "'-"},
           Case{"-e5", "'-e5"},
           Case{"", ""},
           Case{"-0.062", "-0.062"},
           Case{"-3.4028235e+38", "-3.4028235e+38"},
           Case{"1e-07", "1e-07"},
           Case{"-0", "-0"},
           Case{"-inf", "-inf"},
           Case{"nan", "nan"},
           Case{"2026-12-15T18:00:00.250+08:00", "2026-12-15T18:00:00.250+08:00"},
       }) {
    EXPECT_EQ(diag::csvField(c.text), c.field) << c.text;
    std::string unquoted = c.field;
    if (unquoted.size() >= 2 && unquoted.front() == '"') {
      unquoted = unquoted.substr(1, unquoted.size() - 2);
      // Each pass drops one quote of a pair and ++at steps over the one that stays, so it is not
      // paired again: four quotes in a row become two, not one.
      for (std::size_t at = 0; (at = unquoted.find("\"\"", at)) != std::string::npos; ++at) unquoted.erase(at, 1);
    }
    EXPECT_EQ(diag::csvFieldText(unquoted), c.text) << c.field;
  }
}

TEST(CsvFields, TheRecordersRowsKeepTheirNumbers) {
  TimeZone zone("CST-8");
  ChannelSnapshot s{};
  s.AI = {-3.4028235e38F, -0.0625F, -0.0F, -std::numeric_limits<float>::infinity(), 1e-45F, 4, 20, 12};
  EXPECT_EQ(diag::csvRow(kInstant, s),
            "2026-12-15T18:00:00.250+08:00,-3.4028235e+38,-0.0625,-0,-inf,1e-45,4,20,12,0,0,0,0,0,0,0,0\r\n");
}

class Recording : public ::testing::Test {
 protected:
  // Members are built in the order declared, and path asks dir for its name, so dir has to come
  // first.
  TempDir dir;
  std::string path = dir.path("record.csv");
  TimeZone zone{"CST-8"};
};

const char* const kHeader = "time,AI0,AI1,AI2,AI3,AI4,AI5,AI6,AI7,DI0,DI1,DI2,DI3,DO1,DO2,DO3,DO4\r\n";
const char* const kRow = "2026-12-15T18:00:00.250+08:00,4,20,12.5,0.1,3.6,1e-07,16777216,-0,1,0,0,1,1,0,2,255\r\n";

TEST_F(Recording, ExactBytesWithHeaderAndEveryRowOnDiskAtOnce) {
  CsvRecorder recorder;
  ASSERT_TRUE(recorder.start(path)) << recorder.error();
  EXPECT_EQ(fileText(path), kHeader) << "the header is on disk before any row";
  recorder.record(kInstant, sample());
  EXPECT_EQ(fileText(path), std::string(kHeader) + kRow) << "each row is handed over as it is written";
  recorder.record(kInstant + 500ms, sample());
  EXPECT_EQ(recorder.rows(), 2);
  recorder.stop();
  EXPECT_EQ(fileText(path),
            std::string(kHeader) + kRow +
                "2026-12-15T18:00:00.750+08:00,4,20,12.5,0.1,3.6,1e-07,16777216,-0,1,0,0,1,1,0,2,255\r\n");
  EXPECT_TRUE(recorder.error().empty());
  recorder.record(kInstant, sample());
  EXPECT_EQ(recorder.rows(), 2) << "nothing is written once stopped";
}

TEST_F(Recording, DecimalCommaLocaleChangesNoByte) {
  DecimalCommaLocale comma;
  // Without this check the test could pass with the comma never in force.
  ASSERT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');
  CsvRecorder recorder;
  ASSERT_TRUE(recorder.start(path));
  recorder.record(kInstant, sample());
  recorder.stop();
  EXPECT_EQ(fileText(path), std::string(kHeader) + kRow);
}

TEST_F(Recording, NotANumberAndInfinitiesAreWrittenAsWords) {
  ChannelSnapshot s = sample();
  s.AI[0] = std::numeric_limits<float>::quiet_NaN();
  s.AI[1] = std::numeric_limits<float>::infinity();
  s.AI[2] = -std::numeric_limits<float>::infinity();
  EXPECT_EQ(diag::csvRow(kInstant, s),
            "2026-12-15T18:00:00.250+08:00,nan,inf,-inf,0.1,3.6,1e-07,16777216,-0,1,0,0,1,1,0,2,255\r\n");
}

TEST_F(Recording, FailingWriteStopsTheRecordingAndSaysWhy) {
  // Opening /dev/full succeeds and writing to it fails with ENOSPC, so the error comes from the
  // header's write within start().
  CsvRecorder recorder;
  // The header is written and flushed at the start: a full device fails at once.
  EXPECT_FALSE(recorder.start("/dev/full"));
  EXPECT_FALSE(recorder.recording());
  EXPECT_EQ(recorder.error(), "No space left on device");
  recorder.record(kInstant, sample());
  EXPECT_EQ(recorder.rows(), 0);
}

// The disk fills in the middle of a row: the file is cut back to the rows before it.
TEST_F(Recording, WriteFailingMidRowLeavesOnlyWholeRows) {
  struct Case {
    const char* name;
    int wholeRows;      // rows that fit before the limit
    std::size_t spare;  // bytes of the next row that fit
  };
  const std::string row = diag::csvRow(kInstant, sample());
  ASSERT_EQ(row, kRow);
  // The spare bytes choose the cut: 7 end inside the date, 40 end after "12.5," (30 for the time
  // and its comma, 10 for three numbers), and size() - 1 lacks just the final "\n".
  for (const Case& c : {Case{"in the first row's time", 0, 7}, Case{"after one row, in its numbers", 1, 40},
                        Case{"one byte short of the row's end", 2, row.size() - 1}}) {
    SCOPED_TRACE(c.name);
    CsvRecorder recorder;
    ASSERT_TRUE(recorder.start(path));
    std::string whole = kHeader;
    for (int n = 0; n < c.wholeRows; ++n) whole += row;
    {
      FileSizeLimit limit(whole.size() + c.spare);
      // One record more than fits: with one whole row, the second call breaks off after 40 bytes.
      // The call after the loop finds the recording stopped and must leave file and row count
      // alone.
      for (int n = 0; n <= c.wholeRows; ++n) recorder.record(kInstant, sample());
      recorder.record(kInstant, sample());
    }
    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(recorder.rows(), c.wholeRows);
    EXPECT_EQ(recorder.error(), "File too large");
    EXPECT_EQ(fileText(path), whole) << "no half row at the end";
  }
}

TEST_F(Recording, FileThatCannotBeCreatedSaysWhy) {
  CsvRecorder recorder;
  EXPECT_FALSE(recorder.start(dir.path("no-such-folder/record.csv")));
  EXPECT_FALSE(recorder.recording());
  EXPECT_EQ(recorder.error(), "No such file or directory");
}

TEST_F(Recording, StartingAgainBeginsAFreshFile) {
  CsvRecorder recorder;
  ASSERT_TRUE(recorder.start(path));
  recorder.record(kInstant, sample());
  // No stop() comes before this: a second start() on the same path drops the old rows and counts
  // from 0.
  ASSERT_TRUE(recorder.start(path));
  EXPECT_EQ(recorder.rows(), 0);
  recorder.stop();
  EXPECT_EQ(fileText(path), kHeader);
}

TEST(RecordingFailureText, IsChineseForEveryNumberEvenUnknownOnes) {
  EXPECT_EQ(diag::recordingFailureText(ENOSPC), "磁盘已满");
  EXPECT_EQ(diag::recordingFailureText(EFBIG), "文件超过系统允许的大小");
  EXPECT_EQ(diag::recordingFailureText(EACCES), "没有写入权限");
  EXPECT_EQ(diag::recordingFailureText(EROFS), "文件系统只读");
  // ELOOP has no text of its own and gets the general one for a failed write.
  EXPECT_EQ(diag::recordingFailureText(ELOOP), "写入失败");
}

}  // namespace
}  // namespace kqt::test
