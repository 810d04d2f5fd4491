#!/usr/bin/env bash
# What a read cycle costs the console as the operator runs it, against a plain Qt reader doing the
# same job (bench/plainreader.cpp) and mbpoll, all in the same minutes: each windowed program in a
# real window on its own virtual X screen (1920x1080, with a window manager), so that each X
# server's CPU belongs to one program, and each program reading its own simulator on a
# pseudo-terminal (values sweeping on all eight channels, answers at the pace of 9600 bit/s) every
# 500 ms.
#   bash scripts/bench/bench-window.sh [seconds per run] [runs] [cycle|big|idle|floor ...]
# Rows (cycle, big and idle unless named):
#   cycle  the console with its instrument panel in front at its design size, the reference and
#          mbpoll (mbpoll -m rtu -a 1 -r 1 -c 24 -t 4 -b 9600 -P none -l 500 -o 1): CPU and
#          wake-ups (context switches, voluntary and involuntary) per read cycle over all threads,
#          the X server's CPU per cycle (mbpoll paints nothing), and the console ÷ the reference.
#   big    the console maximised with its log dragged to half the window's height, beside the
#          console at its design size (the one of cycle when both run): CPU per cycle, big ÷ design.
#   idle   the console with the port closed, from 35 s after it shows (its carets rest after 10 s
#          without input; Qt's paint workers of the first paint end after 30 s): % of one core and
#          wake-ups per second, all threads.
#   floor  a plain window with two timers at the console's intervals doing nothing
#          (bench/timerfloor.cpp): what ticking timers alone cost an idle window.
#   before the console beside the console of another build tree (KQT_BENCH_BEFORE=DIR, built with
#          -DKQT_BUILD_BENCH=ON, e.g. from a checkout of the commit before a change), both at the
#          design size in the same minutes: CPU per cycle, this build ÷ that one.
# cycle, big and before run in the same minutes; idle and floor after them, alone. The windowed programs
# count from the end of their first decoded answer (idle: once painted); mbpoll over the same
# minutes. Each row prints every run, then min/median/max, and the last line sums up the medians:
#   read-cycle console_ms=… reference_ms=… ratio_ref=… wakeups_console=… wakeups_reference=… x_ms=…
#   idle_pct=… big_log_ms=… after_before=…
# (ratio_ref is the median of the runs' console ÷ reference, x_ms the X server's CPU per console
# cycle; rows not asked for are left out.) The lines above it give the X server's console ÷
# reference and the big log ÷ design size.
# KQT_BENCH_BUILD=DIR measures the programs of an existing build tree instead of building one.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds="${1:-60}"
runs="${2:-3}"
shift $(($# < 2 ? $# : 2))
rows=("$@")
[ "${#rows[@]}" -gt 0 ] || rows=(cycle big idle)
want() {
  local row
  for row in "${rows[@]}"; do [ "$row" = "$1" ] && return 0; done
  return 1
}
for row in "${rows[@]}"; do
  case "$row" in
    cycle | big | idle | floor | before) ;;
    *) echo "unknown row: $row (cycle, big, idle, floor, before)" >&2; exit 2 ;;
  esac
done

build="${KQT_BENCH_BUILD:-}"
if [ -z "$build" ]; then
  bash scripts/setup.sh xvfb mbpoll openbox
  bash scripts/dev/build.sh build/bench Release -DKQT_BUILD_TESTS=OFF -DKQT_BUILD_BENCH=ON
  build=build/bench
fi
soak="$build/bench/kqt-soak"
reference="$build/bench/kqt-plainreader"
floor="$build/bench/kqt-timerfloor"
before_soak=""
if want before; then
  [ -n "${KQT_BENCH_BEFORE:-}" ] || { echo "the before row needs KQT_BENCH_BEFORE=DIR" >&2; exit 2; }
  before_soak="$KQT_BENCH_BEFORE/bench/kqt-soak"
fi
for program in "$soak" "$reference" "$floor" "$build/sim/kqt5706-sim" ${before_soak:+"$before_soak"}; do
  [ -x "$program" ] || { echo "$program is missing: build $build with -DKQT_BUILD_BENCH=ON" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
mbpoll_pid=""

. scripts/lib/xscreen.sh
. scripts/lib/simulator.sh

# The simulators first: start_simulator sets a trap of its own, which the one below takes over.
# Each answers as a unit on a 9600 bit/s line does, byte by byte at the line's pace, unless
# KQT_BENCH_UNPACED=1 asks for every answer in one write.
sim_args=(--quiet --pace)
[ "${KQT_BENCH_UNPACED:-}" != 1 ] || sim_args=(--quiet)
start_simulator "$build" "${sim_args[@]}"
console_link="$sim_link"
start_simulator "$build" "${sim_args[@]}"
reference_link="$sim_link"
start_simulator "$build" "${sim_args[@]}"
mbpoll_link="$sim_link"
start_simulator "$build" "${sim_args[@]}"
big_link="$sim_link"
if want before; then
  start_simulator "$build" "${sim_args[@]}"
  before_link="$sim_link"
fi

cleanup() {
  local pid
  [ -z "$mbpoll_pid" ] || kill "$mbpoll_pid" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  stop_simulators
  rm -rf "$work"
}
trap cleanup EXIT

if want cycle || want big || want idle || want before; then named_screen console; fi
if want cycle || want floor; then named_screen reference; fi
if want big; then named_screen big; fi
if want before; then named_screen before; fi

# CPU time of all the live threads of a process so far, in nanoseconds, and their context switches.
tree_cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { printf "%.0f\n", s }'; }
tree_switches() { cat /proc/"$1"/task/*/status | awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s }'; }

# The value of NAME=… in a result line.
field() { sed -nE "s/.* $1=([^ ]+).*/\1/p" <<< "$2"; }
# min/median/max of the numbers on standard input, with the given number of decimals.
spread() {
  sort -g | awk -v d="$1" '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.*f/%.*f/%.*f\n", d, v[1], d, m, d, v[NR] }'
}
# Column N of a runs file, divided by D, as min/median/max with the given decimals.
spread_of() { awk -v n="$2" -v d="${4:-1}" '{ print $n / d }' "$1" | spread "$3"; }
ratio() { awk -v a="$2" -v b="$3" '{ print $a / $b }' "$1" | spread "$4"; }
# One run's microseconds as milliseconds, and one run's ratio, rounded as the spreads are.
ms() { awk -v v="$1" 'BEGIN { print v / 1000 }' | spread 3 | cut -d/ -f1; }
quotient() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }' | spread 2 | cut -d/ -f1; }

# The result line of a program's output, which must have each of the fields named after the file.
result_of() {
  local out="$1" result name
  shift
  result=$(grep '^result ' "$out") || { echo "no result in $out:" >&2; tail -5 "$out" >&2; exit 1; }
  for name in "$@"; do
    grep -q " $name=" <<< "$result" || { echo "no $name= in: $result (is $build up to date?)" >&2; exit 1; }
  done
  echo "$result"
}

echo "$runs runs of $seconds s; machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

# One run of the windowed programs asked for, side by side, with mbpoll beside them for cycle.
# Appends to cycle.runs: console_us console_wakeups console_x_us reference_us reference_wakeups
# reference_x_us mbpoll_us mbpoll_wakeups; to big.runs: big_us design_us big_wakeups big_x_us.
side_by_side() {
  local run="$1" started=()
  if want cycle; then
    : > "$work/mbpoll.out"
    stdbuf -oL mbpoll -m rtu -a 1 -r 1 -c 24 -t 4 -b 9600 -P none -l 500 -o 1 "$mbpoll_link" \
      > "$work/mbpoll.out" 2>&1 &
    mbpoll_pid=$!
    sleep 2
  fi
  local polls0=0 cpu0=0 sw0=0
  if want cycle; then
    polls0=$(grep -c '^\[1\]:' "$work/mbpoll.out" || true)
    cpu0=$(tree_cpu_ns "$mbpoll_pid")
    sw0=$(tree_switches "$mbpoll_pid")
  fi
  on console "$soak" autoread "$seconds" "$console_link" "$seconds" --xserver "${xserver[console]}" \
    > "$work/console.out" 2>&1 &
  started+=($!)
  if want cycle; then
    on reference "$reference" --port "$reference_link" --seconds "$seconds" --xserver "${xserver[reference]}" \
      > "$work/reference.out" 2>&1 &
    started+=($!)
  fi
  if want big; then
    on big "$soak" autoread "$seconds" "$big_link" "$seconds" --big-log --xserver "${xserver[big]}" \
      > "$work/big.out" 2>&1 &
    started+=($!)
  fi
  if want before; then
    on before "$before_soak" autoread "$seconds" "$before_link" "$seconds" --xserver "${xserver[before]}" \
      > "$work/before.out" 2>&1 &
    started+=($!)
  fi
  local pid failed=0
  for pid in "${started[@]}"; do wait "$pid" || failed=1; done
  if [ "$failed" -ne 0 ]; then
    for out in console reference big before; do
      [ -f "$work/$out.out" ] && { echo "-- $out:" >&2; tail -5 "$work/$out.out" >&2; }
    done
    exit 1
  fi

  local console design_us
  console=$(result_of "$work/console.out" cycle_us wakeups_per_cycle x_us_per_cycle pooled_max)
  design_us=$(field cycle_us "$console")
  if want cycle; then
    local polls1 cpu1 sw1 polls
    polls1=$(grep -c '^\[1\]:' "$work/mbpoll.out" || true)
    cpu1=$(tree_cpu_ns "$mbpoll_pid")
    sw1=$(tree_switches "$mbpoll_pid")
    kill "$mbpoll_pid"
    wait "$mbpoll_pid" 2>/dev/null || true
    mbpoll_pid=""
    polls=$((polls1 - polls0))
    [ "$polls" -gt 0 ] || { echo "mbpoll polled nothing:" >&2; tail -5 "$work/mbpoll.out" >&2; exit 1; }
    local ref
    ref=$(result_of "$work/reference.out" cycle_us wakeups_per_cycle x_us_per_cycle pooled_max)
    echo "$design_us $(field wakeups_per_cycle "$console") $(field x_us_per_cycle "$console")" \
      "$(field cycle_us "$ref") $(field wakeups_per_cycle "$ref") $(field x_us_per_cycle "$ref")" \
      "$(awk -v a="$cpu0" -v b="$cpu1" -v n="$polls" 'BEGIN { printf "%.1f", (b - a) / 1000 / n }')" \
      "$(awk -v a="$sw0" -v b="$sw1" -v n="$polls" 'BEGIN { printf "%.2f", (b - a) / n }')" >> "$work/cycle.runs"
    printf "%s %s %s %s %s\n" "$(field threads "$console")" "$(field pooled "$console")" \
      "$(field pooled_max "$console")" "$(field threads "$ref")" "$(field pooled "$ref")" >> "$work/cycle.threads"
  fi
  if want big; then
    local big
    big=$(result_of "$work/big.out" cycle_us wakeups_per_cycle x_us_per_cycle pooled_max)
    echo "$(field cycle_us "$big") $design_us $(field wakeups_per_cycle "$big") $(field x_us_per_cycle "$big")" \
      >> "$work/big.runs"
    printf "%s %s %s %s\n" "$(field threads "$big")" "$(field pooled "$big")" "$(field pooled_max "$big")" \
      "$(grep -m1 '^window ' "$work/big.out")" >> "$work/big.threads"
  fi
  if want before; then
    local before
    before=$(result_of "$work/before.out" cycle_us)
    echo "$design_us $(field cycle_us "$before")" >> "$work/before.runs"
  fi
  echo "  run $run of $runs done, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
}

idle_run() {
  local result
  # Counted from 35 s on: the carets rest after 10 s without input, as they do for an operator
  # who has stepped away, and the workers Qt's painting started for the first paint end 30 s
  # after it.
  on console "$soak" idle $((seconds + 35)) $((seconds + 35)) --from 35 --xserver "${xserver[console]}" \
    > "$work/idle.out" 2>&1 || {
    tail -5 "$work/idle.out" >&2
    exit 1
  }
  result=$(result_of "$work/idle.out" cpu_s seconds wakeups x_cpu_s)
  awk -v c="$(field cpu_s "$result")" -v t="$(field seconds "$result")" -v w="$(field wakeups "$result")" \
    -v x="$(field x_cpu_s "$result")" 'BEGIN { printf "%.4f %.2f %.4f\n", 100 * c / t, w / t, 100 * x / t }' \
    >> "$work/idle.runs"
}

floor_run() {
  local result
  on reference "$floor" "$seconds" > "$work/floor.out"
  result=$(result_of "$work/floor.out" cpu_s seconds wakeups)
  awk -v c="$(field cpu_s "$result")" -v t="$(field seconds "$result")" -v w="$(field wakeups "$result")" \
    'BEGIN { printf "%.4f %.2f\n", 100 * c / t, w / t }' >> "$work/floor.runs"
}

if want cycle || want big || want before; then
  for run in $(seq "$runs"); do side_by_side "$run"; done
fi
if want idle; then
  for run in $(seq "$runs"); do idle_run; done
fi
if want floor; then
  for run in $(seq "$runs"); do floor_run; done
fi

line="read-cycle"
if want cycle; then
  echo "== (a) Read cycle, same minutes: the console (instrument panel, 626x674), the plain Qt reader, mbpoll"
  echo "   per read cycle; CPU and wake-ups over all threads; X = that program's X server"
  run=0
  while read -r c cw cx r rw rx m mw; do
    run=$((run + 1))
    read -r threads pooled pooled_max rthreads rpooled < <(sed -n "${run}p" "$work/cycle.threads")
    echo "  run $run: console $(ms "$c") ms, $cw wake-ups, X $(ms "$cx") ms," \
      "$threads threads ($pooled pooled, $pooled_max at most)"
    echo "         reference $(ms "$r") ms, $rw wake-ups, X $(ms "$rx") ms, $rthreads threads ($rpooled pooled);" \
      "mbpoll $(ms "$m") ms, $mw wake-ups"
    echo "         console ÷ reference: CPU $(quotient "$c" "$r"), X $(quotient "$cx" "$rx")"
  done < "$work/cycle.runs"
  runs_file="$work/cycle.runs"
  echo "  min/median/max:"
  echo "    console    CPU $(spread_of "$runs_file" 1 3 1000) ms, wake-ups $(spread_of "$runs_file" 2 1), X $(spread_of "$runs_file" 3 3 1000) ms"
  echo "    reference  CPU $(spread_of "$runs_file" 4 3 1000) ms, wake-ups $(spread_of "$runs_file" 5 1), X $(spread_of "$runs_file" 6 3 1000) ms"
  echo "    mbpoll     CPU $(spread_of "$runs_file" 7 3 1000) ms, wake-ups $(spread_of "$runs_file" 8 1)"
  echo "    console ÷ reference: CPU $(ratio "$runs_file" 1 4 2), X $(ratio "$runs_file" 3 6 2)"
  line+=" console_ms=$(spread_of "$runs_file" 1 3 1000 | cut -d/ -f2)"
  line+=" reference_ms=$(spread_of "$runs_file" 4 3 1000 | cut -d/ -f2)"
  line+=" ratio_ref=$(ratio "$runs_file" 1 4 2 | cut -d/ -f2)"
  line+=" wakeups_console=$(spread_of "$runs_file" 2 1 | cut -d/ -f2)"
  line+=" wakeups_reference=$(spread_of "$runs_file" 5 1 | cut -d/ -f2)"
  line+=" x_ms=$(spread_of "$runs_file" 3 3 1000 | cut -d/ -f2)"
fi
if want idle; then
  echo "== (b) Idle, port closed: the console, all threads"
  run=0
  while read -r pct wake xpct; do
    run=$((run + 1))
    echo "  run $run: $pct % of one core, $wake wake-ups per second; X server $xpct %"
  done < "$work/idle.runs"
  echo "  min/median/max: $(spread_of "$work/idle.runs" 1 4) % of one core," \
    "$(spread_of "$work/idle.runs" 2 2) wake-ups per second; X server $(spread_of "$work/idle.runs" 3 4) %"
  line+=" idle_pct=$(spread_of "$work/idle.runs" 1 4 | cut -d/ -f2)"
fi
if want floor; then
  echo "== Idle floor: a plain 626x674 window with two timers at 200 and 500 ms doing nothing"
  run=0
  while read -r pct wake; do
    run=$((run + 1))
    echo "  run $run: $pct % of one core, $wake wake-ups per second"
  done < "$work/floor.runs"
  echo "  min/median/max: $(spread_of "$work/floor.runs" 1 4) % of one core, $(spread_of "$work/floor.runs" 2 2) wake-ups per second"
fi
if want big; then
  echo "== (c) Big log: the console maximised, the log dragged to half the window's height, against the console at 626x674 in the same minutes"
  run=0
  while read -r b d bw bx; do
    run=$((run + 1))
    read -r threads pooled pooled_max geometry < <(sed -n "${run}p" "$work/big.threads")
    echo "  run $run: $(ms "$b") ms per cycle against $(ms "$d") ms: $(quotient "$b" "$d"); $bw wake-ups," \
      "X $(ms "$bx") ms, $threads threads ($pooled pooled, $pooled_max at most)"
  done < "$work/big.runs"
  echo "  ($geometry)"
  echo "  min/median/max: $(spread_of "$work/big.runs" 1 3 1000) ms per cycle, design size $(spread_of "$work/big.runs" 2 3 1000) ms," \
    "big ÷ design $(ratio "$work/big.runs" 1 2 2); wake-ups $(spread_of "$work/big.runs" 3 1), X $(spread_of "$work/big.runs" 4 3 1000) ms"
  line+=" big_log_ms=$(spread_of "$work/big.runs" 1 3 1000 | cut -d/ -f2)"
fi

if want before; then
  echo "== (d) This build against $KQT_BENCH_BEFORE, both at 626x674 in the same minutes"
  run=0
  while read -r a b; do
    run=$((run + 1))
    echo "  run $run: $(ms "$a") ms per cycle against $(ms "$b") ms: $(quotient "$a" "$b")"
  done < "$work/before.runs"
  echo "  min/median/max: this build $(spread_of "$work/before.runs" 1 3 1000) ms, that build" \
    "$(spread_of "$work/before.runs" 2 3 1000) ms, this ÷ that $(ratio "$work/before.runs" 1 2 2)"
  line+=" after_before=$(ratio "$work/before.runs" 1 2 2 | cut -d/ -f2)"
fi

if want cycle; then echo "x_ratio=$(ratio "$work/cycle.runs" 3 6 2 | cut -d/ -f2) (X server per console cycle ÷ per reference cycle, median)"; fi
if want big; then echo "big_log_ratio=$(ratio "$work/big.runs" 1 2 2 | cut -d/ -f2) (big log ÷ design size, median)"; fi
echo "$line"
