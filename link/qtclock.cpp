#include "link/qtclock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QLocale>
#include <QThread>

namespace kqt {

std::string SystemClock::dateTimeText() {
  const QLocale locale = QLocale::system();
  const QDateTime now = QDateTime::currentDateTime();
  const QString text = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                       locale.toString(now.time(), QLocale::LongFormat);
  return text.toStdString();
}

void SystemClock::sleep(std::chrono::milliseconds duration) {
  QThread::msleep(static_cast<unsigned long>(duration.count()));
}

void QtMessagePump::processMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace kqt
