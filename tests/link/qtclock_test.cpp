#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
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
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { ++ran; }, Qt::QueuedConnection);

  pump.processMessages();

  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace kqt
