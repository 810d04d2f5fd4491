#!/usr/bin/env bash
# Installs what is missing, builds in Release, starts the unit simulator on a virtual serial port
# and then the console. Closing the console stops the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/dev/build.sh build/release Release -DKQT_BUILD_TESTS=OFF

console=build/release/app/rtutest
simulator=build/release/sim/kqt5706-sim
port="${KQT_SIM_LINK:-/tmp/ttyKQT5706}"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are empty): run this command in a desktop session." >&2
  echo "On a machine without a desktop, 'apt-get install xvfb' and 'xvfb-run -a bash scripts/run.sh' start it on a virtual screen." >&2
  exit 1
fi

"$simulator" --link "$port" --quiet > /dev/null &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT

for _ in $(seq 50); do
  [ -e "$port" ] && break
  sleep 0.1
done
if [ ! -e "$port" ]; then
  echo "The simulator did not come up on $port." >&2
  exit 1
fi

echo
echo "The simulated KQT5706 (slave address 1) is on $port."
echo "In the console, type $port as the port name, keep 9600 and 8N1, and press 打开串口."
echo

"$console"
