#!/usr/bin/env bash
# Times "查找设备" as the operator runs it: the console's real window on a virtual screen, the
# simulated unit on a pseudo-terminal at 19200 bit/s, and a scan of addresses 1-247 at 9600 bit/s
# 8N1, where no probe is answered and each waits the request and the 50 ms answer-start wait
# (address 1 twice: once at once after the mode frame, once after its wait). Runs it several times and prints
# min/median/max of the time from the first probe to the last as the simulator received them,
# plus the last probe's wait.
#   bash scripts/bench/scantime.sh [runs] [build tree]
set -euo pipefail
cd "$(dirname "$0")/../.."

runs="${1:-3}"
build="${2:-build/release}"
bash scripts/setup.sh xvfb xdotool openbox x11-utils
[ -x "$build/app/rtutest" ] || bash scripts/dev/build.sh "$build" Release -DKQT_BUILD_TESTS=OFF

. scripts/lib/xscreen.sh
start_session
start_screen "$work" 1280x900 wm
. scripts/lib/simulator.sh
start_simulator "$build" --baud 19200
"$build/app/rtutest" > /dev/null 2>&1 &
pids+=($!)

main=$(find_window "^KQT5706 RTU" 100) || { echo "The console's window did not appear." >&2; exit 1; }
sleep 1
# "查找设备" sits in the tab strip's right corner, just left of "诊断" at its end.
read -r mx my < <(window_origin "$main")
xdotool mousemove $((mx + 626 - 74)) $((my + 80)) click 1
scan=$(find_window "^查找设备$" 50) || { echo "The 查找设备 window did not appear." >&2; exit 1; }
xdotool windowmove --sync "$scan" 660 40
sleep 0.5
read -r sx sy < <(window_origin "$scan")

results=()
for run in $(seq "$runs"); do
  xdotool windowactivate --sync "$scan"
  sleep 0.3
  before=$(wc -l < "$sim_trace")
  # The port field is the first row; the others follow it in tab order: rates, formats, first and
  # last address, 找到即停, 开始.
  xdotool mousemove $((sx + 200)) $((sy + 21)) click 1
  xdotool key ctrl+a type "$sim_link"
  xdotool key Tab ctrl+a type 9600
  xdotool key Tab ctrl+a type 8N1
  xdotool key Tab ctrl+a type 1
  xdotool key Tab ctrl+a type 247
  xdotool key Tab Tab space
  for _ in $(seq 1200); do
    [ "$(tail -n +$((before + 1)) "$sim_trace" | grep '<~' | grep -c ' 03 00 00 00 18 ')" -ge 247 ] && break
    sleep 0.1
  done
  sleep 1
  seconds=$(tail -n +$((before + 1)) "$sim_trace" | grep '<~' | grep ' 03 00 00 00 18 ' | python3 -c '
import sys
times = []
for line in sys.stdin:
    h, m, s = line.split(" ")[0].split(":")
    times.append(int(h) * 3600 + int(m) * 60 + float(s))
print(f"{times[-1] - times[0] + 0.059:.2f}" if len(times) >= 247 else "incomplete")')
  echo "run $run: $seconds s"
  results+=("$seconds")
done
printf '%s\n' "${results[@]}" | sort -n | python3 -c '
import sys
v = sorted(float(x) for x in sys.stdin if x.strip() and x.strip() != "incomplete")
if v:
    print(f"addresses 1-247 at 9600 bit/s 8N1, no answer: min {v[0]:.2f} s, median {v[len(v) // 2]:.2f} s, max {v[-1]:.2f} s ({len(v)} runs)")'
