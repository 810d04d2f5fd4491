#!/usr/bin/env bash
# The bus figures, each as the operator meets it: the console's real window on a virtual X screen,
# painting included, simulated units on pseudo-terminals answering byte by byte at their rate
# (--pace). "总线总览" and "查找设备" are driven in their windows by bench/busprobe.cpp, which
# also measures the event loop's longest stall (a 10 ms timer) and the console's processor time.
#
# "总线总览" (each from the simulator's trace, a line per request heard and per answer sent):
#   pace_ratio, pace32, pace100_9600: the median time between consecutive requests with 8, 32 and
#     100 units at 1-N all answering at 9600 bit/s 8N1, against the line's physical need of one
#     poll: the answer's time on the line, the silence after the request that lets the unit know
#     it has ended and the unit's turnaround, both as the simulator applies them (3.5 characters,
#     the first never less than 5 ms), and the 3.5 characters after the answer before the next
#     request. A pseudo-terminal carries the request at once, so its own time on the line is not
#     part of the need there, and the ratio cannot fall below 1. Target <= 1.15 each.
#   cpu100_pct: the console's processor time over its wall time while polling 100 units at 115200
#     bit/s; target <= 25 % of a core.
#   stall247_ms: the event loop's longest stall while polling 247 present units at 115200 bit/s;
#     target <= 250 ms.
#   live_refresh_247_ms: 5 units at 1, 50, 100, 150 and 247 polled over 1-247 at 9600 bit/s: the
#     longest time between two requests to a live unit from its first answer on; target <= 1.5 s.
#   slow_neighbour_errors: 8 units at 1-8, unit 3 starting its answers 200 ms late (--delay 3:200),
#     the overview at its default answer wait for SLOW seconds: reads without answer, CRC errors and
#     exceptions counted against the other 7; target 0.
#   silent_slowdown_ms: the 8 units again, unit 4 silenced after a while through the control pipe:
#     how much longer a live unit's round is then than with all eight answering; target: at most
#     one answer-start wait (the request's time on the line and 50 ms) and its gap.
# "查找设备":
#   scan_247_s: addresses 1-247 at 9600 bit/s 8N1 with nobody answering (scripts/bench/scantime.sh);
#     target <= 18 s.
#   scan32_found: the units a scan of 1-247 at 9600 bit/s 8N1 lists with 32 units at 1-32; target 32.
#   scan_factory_s, babble_growth_mb, babble_stall_ms: the window's own plan with "找到即停" against
#     one unit at address 1 at 9600, 19200, 115200 and 1200 bit/s in turn (target <= 5 s), and a
#     device babbling as fast as a pseudo-terminal takes it while the window's plan scans for 60 s:
#     the growth of the resident memory (target <= 10 MB) and the longest stall (target <= 250 ms).
#
#   bash scripts/bench/bench-bus.sh [runs] [babble runs] [slow seconds]
# runs (default 3), babble runs (default 2), slow seconds (default 300, the five minutes of the
# target). Prints each run, min/median/max of each figure, and ends with the line
#   bus pace_ratio=N pace32=N pace100_9600=N cpu100_pct=N stall247_ms=N live_refresh_247_ms=N
#   slow_neighbour_errors=N silent_slowdown_ms=N scan_247_s=N scan32_found=N scan_factory_s=N
#   babble_growth_mb=N babble_stall_ms=N
# (medians, one line). KQT_BENCH_BUILD=DIR measures the programs of an existing build tree (built
# with -DKQT_BUILD_BENCH=ON).
set -euo pipefail
cd "$(dirname "$0")/../.."

runs="${1:-3}"
babble_runs="${2:-2}"
slow_seconds="${3:-300}"
babble_seconds=60
phase_seconds=10
factory_rates=(9600 19200 115200 1200)

bash scripts/setup.sh xvfb xdotool openbox x11-utils
build="${KQT_BENCH_BUILD:-}"
if [ -z "$build" ]; then
  bash scripts/dev/build.sh build/release Release -DKQT_BUILD_TESTS=OFF -DKQT_BUILD_BENCH=ON
  build=build/release
fi
for program in app/rtutest sim/kqt5706-sim bench/kqt-scanprobe bench/kqt-busprobe; do
  [ -x "$build/$program" ] || { echo "$build/$program is missing (build with -DKQT_BUILD_BENCH=ON)" >&2; exit 1; }
done
export KQT_BENCH_BUILD="$build"

. scripts/lib/figures.sh

echo "== 查找设备 1-247 at 9600 8N1 (scripts/bench/scantime.sh $runs)"
# scantime.sh finds "查找设备" by where it sits in the window; on a loaded machine its click can
# come before the window is laid out, so a run that never opened the scan is tried again.
scan_line=
for attempt in 1 2 3; do
  if scan_line=$(bash scripts/bench/scantime.sh "$runs" "$build" 2>&1); then break; fi
  echo "$scan_line (attempt $attempt)"
done
echo "$scan_line"
scan_247=$(echo "$scan_line" | tail -n1 | sed -n 's/.*median \([0-9.]*\) s.*/\1/p')
[ -n "$scan_247" ] || scan_247=none

. scripts/lib/xscreen.sh
. scripts/lib/simulator.sh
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

# One overview in the real window: bus_run DIR RATE ADDRESSES SECONDS WAIT_MS SIMULATOR-ARGUMENT...
# leaves the probe's report in DIR/probe and the simulator's trace in DIR/trace. Runs in this
# shell, never in $(...): the simulator's exit trap belongs to the script.
bus_run() {
  local dir="$1" rate="$2" addresses="$3" seconds="$4" wait_ms="$5"
  shift 5
  mkdir -p "$dir"
  start_simulator "$build" --baud "$rate" --pace --control "$dir/control" "$@"
  local sim=$sim_pid trace=$sim_trace
  "$build/bench/kqt-busprobe" bus "$sim_link" "$rate" "$addresses" "$seconds" "$wait_ms" > "$dir/probe" 2> "$dir/probe.err" &
  local probe=$!
  if [ -n "${bus_run_during:-}" ]; then
    wait_for "$dir/probe" "^polling" 100 || true
    "$bus_run_during" "$dir"
  fi
  wait "$probe" || true
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  cp "$trace" "$dir/trace"
}

# What the simulator's trace says: analyse KIND TRACE RATE [ARGUMENT]
#   pace: "spacing_ms need_ms ratio", all answering (the first rounds settle the timers)
#   phases: "all_round_ms silent_round_ms": unit 1's median round before and after "ok silent 4"
#   refresh ADDRESS,...: the longest time between requests to each listed unit from its first answer on
analyse() {
  python3 - "$@" <<'PY'
import statistics, sys

kind, path, baud = sys.argv[1], sys.argv[2], int(sys.argv[3])
char_ms = 10 * 1000.0 / baud
answer_ms, gap_ms = 53 * char_ms, 3.5 * char_ms
framer_ms = max(gap_ms, 5.0)  # the simulator judges a frame after 3.5 characters, at least 5 ms

def stamp(text):
    h, m, s = text.split(":")
    return (int(h) * 3600 + int(m) * 60 + float(s)) * 1000.0

phase, heard, answered = 0, [], []
for line in open(path, encoding="utf-8", errors="replace"):
    if line.startswith("ok silent"):
        phase = 1
        continue
    parts = line.split()
    if len(parts) < 3 or parts[1] not in ("<-", "->"):
        continue
    try:
        t, address = stamp(parts[0]), int(parts[2], 16)
    except ValueError:
        continue
    (heard if parts[1] == "<-" else answered).append((phase, t, address))

if kind == "pace":
    units = len({a for (_, _, a) in heard})
    steady = heard[2 * units:]
    spacing = statistics.median(b[1] - a[1] for a, b in zip(steady, steady[1:]))
    need = framer_ms + gap_ms + answer_ms + gap_ms
    print(f"spacing_ms={spacing:.1f} need_ms={need:.1f} ratio={spacing / need:.3f} requests={len(heard)}")
elif kind == "phases":
    def rounds(p):
        times = [t for (q, t, a) in heard if q == p and a == 1][2:]
        return statistics.median(b - a for a, b in zip(times, times[1:])) if len(times) > 2 else float("nan")
    print(f"all_round_ms={rounds(0):.0f} silent_round_ms={rounds(1):.0f} slowdown_ms={rounds(1) - rounds(0):.0f}")
elif kind == "refresh":
    worst = {}
    for unit in (int(x) for x in sys.argv[4].split(",")):
        first = next((t for (_, t, a) in answered if a == unit), None)
        times = [t for (_, t, a) in heard if a == unit and first is not None and t >= first - 1000]
        times = [t for t in times if t <= max(t for (_, t, _) in heard)]
        worst[unit] = max((b - a for a, b in zip(times, times[1:])), default=float("nan"))
    print(f"longest_refresh_ms={max(worst.values()):.0f} " + " ".join(f"unit{u}={w:.0f}" for u, w in worst.items()))
PY
}

silence_four() {
  sleep "$phase_seconds"
  echo "silent 4" > "$1/control"
}

echo "== 总线总览"
declare -A figures
for run in $(seq "$runs"); do
  base="$work/bus-$run"

  bus_run_during=silence_four bus_run "$base/8" 9600 1-8 $((2 * phase_seconds)) 50 --address 1-8
  bus_run_during=
  line=$(analyse pace "$base/8/trace" 9600)
  phases=$(analyse phases "$base/8/trace" 9600)
  echo "run $run, 8 units at 9600: $line $phases"
  figures[pace_ratio]+="$(echo "$line" | field ratio) "
  figures[silent_slowdown_ms]+="$(echo "$phases" | field slowdown_ms) "

  bus_run "$base/32" 9600 1-32 15 50 --address 1-32
  line=$(analyse pace "$base/32/trace" 9600)
  echo "run $run, 32 units at 9600: $line"
  figures[pace32]+="$(echo "$line" | field ratio) "

  bus_run "$base/100" 9600 1-100 25 50 --address 1-100
  line=$(analyse pace "$base/100/trace" 9600)
  echo "run $run, 100 units at 9600: $line; $(grep "^longest_gap" "$base/100/probe")"
  figures[pace100_9600]+="$(echo "$line" | field ratio) "

  bus_run "$base/100fast" 115200 1-100 20 50 --address 1-100
  probe=$(grep "^longest_gap" "$base/100fast/probe")
  echo "run $run, 100 units at 115200: $(analyse pace "$base/100fast/trace" 115200); $probe"
  figures[cpu100_pct]+="$(echo "$probe" | field cpu_pct) "

  bus_run "$base/247" 115200 1-247 30 50 --address 1-247
  probe=$(grep "^longest_gap" "$base/247/probe")
  echo "run $run, 247 units at 115200: $probe"
  figures[stall247_ms]+="$(echo "$probe" | field longest_gap_ms) "

  bus_run "$base/sparse" 9600 1-247 60 50 --address 1,50,100,150,247
  line=$(analyse refresh "$base/sparse/trace" 9600 1,50,100,150,247)
  echo "run $run, 5 live among 1-247 at 9600: $line; $(grep "^longest_gap" "$base/sparse/probe")"
  figures[live_refresh_247_ms]+="$(echo "$line" | field longest_refresh_ms) "

  bus_run "$base/slow" 9600 1-8 "$slow_seconds" 50 --address 1-8 --delay 3:200
  errors=$(awk '$1 == "unit" && $2 != "3" { for (i = 3; i <= NF; ++i) { split($i, kv, "=");
    if (kv[1] == "no_answers" || kv[1] == "crc" || kv[1] == "exceptions") n += kv[2] } } END { print n + 0 }' \
    "$base/slow/probe")
  echo "run $run, unit 3 of 8 200 ms late for ${slow_seconds} s: errors against the other 7: $errors;" \
    "$(grep '^unit 3 ' "$base/slow/probe")"
  figures[slow_neighbour_errors]+="$errors "
done

echo "== 查找设备 1-247 at 9600 8N1, 32 units at 1-32"
found=()
for run in $(seq "$runs"); do
  dir="$work/scan32-$run"
  mkdir "$dir"
  start_simulator "$build" --address 1-32 --baud 9600 --pace --quiet
  "$build/bench/kqt-busprobe" scan "$sim_link" 9600 1 247 120 > "$dir/probe" 2> "$dir/probe.err" || true
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  result=$(tail -n1 "$dir/probe")
  echo "run $run: $result"
  found+=("$(echo "$result" | field found)")
done
figures[scan32_found]="${found[*]}"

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
    echo "run $run, unit at $rate bit/s: ${seconds} s to its answer ($(tail -n1 "$dir/probe"))"
    [ "$seconds" = none ] || factory+=("$seconds")
  done
done
figures[scan_factory_s]="${factory[*]}"

echo "== 查找设备 for ${babble_seconds} s, the window's plan, a babbling device on the port"
growths=()
stalls=()
for run in $(seq "$babble_runs"); do
  dir="$work/babble-$run"
  mkdir "$dir"
  python3 scripts/bench/babbler.py "$dir/tty" $((babble_seconds + 30)) > "$dir/babbler" 2> "$dir/babbler.err" &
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
  stall=$(echo "$result" | field longest_gap_ms)
  echo "run $run: rss $(head -n1 "$dir/rss") kB -> $(tail -n1 "$dir/rss") kB over $(wc -l < "$dir/rss") samples," \
    "growth ${growth} MB; ${result}"
  [ "$growth" = none ] || growths+=("$growth")
  [ -n "$stall" ] && stalls+=("$stall")
done
figures[babble_growth_mb]="${growths[*]}"
figures[babble_stall_ms]="${stalls[*]}"

declare -A decimals=([pace_ratio]=3 [pace32]=3 [pace100_9600]=3 [cpu100_pct]=1 [stall247_ms]=0
  [live_refresh_247_ms]=0 [slow_neighbour_errors]=0 [silent_slowdown_ms]=0 [scan32_found]=0
  [scan_factory_s]=2 [babble_growth_mb]=1 [babble_stall_ms]=0)
declare -A targets=([pace_ratio]="<= 1.15" [pace32]="<= 1.15" [pace100_9600]="<= 1.15" [cpu100_pct]="<= 25"
  [stall247_ms]="<= 250" [live_refresh_247_ms]="<= 1500" [slow_neighbour_errors]="0"
  [silent_slowdown_ms]="<= 59 and its gap" [scan32_found]="32" [scan_factory_s]="<= 5"
  [babble_growth_mb]="<= 10" [babble_stall_ms]="<= 250")
last="bus"
for name in pace_ratio pace32 pace100_9600 cpu100_pct stall247_ms live_refresh_247_ms slow_neighbour_errors \
  silent_slowdown_ms scan_247_s scan32_found scan_factory_s babble_growth_mb babble_stall_ms; do
  if [ "$name" = scan_247_s ]; then
    last+=" scan_247_s=$scan_247"
    continue
  fi
  values=$(printf '%s\n' ${figures[$name]} | grep -v '^nan$' || true)
  s=$(printf '%s\n' $values | grep . | spread "${decimals[$name]}")
  echo "$name min/median/max: $s (target ${targets[$name]})"
  last+=" $name=$(echo "$s" | median)"
done
echo "$last"
