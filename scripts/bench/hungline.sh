#!/usr/bin/env bash
# Measures the console's worst window stall when the line stops taking bytes while auto-reading:
# a real window (on a virtual screen when there is no display), the simulator on a pseudo-terminal,
# several runs, each with the line stopped after 3 s and watched for 5 s more.
#   bash scripts/bench/hungline.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."

runs="${1:-5}"

bash scripts/setup.sh xvfb
. scripts/lib/xscreen.sh
start_session
[ -n "${DISPLAY:-}" ] || start_screen "$work" 1280x1024

if [ ! -f build/bench/CMakeCache.txt ]; then
  cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKQT_BUILD_TESTS=OFF -DKQT_BUILD_BENCH=ON
fi
cmake --build build/bench -j 2 --target kqt-hungline kqt5706-sim
unset QT_QPA_PLATFORM

. scripts/lib/simulator.sh
start_simulator build/bench

results=()
for run in $(seq "$runs"); do
  line=$(build/bench/bench/kqt-hungline "$sim_link" 3 5)
  echo "run $run: $line"
  results+=("$(sed -n 's/.*once it stopped: \([0-9]*\) ms.*/\1/p' <<< "$line")")
done
sorted=($(printf '%s\n' "${results[@]}" | sort -n))
echo "worst stall once the line stopped, over $runs runs (ms): min ${sorted[0]}, median ${sorted[$((runs / 2))]}, max ${sorted[$((runs - 1))]}"
