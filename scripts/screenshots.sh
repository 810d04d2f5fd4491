#!/usr/bin/env bash
# Takes the tools' pictures in docs/ from the real windows on a virtual X screen, each with its own
# console and simulated units on a pseudo-terminal:
#   diagnostics   docs/diagnostics-line.png: the console auto-reads unit 1, which goes silent for
#                 three seconds and answers again; the diagnostics window shows its line statistics
#   bus-overview  docs/bus-overview.png: six units on one line, unit 2 with a broken loop on AI0,
#                 unit 3 over range on AI1, unit 5 silent
#   bash scripts/screenshots.sh [diagnostics|bus-overview ...]   (both unless named)
# KQT_BENCH_BUILD=DIR uses the programs of an existing build tree; KQT_SHOT_DIR=DIR writes the
# pictures there instead of docs/.
set -euo pipefail
cd "$(dirname "$0")/.."

shots=("$@")
[ "${#shots[@]}" -gt 0 ] || shots=(diagnostics bus-overview)
out="${KQT_SHOT_DIR:-docs}"
bash scripts/setup.sh xvfb xdotool openbox imagemagick
build="${KQT_BENCH_BUILD:-}"
if [ -z "$build" ]; then
  bash scripts/build.sh build/release Release -DKQT_BUILD_TESTS=OFF
  build=build/release
fi

. scripts/xscreen.sh
. scripts/simulator.sh
start_session
start_screen "$work" 1600x1000 wm

# Starts a console, sets $main to its window's id and types the simulator's link into the port
# name edit (which has the focus at start).
console_on_link() {
  "$build/app/rtutest" > /dev/null 2>&1 &
  pids+=($!)
  main=$(find_window "^KQT5706 RTU" 100) || { echo "The console's window did not appear." >&2; return 1; }
  sleep 1
  xdotool windowactivate --sync "$main" key ctrl+a type "$sim_link"
}

diagnostics() {
  start_simulator "$build" --pace --control "$work/diagnostics.control"
  echo "ai 1 0 4.0" > "$work/diagnostics.control"
  echo "ai 1 1 12.5" > "$work/diagnostics.control"
  local mx my diag
  console_on_link
  read -r mx my < <(window_origin "$main")
  # 打开串口 and 自动读取 are clicked where they stand.
  xdotool mousemove $((mx + 9 + 77 + 37)) $((my + 23 + 12 + 12)) click 1
  sleep 1
  xdotool mousemove $((mx + 160 + 8)) $((my + 65 + 8 + 8)) click 1
  xdotool key F12
  diag=$(find_window "^通信诊断" 50) || { echo "The diagnostics window did not appear." >&2; return 1; }
  sleep 8
  echo "silent 1" > "$work/diagnostics.control"
  sleep 3
  echo "answer 1" > "$work/diagnostics.control"
  sleep 4
  import -window "$diag" "$out/diagnostics-line.png"
  echo "$out/diagnostics-line.png"
}

bus_overview() {
  start_simulator "$build" --address 1-6 --pace --control "$work/bus.control"
  local command bus
  for command in "ai 2 0 3.2" "ai 3 1 20.7" "silent 5"; do echo "$command" > "$work/bus.control"; done
  console_on_link
  xdotool key F11
  bus=$(find_window "^总线总览$" 50) || { echo "The 总线总览 window did not appear." >&2; return 1; }
  xdotool windowactivate --sync "$bus"
  sleep 0.3
  xdotool type "1-6"
  xdotool key Return
  sleep 6
  import -window "$bus" "$out/bus-overview.png"
  echo "$out/bus-overview.png"
}

for shot in "${shots[@]}"; do
  case "$shot" in
    diagnostics) diagnostics ;;
    bus-overview) bus_overview ;;
    *) echo "unknown picture: $shot (diagnostics, bus-overview)" >&2; exit 2 ;;
  esac
  # Each picture from a console of its own.
  for pid in "${pids[@]:2}"; do kill "$pid" 2>/dev/null || true; done
done
