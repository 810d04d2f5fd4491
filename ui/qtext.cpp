#include "ui/qtext.h"

#include <QByteArray>

namespace kqt {

QString toQString(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string toStdString(const QString& text) { return text.toStdString(); }

Bytes toLocal8BitBytes(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  return Bytes(bytes.begin(), bytes.end());
}

}  // namespace kqt
