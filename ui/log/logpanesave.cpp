#include "ui/log/logpane.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QSaveFile>

#include <string_view>

namespace kqt {

namespace {

// Writes the whole of `bytes`. A write the system cut short (the disk filled, the file reached
// its size limit) is carried on, so that the write that fails is the one that gives the reason.
bool writeAll(QSaveFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const qint64 done = file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (done <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

// The system's reason as Qt words it, in the operator's language where Qt's catalogue has it.
QString saveFailureReason(const QString& reason) {
  const QByteArray source = reason.toUtf8();
  return QCoreApplication::translate("QIODevice", source.constData());
}

}  // namespace

QString LogPane::defaultSaveName(const QDateTime& now) {
  return QStringLiteral("kqt5706-log-%1.txt").arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

bool LogPane::saveTo(const QString& path, QString* error) const {
  // Unbuffered, so that every failure is seen at the write that met it, with its reason.
  QSaveFile file(path);
  const auto fail = [&file, error] {
    if (error != nullptr) *error = saveFailureReason(file.errorString());
    return false;
  };
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return fail();
  bool written = true;
  if (!doc_.isEmpty()) {
    doc_.store().forEachRun(0, [&file, &written](std::string_view run, std::size_t) {
      written = writeAll(file, run);
      return written;
    });
  }
  if (!written) {
    fail();
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) return fail();
  return true;
}

void LogPane::saveLog() {
  const QString suggested = defaultSaveName(QDateTime::currentDateTime());
  const QString path = chooseSaveFile ? chooseSaveFile(suggested)
                                      : QFileDialog::getSaveFileName(this, QStringLiteral("保存日志"), suggested,
                                                                     QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
  if (path.isEmpty()) return;
  QString error;
  if (saveTo(path, &error)) return;
  const QString reason = QStringLiteral("日志未能保存到 %1：%2").arg(QDir::toNativeSeparators(path), error);
  if (showSaveError) {
    showSaveError(reason);
  } else {
    QMessageBox::warning(this, QStringLiteral("保存日志"), reason);
  }
}

}  // namespace kqt
