#!/usr/bin/env bash
# Takes every picture in docs/ from the console's real windows, each from a console of its own with
# simulated units on a pseudo-terminal, on a virtual X screen (1600x1000, with a window manager):
#   window-instruments    the main window's 仪表面板 and 按钮面板, rendered by rtutest-screenshot
#   window-buttons          at the design size over a fake link, one sample answer decoded
#   port-list             the main window, "tty" typed into the port name: the port list (kqt-pictures)
#   open-failure          the main window after ttyUSB0 failed to open, the mouse on the status:
#                           the reason's tool tip (kqt-pictures)
#   find-device           查找设备 beside the console: 9600 and 19200, 8N1, addresses 1-20; the unit
#                           answers at 17, 19200 bit/s (kqt-pictures)
#   diagnostics-line      通信诊断, 线路统计: 自动读取 of unit 1, which goes silent for three seconds
#                           and answers again (kqt-pictures)
#   diagnostics-channels  通信诊断, 通道状态: a current in each band, one input not a number
#   diagnostics-trend     通信诊断, 趋势 over 1 分钟: 30 s of the simulator's sweeping currents
#   bus-overview          总线总览 of the console program itself, driven by keys: six units on one
#                           line, unit 2 with a broken loop on AI0, unit 3 over range on AI1,
#                           unit 5 silent
#   loopcheck-window      回路测试 and the first page of its report: scripts/loopcheck.sh --docs
#   loopcheck-report
# docs/windows-wine-instruments.png is not made here: scripts/dev/windows.sh takes it under Wine as
# dist/windows-wine-instruments.png, copied by hand when it should change.
# Each picture's window layout, hashed on the same screen (kqt-pictures state), goes into
# docs/pictures.txt; the test program test_pictures builds the windows again and fails when one no
# longer matches its picture's line: then run this script.
#   bash scripts/dev/screenshots.sh [PICTURE ...]   (all unless named: 2 min 45 s after the build)
# KQT_BENCH_BUILD=DIR uses the programs of an existing build tree (with tests); KQT_SHOT_DIR=DIR
# writes the pictures there instead of docs/ (docs/pictures.txt is then left alone).
set -euo pipefail
cd "$(dirname "$0")/../.."
repo="$PWD"

all=(window-instruments window-buttons port-list open-failure find-device diagnostics-line
  diagnostics-channels diagnostics-trend bus-overview loopcheck-window loopcheck-report)
shots=("$@")
[ "${#shots[@]}" -gt 0 ] || shots=("${all[@]}")
for shot in "${shots[@]}"; do
  case " ${all[*]} " in
    *" $shot "*) ;;
    *) echo "unknown picture: $shot (${all[*]})" >&2; exit 2 ;;
  esac
done
out="${KQT_SHOT_DIR:-docs}"
mkdir -p "$out"
out=$(cd "$out" && pwd)
bash scripts/setup.sh xvfb xdotool openbox imagemagick poppler-utils > /dev/null
build="${KQT_BENCH_BUILD:-}"
if [ -z "$build" ]; then
  build=build/pictures
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKQT_BUILD_TESTS=ON > /dev/null
  cmake --build "$build" -j "${KQT_JOBS:-5}" \
    --target rtutest kqt5706-sim rtutest-screenshot kqt-pictures kqt-loopcheck-demo > /dev/null
fi
build=$(cd "$build" && pwd)
pictures="$build/tests/ui/kqt-pictures"

. scripts/lib/xscreen.sh
. scripts/lib/simulator.sh
start_session
start_screen "$work" 1600x1000 wm
console_pids=${#pids[@]}

# Ends the consoles and simulators a picture started, so that the next has the screen to itself.
clear_screen() {
  local pid
  for pid in "${pids[@]:$console_pids}"; do kill "$pid" 2>/dev/null || true; done
  pids=("${pids[@]:0:$console_pids}")
  stop_simulators
}

window_pictures() {
  # The first tab the window shows is 仪表面板, the second 按钮面板.
  QT_QPA_PLATFORM=offscreen "$build/tests/ui/rtutest-screenshot" --values \
    "$out/window-instruments.png" "$out/window-buttons.png"
  echo "$out/window-instruments.png"
  echo "$out/window-buttons.png"
}

bus_overview() {
  start_simulator "$build" --address 1-6 --pace --control "$work/bus.control"
  local command main bus
  for command in "ai 2 0 3.2" "ai 3 1 20.7" "silent 5"; do echo "$command" > "$work/bus.control"; done
  "$build/app/rtutest" > /dev/null 2>&1 &
  pids+=($!)
  main=$(find_window "^KQT5706 RTU" 100) || { echo "The console's window did not appear." >&2; return 1; }
  sleep 1
  # The port name edit has the focus at start.
  xdotool windowactivate --sync "$main" key ctrl+a type "$sim_link"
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

loop_check() {
  (cd "$work" && KQT_SHOT_DIR="$out" bash "$repo/scripts/loopcheck.sh" "$build" --docs > /dev/null)
  echo "$out/loopcheck-window.png"
  echo "$out/loopcheck-report.png"
}

taken=()
for shot in "${shots[@]}"; do
  case " ${taken[*]} " in *" $shot "*) continue ;; esac
  case "$shot" in
    window-instruments | window-buttons)
      window_pictures
      taken+=(window-instruments window-buttons)
      ;;
    port-list | open-failure) "$pictures" "$shot" "$out/$shot.png" ;;
    find-device)
      start_simulator "$build" --address 17 --baud 19200
      "$pictures" find-device "$sim_link" "$out/find-device.png"
      ;;
    diagnostics-line)
      start_simulator "$build" --pace --control "$work/diagnostics.control"
      "$pictures" diagnostics-line "$sim_link" "$work/diagnostics.control" "$out/diagnostics-line.png"
      ;;
    diagnostics-channels)
      start_simulator "$build" --pace --ai 4.02,12.5,3.7,21.4,19.2,8.0,nan,20.7
      "$pictures" diagnostics-channels "$sim_link" "$out/diagnostics-channels.png"
      ;;
    diagnostics-trend)
      start_simulator "$build" --pace
      "$pictures" diagnostics-trend "$sim_link" "$out/diagnostics-trend.png"
      ;;
    bus-overview) bus_overview ;;
    loopcheck-window | loopcheck-report)
      loop_check
      taken+=(loopcheck-window loopcheck-report)
      ;;
  esac
  taken+=("$shot")
  clear_screen
done

# The hashes of the windows just shot replace their lines; the others keep theirs until their
# pictures are taken again. A picture of no console window (the report's page, the Wine shot)
# has "-". The line "fonts" tells how this machine's fonts measure: the test compares the hashes
# only where its fonts measure the same.
if [ -z "${KQT_SHOT_DIR:-}" ]; then
  "$pictures" state > "$work/state"
  echo "loopcheck-report -" >> "$work/state"
  echo "windows-wine-instruments -" >> "$work/state"
  list="$repo/docs/pictures.txt"
  touch "$list"
  {
    echo "# Made by scripts/dev/screenshots.sh: each picture in docs/ and the hash of its window's layout when"
    echo "# it was taken; the test program test_pictures compares it with the windows as they are built."
    awk -v taken=" ${taken[*]} " '
      FNR == NR { now[$1] = $2; next }
      /^#/ || NF < 2 { next }
      { old[$1] = $2 }
      END {
        for (name in now) {
          fresh = now[name] == "-" || name == "fonts" || index(taken, " " name " ")
          print name, (fresh ? now[name] : name in old ? old[name] : "not-taken")
        }
      }' "$work/state" "$list" | LC_ALL=C sort
  } > "$work/pictures.txt"
  mv "$work/pictures.txt" "$list"
  echo "$list"
fi
