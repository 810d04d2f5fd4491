#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace kqt {

// Room left between the console's frame and a tool window's frame set beside it.
inline constexpr int kToolWindowGap = 8;

// Where a tool window's frame goes when it first opens: beside the console's frame, on its
// right where the screen has room, else on its left, top edges level; where neither side has
// room, centred over the console. The result always lies wholly within `available`; a tool
// larger than that is cut down to it.
[[nodiscard]] QRect placeToolWindow(const QRect& consoleFrame, const QSize& toolFrameSize,
                                    const QRect& available) noexcept;

// Moves the top-level `tool` to where placeToolWindow puts it beside `console`, on the screen
// that holds the console. Call it before the tool is first shown; the frame's margins are taken
// to be the console's, as the window manager draws both the same.
void placeBesideConsole(QWidget& tool, const QWidget& console);

// Places the top-level `tool` with placeBesideConsole the first time it is shown, beside the
// window of its parent; later showings leave it where the operator put it.
void placeBesideConsoleOnFirstShow(QWidget& tool);

// Shows a tool window, or brings it to the front with the keyboard when it is open already.
void showInFront(QWidget& tool);

}  // namespace kqt
