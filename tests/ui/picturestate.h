#pragma once

#include <QString>
#include <QWidget>

#include <vector>

namespace kqt::test {

// What a picture in docs/ shows of a window, in words: one line per widget in sight, with its
// class, object name, place and size in the window (logical pixels) and the texts it shows.
// Values that only the traffic sets (readings, counts, times) are not there yet: each window is
// described as it is built, at the size and on the tab its picture shows.
[[nodiscard]] QString layoutText(const QWidget& window);
// The first 16 hex digits of the SHA-256 of layoutText.
[[nodiscard]] QString layoutHash(const QWidget& window);

// How the fonts on this machine measure a sample text in each font the windows use: the layouts
// hash alike only where these agree.
[[nodiscard]] QString fontMeasures();

struct PictureState {
  QString picture;  // the file's name in docs/ without ".png"
  QString text;     // layoutText of its window
  QString hash;     // layoutHash of its window
};

// Builds a console over a fake link and each window a picture in docs/ shows, in that picture's
// state, and describes it.
[[nodiscard]] std::vector<PictureState> pictureStates();

}  // namespace kqt::test
