#pragma once

#include <QtGlobal>

#include <cstddef>
#include <limits>

// What the log pane's source files share and nothing else uses.
namespace kqt::logpane {

// The margin a plain text edit keeps around its text, and so the one the log shows.
constexpr qreal kMargin = 4;

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

}  // namespace kqt::logpane
