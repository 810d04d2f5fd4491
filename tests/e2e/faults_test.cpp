#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimerEvent>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <thread>

#include "link/seriallink.h"
#include "link/txcomm.h"
#include "protocol/decoder.h"
#include "tests/e2e/consolefixture.h"
#include "tests/link/ptypair.h"
#include "tests/link/termiosspy.h"
#include "tests/support/unitframes.h"

namespace kqt::test {
namespace {

using namespace std::chrono_literals;
using ::testing::AnyOf;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::Eq;
using ::testing::Matcher;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

constexpr const char* kReceiveTag = " 接收：";
constexpr const char* kSendTag = " 发送：";
const Bytes kModeZeroFrame{0xAA, 0x55, 0x00, 0x05, 0xE0, 0x50, 0x00, 0x01, 0x35};
const Bytes kReadRequest{0x01, 0x03, 0x00, 0x00, 0x00, 0x18, 0x45, 0xC0};

// A left click as the operator makes it, through the application object, so that whatever the
// handler throws reaches the error presenter.
void press(QWidget* widget) {
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  const QPointF global = widget->mapToGlobal(at);
  QMouseEvent down(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &down);
  QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &up);
}

// One tick of a running timer, through the application object like a real one.
void tick(QTimer* timer) {
  QTimerEvent event(timer->timerId());
  QCoreApplication::sendEvent(timer, &event);
}

std::string hexText(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t b : bytes) text += {kDigits[b >> 4], kDigits[b & 0x0F], ' '};
  return text;
}

// The bytes of a receive line, read back from its hex text; nothing for any other line.
std::optional<Bytes> receivedBytes(const std::string& line) {
  const std::size_t tag = line.find(kReceiveTag);
  if (tag == std::string::npos) return std::nullopt;
  const std::string hex = line.substr(tag + std::strlen(kReceiveTag));
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes bytes;
  if (hex.size() % 3 != 0) return std::nullopt;
  for (std::size_t i = 0; i < hex.size(); i += 3) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0 || hex[i + 2] != ' ') return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// "" when equal, else where they part; a megabyte is not worth printing.
std::string difference(const Bytes& got, const Bytes& want) {
  if (got == want) return {};
  const auto parting = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return "got " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size()) +
         ", first difference at byte " + std::to_string(parting.first - got.begin());
}

using test::UnitValues;

// The unit's answer to the read-all request.
Bytes readAllAnswer(const UnitValues& values) { return test::readAllAnswer(1, values); }

const UnitValues kWorked{{4.0F, 20.0F, 12.5F, 0, 0, 0, 0, 0}, {1, 0, 0, 1}, {0, 0, 0, 0}};
const UnitValues kOther{{8.0F, 16.0F, 5.5F, 10, 11, 12, 13, 14}, {0, 1, 1, 0}, {1, 0, 1, 0}};

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class VanishingUnit : public ConsoleTest {};

// A unit killed outright takes its pseudo-terminal with it, as a pulled adapter does.
TEST_F(VanishingUnit, IsReportedOnceAndThePortClosesWithoutSpinning) {
  const std::vector<std::string> values{"--ai", "4,20,12.5,0,0,0,0,0", "--di", "1,0,0,1"};
  startSimulator(values);
  openPort(portPath);
  ASSERT_EQ(statusText(), portPath + "打开成功,BaudRate=9600,参数=8N1");
  window->CheckBox3->setChecked(true);
  const auto decodedReads = [this] { return countLines([](const std::string& l) { return l == "AI0=4.000"; }); };
  ASSERT_TRUE(waitFor([&] { return decodedReads() >= 1; }));

  sim->sendSignal(SIGKILL);
  ASSERT_TRUE(sim->waitForExit().has_value());
  ASSERT_TRUE(waitFor([this] { return !errors.empty(); }));
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_THAT(errors[0], AnyOf(StartsWith("Unable to read from port."), StartsWith("Unable to write to port.")));
  EXPECT_THAT(errors[0], MatchesRegex(".*port\\. \\(errno [1-9][0-9]*: .+\\)"));
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(statusText(), portPath + "已断开") << "the status no longer says the port is open";

  const std::size_t linesAfterLoss = logLines().size();
  const double cpuBefore = cpuSeconds();
  runFor(1s);
  EXPECT_LT(cpuSeconds() - cpuBefore, 0.3) << "nothing may spin on the lost device";
  EXPECT_EQ(errors.size(), 1U);
  EXPECT_EQ(logLines().size(), linesAfterLoss);
  EXPECT_FALSE(link.IsOpen());

  // The unit is back on the same path: one press of "打开串口" and auto-reading goes on.
  sim.reset();
  startSimulator(values);
  const std::size_t readsBefore = decodedReads();
  openPort(portPath);
  EXPECT_EQ(statusText(), portPath + "打开成功,BaudRate=9600,参数=8N1");
  EXPECT_TRUE(link.IsOpen());
  EXPECT_TRUE(waitFor([&] { return decodedReads() > readsBefore; }));
  EXPECT_EQ(errors.size(), 1U);
}

class ConsoleOnPty : public ConsoleTest {
 protected:
  ConsoleOnPty() { holdTimers(); }
  ~ConsoleOnPty() override { window.reset(); }

  // The test polls by hand: a real tick would split or merge what the unit sends.
  void holdTimers() {
    window->Timer1->setInterval(1h);
    window->Timer2->setInterval(1h);
  }

  void openPty() {
    window->Edit1->setText(QString::fromStdString(pty.slavePath()));
    press(window->Button1);
    ASSERT_EQ(statusText(), pty.slavePath() + "打开成功,BaudRate=9600,参数=8N1");
    ASSERT_EQ(pty.readMaster(kModeZeroFrame.size(), kE2eWait), kModeZeroFrame);
  }

  [[nodiscard]] std::size_t receiveLineCount() const {
    return countLines([](const std::string& line) { return line.find(kReceiveTag) != std::string::npos; });
  }

  // Polls until the log holds `count` receive lines.
  bool pollUntilReceiveLines(std::size_t count) {
    return waitFor([&] {
      tick(window->Timer1);
      return receiveLineCount() >= count;
    });
  }

  // What the channel list, the gauges, their labels, the LEDs and the rocker switches show.
  [[nodiscard]] std::vector<std::string> controlsShown() const {
    std::vector<std::string> shown;
    for (int row = 0; row < window->ListView1->rowCount(); ++row) {
      const QTableWidgetItem* cell = window->ListView1->item(row, 1);
      shown.push_back("row " + std::to_string(row) + ": " + (cell ? cell->text().toStdString() : ""));
    }
    for (int gauge = 1; gauge <= 8; ++gauge) {
      shown.push_back("gauge " + std::to_string(gauge) + ": " + std::to_string(window->gaugePosition(gauge)));
    }
    for (const QLabel* label : {window->Label19, window->Label20, window->Label21, window->Label22, window->Label23,
                                window->Label24, window->Label25, window->Label26}) {
      shown.push_back("label: " + label->text().toStdString());
    }
    for (const TiLedRound* led : {window->iLedRound1, window->iLedRound2, window->iLedRound3, window->iLedRound4}) {
      shown.push_back(std::string("led: ") + (led->Active() ? "on" : "off"));
    }
    for (const TiSwitchRocker* rocker :
         {window->iSwitchRocker1, window->iSwitchRocker2, window->iSwitchRocker3, window->iSwitchRocker4}) {
      shown.push_back(std::string("rocker: ") + (rocker->Active() ? "on" : "off"));
    }
    return shown;
  }

  PtyPair pty;
};

class HungLine : public ConsoleOnPty {
 protected:
  ~HungLine() override { ::tcflow(pty.slaveFd(), TCOON); }
};

// The line stops taking bytes while auto-reading (a hung adapter does this): the tick that meets it
// gives up within its bound, the operator hears of it once, nothing more is sent into that line,
// the timed-out request never goes out late, and one press of "打开串口" starts over.
TEST_F(HungLine, AutoReadGivesUpOnceAndTheOperatorStartsOver) {
  openPty();
  window->CheckBox3->setChecked(true);
  tick(window->Timer2);
  ASSERT_EQ(pty.readMaster(kReadRequest.size(), kE2eWait), kReadRequest);
  ASSERT_EQ(::tcflow(pty.slaveFd(), TCOOFF), 0);

  std::vector<qint64> tickTimes;
  for (int i = 0; i < 6; ++i) {
    QElapsedTimer timer;
    timer.start();
    tick(window->Timer2);
    tick(window->Timer1);
    tickTimes.push_back(timer.elapsed());
  }
  EXPECT_EQ(errors, std::vector<std::string>{"Write timed out."});
  EXPECT_FALSE(link.IsOpen());
  EXPECT_LT(*std::max_element(tickTimes.begin(), tickTimes.end()), 1000) << "a tick held the window for seconds";
  EXPECT_EQ(countLines([](const std::string& l) { return l.find(kSendTag) != std::string::npos; }), 2U)
      << "the mode-0 frame and the first read are logged; the timed-out read is not";

  ASSERT_EQ(::tcflow(pty.slaveFd(), TCOON), 0);
  EXPECT_TRUE(pty.readMaster(1, 200ms).empty()) << "the timed-out request went out late";
  press(window->Button1);
  EXPECT_EQ(statusText(), pty.slavePath() + "打开成功,BaudRate=9600,参数=8N1");
  EXPECT_EQ(pty.readMaster(kModeZeroFrame.size(), kE2eWait), kModeZeroFrame);
  press(window->BitBtn1);
  EXPECT_EQ(pty.readMaster(kReadRequest.size(), kE2eWait), kReadRequest);
  EXPECT_EQ(errors.size(), 1U);
}

// Hands the console everything the real component reads, and keeps a copy of each piece.
class RecordingLink : public SerialLink {
 public:
  explicit RecordingLink(SerialLink& inner) : inner_(inner) {}
  [[nodiscard]] std::string& DeviceName() override { return inner_.DeviceName(); }
  [[nodiscard]] SerialLine* serialLine() noexcept override { return inner_.serialLine(); }
  [[nodiscard]] bool IsOpen() const override { return inner_.IsOpen(); }
  void OpenPort() override { inner_.OpenPort(); }
  void ClosePort() override { inner_.ClosePort(); }
  void WriteBytes(const Bytes& data) override { inner_.WriteBytes(data); }
  Bytes ReadAvailable() override {
    Bytes data = inner_.ReadAvailable();
    reads.push_back(data);
    return data;
  }

  std::vector<Bytes> reads;

 private:
  SerialLink& inner_;
};

// Pushes bytes into the master from a thread of its own, as a unit that never stops talking.
class MasterWriter {
 public:
  MasterWriter(const PtyPair& pty, const Bytes& data) : pty_(pty), data_(data), thread_([this] { run(); }) {}

  // A writer blocked on a full line is set free by emptying the line from the test's own end.
  ~MasterWriter() {
    stop_ = true;
    while (!done_) {
      pollfd slave{pty_.slaveFd(), POLLIN, 0};
      std::array<std::uint8_t, 4096> sink{};
      if (::poll(&slave, 1, 10) == 1 && ::read(pty_.slaveFd(), sink.data(), sink.size()) < 0) break;
    }
    thread_.join();
  }

  MasterWriter(const MasterWriter&) = delete;
  MasterWriter& operator=(const MasterWriter&) = delete;

  [[nodiscard]] bool done() const { return done_; }
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  void run() {
    constexpr std::size_t kChunk = 4096;
    try {
      for (std::size_t at = 0; at < data_.size() && !stop_; at += kChunk) {
        const auto first = data_.begin() + static_cast<std::ptrdiff_t>(at);
        pty_.writeMaster(Bytes(first, first + static_cast<std::ptrdiff_t>(std::min(kChunk, data_.size() - at))));
      }
    } catch (const std::exception&) {
      failed_ = true;
    }
    done_ = true;
  }

  const PtyPair& pty_;
  const Bytes& data_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

class FloodedConsole : public ConsoleOnPty {
 protected:
  FloodedConsole() {
    window.reset();
    window = std::make_unique<TfrmRTUTest>(recorder, clock, pump);
    holdTimers();
  }
  ~FloodedConsole() override { window.reset(); }

  // One poll tick, and what it took from the component.
  Bytes pollOnce() {
    const std::size_t before = recorder.reads.size();
    tick(window->Timer1);
    Bytes taken;
    for (std::size_t i = before; i < recorder.reads.size(); ++i) {
      taken.insert(taken.end(), recorder.reads[i].begin(), recorder.reads[i].end());
    }
    return taken;
  }

  // The polls together took the flood whole, once and in order, and the receive lines hold what
  // the polls that had a byte to show took; returns the bytes of the receive lines.
  Bytes expectPollsAndLogHold(const std::vector<Bytes>& ticks, const Bytes& flood) {
    Bytes everything;
    Bytes logged;  // every piece has its receive line
    for (const Bytes& piece : ticks) {
      everything.insert(everything.end(), piece.begin(), piece.end());
      logged.insert(logged.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(difference(everything, flood), "") << "the component lost, doubled or reordered bytes";
    Bytes fromLines;
    for (const std::string& line : logLines()) {
      if (const auto bytes = receivedBytes(line)) fromLines.insert(fromLines.end(), bytes->begin(), bytes->end());
    }
    EXPECT_EQ(difference(fromLines, logged), "") << "the receive lines are not what the polls took";
    return fromLines;
  }

  RecordingLink recorder{link};
};

// A megabyte of noise as fast as the line takes it: each poll logs what it took, the receive lines
// together hold every byte once and in order, and the first real answer after it still decodes.
TEST_F(FloodedConsole, LogsEveryByteOnceInArrivalOrderAndStillDecodesTheNextAnswer) {
  openPty();
  Bytes flood(std::size_t{1} << 20);
  std::mt19937 random(5706);
  std::uniform_int_distribution<int> byteValue(0, 255);
  for (std::uint8_t& b : flood) b = static_cast<std::uint8_t>(byteValue(random));

  std::vector<Bytes> ticks;  // what each poll took, in order
  std::size_t taken = 0;
  {
    MasterWriter writer(pty, flood);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (taken < flood.size() && std::chrono::steady_clock::now() < deadline) {
      // Between ticks the window's loop runs, and with it the component's own reading.
      QCoreApplication::processEvents();
      ticks.push_back(pollOnce());
      taken += ticks.back().size();
    }
    ASSERT_TRUE(waitFor([&] { return writer.done(); }));
    ASSERT_FALSE(writer.failed());
  }
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(pollOnce().empty()) << "the line is quiet: nothing is read twice";

  expectPollsAndLogHold(ticks, flood);

  const Bytes answer = readAllAnswer(kWorked);
  pty.writeMaster(answer);
  Bytes answered;
  ASSERT_TRUE(waitFor([&] {
    answered = pollOnce();
    return !answered.empty();
  }));
  EXPECT_EQ(difference(answered, answer), "");
  const auto lines = logLines();
  ASSERT_GE(lines.size(), 17U);
  EXPECT_EQ(receivedBytes(lines[lines.size() - 17]), answer);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 16, lines.end() - 8),
            (std::vector<std::string>{"AI0=4.000", "AI1=20.000", "AI2=12.500", "AI3=0.000", "AI4=0.000", "AI5=0.000",
                                      "AI6=0.000", "AI7=0.000"}));
  EXPECT_EQ(lines.back(), "DO4=00 ");
  EXPECT_TRUE(errors.empty());
}

// A unit that babbles faster than any line (megabytes a second): no tick takes more than its two
// reads' bound, however much waits, so none holds the window long; the ticks that follow take the
// rest, and the receive lines together still hold every byte once and in order.
TEST_F(FloodedConsole, NoTickTakesMoreThanTwoReadQueuesAndLaterTicksLogTheRest) {
  openPty();
  Bytes flood(std::size_t{3} << 20);
  std::mt19937 random(17);
  std::uniform_int_distribution<int> byteValue(0, 255);
  for (std::uint8_t& b : flood) b = static_cast<std::uint8_t>(byteValue(random));

  std::vector<Bytes> ticks;
  std::size_t taken = 0;
  std::size_t largest = 0;
  {
    MasterWriter writer(pty, flood);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (taken < flood.size() && std::chrono::steady_clock::now() < deadline) {
      runFor(200ms);  // between two ticks the window's loop runs, and the component reads
      ticks.push_back(pollOnce());
      taken += ticks.back().size();
      largest = std::max(largest, ticks.back().size());
    }
    ASSERT_TRUE(waitFor([&] { return writer.done(); }));
    ASSERT_FALSE(writer.failed());
  }
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(pollOnce().empty()) << "the line is quiet: nothing is read twice";
  EXPECT_LE(largest, 2 * static_cast<std::size_t>(kReadQueueBytes));
  EXPECT_GE(largest, static_cast<std::size_t>(kReadQueueBytes)) << "a flood fills the queue";

  EXPECT_TRUE(expectPollsAndLogHold(ticks, flood) == flood) << "every byte of the flood is in the log, in order";
}

// A unit that sends its answer in pieces far apart: each poll logs its piece, and a piece long
// enough for the decoder is rejected, so the controls keep what the last whole answer showed.
TEST_F(ConsoleOnPty, AnswerInSlowPiecesIsLoggedPieceByPieceAndNeverTakenForValues) {
  openPty();
  press(window->BitBtn1);
  ASSERT_EQ(pty.readMaster(kReadRequest.size(), kE2eWait), kReadRequest);
  pty.writeMaster(readAllAnswer(kWorked));
  ASSERT_TRUE(pollUntilReceiveLines(1));
  ASSERT_EQ(countLines([](const std::string& l) { return l == "AI0=4.000"; }), 1U);
  const std::vector<std::string> shownBefore = controlsShown();

  press(window->BitBtn1);
  ASSERT_EQ(pty.readMaster(kReadRequest.size(), kE2eWait), kReadRequest);
  const Bytes answer = readAllAnswer(kOther);
  std::vector<Bytes> pieces;
  auto from = answer.begin();
  for (const std::ptrdiff_t to : {5, 19, 39, 53}) {
    pieces.emplace_back(from, answer.begin() + to);
    from = answer.begin() + to;
  }
  ASSERT_EQ(from, answer.end());

  const std::size_t linesBefore = logLines().size();
  std::size_t receiveLines = receiveLineCount();
  for (const Bytes& piece : pieces) {
    runFor(60ms);  // the unit takes its time
    pty.writeMaster(piece);
    ASSERT_TRUE(pollUntilReceiveLines(++receiveLines));
  }

  std::vector<Matcher<std::string>> expected;
  for (const Bytes& piece : pieces) {
    expected.push_back(EndsWith(kReceiveTag + hexText(piece)));
    if (piece.size() > 10) expected.push_back(AnyOf(Eq(kCrcFailedLine), Eq(kTooShortLine)));
  }
  const auto lines = logLines();
  EXPECT_THAT(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end()),
              ElementsAreArray(expected));
  EXPECT_EQ(controlsShown(), shownBefore);
  EXPECT_TRUE(pty.readMaster(1, 200ms).empty()) << "no relay was written back";
  EXPECT_TRUE(errors.empty());
}

// The same answer as another slave, or as another function, would send it: address and function
// replaced and the check made anew.
Bytes asFrom(Bytes frame, std::uint8_t address, std::uint8_t function) {
  frame.resize(frame.size() - 2);
  frame[0] = address;
  frame[1] = function;
  return test::withCrc(frame);
}

struct ForeignCase {
  const char* name;
  std::uint8_t address;
  std::uint8_t function;
  const char* note;
};
void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class ForeignAnswer : public ConsoleOnPty, public ::testing::WithParamInterface<ForeignCase> {};

// On a shared line another slave's answer, whole and with a valid check, arrives between this
// unit's answers. Its relay bytes differ from the rockers: taken for this unit's, the rockers
// would turn and write those relays to this unit. It is logged, said to be another's, and moves
// nothing; the unit's next answer decodes as ever.
TEST_P(ForeignAnswer, BetweenRealOnesSendsNothingAndChangesNoControl) {
  const ForeignCase& c = GetParam();
  openPty();
  press(window->BitBtn1);
  ASSERT_EQ(pty.readMaster(kReadRequest.size(), kE2eWait), kReadRequest);
  pty.writeMaster(readAllAnswer(kWorked));
  ASSERT_TRUE(pollUntilReceiveLines(1));
  const std::vector<std::string> shownBefore = controlsShown();
  const std::size_t linesBefore = logLines().size();

  const Bytes foreign = asFrom(readAllAnswer(kOther), c.address, c.function);
  pty.writeMaster(foreign);
  ASSERT_TRUE(pollUntilReceiveLines(2));
  const auto lines = logLines();
  EXPECT_THAT(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end()),
              ::testing::ElementsAre(EndsWith(kReceiveTag + hexText(foreign)), c.note));
  EXPECT_EQ(controlsShown(), shownBefore);
  EXPECT_TRUE(pty.readMaster(1, 300ms).empty()) << "nothing went out";

  pty.writeMaster(readAllAnswer(kWorked));
  ASSERT_TRUE(pollUntilReceiveLines(3));
  EXPECT_EQ(controlsShown(), shownBefore);
  EXPECT_EQ(countLines([](const std::string& l) { return l == "AI0=4.000"; }), 2U);
  EXPECT_TRUE(pty.readMaster(1, 200ms).empty()) << "no relay was written back";
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    SharedLine, ForeignAnswer,
    ::testing::Values(ForeignCase{"slave_5_input_registers", 0x05, 0x04, "非本站应答：地址05 功能04"},
                      ForeignCase{"slave_5_read_all", 0x05, 0x03, "非本站应答：地址05 功能03"},
                      ForeignCase{"this_slave_input_registers", 0x01, 0x04, "非本站应答：地址01 功能04"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ShortAnswerCase {
  const char* name;
  QPushButton* TfrmRTUTest::*button;
  Bytes request;
  Bytes answer;
  std::vector<std::string> linesAfterReceive;
};
void PrintTo(const ShortAnswerCase& c, std::ostream* os) { *os << c.name; }

class ShortAnswer : public ConsoleOnPty, public ::testing::WithParamInterface<ShortAnswerCase> {};

// Every answer gets its receive line, whatever its bytes: the echo of the relay 2 write holds no
// byte above 0x20. An exception is named.
TEST_P(ShortAnswer, HasItsReceiveLine) {
  const ShortAnswerCase& c = GetParam();
  openPty();
  press((*window).*c.button);
  ASSERT_EQ(pty.readMaster(c.request.size(), kE2eWait), c.request);
  pty.writeMaster(c.answer);
  ASSERT_TRUE(pollUntilReceiveLines(1));
  const auto lines = logLines();
  ASSERT_GE(lines.size(), 2U);
  std::vector<std::string> tail(lines.end() - static_cast<std::ptrdiff_t>(1 + c.linesAfterReceive.size()), lines.end());
  EXPECT_THAT(tail.front(), EndsWith(kReceiveTag + hexText(c.answer)));
  EXPECT_EQ(std::vector<std::string>(tail.begin() + 1, tail.end()), c.linesAfterReceive);
  EXPECT_THAT(lines[lines.size() - tail.size() - 1], EndsWith(kSendTag + hexText(c.request)));
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, ShortAnswer,
                         ::testing::Values(ShortAnswerCase{"relay_2_echo",
                                                           &TfrmRTUTest::Button5,
                                                           Bytes{0x01, 0x10, 0x00, 0x15, 0x00, 0x01, 0x02, 0x00, 0x01,
                                                                 0x65, 0x55},
                                                           Bytes{0x01, 0x10, 0x00, 0x15, 0x00, 0x01, 0x10, 0x0D},
                                                           {}},
                                           ShortAnswerCase{"exception_02_to_a_read",
                                                           &TfrmRTUTest::BitBtn1,
                                                           kReadRequest,
                                                           Bytes{0x01, 0x83, 0x02, 0xC0, 0xF1},
                                                           {"异常应答：功能03 异常码02（非法数据地址）"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PortNameCase {
  const char* label;
  std::string name;
};

// A text as the one-line status panel shows it: each control character 0x00-0x1F as an escape
// "\x07", so that what follows a newline stays in view.
std::string shownInStatus(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", code);
      shown += escape;
    } else {
      shown += c;
    }
  }
  return shown;
}

// A regular file's size and modification time, to see that a failed opening wrote nothing.
std::optional<std::pair<off_t, std::int64_t>> regularFileStamp(const std::string& path) {
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return std::make_pair(status.st_size,
                        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec);
}

void PrintTo(const PortNameCase& row, std::ostream* out) { *out << row.label; }

class BadPortName : public ConsoleTest, public ::testing::WithParamInterface<PortNameCase> {};

TEST_P(BadPortName, FailsInTheStatusAloneAndLeavesThePortUsable) {
  const std::string& name = GetParam().name;
  const auto fileBefore = regularFileStamp(devicePathForPort(name));
  window->Edit1->setText(QString::fromStdString(name));
  ASSERT_EQ(window->Edit1->text().toStdString(), name);
  press(window->Button1);

  EXPECT_EQ(statusText(), shownInStatus(name) + "打开失败");
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_FALSE(link.IsOpen());
  EXPECT_TRUE(logLines().empty()) << "nothing was sent";
  EXPECT_EQ(regularFileStamp(devicePathForPort(name)), fileBefore);

  // A failed opening leaves nothing behind: the next one, on a real line, works.
  PtyPair pty;
  openPort(pty.slavePath());
  EXPECT_EQ(statusText(), pty.slavePath() + "打开成功,BaudRate=9600,参数=8N1");
  EXPECT_EQ(pty.readMaster(kModeZeroFrame.size(), kE2eWait), kModeZeroFrame);
  window.reset();  // closes the port while its line still exists
}

INSTANTIATE_TEST_SUITE_P(
    Names, BadPortName,
    ::testing::Values(PortNameCase{"ParentDirectory", "../"}, PortNameCase{"ClimbsToAFile", "../../etc/passwd"},
                      // Not a terminal: it opens as a file, but no serial port is there.
                      PortNameCase{"NullDevice", "/dev/null"}, PortNameCase{"FourKiB", std::string(4096, 'A')},
                      PortNameCase{"ControlCharacters", "\x01\x02"}, PortNameCase{"Newline", "\n"},
                      PortNameCase{"Com0", "COM0"}, PortNameCase{"ComHuge", "COM99999999999999999999"},
                      PortNameCase{"ComNineDigits", "COM999999999"}, PortNameCase{"Empty", ""}),
    [](const auto& info) { return std::string(info.param.label); });

struct BaudCase {
  const char* label;
  std::string text;
  unsigned long lineRate;
};

void PrintTo(const BaudCase& row, std::ostream* out) { *out << row.label; }

class BaudText : public ConsoleOnPty, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(BaudText, OpensAtTheRateTheTableGivesOrAt9600) {
  // As a previous opening at 230400 left it: an unknown text must not keep that rate.
  link.Settings().setBaudRate(TBaudRate::brCustom);
  link.Settings().setBaudValue(230400);
  const std::string& text = GetParam().text;
  window->ComboBox1->setEditText(QString::fromStdString(text));
  ASSERT_EQ(window->ComboBox1->currentText().toStdString(), text);
  window->Edit1->setText(QString::fromStdString(pty.slavePath()));
  press(window->Button1);

  // A text the table does not know says after it at what the line runs.
  const std::string runsAt = text == std::to_string(GetParam().lineRate) ? "" : "（实为9600）";
  EXPECT_EQ(statusText(), pty.slavePath() + "打开成功,BaudRate=" + shownInStatus(text) + runsAt + ",参数=8N1");
  EXPECT_EQ(lineSpeed(pty.slaveFd()), GetParam().lineRate);
  EXPECT_EQ(pty.readMaster(kModeZeroFrame.size(), kE2eWait), kModeZeroFrame);
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BaudText,
    ::testing::Values(BaudCase{"FourKiBOfDigits", std::string(4096, '9'), 9600}, BaudCase{"MinusOne", "-1", 9600},
                      BaudCase{"WithNul", std::string("9600\0", 5), 9600}, BaudCase{"TrailingBlank", "4800 ", 9600},
                      BaudCase{"ControlCharacters", "\x01\x02", 9600}, BaudCase{"Empty", "", 9600},
                      BaudCase{"Listed4800", "4800", 4800}, BaudCase{"Typed33600", "33600", 33600}),
    [](const auto& info) { return std::string(info.param.label); });

struct FormatCase {
  const char* label;
  std::string text;
  bool opens;
  tcflag_t dataBits;  // CS7 or CS8
  char parity;        // 'N', 'E' or 'O'
  int stopBits;
};

void PrintTo(const FormatCase& row, std::ostream* out) { *out << row.label; }

class FormatText : public ConsoleOnPty, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatText, ChangesOnlyWhatItsFirstThreeCharactersName) {
  // A pseudo-terminal forces 8 data bits and no parity; the spy keeps what the driver was asked.
  const TermiosSpy spy;
  // As a previous opening at 7O2 left them: unknown characters keep these.
  TDataControl& previous = link.Settings().DataControl;
  previous.DataBits = TDataBits::db7;
  previous.Parity = TParity::paOdd;
  previous.StopBits = TStopBits::sb2;
  const FormatCase& row = GetParam();
  window->ComboBox6->setEditText(QString::fromStdString(row.text));
  ASSERT_EQ(window->ComboBox6->currentText().toStdString(), row.text);
  window->Edit1->setText(QString::fromStdString(pty.slavePath()));
  press(window->Button1);
  EXPECT_TRUE(errors.empty());

  if (!row.opens) {
    EXPECT_EQ(statusText(), pty.slavePath() + "打开失败");
    EXPECT_FALSE(link.IsOpen());
    EXPECT_TRUE(logLines().empty());
    EXPECT_TRUE(pty.readMaster(1, 100ms).empty());
    return;
  }
  // A text that does not name the format the line runs in says after it which one that is.
  const std::string code{row.dataBits == CS7 ? '7' : '8', row.parity, static_cast<char>('0' + row.stopBits)};
  const std::string runsIn = row.text == code ? "" : "（实为" + code + "）";
  EXPECT_EQ(statusText(), pty.slavePath() + "打开成功,BaudRate=9600,参数=" + shownInStatus(row.text) + runsIn);
  EXPECT_EQ(pty.readMaster(kModeZeroFrame.size(), kE2eWait), kModeZeroFrame);
  const std::optional<termios> asked = spy.lastSet();
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->c_cflag & CSIZE, row.dataBits);
  const char parity = (asked->c_cflag & PARENB) == 0 ? 'N' : (asked->c_cflag & PARODD) != 0 ? 'O' : 'E';
  EXPECT_EQ(parity, row.parity);
  termios line{};
  ASSERT_EQ(::tcgetattr(pty.slaveFd(), &line), 0);
  EXPECT_EQ((line.c_cflag & CSTOPB) != 0 ? 2 : 1, row.stopBits);
}

INSTANTIATE_TEST_SUITE_P(Texts, FormatText,
                         ::testing::Values(FormatCase{"Empty", "", false, CS7, 'O', 2},
                                           FormatCase{"FourKiBOfX", std::string(4096, 'X'), true, CS7, 'O', 2},
                                           FormatCase{"ListCodeThenFourKiB", "8N1" + std::string(4096, 'Z'), true, CS8,
                                                      'N', 1},
                                           FormatCase{"LowerCase", "8n1", true, CS8, 'O', 1},
                                           FormatCase{"TwoCharacters", "8E", true, CS8, 'E', 2},
                                           FormatCase{"ControlCharacters", "\x01\x02\x03", true, CS7, 'O', 2},
                                           FormatCase{"Newline", "\n", true, CS7, 'O', 2},
                                           FormatCase{"NulInTheMiddle",
                                                      std::string("8\0"
                                                                  "1",
                                                                  3),
                                                      true, CS8, 'O', 1}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ConsoleOnPty, AddressTextsThatAreNoAddressChangeNothingAndRaiseNothing) {
  struct Row {
    const char* label;
    std::string text;
    Bytes request;  // what "读取" sends afterwards
  };
  const Bytes toSeven{0x07, 0x03, 0x00, 0x00, 0x00, 0x18, 0x45, 0xA6};
  const std::vector<Row> rows{
      {"4 KiB of digits", std::string(4096, '9'), toSeven},
      {"4 KiB of letters", std::string(4096, 'A'), toSeven},
      {"hex prefix and 4 KiB", "$" + std::string(4096, 'F'), toSeven},
      {"control characters", "\x01\x02", toSeven},
      {"newline after", "1\n", toSeven},
      {"tab before", "\t1", toSeven},
      {"NUL after", std::string("1\0", 2), toSeven},
      // Long, but a decimal number all the same.
      {"4 KiB of zeros then 17", std::string(4096, '0') + "17", {0x11, 0x03, 0x00, 0x00, 0x00, 0x18, 0x47, 0x50}},
  };
  openPty();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    window->edmodaddr->setText("7");
    press(window->Button2);
    window->edmodaddr->setText(QString::fromStdString(row.text));
    press(window->Button2);
    EXPECT_EQ(window->edmodaddr->text().toStdString(), row.text) << "the field keeps what was typed";
    press(window->BitBtn1);
    EXPECT_EQ(pty.readMaster(row.request.size(), kE2eWait), row.request);
  }
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(countLines([](const std::string& l) { return l.find(kSendTag) != std::string::npos; }), 1 + rows.size());
}

}  // namespace
}  // namespace kqt::test
