#pragma once

#include <QPixmap>

namespace kqt {

// The read button's picture: a small window holding a table, 16 x 16.
[[nodiscard]] QPixmap tablePicture();

}  // namespace kqt
