#!/usr/bin/env bash
# What the diagnostics cost in a real window: the console auto-reads against its own simulated unit
# in three ways side by side, each several times at once, all on one X display:
#   unwatched  the diagnostics detached from the traffic, as a console without them
#   hidden     the diagnostics watching, their window never shown
#   shown      the window shown on its trend at 10 minutes
# Each run measures CPU per read cycle over the last minute, once the trend has filled.
#   bash scripts/bench/bench-diagnostics.sh [runs per way] [fill seconds] [measured seconds]
# Needs a display: DISPLAY set, or xvfb-run -a in front.
set -euo pipefail
cd "$(dirname "$0")/../.."

runs="${1:-3}"
fill="${2:-600}"
measured="${3:-60}"

bash scripts/setup.sh
bash scripts/dev/build.sh build/bench Release -DKQT_BUILD_TESTS=OFF -DKQT_BUILD_BENCH=ON
export QT_QPA_PLATFORM=xcb

work=$(mktemp -d)
sims=()
soaks=()
cleanup() {
  for pid in "${sims[@]}" "${soaks[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

for way in unwatched hidden shown; do
  for run in $(seq "$runs"); do
    link="$work/$way-$run.tty"
    build/bench/sim/kqt5706-sim --link "$link" --quiet > /dev/null &
    sims+=($!)
    for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
    flag=()
    [ "$way" = unwatched ] && flag=(--unwatched)
    [ "$way" = shown ] && flag=(--diagnostics)
    build/bench/bench/kqt-soak autoread $((fill + measured)) "$link" "$measured" --from "$fill" "${flag[@]}" \
      > "$work/$way-$run.out" 2>&1 &
    soaks+=($!)
  done
done
wait "${soaks[@]}"

for way in unwatched hidden shown; do
  figures=$(grep -h "per read cycle" "$work/$way"-*.out | awk '{print $4}' | sort -n | tr '\n' ' ')
  echo "$way: CPU per read cycle (us), sorted: $figures"
done
