#!/usr/bin/env bash
# Takes docs/diagnostics-line.png from the real windows on a virtual X screen: the console auto-reads
# the simulated unit on a pseudo-terminal for a while, the unit goes silent for three seconds and
# answers again, and the diagnostics window shows its line statistics.
#   bash scripts/screenshot-diagnostics.sh [output.png]
# KQT_BENCH_BUILD=DIR uses the programs of an existing build tree.
set -euo pipefail
cd "$(dirname "$0")/.."

out="${1:-docs/diagnostics-line.png}"
bash scripts/setup.sh xvfb xdotool openbox imagemagick
build="${KQT_BENCH_BUILD:-}"
if [ -z "$build" ]; then
  bash scripts/build.sh build/release Release -DKQT_BUILD_TESTS=OFF
  build=build/release
fi

. scripts/xscreen.sh
start_session
start_screen "$work" 1600x1000 wm

. scripts/simulator.sh
start_simulator "$build" --pace --control "$work/control"
echo "ai 1 0 4.0" > "$work/control"
echo "ai 1 1 12.5" > "$work/control"

"$build/app/rtutest" > /dev/null 2>&1 &
pids+=($!)
main=$(find_window "^KQT5706 RTU" 100) || { echo "The console's window did not appear." >&2; exit 1; }
sleep 1
read -r mx my < <(window_origin "$main")
# The port name edit has the focus at start; 打开串口 and 自动读取 are clicked where they stand.
xdotool windowactivate --sync "$main" key ctrl+a type "$sim_link"
xdotool mousemove $((mx + 9 + 77 + 37)) $((my + 23 + 12 + 12)) click 1
sleep 1
xdotool mousemove $((mx + 160 + 8)) $((my + 65 + 8 + 8)) click 1
xdotool key F12
diag=$(find_window "^通信诊断" 50) || { echo "The diagnostics window did not appear." >&2; exit 1; }
sleep 8
echo "silent 1" > "$work/control"
sleep 3
echo "answer 1" > "$work/control"
sleep 4
import -window "$diag" "$out"
echo "$out"
