#pragma once

#include <QString>

#include <string>

#include "protocol/bytes.h"

namespace kqt {

// Where the window's texts meet the layers below: std::string is UTF-8 there.
[[nodiscard]] QString toQString(const std::string& utf8);
[[nodiscard]] std::string toStdString(const QString& text);

// The text with its control characters made visible, so that a one-line label shows all of it:
// U+0000-U+001F and U+007F as escapes (a newline as "\x0A", a tab as "\x09"), the other line
// breaks and C1 controls (U+0080-U+009F, U+2028, U+2029) as "<U+0085>".
[[nodiscard]] QString withControlsShown(const QString& text);

// A text as the system's local 8-bit bytes, as typed: nothing added, nothing stripped.
[[nodiscard]] Bytes toLocal8BitBytes(const QString& text);

}  // namespace kqt
