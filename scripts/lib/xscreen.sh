# shellcheck shell=bash
# Sourced by the scripts that run the console's real window on a virtual X screen.
#   start_session              a fresh directory in $work and an empty array `pids`; when the
#                              script exits, every process in `pids` is ended and $work removed
#   start_screen DIR [WIDTHxHEIGHT] [wm]
# starts Xvfb on a display it picks itself (it tells the number on a descriptor), exports DISPLAY,
# QT_QPA_PLATFORM=xcb and a private XDG_RUNTIME_DIR under DIR, and with "wm" an openbox window
# manager, which xdotool needs to hand the keyboard to a window. Each process started goes into
# the caller's array `pids`, which the caller's cleanup ends.
#   find_window TITLE TENTHS   the id of the first window whose title matches the pattern,
#                              waiting up to the given tenths of a second
#   window_origin ID           where a window's inside is on the screen: "x y"
#   named_screen NAME          one screen (1920x1080, with the window manager) for one of several
#                              windowed programs, in $work/NAME: its display, runtime directory and
#                              X server's process in ${display[NAME]}, ${runtime[NAME]}, ${xserver[NAME]}
#   on NAME COMMAND...         runs COMMAND on that screen

start_session() {
  work=$(mktemp -d)
  pids=()
  trap end_session EXIT
}

end_session() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

start_screen() {
  local dir="$1" size="${2:-1600x1000}" manager="${3:-}"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3> "$dir/display" 2> "$dir/xvfb.err" &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$dir/display" ] && break
    sleep 0.1
  done
  [ -s "$dir/display" ] || { echo "Xvfb did not start: $(cat "$dir/xvfb.err")" >&2; return 1; }
  DISPLAY=":$(head -n1 "$dir/display")"
  export DISPLAY
  export QT_QPA_PLATFORM=xcb
  export XDG_RUNTIME_DIR="$dir/runtime"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  if [ "$manager" = wm ]; then
    openbox > /dev/null 2>&1 &
    pids+=($!)
    sleep 0.5
  fi
}

find_window() {
  local id
  for _ in $(seq "$2"); do
    id=$(xdotool search --name "$1" 2>/dev/null | head -1) && [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

window_origin() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x, y}'
}

declare -gA display runtime xserver
named_screen() {
  local name="$1" first="${#pids[@]}"
  mkdir -p "$work/$name"
  start_screen "$work/$name" 1920x1080 wm
  display[$name]="$DISPLAY"
  runtime[$name]="$XDG_RUNTIME_DIR"
  xserver[$name]="${pids[$first]}"
}

on() {
  local name="$1"
  shift
  DISPLAY="${display[$name]}" XDG_RUNTIME_DIR="${runtime[$name]}" "$@"
}
