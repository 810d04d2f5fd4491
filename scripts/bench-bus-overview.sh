#!/usr/bin/env bash
# Pace of "总线总览" as the operator runs it: the console's real window on a virtual X screen,
# eight simulated units on one pseudo-terminal at 9600 bit/s 8N1 answering byte by byte at that
# rate (--pace), the overview opened with F11 over the addresses 1-8. Each run polls all eight for
# a while, then silences unit 4 through the simulator's control pipe and polls on.
#
# From the simulator's trace (a line per request heard, one per answer sent):
#   pace_ratio: the median time between consecutive requests on the line with all eight answering,
#     against the physical need of one poll: request and answer on the line, two 3.5-character
#     gaps and the unit's turnaround as measured (request heard to answer sent, less the answer's
#     time on the line, plus the 3.5 characters the unit waits to know the request has ended);
#     target <= 1.15. The refresh of each unit is shown beside it: target max(500 ms, 8 polls).
#   silent_slowdown_ms: with unit 4 silent, how much longer a live unit's round is when it holds
#     unit 4's unanswered read than when it does not; target: at most one answer-start wait (the
#     request's time on the line plus 50 ms) and its gap. A silent unit among eight now fits the
#     round's share for absent units and is asked every round, so this comes out "nan" here;
#     scripts/bench-bus.sh compares the rounds before and after the silence instead.
#   bash scripts/bench-bus-overview.sh [runs] [seconds per phase]
# Prints each run, min/median/max, and ends with the line
#   bus-overview pace_ratio=N silent_slowdown_ms=N
# (medians over the runs). KQT_BENCH_BUILD=DIR measures the programs of an existing build tree.
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-5}"
seconds="${2:-10}"

build="${KQT_BENCH_BUILD:-}"
if [ -z "$build" ]; then
  bash scripts/setup.sh xvfb xdotool openbox
  bash scripts/build.sh build/release Release -DKQT_BUILD_TESTS=OFF
  build=build/release
fi

. scripts/xscreen.sh
. scripts/simulator.sh
start_session
start_screen "$work" 1600x1000 wm

one_run() {
  local run="$1" dir="$work/run$1"
  mkdir "$dir"
  start_simulator "$build" --address 1-8 --baud 9600 --pace --control "$dir/control"
  local sim=$sim_pid
  "$build/app/rtutest" > /dev/null 2>&1 &
  local console=$!
  local main
  main=$(find_window "^KQT5706 RTU" 100) || { echo "The console's window did not appear." >&2; return 1; }
  sleep 1
  # The port field has the focus when the console starts; 9600 and 8N1 are its defaults.
  xdotool windowactivate --sync "$main" key ctrl+a type "$sim_link"
  xdotool key F11
  local bus
  bus=$(find_window "^总线总览$" 50) || { echo "The 总线总览 window did not appear." >&2; return 1; }
  xdotool windowactivate --sync "$bus"
  sleep 0.3
  xdotool type "1-8"
  xdotool key Return
  sleep "$seconds"
  echo "silent 4" > "$dir/control"
  sleep "$seconds"
  kill "$console" 2>/dev/null || true
  wait "$console" 2>/dev/null || true
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  python3 - "$sim_trace" <<'PY'
import sys, statistics

baud, bits = 9600, 10
char_ms = bits * 1000.0 / baud
request_ms, answer_ms, gap_ms = 8 * char_ms, 53 * char_ms, 3.5 * char_ms

def stamp(text):
    h, m, s = text.split(":")
    return (int(h) * 3600 + int(m) * 60 + float(s)) * 1000.0

phase, heard, answered = 0, [], []  # heard: (phase, ms, address)
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    if line.startswith("ok silent"):
        phase = 1
        continue
    parts = line.split()
    if len(parts) < 3 or parts[1] not in ("<-", "->"):
        continue
    t, address = stamp(parts[0]), int(parts[2], 16)
    (heard if parts[1] == "<-" else answered).append((phase, t, address))

# Turnaround: from a request heard to its answer's last byte sent, less the answer's time on the
# line, plus the silence the unit waited out before it could hear the request had ended.
turn = []
for (p, t, a) in heard:
    later = [u for (q, u, b) in answered if b == a and u >= t]
    if p == 0 and later and later[0] - t < 200:
        turn.append(later[0] - t - answer_ms + gap_ms)
steady = [x for x in heard if x[0] == 0][16:]  # the first rounds settle the timers
spacing = [b[1] - a[1] for a, b in zip(steady, steady[1:])]
need = request_ms + answer_ms + 2 * gap_ms + statistics.median(turn)
refresh = []
for address in range(1, 9):
    times = [t for (p, t, a) in steady if a == address]
    refresh += [b - a for a, b in zip(times, times[1:])]
ratio = statistics.median(spacing) / need

silent = [x for x in heard if x[0] == 1][16:]
dead = [t for (p, t, a) in silent if a == 4]
with_dead, without = [], []
for address in (1, 2, 3, 5, 6, 7, 8):
    times = [t for (p, t, a) in silent if a == address]
    for a, b in zip(times, times[1:]):
        (with_dead if any(a < d < b for d in dead) else without).append(b - a)
slowdown = statistics.median(with_dead) - statistics.median(without) if with_dead and without else float("nan")
print(f"spacing_ms={statistics.median(spacing):.1f} need_ms={need:.1f} turnaround_ms={statistics.median(turn):.1f} "
      f"ratio={ratio:.3f} refresh_ms={statistics.median(refresh):.0f} target_refresh_ms={max(500, 8 * need):.0f} "
      f"silent_round_ms={statistics.median(with_dead) if with_dead else float('nan'):.0f} "
      f"live_round_ms={statistics.median(without) if without else float('nan'):.0f} slowdown_ms={slowdown:.0f} "
      f"dead_reads={len(dead)} live_rounds={len(without) // 7}")
PY
}

ratios=()
slowdowns=()
for run in $(seq "$runs"); do
  # In this shell, never in $(...): start_simulator's exit trap there would end the session with
  # the subshell and take the session's directory with it.
  one_run "$run" > "$work/run$run.line"
  line=$(tail -n1 "$work/run$run.line")
  echo "run $run: $line"
  ratios+=("$(echo "$line" | sed -n 's/.* ratio=\([0-9.]*\).*/\1/p')")
  slowdowns+=("$(echo "$line" | sed -n 's/.* slowdown_ms=\([-0-9.na]*\).*/\1/p')")
done

spread() {
  sort -g | awk -v d="$1" '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.*f/%.*f/%.*f\n", d, v[1], d, m, d, v[NR] }'
}
ratio_spread=$(printf '%s\n' "${ratios[@]}" | spread 3)
slowdown_spread=$(printf '%s\n' "${slowdowns[@]}" | spread 0)
echo "pace_ratio min/median/max: $ratio_spread (target <= 1.15)"
echo "silent_slowdown_ms min/median/max: $slowdown_spread (target <= one answer-start wait, 59 ms, and its gap)"
echo "bus-overview pace_ratio=$(echo "$ratio_spread" | cut -d/ -f2) silent_slowdown_ms=$(echo "$slowdown_spread" | cut -d/ -f2)"
