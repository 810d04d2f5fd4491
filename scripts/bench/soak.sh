#!/usr/bin/env bash
# Runs the console with auto-read against the simulator for a while (default 10 minutes), in a
# real window (on a virtual screen when there is no display), samples resident memory and CPU
# every 10 s, and reports the growth per log line.
#   bash scripts/bench/soak.sh [seconds] [sample seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds="${1:-600}"
sample="${2:-10}"

bash scripts/setup.sh xvfb xauth
bash scripts/dev/build.sh build/bench Release -DKQT_BUILD_TESTS=OFF -DKQT_BUILD_BENCH=ON
export QT_QPA_PLATFORM=xcb
. scripts/lib/xscreen.sh
start_session
[ -n "${DISPLAY:-}" ] || start_screen "$work" 1280x1024

. scripts/lib/simulator.sh
start_simulator build/bench

build/bench/bench/kqt-soak autoread "$seconds" "$sim_link" "$sample"
echo "simulator resident memory at the end: $(ps -o rss= -p "$sim_pid") KiB"
