#!/usr/bin/env bash
# CPU the console spends per auto-read cycle as the operator runs it: a real window on a virtual X
# screen (painting included), the simulator on a pseudo-terminal with its values sweeping on all
# eight channels, and mbpoll polling a second simulator every 500 ms in the same run; then the
# idle console with the port closed and both timers ticking.
#   bash scripts/bench-window.sh [seconds per run] [runs] [instruments|buttons|hidden|idle ...]
# Prints each run, then min/median/max per row, and ends with one line for reviewers:
#   read-cycle instruments_ms=N buttons_ms=N hidden_ms=N mbpoll_ms=N ratio=N idle_pct=N idle_floor_pct=N
# (medians). hidden is the same auto-read with the window hidden once painted: every cycle does all
# its work but the painting. idle_floor_pct is a plain window with the same two timers doing
# nothing (bench/timerfloor.cpp). Rows not asked for are left out of the line.
# KQT_BENCH_BUILD=DIR measures the programs of an existing build tree instead of building one.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
runs="${2:-3}"
shift $(($# < 2 ? $# : 2))
rows=("$@")
[ "${#rows[@]}" -gt 0 ] || rows=(instruments buttons hidden idle)

build="${KQT_BENCH_BUILD:-}"
if [ -z "$build" ]; then
  bash scripts/setup.sh xvfb mbpoll
  bash scripts/build.sh build/bench Release -DKQT_BUILD_TESTS=OFF -DKQT_BUILD_BENCH=ON
  build=build/bench
fi
soak="$build/bench/kqt-soak"

work=$(mktemp -d)
xvfb_pid=""
mbpoll_pid=""

# CPU time a process has used so far, in nanoseconds.
cpu_ns() { cut -d' ' -f1 "/proc/$1/schedstat"; }
# How often a process has gone to sleep so far (its voluntary context switches).
sleeps() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/status"; }

# min/median/max of the numbers on standard input, with the given number of decimals.
spread() {
  sort -g | awk -v d="$1" '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.*f/%.*f/%.*f\n", d, v[1], d, m, d, v[NR] }'
}
median() { spread "$1" | cut -d/ -f2; }

# The virtual screen: Xvfb picks a free display number itself and tells it on a descriptor.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.err" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start: $(cat "$work/xvfb.err")" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

. scripts/simulator.sh
start_simulator "$build"
console_link="$sim_link"
start_simulator "$build"
mbpoll_link="$sim_link"

cleanup() {
  [ -z "$mbpoll_pid" ] || kill "$mbpoll_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  stop_simulators
  rm -rf "$work"
}
trap cleanup EXIT

echo "Display $DISPLAY, $runs runs of $seconds s each; machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

# mbpoll's polls so far, its CPU time, the X server's CPU time and mbpoll's sleeps, on one line.
counters() {
  echo "$(grep -c '^\[1\]:' "$work/mbpoll.out" || true) $(cpu_ns "$mbpoll_pid") $(cpu_ns "$xvfb_pid")" \
    "$(sleeps "$mbpoll_pid")"
}

# One auto-read run of the console with mbpoll beside it; appends "console_us mbpoll_us xvfb_us".
read_run() {
  local row="$1" run="$2" flag=""
  [ "$row" = buttons ] && flag=--buttons
  [ "$row" = hidden ] && flag=--hidden
  : > "$work/mbpoll.out"
  stdbuf -oL mbpoll -m rtu -a 1 -r 1 -c 24 -t 4 -b 9600 -P none -l 500 -o 1 "$mbpoll_link" \
    > "$work/mbpoll.out" 2>&1 &
  mbpoll_pid=$!
  sleep 2
  local polls0 cpu0 x0 woke0 polls1 cpu1 x1 woke1
  read -r polls0 cpu0 x0 woke0 <<< "$(counters)"
  "$soak" autoread "$seconds" "$console_link" "$seconds" $flag > "$work/console.out"
  read -r polls1 cpu1 x1 woke1 <<< "$(counters)"
  kill "$mbpoll_pid"
  wait "$mbpoll_pid" 2>/dev/null || true
  mbpoll_pid=""

  local result reads console_us mbpoll_us xvfb_us
  result=$(grep '^result ' "$work/console.out")
  reads=$(sed -E 's/.* reads=([0-9]+).*/\1/' <<< "$result")
  console_us=$(sed -E 's/.* cycle_us=([0-9.]+).*/\1/' <<< "$result")
  local polls=$((polls1 - polls0))
  [ "$polls" -gt 0 ] && [ "$reads" -gt 0 ] || { echo "no reads: $result, $polls polls" >&2; exit 1; }
  mbpoll_us=$(awk -v a="$cpu0" -v b="$cpu1" -v n="$polls" 'BEGIN { printf "%.1f", (b - a) / 1000 / n }')
  xvfb_us=$(awk -v a="$x0" -v b="$x1" -v n="$reads" 'BEGIN { printf "%.1f", (b - a) / 1000 / n }')
  printf "  run %d: console %8.1f us per cycle (%d reads), mbpoll %6.1f us per poll (%d polls), " \
    "$run" "$console_us" "$reads" "$mbpoll_us" "$polls"
  local wakeups
  wakeups=$(sed -E 's/.* wakeups_per_cycle=([0-9.]+).*/\1/' <<< "$result")
  printf "ratio %5.1f; X server %6.1f us per cycle; woke %s times a cycle (mbpoll %s a poll)\n" \
    "$(awk -v c="$console_us" -v m="$mbpoll_us" 'BEGIN { printf "%.1f", c / m }')" "$xvfb_us" "$wakeups" \
    "$(awk -v a="$woke0" -v b="$woke1" -v n="$polls" 'BEGIN { printf "%.1f", (b - a) / n }')"
  echo "$console_us $mbpoll_us $xvfb_us" >> "$work/$row.runs"
}

idle_run() {
  local run="$1" result pct
  result=$("$soak" idle "$seconds" | grep '^result ')
  pct=$(awk -v r="$result" -v s="$seconds" 'BEGIN {
    split(r, f, /[ =]/); for (i = 1; i < length(f); i++) if (f[i] == "cpu_s") c = f[i + 1]
    for (i = 1; i < length(f); i++) if (f[i] == "seconds") t = f[i + 1]
    printf "%.4f", 100 * c / t }')
  printf "  run %d: %s %% of one core (%s)\n" "$run" "$pct" "$result"
  echo "$pct" >> "$work/idle.runs"
  # The same wake-ups in a plain window that does nothing else: the floor under the figure.
  result=$("$build/bench/kqt-timerfloor" "$seconds" | grep '^result ')
  pct=$(awk -v r="$result" 'BEGIN {
    split(r, f, /[ =]/); for (i = 1; i < length(f); i++) { if (f[i] == "cpu_s") c = f[i + 1]; if (f[i] == "seconds") t = f[i + 1] }
    printf "%.4f", 100 * c / t }')
  printf "         a plain window with the same two timers: %s %% (%s)\n" "$pct" "$result"
  echo "$pct" >> "$work/floor.runs"
}

summary=()
for row in "${rows[@]}"; do
  case "$row" in
    instruments | buttons | hidden)
      if [ "$row" = hidden ]; then
        echo "== Auto-read, window hidden (nothing painted), console against mbpoll -l 500"
      else
        echo "== Auto-read, ${row} panel in front, console against mbpoll -l 500"
      fi
      for run in $(seq "$runs"); do read_run "$row" "$run"; done
      ms=$(awk '{ print $1 / 1000 }' "$work/$row.runs" | spread 3)
      mb=$(awk '{ print $2 / 1000 }' "$work/$row.runs" | spread 3)
      ratio=$(awk '{ print $1 / $2 }' "$work/$row.runs" | spread 1)
      xs=$(awk '{ print $3 / 1000 }' "$work/$row.runs" | spread 3)
      echo "  min/median/max: console ${ms} ms per cycle, mbpoll ${mb} ms per poll, ratio ${ratio}, X server ${xs} ms"
      summary+=("${row}_ms=$(cut -d/ -f2 <<< "$ms")")
      awk '{ print $2 / 1000 }' "$work/$row.runs" >> "$work/mbpoll.all"
      ;;
    idle)
      echo "== Idle, port closed, both timers ticking"
      for run in $(seq "$runs"); do idle_run "$run"; done
      echo "  min/median/max: $(spread 4 < "$work/idle.runs") % of one core; plain window $(spread 4 < "$work/floor.runs") %"
      ;;
    *) echo "unknown row: $row" >&2; exit 2 ;;
  esac
done

line="read-cycle"
for s in "${summary[@]}"; do line+=" $s"; done
if [ -s "$work/mbpoll.all" ]; then
  mbpoll_ms=$(median 3 < "$work/mbpoll.all")
  line+=" mbpoll_ms=$mbpoll_ms"
  if [ -s "$work/instruments.runs" ]; then
    line+=" ratio=$(awk '{ print $1 / $2 }' "$work/instruments.runs" | median 1)"
  fi
fi
[ -s "$work/idle.runs" ] && line+=" idle_pct=$(median 4 < "$work/idle.runs") idle_floor_pct=$(median 4 < "$work/floor.runs")"
echo "$line"
