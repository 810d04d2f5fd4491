#include "ui/qtext.h"

#include <QByteArray>

namespace kqt {

QString toQString(const std::string& utf8) {
  // The explicit length keeps embedded null bytes, which would otherwise end the text.
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string toStdString(const QString& text) { return text.toStdString(); }

QString withControlsShown(const QString& text) {
  constexpr char16_t kDelete = 0x7F;
  QString shown;
  shown.reserve(text.size());
  for (const QChar c : text) {
    const char16_t code = c.unicode();
    if (code < 0x20 || code == kDelete) {
      // An escape rather than a control picture: few fonts have those, and a missing glyph is an
      // empty box.
      shown += QStringLiteral("\\x") +
               QStringLiteral("%1").arg(static_cast<unsigned>(code), 2, 16, QLatin1Char('0')).toUpper();
    } else if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
      shown += QStringLiteral("<U+%1>").arg(static_cast<unsigned>(code), 4, 16, QLatin1Char('0')).toUpper();
    } else {
      shown += c;
    }
  }
  return shown;
}

Bytes toLocal8BitBytes(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  return Bytes(bytes.begin(), bytes.end());
}

}  // namespace kqt
