/*
 * Drives the console and its diagnostics window against a simulated unit in another process,
 * switching the unit between answering and silent with a signal. Data flows from the simulator
 * through the serial link into the diagnostics model, whose counters are then compared with the
 * window's labels, the channel table and the recorded file. Recording starts before the port
 * opens, so no decoded answer can precede it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/consolefixture.h"
#include "ui/diagnostics/diagnostics.h"

namespace kqt::test {
namespace {

using namespace std::chrono_literals;
using diag::UnitState;

class DiagnosticsAgainstSimulator : public ConsoleTest {
 protected:
  diag::DiagnosticsModel& model() { return window->diagnostics().model(); }
};

// A last line without a newline still counts; a file that can't be opened gives 0, which fails the
// comparison with at least 1.
std::size_t lineCount(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// The unit answers, goes silent (SIGUSR1), and comes back: the window says so at each stage,
// the counters add up, and the recording holds a row for every decoded answer.
TEST_F(DiagnosticsAgainstSimulator, UnitThatGoesSilentAndComesBack) {
  // Table rows count from 0, so 3.7 is row 3, 21.5 row 5 and nan row 6.
  startSimulator({"--ai", "4,20,12.5,3.7,0,21.5,nan,10", "--di", "1,0,0,1"});
  window->show();
  window->diagnostics().showWindow();
  diag::DiagnosticsWindow& shown = *window->diagnostics().window();
  const std::string csv = dir.path("record.csv");
  shown.startRecording(csv);

  openPort(portPath);
  window->CheckBox3->setChecked(true);
  ASSERT_TRUE(waitFor([&] { return model().statistics().decoded >= 3; }));
  ASSERT_TRUE(waitFor([&] { return shown.stateLabel->text() == "在线"; }));
  shown.tabs->setCurrentWidget(shown.channelTable->parentWidget());
  EXPECT_EQ(shown.channelTable->item(3, 4)->text(), "欠量程");
  EXPECT_EQ(shown.channelTable->item(5, 4)->text(), "高故障");
  EXPECT_EQ(shown.channelTable->item(6, 4)->text(), "无效");

  sim->sendSignal(SIGUSR1);
  ASSERT_TRUE(waitFor([&] { return model().noAnswersInRow() >= 2; }, 8s));
  ASSERT_TRUE(waitFor([&] { return shown.stateLabel->text() == "无应答"; }));
  EXPECT_THAT(shown.stateDetail->text().toStdString(), ::testing::HasSubstr("次无应答，最后有效应答"));
  const long decodedWhileSilent = model().statistics().decoded;
  runFor(600ms);
  EXPECT_LE(model().statistics().decoded, decodedWhileSilent + 1) << "at most one answer was already on its way";

  sim->sendSignal(SIGUSR1);
  ASSERT_TRUE(waitFor([&] { return shown.stateLabel->text() == "在线"; }, 8s));
  // No new reads start after this, so the sum below can settle.
  window->CheckBox3->setChecked(false);
  // The last answer is polled and decoded, and a read the comeback cut off runs out its timeout.
  const auto allEnded = [&] {
    const diag::LineStatistics& now = model().statistics();
    return now.decoded + now.noAnswer == now.sentOf(diag::RequestKind::Read);
  };
  // A timeout here doesn't end the test; the equality check on the same sum below reports it.
  waitFor(allEnded, 8s);

  const diag::LineStatistics& s = model().statistics();
  EXPECT_GE(s.noAnswer, 2);
  EXPECT_EQ(s.crcFailures, 0);
  EXPECT_EQ(s.tooShort, 0);
  EXPECT_TRUE(s.exceptions.empty());
  EXPECT_EQ(s.decoded + s.noAnswer, s.sentOf(diag::RequestKind::Read)) << "every read ended one way or the other";
  ASSERT_TRUE(s.responseTimes.max);
  EXPECT_LT(*s.responseTimes.max, 500ms) << "the simulator answers at once";
  // An answer is 3 header bytes, 48 for 24 registers and 2 of CRC.
  EXPECT_EQ(s.bytesReceived, 53 * s.decoded);
  // Opening sends a 9-byte mode frame, each read 8 bytes: 5 reads make 49.
  EXPECT_EQ(s.bytesSent, 9 + 8 * s.sentOf(diag::RequestKind::Read));

  shown.stopRecording();
  EXPECT_EQ(lineCount(csv), 1 + static_cast<std::size_t>(s.decoded));
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kqt::test
