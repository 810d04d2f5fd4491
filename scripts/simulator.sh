# Sourced by the benchmark scripts: starts kqt5706-sim from a build tree on a link in a fresh
# directory, sets $sim_link, and stops the simulator when the script exits.
start_simulator() {
  local build="$1"
  local dir
  dir=$(mktemp -d)
  sim_link="$dir/tty"
  "$build/sim/kqt5706-sim" --link "$sim_link" --quiet > "$dir/sim.out" &
  sim_pid=$!
  trap 'kill "$sim_pid" 2>/dev/null || true; rm -rf "'"$dir"'"' EXIT
  for _ in $(seq 50); do
    [ -e "$sim_link" ] && return 0
    sleep 0.1
  done
  echo "The simulator did not come up on $sim_link." >&2
  return 1
}
