/*
 * Checks the system clock's blocking sleep and its date-time text, the removal of the zone letter
 * from a time format, and a message pump that runs pending Qt events. The text tests set one clock
 * that is used again and again against fresh ones, so a text kept beyond its own second shows up
 * as a difference. The pump test posts to the existing QCoreApplication instance.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QElapsedTimer>
#include <QTimer>

#include "link/qtclock.h"

namespace kqt {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, SleepBlocksAtLeastTheDuration) {
  SystemClock clock;
  QElapsedTimer timer;
  timer.start();
  clock.sleep(30ms);
  EXPECT_GE(timer.elapsed(), 30);
}

TEST(SystemClock, DateTimeTextIsShortDateSpaceLongTime) {
  SystemClock clock;
  const std::string text = clock.dateTimeText();
  const QLocale locale = QLocale::system();
  const std::string today = locale.toString(QDate::currentDate(), QLocale::ShortFormat).toStdString();
  ASSERT_GT(text.size(), today.size());
  EXPECT_EQ(text.substr(0, today.size() + 1), today + " ");
}

// The text is made once a second; a moment in the next second, or further on, gets its own.
TEST(SystemClock, EachMomentGetsTheTextOfItsOwnSecond) {
  const qint64 base = QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0)).toMSecsSinceEpoch();
  SystemClock clock;
  // The last two offsets go back by a day, so a clock that renewed its text only for later moments
  // would fail here.
  for (const qint64 offset : {0LL, 1LL, 999LL, 1000LL, 1001LL, 1999LL, 2000LL, 59999LL, 60000LL, 3600000LL, 86400000LL,
                              86400999LL, 999LL, 0LL}) {
    SystemClock fresh;
    EXPECT_EQ(clock.dateTimeTextAt(base + offset), fresh.dateTimeTextAt(base + offset)) << "at +" << offset << " ms";
  }
  EXPECT_NE(clock.dateTimeTextAt(base + 999), clock.dateTimeTextAt(base + 1000));
  EXPECT_EQ(clock.dateTimeTextAt(base + 1000), clock.dateTimeTextAt(base + 1999));
}

TEST(SystemClock, LongTimeLeavesOutTheTimeZone) {
  EXPECT_EQ(withoutTimeZone("HH:mm:ss t"), "HH:mm:ss");
  EXPECT_EQ(withoutTimeZone("h:mm:ss AP t"), "h:mm:ss AP");
  EXPECT_EQ(withoutTimeZone("t HH:mm:ss"), "HH:mm:ss");
  EXPECT_EQ(withoutTimeZone("HH 'at' mm t"), "HH 'at' mm");  // a quoted t is literal text
  EXPECT_EQ(withoutTimeZone("HH:mm:ss"), "HH:mm:ss");
}

TEST(QtMessagePump, RunsWhatIsWaitingAndReturns) {
  QtMessagePump pump;
  int ran = 0;
  QTimer::singleShot(0, [&] { ++ran; });
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { ++ran; }, Qt::QueuedConnection);

  // A zero timer and a queued call reach the event loop by different ways; one call must run both
  // before it returns.
  pump.processMessages();

  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace kqt
