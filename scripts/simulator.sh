# Sourced by the benchmark scripts: starts kqt5706-sim from a build tree on a link in a fresh
# directory, sets $sim_link and $sim_pid, and stops every simulator it started when the script
# exits. May be called more than once for several simulators.
sim_pids=()
sim_dirs=()

stop_simulators() {
  local pid
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sim_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "${#sim_dirs[@]}" -gt 0 ]; then rm -rf "${sim_dirs[@]}"; fi
}

start_simulator() {
  local build="$1"
  local dir
  dir=$(mktemp -d)
  sim_dirs+=("$dir")
  sim_link="$dir/tty"
  "$build/sim/kqt5706-sim" --link "$sim_link" --quiet > "$dir/sim.out" &
  sim_pid=$!
  sim_pids+=("$sim_pid")
  trap stop_simulators EXIT
  for _ in $(seq 50); do
    [ -e "$sim_link" ] && return 0
    sleep 0.1
  done
  echo "The simulator did not come up on $sim_link." >&2
  return 1
}
