#!/usr/bin/env bash
# Takes docs/bus-overview.png from the real window on a virtual X screen: six simulated units on
# one pseudo-terminal, unit 2 with a broken loop on AI0, unit 3 over range on AI1, unit 5 silent.
#   bash scripts/screenshot-bus-overview.sh [output.png]
# KQT_BENCH_BUILD=DIR uses the programs of an existing build tree.
set -euo pipefail
cd "$(dirname "$0")/.."

out="${1:-docs/bus-overview.png}"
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
start_simulator "$build" --address 1-6 --pace --control "$work/control"
for command in "ai 2 0 3.2" "ai 3 1 20.7" "silent 5"; do echo "$command" > "$work/control"; done

"$build/app/rtutest" > /dev/null 2>&1 &
pids+=($!)
main=$(find_window "^KQT5706 RTU" 100) || { echo "The console's window did not appear." >&2; exit 1; }
sleep 1
xdotool windowactivate --sync "$main" key ctrl+a type "$sim_link"
xdotool key F11
bus=$(find_window "^总线总览$" 50) || { echo "The 总线总览 window did not appear." >&2; exit 1; }
xdotool windowactivate --sync "$bus"
sleep 0.3
xdotool type "1-6"
xdotool key Return
sleep 6
import -window "$bus" "$out"
echo "$out"
