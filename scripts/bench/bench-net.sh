#!/usr/bin/env bash
# The network links' figures, each as the operator meets them: the console's real window on a
# virtual X screen (painting included), simulated units behind a simulated serial device server
# (kqt5706-sim --tcp) or Modbus TCP gateway (--mbtcp) on loopback, answering at the pace of their
# line (--pace, 9600 bit/s).
#   tcp_cycle_ratio: CPU per read cycle of the window auto-reading over tcp:// ÷ the same over a
#     pseudo-terminal, both in the same minutes, each on its own X screen, over all threads with
#     its X server's CPU counted (bench/soak.cpp); the median of the runs' ratios. Target <= 1.10.
#   bus_gateway_pace: 总线总览 (bench/busprobe.cpp) through mbtcp:// with 8 units at 1-8 behind
#     the gateway: the median time between requests on the line (the simulator's trace) ÷ (the
#     line's physical need of one poll: the request's 8 characters, the 3.5 characters the unit
#     takes to know it has ended (at least 5 ms), its 3.5 characters of turnaround and the answer's
#     53 characters, as the simulator applies them; the gateway, not the console, keeps the line's
#     gap after an answer, and the simulated one sends on at once; plus the measured round trip of
#     a loopback TCP connection). Target <= 1.15.
#   scan_gateway_s: 查找设备 (bench/scanprobe.cpp) over addresses 1-247 at 9600 8N1 through
#     mbtcp:// with one unit at address 1, the gateway configured with its unit table
#     (--gateway-routes: an absent id is answered 0x0B at once, off the line): how long the scan
#     took. Target <= 3 s.
#   scan_forwarding_s, scan_forwarding_floor_s, scan_forwarding_ratio: the same scan through a
#     gateway that puts every id on its line and answers 0x0B after its wait (the simulator's
#     default 100 ms): how long it took, its physical floor (246 absent ids x (the request's 8
#     characters on the line + the wait), plus the unit found: its request, 3.5 characters of
#     turnaround and the answer's 53 characters) and the ratio of the two: what the console, and the
#     simulated line's 3.5 characters to know a request has ended, add. Printed on the line above
#     the last, not a target.
#   delay300_split, delay300_lost: the window auto-reading over tcp:// from a server that holds
#     each answer 300 ms and sends it in two segments 30 ms apart (--net-delay 300 --split), for
#     DELAY seconds: the answers the simulator sent that the log shows over more than one receive
#     line, and those it shows nowhere whole or after a later request than the one they answer
#     (credited to the wrong read). Target 0 and 0.
#   flood_growth_mb, flood_stall_ms: the window auto-reading over tcp:// from a peer that floods
#     garbage as fast as loopback takes it (--flood) for FLOOD seconds: the growth of the console's
#     resident memory from the port's opening to the end, and the event loop's longest wait for a
#     10 ms timer (target <= 10 MB and <= 250 ms).
#
#   bash scripts/bench/bench-net.sh [runs] [cycle seconds] [delay seconds] [flood seconds]
# runs (default 3), cycle seconds (default 60), delay seconds (default 300, the five minutes of
# the target), flood seconds (default 60). Prints each run, min/median/max of each figure, the
# flood's stall and the forwarding gateway's scan on the lines above the last, and ends with the
# line
#   net tcp_cycle_ratio=N bus_gateway_pace=N scan_gateway_s=N delay300_split=N delay300_lost=N flood_growth_mb=N
# (medians). KQT_BENCH_BUILD=DIR measures the programs of an existing build tree (built with
# -DKQT_BUILD_BENCH=ON).
set -euo pipefail
cd "$(dirname "$0")/../.."

runs="${1:-3}"
cycle_seconds="${2:-60}"
delay_seconds="${3:-300}"
flood_seconds="${4:-60}"
bus_seconds=20
scan_limit_s=120
forwarding_wait_ms=100  # the simulator's default --gateway-wait

bash scripts/setup.sh xvfb openbox
build="${KQT_BENCH_BUILD:-}"
if [ -z "$build" ]; then
  bash scripts/dev/build.sh build/bench Release -DKQT_BUILD_TESTS=OFF -DKQT_BUILD_BENCH=ON
  build=build/bench
fi
for program in sim/kqt5706-sim bench/kqt-soak bench/kqt-busprobe bench/kqt-scanprobe; do
  [ -x "$build/$program" ] || { echo "$build/$program is missing (build with -DKQT_BUILD_BENCH=ON)" >&2; exit 1; }
done

. scripts/lib/xscreen.sh
. scripts/lib/simulator.sh
start_session

. scripts/lib/figures.sh

# A simulator on the network: net_simulator DIR MODE ARGUMENT... starts kqt5706-sim --MODE on a
# free loopback port, its trace in DIR/trace; sets $net_url (the simulator's first line) and
# $net_pid.
net_simulator() {
  local dir="$1" mode="$2"
  shift 2
  mkdir -p "$dir"
  "$build/sim/kqt5706-sim" "--$mode" 127.0.0.1:0 "$@" > "$dir/trace" 2>&1 &
  net_pid=$!
  pids+=("$net_pid")
  for _ in $(seq 50); do
    net_url=$(head -n1 "$dir/trace")
    case "$net_url" in *://*) return 0 ;; esac
    sleep 0.1
  done
  echo "the simulator did not come up: $(cat "$dir/trace")" >&2
  return 1
}
stop_pid() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Each windowed program on its own virtual screen, so that each X server's CPU belongs to one.
named_screen pty
named_screen tcp

declare -A figures
echo "$runs runs; machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== Read cycle over tcp:// against a pseudo-terminal, $cycle_seconds s a run, same minutes"
for run in $(seq "$runs"); do
  dir="$work/cycle-$run"
  mkdir -p "$dir"
  start_simulator "$build" --quiet --pace
  pty_link=$sim_link
  net_simulator "$dir" tcp --quiet --pace
  net_sim=$net_pid
  on pty "$build/bench/kqt-soak" autoread "$cycle_seconds" "$pty_link" "$cycle_seconds" \
    --xserver "${xserver[pty]}" > "$dir/pty" 2>&1 &
  pty_probe=$!
  on tcp "$build/bench/kqt-soak" autoread "$cycle_seconds" "$net_url" "$cycle_seconds" \
    --xserver "${xserver[tcp]}" > "$dir/tcp" 2>&1 &
  tcp_probe=$!
  failed=0
  wait "$pty_probe" || failed=1
  wait "$tcp_probe" || failed=1
  stop_pid "$net_sim"
  stop_simulators
  if [ "$failed" -ne 0 ]; then
    tail -3 "$dir/pty" "$dir/tcp" >&2
    exit 1
  fi
  pty_result=$(grep '^result ' "$dir/pty")
  tcp_result=$(grep '^result ' "$dir/tcp")
  pty_us=$(awk -v a="$(echo "$pty_result" | field cycle_us)" -v b="$(echo "$pty_result" | field x_us_per_cycle)" \
    'BEGIN { print a + b }')
  tcp_us=$(awk -v a="$(echo "$tcp_result" | field cycle_us)" -v b="$(echo "$tcp_result" | field x_us_per_cycle)" \
    'BEGIN { print a + b }')
  ratio=$(awk -v a="$tcp_us" -v b="$pty_us" 'BEGIN { printf "%.3f", a / b }')
  echo "run $run: tcp:// $tcp_us us per cycle ($(echo "$tcp_result" | field " reads") reads)," \
    "pty $pty_us us ($(echo "$pty_result" | field " reads") reads), X server included: ratio $ratio"
  figures[tcp_cycle_ratio]+="$ratio "
done

# The round trip of a loopback TCP connection, in ms: the median of 200 one-byte exchanges.
loopback_rtt_ms() {
  python3 - <<'PY'
import socket, statistics, threading, time

server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)

def echo():
    peer, _ = server.accept()
    peer.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    while (data := peer.recv(1)):
        peer.sendall(data)

threading.Thread(target=echo, daemon=True).start()
client = socket.create_connection(server.getsockname())
client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
times = []
for _ in range(200):
    start = time.perf_counter()
    client.sendall(b"x")
    client.recv(1)
    times.append((time.perf_counter() - start) * 1000.0)
print(f"{statistics.median(times):.3f}")
PY
}

# The median time between requests the units heard (the trace's "<-" lines, after two rounds to
# settle) against the line's need of one poll and the round trip: "spacing_ms need_ms ratio".
gateway_pace() {
  python3 - "$1" "$2" "$3" <<'PY'
import statistics, sys

path, baud, rtt = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
char_ms = 10 * 1000.0 / baud
gap_ms = 3.5 * char_ms
need = 8 * char_ms + max(gap_ms, 5.0) + gap_ms + 53 * char_ms + rtt

def stamp(text):
    h, m, s = text.split(":")
    return (int(h) * 3600 + int(m) * 60 + float(s)) * 1000.0

heard = []
for line in open(path, encoding="utf-8", errors="replace"):
    parts = line.split()
    if len(parts) >= 3 and parts[1] == "<-":
        try:
            heard.append((stamp(parts[0]), int(parts[2], 16)))
        except ValueError:
            pass
units = len({a for (_, a) in heard})
steady = [t for (t, _) in heard[2 * units:]]
if len(steady) < 2:
    print("spacing_ms=nan need_ms=%.1f ratio=nan requests=%d" % (need, len(heard)))
    sys.exit(0)
spacing = statistics.median(b - a for a, b in zip(steady, steady[1:]))
print(f"spacing_ms={spacing:.1f} need_ms={need:.1f} ratio={spacing / need:.3f} requests={len(heard)}")
PY
}

echo "== 总线总览 through mbtcp:// with 8 units at 1-8 behind it, 9600 bit/s, $bus_seconds s a run"
for run in $(seq "$runs"); do
  dir="$work/bus-$run"
  net_simulator "$dir" mbtcp --pace --baud 9600 --address 1-8
  rtt=$(loopback_rtt_ms)
  on tcp "$build/bench/kqt-busprobe" bus "$net_url" 9600 1-8 "$bus_seconds" > "$dir/probe" 2> "$dir/probe.err" || true
  stop_pid "$net_pid"
  line=$(gateway_pace "$dir/trace" 9600 "$rtt")
  echo "run $run: round trip $rtt ms, $line; $(grep -m1 '^longest_gap_ms=' "$dir/probe" || true)"
  figures[bus_gateway_pace]+="$(echo "$line" | field ratio) "
done

# One scan of 1-247 at 9600 8N1 through the gateway the simulator options make ("$@"), with one
# unit at address 1; its time in seconds, or ">LIMIT" when it did not end within the limit.
gateway_scan() {
  local dir="$1"
  shift
  net_simulator "$dir" mbtcp --quiet --pace --baud 9600 --address 1 "$@"
  on tcp "$build/bench/kqt-scanprobe" "$net_url" "$scan_limit_s" all 9600 8N1 1 247 > "$dir/probe" 2> "$dir/probe.err" || true
  stop_pid "$net_pid"
  local line
  line=$(grep '^longest_gap_ms=' "$dir/probe" || true)
  [ -n "$line" ] || { echo "the scan gave no result: $(tail -3 "$dir/probe.err")" >&2; return 1; }
  echo "run $run: $line" >&2
  case "$line" in
    *"scan ended"*) awk -v ms="$(echo "$line" | field scanned_ms)" 'BEGIN { printf "%.2f\n", ms / 1000 }' ;;
    *) echo ">$scan_limit_s" ;;
  esac
}

echo "== 查找设备 over 1-247 at 9600 8N1 through mbtcp:// with one unit at address 1, the gateway with its unit table"
for run in $(seq "$runs"); do
  seconds=$(gateway_scan "$work/scan-$run" --gateway-routes)
  figures[scan_gateway_s]+="$seconds "
done

# 246 absent ids, each its request's 8 characters of 10 bits and the gateway's wait; the unit found:
# its request, 3.5 characters of turnaround and the answer's 53.
forwarding_floor_s=$(awk -v wait="$forwarding_wait_ms" \
  'BEGIN { c = 10 / 9600; printf "%.3f", 246 * (8 * c + wait / 1000) + (8 + 3.5 + 53) * c }')
echo "== The same scan through a gateway that forwards every id to its line and waits $forwarding_wait_ms ms" \
  "(floor $forwarding_floor_s s)"
for run in $(seq "$runs"); do
  seconds=$(gateway_scan "$work/forward-$run" --gateway-wait "$forwarding_wait_ms")
  figures[scan_forwarding_s]+="$seconds "
  case "$seconds" in
    ">"*) figures[scan_forwarding_ratio]+=">$scan_limit_s " ;;
    *) figures[scan_forwarding_ratio]+="$(awk -v s="$seconds" -v f="$forwarding_floor_s" 'BEGIN { printf "%.4f", s / f }') " ;;
  esac
done

# What the simulator sent against what the log shows: "answers=N split=N lost=N wrong_read=N".
# The k-th answer the simulator sent (its "->" lines, the two segments of one answer joined)
# answers the k-th read request it got ("<=" lines of a read, 01 03 …), which is the k-th read
# request the log shows sent ("发送：01 03 …"). An answer is split when the log holds no receive
# line with it whole but one with its first bytes; lost when it is not there whole at all; credited
# to the wrong read when its receive line comes after a later request than its own.
delay_check() {
  python3 - "$1" "$2" <<'PY'
import sys

trace, log = sys.argv[1], sys.argv[2]
answers, pending = [], None
for line in open(trace, encoding="utf-8", errors="replace"):
    if " -> " not in line:
        continue
    data, _, where = line.split(" -> ", 1)[1].partition(" | ")
    data = data.strip()
    if "first segment" in where:
        pending = data
    elif "second segment" in where and pending is not None:
        answers.append(pending + " " + data)
        pending = None
    else:
        answers.append(data)
answers = [a for a in answers if a.startswith("01 03 ")]

sent, received = 0, []  # received: (hex, requests sent before it)
for line in open(log, encoding="utf-8", errors="replace"):
    if "发送：01 03 " in line:
        sent += 1
    elif "接收：" in line:
        received.append((line.split("接收：", 1)[1].strip(), sent))

split = lost = wrong = 0
for k, answer in enumerate(answers, start=1):
    whole = [after for (data, after) in received if data == answer]
    if not whole:
        lost += 1
        if any(answer.startswith(data) and data != answer for (data, _) in received):
            split += 1
    elif whole[0] != k:
        wrong += 1
# An answer the simulator sent just as the run ended may not have been polled yet: not counted.
if answers and lost and not any(data == answers[-1] for (data, _) in received):
    lost -= 1
    answers = answers[:-1]
print(f"answers={len(answers)} split={split} lost={lost + wrong} missing={lost} wrong_read={wrong}"
      f" receive_lines={len(received)} requests={sent}")
PY
}

echo "== Auto-read over tcp:// with --net-delay 300 --split, $delay_seconds s a run"
for run in $(seq "$runs"); do
  dir="$work/delay-$run"
  net_simulator "$dir" tcp --pace --baud 9600 --net-delay 300 --split
  on tcp "$build/bench/kqt-soak" autoread "$delay_seconds" "$net_url" "$delay_seconds" --log "$dir/log" \
    > "$dir/probe" 2>&1 || { tail -3 "$dir/probe" >&2; exit 1; }
  stop_pid "$net_pid"
  line=$(delay_check "$dir/trace" "$dir/log")
  echo "run $run: $line"
  figures[delay300_split]+="$(echo "$line" | field split) "
  figures[delay300_lost]+="$(echo "$line" | field lost) "
done

echo "== A peer flooding garbage over tcp:// while auto-reading, $flood_seconds s a run"
for run in $(seq "$runs"); do
  dir="$work/flood-$run"
  net_simulator "$dir" tcp --quiet --flood
  on tcp "$build/bench/kqt-soak" autoread "$flood_seconds" "$net_url" 10 --probe --opened \
    > "$dir/probe" 2>&1 || { tail -3 "$dir/probe" >&2; exit 1; }
  stop_pid "$net_pid"
  end_kib=$(sed -n 's/^end .*rss= *\([0-9.]*\) KiB.*/\1/p' "$dir/probe")
  start_kib=$(sed -n 's/^start .*rss= *\([0-9.]*\) KiB.*/\1/p' "$dir/probe")
  stall=$(sed -n 's/^longest wait of the event loop: \([0-9]*\) ms.*/\1/p' "$dir/probe")
  growth=$(awk -v a="$start_kib" -v b="$end_kib" 'BEGIN { printf "%.2f", (b - a) / 1024 }')
  echo "run $run: resident $start_kib KiB at the opening, $end_kib KiB at the end: $growth MB;" \
    "longest stall $stall ms"
  figures[flood_growth_mb]+="$growth "
  figures[flood_stall_ms]+="$stall "
done

declare -A decimals=([tcp_cycle_ratio]=3 [bus_gateway_pace]=3 [scan_gateway_s]=2 [delay300_split]=0
  [delay300_lost]=0 [flood_growth_mb]=2 [flood_stall_ms]=0 [scan_forwarding_s]=2 [scan_forwarding_ratio]=3)
declare -A targets=([tcp_cycle_ratio]="<= 1.10" [bus_gateway_pace]="<= 1.15" [scan_gateway_s]="<= 3"
  [delay300_split]="0" [delay300_lost]="0" [flood_growth_mb]="<= 10" [flood_stall_ms]="<= 250"
  [scan_forwarding_s]="none, floor $forwarding_floor_s s" [scan_forwarding_ratio]="none")
echo "== min/median/max ($runs runs)"
result="net"
for name in tcp_cycle_ratio bus_gateway_pace scan_gateway_s delay300_split delay300_lost flood_growth_mb \
  flood_stall_ms scan_forwarding_s scan_forwarding_ratio; do
  values=$(tr ' ' '\n' <<< "${figures[$name]}" | grep -v '^$' || true)
  if grep -q '^>' <<< "$values"; then
    # A scan that did not end within its limit has no time to sum up.
    figure=">$scan_limit_s/>$scan_limit_s/>$scan_limit_s"
  else
    figure=$(spread "${decimals[$name]}" <<< "$values")
  fi
  echo "$name: $figure (target ${targets[$name]})"
  case "$name" in
    flood_stall_ms) stall_line="flood_stall_ms=$(median <<< "$figure")" ;;
    scan_forwarding_s) forwarding_line="scan_forwarding_s=$(median <<< "$figure") scan_forwarding_floor_s=$forwarding_floor_s" ;;
    scan_forwarding_ratio) forwarding_line+=" scan_forwarding_ratio=$(median <<< "$figure")" ;;
    *) result+=" $name=$(median <<< "$figure")" ;;
  esac
done
echo "$stall_line"
echo "$forwarding_line"
echo "$result"
