#!/usr/bin/env bash
# Builds the benchmarks in Release and prints the figures of the README's performance section.
#   bash scripts/bench/bench.sh [idle seconds] [auto-read seconds]
#       one read cycle, the idle console and CPU per read cycle against the simulator
#   bash scripts/bench/bench.sh log [runs] [lines]
#       the operation log alone, in a real window (on a virtual screen when there is no display),
#       filled with [lines] (default 3.1 million) of the console's line mix, [runs] times
#       (default 3); ends with the medians over the runs in one line:
#       log-pane bytes_per_line=N append_us_10k=N append_us_3m=N jump_ms=N
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "${1:-}" = log ]; then
  runs="${2:-3}"
  lines="${3:-3100000}"
  bash scripts/setup.sh xvfb xauth
  bash scripts/dev/build.sh build/bench Release -DKQT_BUILD_TESTS=OFF -DKQT_BUILD_BENCH=ON
  export QT_QPA_PLATFORM=xcb
  . scripts/lib/xscreen.sh
  start_session
  [ -n "${DISPLAY:-}" ] || start_screen "$work" 1280x1024
  results="$work/results"
  for run in $(seq "$runs"); do
    echo "== Log pane, run $run of $runs, $lines lines"
    build/bench/bench/logpane_bench "$lines" 2>/dev/null | tee -a "$results"
  done
  echo
  echo "== Over the $runs runs (each figure a run's median; min / median / max)"
  grep '^log-pane-run ' "$results" | awk '
    {
      for (i = 2; i <= NF; i++) {
        split($i, kv, "=")
        if (!(kv[1] in seen)) { seen[kv[1]] = 1; order[++keys] = kv[1] }
        values[kv[1], ++count[kv[1]]] = kv[2] + 0
      }
    }
    function median(key,   n, i, j, t, v) {
      n = count[key]
      for (i = 1; i <= n; i++) v[i] = values[key, i]
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      low[key] = v[1]; high[key] = v[n]
      return v[int((n + 1) / 2)]
    }
    END {
      for (k = 1; k <= keys; k++) {
        key = order[k]; mid[key] = median(key)
        printf "%-16s %10g %10g %10g\n", key, low[key], mid[key], high[key]
      }
      printf "log-pane bytes_per_line=%g append_us_10k=%g append_us_3m=%g jump_ms=%g\n",
             mid["bytes_per_line"], mid["append_us_10k"], mid["append_us_3m"], mid["jump_ms"]
    }'
  exit 0
fi

idle_seconds="${1:-60}"
autoread_seconds="${2:-60}"

bash scripts/setup.sh
bash scripts/dev/build.sh build/bench Release -DKQT_BUILD_TESTS=OFF -DKQT_BUILD_BENCH=ON
export QT_QPA_PLATFORM=offscreen

echo "== In-process benchmarks (offscreen)"
build/bench/bench/bench_console

echo
echo "== Idle console, port closed, both timers ticking, ${idle_seconds} s"
build/bench/bench/kqt-soak idle "$idle_seconds"

echo
echo "== Auto-read against kqt5706-sim over a pseudo-terminal, ${autoread_seconds} s"
. scripts/lib/simulator.sh
start_simulator build/bench
build/bench/bench/kqt-soak autoread "$autoread_seconds" "$sim_link" 10
