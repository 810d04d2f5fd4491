#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string_view>

// What the log pane's source files share and nothing else uses.
namespace kqt::logpane {

// The margin a plain text edit keeps around its text, and so the one the log shows.
constexpr qreal kMargin = 4;

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

inline bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace kqt::logpane
