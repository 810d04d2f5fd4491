/*
 * Runs the window through repeated reads while the log is scrolled up, and checks that the view
 * stays on its line as new lines are appended below and counted as unseen. The link answers each
 * read request itself, so no device is needed.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWheelEvent>

#include <string>

#include "tests/support/hexbytes.h"
#include "tests/ui/answer.h"
#include "tests/log/panefixture.h"
#include "tests/ui/windowfixture.h"
#include "ui/log/logpane.h"

namespace kqt::test {
namespace {

// The operator reads back in the log while the window auto-reads.
using LogReadBackTest = WindowTest;

TEST_F(LogReadBackTest, ViewHeldOnALineStaysThereOverAHundredAutoReads) {
  const Bytes request = fromHex("01 03 00 00 00 18 45 C0");
  link.onWrite = [&](const Bytes& frame) {
    if (frame == request) link.arrive(answer({4.0F, 20.0F, 12.5F}, {1, 0, 0, 1}, {}));
  };
  window.show();
  openPort();
  window.CheckBox3->setChecked(true);
  const auto autoRead = [&] {
    // Timer2 sends the request and the answer is queued during that write, so Timer1 has to tick
    // second to find it.
    tick(window.Timer2);
    tick(window.Timer1);
    QCoreApplication::processEvents();
  };
  for (int i = 0; i < 5; ++i) autoRead();
  LogPane& pane = *window.Memo1;
  ASSERT_TRUE(pane.followsEnd());
  wheel(pane, 4);
  ASSERT_FALSE(pane.followsEnd());
  const std::size_t held = pane.firstLineInView();
  const std::string heldText = pane.line(held);
  const std::size_t linesBefore = pane.lineCount();
  link.writes.clear();

  for (int i = 0; i < 100; ++i) {
    autoRead();
    ASSERT_EQ(pane.firstLineInView(), held) << "after read " << i + 1;
  }
  EXPECT_EQ(pane.line(held), heldText);
  const std::size_t appended = pane.lineCount() - linesBefore;
  // One read logs at least 18 lines: the sent frame, the received frame, and 8 AI, 4 DI and 4 DO
  // values.
  EXPECT_GE(appended, 100U * 18U) << "every read logged its lines";
  EXPECT_EQ(pane.unseenLines(), appended);
  EXPECT_FALSE(pane.newLinesMarkerRect().isNull());
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(link.writes.size(), 100U) << "nothing but the reads was sent";
}

}  // namespace
}  // namespace kqt::test
