#!/usr/bin/env bash
# "查找设备" on a numbered bus, as the operator meets it: the console's real window on a virtual X
# screen, painting included (bench/kqt-scanprobe types the plan into the window's fields and
# presses "开始"), the simulated units on a pseudo-terminal answering at the line's pace.
#   bus32: 32 units at addresses 1-32, a scan of 1-247 at 9600 bit/s 8N1. The time runs from the
#     first probe to the end of the last as the simulator's trace stamps them (the last probe's
#     59 ms wait added, as scripts/bench/scantime.sh does). Target: 32 units found, within 18 s and the
#     32 answers' line time (32 x 53 bytes at 9600 8N1: 1.77 s).
#   echo: one unit at 247 behind a line that gives every request back (--echo): the same sweep,
#     each empty address costing what it costs without the echo (scripts/bench/scantime.sh).
#   bash scripts/bench/bench-scan.sh [runs] [build tree]
# runs (default 3) of each. Prints each run, min/median/max, and ends with the line
#   scan bus32_found=N bus32_s=N bus32_target_s=N echo_s=N
# (medians).
set -euo pipefail
cd "$(dirname "$0")/../.."

runs="${1:-3}"
build="${2:-build/release}"
bash scripts/setup.sh xvfb openbox x11-utils
for program in app/rtutest sim/kqt5706-sim bench/kqt-scanprobe; do
  [ -x "$build/$program" ] || { echo "$build/$program is missing (build with -DKQT_BUILD_BENCH=ON)" >&2; exit 1; }
done

. scripts/lib/xscreen.sh
start_session
start_screen "$work" 1600x1000 wm

. scripts/lib/figures.sh

# One scan of 1-247 at 9600 8N1 against a simulator started with the given options; prints
# "SECONDS UNITS PROBES" (the sweep's time from the trace, the units the window listed, the probes
# it sent).
one_scan() {
  local dir
  dir=$(mktemp -d "$work/scan.XXXX")
  "$build/sim/kqt5706-sim" --link "$dir/tty" --baud 9600 --pace "$@" > "$dir/trace" 2>&1 &
  local sim=$!
  pids+=("$sim")
  for _ in $(seq 50); do
    grep -q tty "$dir/trace" 2>/dev/null && break
    sleep 0.1
  done
  "$build/bench/kqt-scanprobe" "$dir/tty" 120 all 9600 8N1 1 247 > "$dir/probe" 2> "$dir/probe.err" || true
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  local result units probes seconds
  result=$(tail -n1 "$dir/probe")
  units=$(echo "$result" | sed -n 's/.* units=\([0-9]*\).*/\1/p')
  probes=$(echo "$result" | sed -n 's/.* probes=\([0-9]*\).*/\1/p')
  seconds=$(python3 - "$dir/trace" <<'PY'
import sys

def stamp(text):
    h, m, s = text.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)

# The read requests as the simulator received them: "HH:MM:SS.mmm <- 01 03 00 00 00 18 ...".
times = []
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    parts = line.split()
    if len(parts) > 7 and parts[1] == "<-" and parts[3:7] == ["03", "00", "00", "00"]:
        times.append(stamp(parts[0]))
print(f"{times[-1] - times[0] + 0.059:.2f}" if len(times) >= 247 else "none")
PY
)
  echo "$seconds ${units:-none} ${probes:-none}"
}

bus32=()
found32=()
echo "== 查找设备 1-247 at 9600 8N1, 32 units at 1-32 (--pace)"
for run in $(seq "$runs"); do
  read -r seconds units probes < <(one_scan --address 1-32)
  echo "run $run: $seconds s, $units units listed, $probes probes sent"
  [ "$seconds" = none ] || bus32+=("$seconds")
  found32+=("$units")
done
echo_runs=()
echo "== 查找设备 1-247 at 9600 8N1, one unit at 247, the line echoing every request (--echo --pace)"
for run in $(seq "$runs"); do
  read -r seconds units probes < <(one_scan --echo --address 247)
  echo "run $run: $seconds s, $units units listed, $probes probes sent"
  [ "$seconds" = none ] || echo_runs+=("$seconds")
done

target=$(python3 -c 'print(f"{18 + 32 * 53 * 10 / 9600:.2f}")')
bus32_spread=$(printf '%s\n' ${bus32[@]+"${bus32[@]}"} | spread 2)
echo_spread=$(printf '%s\n' ${echo_runs[@]+"${echo_runs[@]}"} | spread 2)
found=$(printf '%s\n' "${found32[@]}" | sort -n | head -n1)
echo "bus32 min/median/max: $bus32_spread s over ${#bus32[@]} runs (target: 32 found, <= $target s); fewest found: $found"
echo "echo min/median/max: $echo_spread s over ${#echo_runs[@]} runs"
echo "scan bus32_found=$found bus32_s=$(echo "$bus32_spread" | cut -d/ -f2) bus32_target_s=$target" \
  "echo_s=$(echo "$echo_spread" | cut -d/ -f2)"
