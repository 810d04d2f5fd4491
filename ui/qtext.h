#pragma once

#include <QString>

#include <string>

#include "protocol/bytes.h"

namespace kqt {

// Where the window's texts meet the layers below: std::string is UTF-8 there.
[[nodiscard]] QString toQString(const std::string& utf8);
[[nodiscard]] std::string toStdString(const QString& text);

// A text as the system's local 8-bit bytes, as typed: nothing added, nothing stripped.
[[nodiscard]] Bytes toLocal8BitBytes(const QString& text);

}  // namespace kqt
