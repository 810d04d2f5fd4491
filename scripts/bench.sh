#!/usr/bin/env bash
# Builds the benchmarks in Release and prints every figure of the README's performance section:
# the log pane, one read cycle, the idle console and CPU per read cycle against the simulator.
#   bash scripts/bench.sh [idle seconds] [auto-read seconds]
set -euo pipefail
cd "$(dirname "$0")/.."

idle_seconds="${1:-60}"
autoread_seconds="${2:-60}"

bash scripts/setup.sh
bash scripts/build.sh build/bench Release -DKQT_BUILD_TESTS=OFF -DKQT_BUILD_BENCH=ON
export QT_QPA_PLATFORM=offscreen

echo "== In-process benchmarks (offscreen)"
build/bench/bench/bench_console

echo
echo "== Idle console, port closed, both timers ticking, ${idle_seconds} s"
build/bench/bench/kqt-soak idle "$idle_seconds"

echo
echo "== Auto-read against kqt5706-sim over a pseudo-terminal, ${autoread_seconds} s"
. scripts/simulator.sh
start_simulator build/bench
build/bench/bench/kqt-soak autoread "$autoread_seconds" "$sim_link" 10
