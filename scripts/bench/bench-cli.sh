#!/usr/bin/env bash
# The command-line console's figures against mbpoll, both on the same simulated unit (--pace at
# 9600 bit/s 8N1, a pseudo-terminal), in the same run, interleaved:
#   read_ms: one read from exec to the decoded answer printed and the program ended
#     (kqt5706 read PORT --count 1 --json), the median of 20; mbpoll_read_ms the same for mbpoll's
#     one read of the 24 registers (mbpoll -m rtu -b 9600 -P none -a 1 -r 1 -c 24 -t 4 -1 PORT);
#     ratio_read = read_ms / mbpoll_read_ms, target <= 1.2.
#   every_cpu_ms: kqt5706 read PORT --every 500 --json for EVERY_S seconds (default 60), stopped by
#     SIGINT: the child's CPU time (user + system, all threads, from wait4) per answer printed;
#     mbpoll_every_cpu_ms the same for mbpoll -l 500 (per "-- Polling" block); ratio_every =
#     every_cpu_ms / mbpoll_every_cpu_ms, target <= 1.5.
#   bash scripts/bench/bench-cli.sh [EVERY_S]
# KQT_BENCH_BUILD=DIR measures the programs of an existing build tree. The last line is
#   cli read_ms=N mbpoll_read_ms=N ratio_read=N every_cpu_ms=N mbpoll_every_cpu_ms=N ratio_every=N
set -euo pipefail
cd "$(dirname "$0")/../.."

every_s="${1:-60}"
bash scripts/setup.sh mbpoll
build="${KQT_BENCH_BUILD:-}"
if [ -z "$build" ]; then
  bash scripts/dev/build.sh build/release Release -DKQT_BUILD_TESTS=OFF
  build=build/release
fi
for program in cli/kqt5706 sim/kqt5706-sim; do
  [ -x "$build/$program" ] || { echo "$build/$program is missing" >&2; exit 1; }
done

# shellcheck source=scripts/lib/simulator.sh
source scripts/lib/simulator.sh
start_simulator "$build" --quiet --pace --baud 9600

python3 - "$build/cli/kqt5706" "$sim_link" "$every_s" <<'PY'
import os, signal, statistics, subprocess, sys, time

cli, port, every_s = sys.argv[1], sys.argv[2], float(sys.argv[3])
mbpoll = ["mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-a", "1", "-r", "1", "-c", "24", "-t", "4"]

def one_read(args, must_hold):
    start = time.monotonic()
    run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    elapsed = (time.monotonic() - start) * 1000
    if run.returncode != 0 or must_hold not in run.stdout:
        sys.exit(f"{args[0]} failed ({run.returncode}): {run.stdout}{run.stderr}")
    return elapsed

cli_ms, mbpoll_ms = [], []
for _ in range(20):
    cli_ms.append(one_read([cli, "read", port, "--count", "1", "--json"], '"AIN7"'))
    mbpoll_ms.append(one_read(mbpoll + ["-1", port], "[24]:"))

def polling(args, counts):
    child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    time.sleep(every_s)
    child.send_signal(signal.SIGINT)
    out = child.stdout.read()
    _, _, usage = os.wait4(child.pid, 0)
    reads = counts(out)
    if reads == 0:
        sys.exit(f"{args[0]} read nothing")
    return (usage.ru_utime + usage.ru_stime) * 1000 / reads, reads

cli_cpu, cli_reads = polling([cli, "read", port, "--every", "500", "--json"], lambda out: out.count('"AIN7"'))
mbpoll_cpu, mbpoll_reads = polling(mbpoll + ["-l", "500", port], lambda out: out.count("-- Polling"))

read_ms, ref_ms = statistics.median(cli_ms), statistics.median(mbpoll_ms)
print(f"one read, median of 20: kqt5706 {read_ms:.1f} ms (min {min(cli_ms):.1f}, max {max(cli_ms):.1f}), "
      f"mbpoll {ref_ms:.1f} ms (min {min(mbpoll_ms):.1f}, max {max(mbpoll_ms):.1f})")
print(f"--every 500 for {every_s:g} s: kqt5706 {cli_reads} reads, {cli_cpu:.3f} ms CPU each; "
      f"mbpoll {mbpoll_reads} reads, {mbpoll_cpu:.3f} ms CPU each")
print(f"cli read_ms={read_ms:.1f} mbpoll_read_ms={ref_ms:.1f} ratio_read={read_ms / ref_ms:.2f} "
      f"every_cpu_ms={cli_cpu:.3f} mbpoll_every_cpu_ms={mbpoll_cpu:.3f} ratio_every={cli_cpu / mbpoll_cpu:.2f}")
PY
