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

std::string SystemClock::dateTimeText() {
  const QLocale locale = QLocale::system();
  const QDateTime now = QDateTime::currentDateTime();
  const QString text = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                       locale.toString(now.time(), withoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
  return text.toStdString();
}

void SystemClock::sleep(std::chrono::milliseconds duration) {
  QThread::msleep(static_cast<unsigned long>(duration.count()));
}

void QtMessagePump::processMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace kqt
