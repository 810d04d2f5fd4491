# shellcheck shell=bash
# Sourced by the benchmark scripts and the Windows tests under Wine: starts kqt5706-sim from a
# build tree on a link in a fresh directory, and stops every simulator it started when the script
# exits. May be called more than once for several simulators.
#   start_simulator BUILD [ARGUMENT...]
# passes the arguments to the simulator after --link (with none, --quiet: no trace), waits for
# its link (and its control pipe, with --control PATH) and sets
# $sim_link, $sim_pid and $sim_trace, the file that takes the simulator's output (the trace of
# requests and answers unless --quiet). The simulators are stopped on exit after whatever EXIT
# trap the script set before; a trap it sets later calls stop_simulators itself.
#   start_net_simulator BUILD MODE [ARGUMENT...]
# starts kqt5706-sim --MODE (tcp, udp or mbtcp) on a free loopback port instead of a link, with the
# arguments after it, waits for the address it prints first and sets $sim_url to it
# (tcp://127.0.0.1:PORT), and $sim_pid and $sim_trace as above.
sim_pids=()
sim_dirs=()

stop_simulators() {
  local pid
  for pid in ${sim_pids[@]+"${sim_pids[@]}"}; do kill "$pid" 2>/dev/null || true; done
  for pid in ${sim_pids[@]+"${sim_pids[@]}"}; do wait "$pid" 2>/dev/null || true; done
  if [ "${#sim_dirs[@]}" -gt 0 ]; then rm -rf "${sim_dirs[@]}"; fi
  sim_pids=()
  sim_dirs=()
}

# Adds stop_simulators to the EXIT trap once, behind the command already there.
stop_simulators_on_exit() {
  local current
  current=$(trap -p EXIT)
  case "$current" in
    *stop_simulators*) ;;
    "") trap stop_simulators EXIT ;;
    *)
      # "trap -- 'COMMAND' EXIT", quoted for the shell.
      local -a words
      eval "words=($current)"
      trap "${words[2]}"$'\n'stop_simulators EXIT
      ;;
  esac
}

start_simulator() {
  local build="$1"
  shift
  if [ "$#" -eq 0 ]; then set -- --quiet; fi
  local dir
  dir=$(mktemp -d)
  sim_dirs+=("$dir")
  sim_link="$dir/tty"
  sim_trace="$dir/sim.out"
  "$build/sim/kqt5706-sim" --link "$sim_link" "$@" > "$sim_trace" &
  sim_pid=$!
  sim_pids+=("$sim_pid")
  stop_simulators_on_exit
  # With --control, the simulator is up once its control pipe is there too.
  local control="" previous=""
  for arg in "$@"; do
    [ "$previous" = --control ] && [ "$arg" != - ] && control="$arg"
    previous="$arg"
  done
  for _ in $(seq 50); do
    [ -e "$sim_link" ] && { [ -z "$control" ] || [ -p "$control" ]; } && return 0
    sleep 0.1
  done
  echo "The simulator did not come up on $sim_link." >&2
  return 1
}

start_net_simulator() {
  local build="$1" mode="$2"
  shift 2
  local dir
  dir=$(mktemp -d)
  sim_dirs+=("$dir")
  sim_trace="$dir/sim.out"
  "$build/sim/kqt5706-sim" "--$mode" 127.0.0.1:0 "$@" > "$sim_trace" 2>&1 &
  sim_pid=$!
  sim_pids+=("$sim_pid")
  stop_simulators_on_exit
  for _ in $(seq 50); do
    sim_url=$(head -n 1 "$sim_trace")
    case "$sim_url" in *://*) return 0 ;; esac
    sleep 0.1
  done
  echo "The simulator did not come up on the network: $(cat "$sim_trace")" >&2
  return 1
}
