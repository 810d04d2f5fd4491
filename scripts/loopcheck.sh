#!/usr/bin/env bash
# A complete "回路测试" in a real window on a virtual screen against the simulated unit: the
# simulator takes the calibrator's settings through its control pipe (AIN5 trimmed 0.1 mA high,
# relay 3 stuck, DO1 wired back to DI0), the window walks every point, input and relay, and the
# report (PDF), the raw results (CSV) and the whole record (JSON) are left in the working directory.
#   bash scripts/loopcheck.sh [build tree] [--docs]
# --docs also saves the window and the report's first page as docs/loopcheck-window.png and
# docs/loopcheck-report.png (in KQT_SHOT_DIR instead, when set; scripts/dev/screenshots.sh calls it
# so). The last line is:
#   loop-check points=N failed_channels=N failed_relays=N pdf=PATH csv=PATH json=PATH
set -euo pipefail
out="$PWD"
cd "$(dirname "$0")/.."
repo="$PWD"

build="build/loopcheck"
docs=""
for arg in "$@"; do
  case "$arg" in
    --docs) docs=1 ;;
    *) build="$arg" ;;
  esac
done
bash scripts/setup.sh xvfb poppler-utils > /dev/null
if [ ! -x "$build/tests/loopcheck/kqt-loopcheck-demo" ] || [ ! -x "$build/sim/kqt5706-sim" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQT_BUILD_TESTS=ON > /dev/null
  cmake --build "$build" --target kqt-loopcheck-demo kqt5706-sim > /dev/null
fi

. scripts/lib/xscreen.sh
start_session
start_screen "$work" 1600x1000

. scripts/lib/simulator.sh
start_simulator "$build" --control "$work/control" --di 0,0,0,0 --quiet

stamp=$(date +%Y%m%d-%H%M%S)
pdf="$out/loopcheck-$stamp.pdf"
csv="$out/loopcheck-$stamp.csv"
shot=""
[ -z "$docs" ] || shot="$work/window.png"
"$build/tests/loopcheck/kqt-loopcheck-demo" "$sim_link" "$work/control" "$pdf" "$csv" $shot > "$work/result"
if grep -q '^error' "$sim_trace"; then
  echo "The simulator refused a command:" >&2
  grep '^error' "$sim_trace" >&2
  exit 1
fi
if [ -n "$docs" ]; then
  pictures="${KQT_SHOT_DIR:-$repo/docs}"
  cp "$shot" "$pictures/loopcheck-window.png"
  pdftoppm -png -r 80 -f 1 -l 1 -singlefile "$pdf" "$pictures/loopcheck-report"
fi
tail -n1 "$work/result"
