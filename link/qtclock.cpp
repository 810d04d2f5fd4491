#include "link/qtclock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QLocale>
#include <QThread>

namespace kqt {

QString withoutTimeZone(const QString& timeFormat) {
  QString format;
  bool quoted = false;
  for (const QChar c : timeFormat) {
    if (c == QLatin1Char('\'')) quoted = !quoted;
    if (!quoted && c == QLatin1Char('t')) continue;
    format += c;
  }
  return format.simplified();
}

std::string SystemClock::dateTimeText() { return dateTimeTextAt(QDateTime::currentMSecsSinceEpoch()); }

std::string SystemClock::dateTimeTextAt(qint64 msecsSinceEpoch) {
  // The text names whole seconds, and the local time's offset changes only on a whole second:
  // within one second of the epoch's count the text is the same, and it is made once.
  const qint64 second = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : (msecsSinceEpoch - 999) / 1000;
  if (madeText_ && second == madeSecond_) return madeText_.value();
  const QLocale locale = QLocale::system();
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch);
  const QString text = locale.toString(at.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                       locale.toString(at.time(), withoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
  madeSecond_ = second;
  madeText_ = text.toStdString();
  return madeText_.value();
}

void SystemClock::sleep(std::chrono::milliseconds duration) {
  QThread::msleep(static_cast<unsigned long>(duration.count()));
}

void QtMessagePump::processMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace kqt
