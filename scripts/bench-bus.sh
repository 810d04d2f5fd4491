#!/usr/bin/env bash
# The bus figures, each as the operator meets it: the console's real window on a virtual X screen,
# painting included, simulated units on pseudo-terminals.
#   pace_ratio, silent_slowdown_ms: "总线总览" (scripts/bench-bus-overview.sh, its medians).
#   scan_247_s: "查找设备" over addresses 1-247 at 9600 bit/s 8N1 with nobody answering
#     (scripts/scantime.sh: one rate and one format, so the sweep is the 247 probes and nothing
#     else); target <= 18 s.
#   scan_factory_s: the window's own plan (its default rates, formats and addresses, the factory
#     address first at each of them) with "找到即停", against one unit at address 1 that answers
#     only at its own rate; from the first bytes of the scan on the line to the unit's answer, both
#     as the simulator's trace stamps them. A pseudo-terminal is always 8 data bits without parity,
#     so the simulator tells rates apart, not formats: the unit is put at 9600, 19200, 115200 and
#     1200 bit/s in turn (1200 is the plan's last rate). Median over all, and the worst; target <= 5 s.
#   babble_growth_mb, babble_stall_ms: a device babbling as fast as a pseudo-terminal takes it
#     (scripts/babbler.py) while "查找设备" scans with the window's plan for 60 s: the growth of the
#     console's resident memory (VmRSS each second, last minus first after the scan started; target
#     <= 10 MB) and the longest stall of its event loop (a 10 ms timer in the process, see
#     bench/scanprobe.cpp; target <= 250 ms).
#   bash scripts/bench-bus.sh [runs] [babble runs]
# runs (default 3) for the overview and the scans, babble runs (default 2) of 60 s each. Prints
# each run, min/median/max of each figure, and ends with the line
#   bus pace_ratio=N silent_slowdown_ms=N scan_247_s=N scan_factory_s=N babble_growth_mb=N babble_stall_ms=N
# (medians). KQT_BENCH_BUILD=DIR measures the programs of an existing build tree (built with
# -DKQT_BUILD_BENCH=ON).
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-3}"
babble_runs="${2:-2}"
babble_seconds=60
factory_rates=(9600 19200 115200 1200)

bash scripts/setup.sh xvfb xdotool openbox x11-utils
build="${KQT_BENCH_BUILD:-}"
if [ -z "$build" ]; then
  bash scripts/build.sh build/release Release -DKQT_BUILD_TESTS=OFF -DKQT_BUILD_BENCH=ON
  build=build/release
fi
for program in app/rtutest sim/kqt5706-sim bench/kqt-scanprobe; do
  [ -x "$build/$program" ] || { echo "$build/$program is missing (build with -DKQT_BUILD_BENCH=ON)" >&2; exit 1; }
done
export KQT_BENCH_BUILD="$build"

# min/median/max of the numbers on standard input, with the given decimals.
spread() {
  sort -g | awk -v d="$1" '{ v[NR] = $1 } END {
    if (NR == 0) { print "none/none/none"; exit }
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.*f/%.*f/%.*f\n", d, v[1], d, m, d, v[NR] }'
}
median() { cut -d/ -f2; }

echo "== 总线总览 (scripts/bench-bus-overview.sh $runs)"
overview=$(bash scripts/bench-bus-overview.sh "$runs")
echo "$overview"
overview=$(echo "$overview" | tail -n1)
pace_ratio=$(echo "$overview" | sed -n 's/.*pace_ratio=\([^ ]*\).*/\1/p')
silent_slowdown=$(echo "$overview" | sed -n 's/.*silent_slowdown_ms=\([^ ]*\).*/\1/p')

echo "== 查找设备 1-247 at 9600 8N1 (scripts/scantime.sh $runs)"
# scantime.sh finds "查找设备" by where it sits in the window; on a loaded machine its click can
# come before the window is laid out, so a run that never opened the scan is tried again.
scan_line=
for attempt in 1 2 3; do
  if scan_line=$(bash scripts/scantime.sh "$runs" "$build" 2>&1); then break; fi
  echo "$scan_line (attempt $attempt)"
done
echo "$scan_line"
scan_line=$(echo "$scan_line" | tail -n1)
scan_247=$(echo "$scan_line" | sed -n 's/.*median \([0-9.]*\) s.*/\1/p')
[ -n "$scan_247" ] || scan_247=none

. scripts/xscreen.sh
start_session
start_screen "$work" 1600x1000 wm

# Waits up to the given tenths of a second for a line matching the pattern in a file.
wait_for() {
  for _ in $(seq "$3"); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

echo "== 查找设备, the window's plan with 找到即停, one unit at address 1"
factory=()
for run in $(seq "$runs"); do
  for rate in "${factory_rates[@]}"; do
    dir="$work/factory-$run-$rate"
    mkdir "$dir"
    "$build/sim/kqt5706-sim" --link "$dir/tty" --baud "$rate" --pace > "$dir/trace" 2>&1 &
    sim=$!
    pids+=("$sim")
    wait_for "$dir/trace" "tty" 50 || { echo "the simulator did not start" >&2; exit 1; }
    "$build/bench/kqt-scanprobe" "$dir/tty" 60 stop > "$dir/probe" 2> "$dir/probe.err" || true
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    seconds=$(python3 - "$dir/trace" <<'PY'
import sys

def stamp(text):
    h, m, s = text.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)

first = answer = None
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    parts = line.split()
    if len(parts) < 2 or parts[1] not in ("<-", "<~", "->"):
        continue
    if first is None and parts[1] != "->":
        first = stamp(parts[0])
    if parts[1] == "->" and answer is None:
        answer = stamp(parts[0])
print(f"{answer - first:.2f}" if first is not None and answer is not None else "none")
PY
)
    echo "run $run, unit at $rate bit/s: ${seconds} s to its answer ($(cat "$dir/probe" | tail -n1))"
    [ "$seconds" = none ] || factory+=("$seconds")
  done
done
factory_spread=$(printf '%s\n' "${factory[@]}" | spread 2)
echo "scan_factory_s min/median/max: $factory_spread over ${#factory[@]} scans (target <= 5 s)"

echo "== 查找设备 for ${babble_seconds} s, the window's plan, a babbling device on the port"
growths=()
stalls=()
for run in $(seq "$babble_runs"); do
  dir="$work/babble-$run"
  mkdir "$dir"
  python3 scripts/babbler.py "$dir/tty" $((babble_seconds + 30)) > "$dir/babbler" 2> "$dir/babbler.err" &
  babbler=$!
  pids+=("$babbler")
  wait_for "$dir/babbler" "tty" 50 || { echo "the babbler did not start" >&2; exit 1; }
  "$build/bench/kqt-scanprobe" "$dir/tty" "$babble_seconds" > "$dir/probe" 2> "$dir/probe.err" &
  probe=$!
  wait_for "$dir/probe" "^scanning" 100 || { echo "the scan did not start" >&2; exit 1; }
  : > "$dir/rss"
  while kill -0 "$probe" 2>/dev/null; do
    awk '/^VmRSS:/ { print $2 }' "/proc/$probe/status" >> "$dir/rss" 2>/dev/null || true
    sleep 1
  done
  wait "$probe" || true
  kill "$babbler" 2>/dev/null || true
  wait "$babbler" 2>/dev/null || true
  growth=$(awk 'NF { v[++n] = $1 } END { if (n > 1) printf "%.1f\n", (v[n] - v[1]) / 1024; else print "none" }' "$dir/rss")
  result=$(tail -n1 "$dir/probe")
  stall=$(echo "$result" | sed -n 's/.*longest_gap_ms=\([0-9]*\).*/\1/p')
  echo "run $run: rss $(head -n1 "$dir/rss") kB -> $(tail -n1 "$dir/rss") kB over $(wc -l < "$dir/rss") samples," \
    "growth ${growth} MB; ${result}"
  [ "$growth" = none ] || growths+=("$growth")
  [ -n "$stall" ] && stalls+=("$stall")
done
growth_spread=$(printf '%s\n' "${growths[@]}" | spread 1)
stall_spread=$(printf '%s\n' "${stalls[@]}" | spread 0)
echo "babble_growth_mb min/median/max: $growth_spread (target <= 10 MB)"
echo "babble_stall_ms min/median/max: $stall_spread (target <= 250 ms)"

echo "bus pace_ratio=$pace_ratio silent_slowdown_ms=$silent_slowdown scan_247_s=$scan_247" \
  "scan_factory_s=$(echo "$factory_spread" | median) babble_growth_mb=$(echo "$growth_spread" | median)" \
  "babble_stall_ms=$(echo "$stall_spread" | median)"
